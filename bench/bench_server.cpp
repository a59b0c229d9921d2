// The loopback peer of bench_download, run as a child process so that its buffers never
// count towards the resident memory of the client being measured.
//   GET  /data/<n>  n bytes, length announced, made on the fly
//   POST /fill/<n>  the same n bytes as a PDF answer, after a multipart request that holds
//                   the parts "templates" and "fields" (else 400)
// Byte k of every body is k % 251, so the client can check what it wrote. Prints
// "port <n>" once listening on 127.0.0.1 and stops when its standard input closes.

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr size_t period = 251;
constexpr size_t pieceSize = 65536;

// One piece plus a period, so that a piece can start at any phase of the pattern.
const std::string pattern = [] {
    std::string bytes(pieceSize + period, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % period);
    return bytes;
}();

// A body of the given size that the server never holds whole.
void provide(httplib::Response &response, size_t size, const char *contentType)
{
    response.set_content_provider(size, contentType, [](size_t offset, size_t length, httplib::DataSink &sink) {
        return sink.write(pattern.data() + offset % period, std::min(length, pieceSize));
    });
}

// The size in the path's last component; false unless it is all digits.
bool sizeOf(const httplib::Request &request, size_t &size)
{
    const std::string text = request.matches[1];
    if (text.empty() || text.size() > 12)
        return false;
    size = std::stoull(text);
    return true;
}

} // namespace

int main()
{
    httplib::Server server;
    server.Get(R"(/data/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        size_t size = 0;
        if (!sizeOf(request, size)) {
            response.status = 400;
            return;
        }
        provide(response, size, "application/octet-stream");
    });
    server.Post(R"(/fill/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
        size_t size = 0;
        if (!sizeOf(request, size) || !request.has_file("templates") || !request.has_file("fields")) {
            response.status = 400;
            return;
        }
        provide(response, size, "application/pdf");
    });

    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::fprintf(stderr, "bench_server: cannot bind 127.0.0.1\n");
        return 1;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);

    // The parent holds the other end of standard input: when it goes, so does the server.
    std::thread watcher([&server] {
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        server.stop();
    });
    const bool served = server.listen_after_bind();
    watcher.join();
    return served ? 0 : 1;
}
