// The reference fill-out service on arbitrary requests: the input's first line is the
// multipart boundary, the rest the body, posted to the service as it runs (cpp-httplib's
// server with the service's handlers) over loopback, with the sample templates.
//
// Beyond not crashing: every request is answered within the time-out, with a PDF, or with an
// error status and a text that says what went wrong.

#include "tools/filloutservice/fillservice.h"

#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_fillservice: %s\n", what);
        std::abort();
    }
}

httplib::Server &service()
{
    static httplib::Server server;
    return server;
}

int servicePort = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    httplib::Server &server = service();
    serveFillouts(server, SAMPLE_TEMPLATES_DIR);
    // One log line per request would drown the fuzzer's own.
    server.set_logger([](const httplib::Request &, const httplib::Response &) {});
    // Small answers wait for delayed acknowledgements otherwise.
    server.set_tcp_nodelay(true);
    servicePort = server.bind_to_any_port("127.0.0.1");
    require(servicePort > 0, "the service cannot listen on loopback");
    std::thread([&server] { server.listen_after_bind(); }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static httplib::Client client("127.0.0.1", servicePort);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(30, 0);

    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t lineEnd = input.find("\r\n");
    std::string boundary = input.substr(0, lineEnd);
    // A header value ends at a line break; the client would cut it there itself.
    for (char &c : boundary) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    const std::string body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 2);

    const std::string contentType = "multipart/form-data; boundary=" + boundary;
    httplib::Result result = client.Post("/", body, contentType);
    // The client may meet a kept connection that the server has just closed: once more on a
    // new one. A service that hangs or fails fails both.
    if (!result) {
        client.stop();
        result = client.Post("/", body, contentType);
    }
    if (!result) {
        std::fprintf(stderr, "fuzz_fillservice: %s\n", httplib::to_string(result.error()).c_str());
        require(false, "the service gave no answer");
    }
    if (result->status == 200) {
        require(result->get_header_value("Content-Type") == "application/pdf"
                    && result->body.compare(0, 5, "%PDF-") == 0,
                "an answer with status 200 is no PDF");
    } else {
        require(result->status >= 400 && result->status < 500, "an answer with a status that is no client error");
        require(result->body.size() > 1, "an error answer does not say what went wrong");
    }
    return 0;
}
