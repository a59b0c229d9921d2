// vlupdateserver [--minimum <version>] [--notify-url <url>] <port> <version> <installer> [<note>...]
//
// The reference update server: answers vlapp's update check (GET /brevane?v=<version>) with
// an offer of the given version and its release notes, one line per note, and serves the
// installer file gzip-encoded with its MD5 checksum. It listens on 127.0.0.1 only (port 0
// picks a free one, printed at start) and writes one line per request to standard error.

#include "tools/loopbackservice/loopbackservice.h"
#include "tools/updateserver/updateoffer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <httplib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char usageText[] =
    "usage: vlupdateserver [--minimum <version>] [--notify-url <url>] <port> <version> <installer> [<note>...]\n"
    "  Offers <version> to every older vlapp that asks on 127.0.0.1:<port> (0 picks a free port),\n"
    "  with the notes as its release notes, one line each, and serves <installer> gzip-encoded.\n"
    "  Clients older than --minimum are told that they are too old.\n";

thread_local std::string requestOutcome;

// The whole file as one gzip member.
bool gzip(const std::string &data, std::string &packed)
{
    z_stream stream{};
    // Window bits 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    packed.resize(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

// Serves the bytes from memory, in pieces, without copying them per request.
void serveBytes(httplib::Response &response, const std::shared_ptr<const std::string> &bytes)
{
    response.set_content_provider(bytes->size(), "application/octet-stream",
                                  [bytes](size_t offset, size_t length, httplib::DataSink &sink) {
                                      sink.write(bytes->data() + offset, std::min<size_t>(length, 1 << 20));
                                      return true;
                                  });
}

void logRequest(const httplib::Request &request, const httplib::Response &response)
{
    std::fprintf(stderr, "%s %s %s %d: %s\n", request.remote_addr.c_str(), request.method.c_str(),
                 request.target.c_str(), response.status, requestOutcome.c_str());
    requestOutcome.clear();
}

} // namespace

int main(int argc, char *argv[])
{
    UpdateOffer offer;
    int index = 1;
    for (; index + 1 < argc && std::strncmp(argv[index], "--", 2) == 0; index += 2) {
        if (std::strcmp(argv[index], "--minimum") == 0)
            offer.minimumVersion = argv[index + 1];
        else if (std::strcmp(argv[index], "--notify-url") == 0)
            offer.notifyUrl = argv[index + 1];
        else
            break;
    }
    int port = 0;
    if (argc - index < 3 || !readPort(argv[index], port) || std::strncmp(argv[index + 1], "--", 2) == 0) {
        std::fputs(usageText, stderr);
        return 2;
    }
    offer.version = argv[index + 1];
    const char *installerPath = argv[index + 2];
    offer.notes.assign(argv + index + 3, argv + argc);

    QFile file(QFile::decodeName(installerPath));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vlupdateserver: cannot read the installer \"%s\"\n", installerPath);
        return 2;
    }
    const QByteArray content = file.readAll();
    auto plain = std::make_shared<const std::string>(content.constData(), size_t(content.size()));
    auto packed = std::make_shared<std::string>();
    if (!gzip(*plain, *packed)) {
        std::fputs("vlupdateserver: cannot compress the installer\n", stderr);
        return 1;
    }
    offer.checksum = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString();
    const std::shared_ptr<const std::string> gzipped = packed;

    httplib::Server server;
    // The server library routes by regular expression: the version, which may hold any
    // character, is compared as text, with the path as the library decoded it.
    const std::string installerRoute = "/installer/" + offer.version;
    server.Get("/brevane", [&offer](const httplib::Request &request, httplib::Response &response) {
        if (!request.has_param("v")) {
            response.status = 400;
            response.set_content("the update check needs the query item v\n", "text/plain; charset=utf-8");
            requestOutcome = "no version";
            return;
        }
        const std::string answer = checkAnswer(offer, request.get_param_value("v"));
        response.set_content(answer, "text/plain; charset=utf-8");
        requestOutcome = answer.find("version=0.0.0") == std::string::npos ? "offered " + offer.version : "nothing offered";
    });
    server.Get("/installer/.*", [plain, gzipped, installerRoute](const httplib::Request &request, httplib::Response &response) {
        if (request.path != installerRoute) {
            response.status = 404;
            requestOutcome = "no such installer";
            return;
        }
        // Sent as it is stored when the client does not take gzip.
        if (request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
            response.set_header("Content-Encoding", "gzip");
            serveBytes(response, gzipped);
            requestOutcome = std::to_string(gzipped->size()) + " bytes gzip-encoded";
        } else {
            serveBytes(response, plain);
            requestOutcome = std::to_string(plain->size()) + " bytes";
        }
    });
    server.set_logger(logRequest);

    port = bindLoopback(server, port, "vlupdateserver", " offering " + offer.version);
    if (port < 0)
        return 1;
    offer.url = "http://127.0.0.1:" + std::to_string(port) + "/installer/"
        + QUrl::toPercentEncoding(QString::fromStdString(offer.version)).toStdString();
    return server.listen_after_bind() ? 0 : 1;
}
