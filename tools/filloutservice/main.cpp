// vlfilloutservice <port> <template-folder>
//
// The reference fill-out service: answers vlapp's multipart/form-data request with the
// named PDF templates of the folder, their form fields filled out and the templates joined
// in order. It listens on 127.0.0.1 only (port 0 picks a free one, printed at start) and
// writes one line per request to standard error.

#include "tools/filloutservice/fillservice.h"
#include "tools/loopbackservice/loopbackservice.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const char usageText[] = "usage: vlfilloutservice <port> <template-folder>\n"
                         "  Serves on 127.0.0.1:<port>; port 0 picks a free port.\n";

} // namespace

int main(int argc, char *argv[])
{
    int port = 0;
    if (argc != 3 || !readPort(argv[1], port)) {
        std::fputs(usageText, stderr);
        return 2;
    }
    std::error_code failure;
    const std::filesystem::path folder = std::filesystem::canonical(argv[2], failure);
    if (failure || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "vlfilloutservice: the template folder \"%s\" does not exist\n", argv[2]);
        return 2;
    }
    httplib::Server server;
    serveFillouts(server, folder);

    if (bindLoopback(server, port, "vlfilloutservice", " with the templates in " + folder.string()) < 0)
        return 1;
    return server.listen_after_bind() ? 0 : 1;
}
