// vlupdateserver [options] <port> <version> <installer> [<note>...]
//
// The reference update server: answers vlapp's update check (GET /brevane?v=<version>) with
// an offer of the given version and its release notes, one line per note, and serves the
// installer file gzip-encoded with its MD5 checksum and, given the release's secret key, its
// signature. It answers ranges of the installer (with an ETag for If-Range) and can cut
// its answers short, as a dropped connection would. It listens on 127.0.0.1 only (port 0
// picks a free one, printed at start) and writes one line per request to standard error.

#include "tools/loopbackservice/loopbackservice.h"
#include "tools/updateserver/releasesigning.h"
#include "tools/updateserver/updateoffer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

const char usageText[] =
    "usage: vlupdateserver [<option>...] <port> <version> <installer> [<note>...]\n"
    "  Offers <version> to every older vlapp that asks on 127.0.0.1:<port> (0 picks a free port),\n"
    "  with the notes as its release notes, one line each, and serves <installer> gzip-encoded.\n"
    "  --minimum <version>       clients older than this are told that they are too old\n"
    "  --notify-url <url>        the offer names this notify URL\n"
    "  --sign-key <file>         the offer carries the installer's signature by this secret key\n"
    "                            (vlupdatesign keygen)\n"
    "  --signature <text>        the offer carries this text as the signature instead\n"
    "  --drop-after <n>|<p>%     installer answers longer than n bytes, or p percent of the installer\n"
    "                            as sent, end their connection after so many\n"
    "  --drops <count>           that many installer answers are cut short (1 unless given)\n"
    "  --ignore-range            every installer answer is the whole installer\n"
    "  --etag-per-answer         every installer answer has a new ETag, as a changing file would\n";

// How the installer is served.
struct Serving
{
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> gzipped;
    std::string plainTag;
    std::string gzipTag;
    long long dropAfter = -1; // -1: no answer is cut
    bool dropAfterPercent = false;
    std::atomic<int> dropsLeft{1};
    bool ignoreRange = false;
    bool etagPerAnswer = false;
    std::atomic<int> answers{0};
};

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

// Serves bytes[from, from + length) from memory, in pieces, without copying them per
// request; with cut >= 0 the connection ends after that many of them.
void serveBytes(httplib::Response &response, const std::shared_ptr<const std::string> &bytes, size_t from,
                size_t length, long long cut)
{
    response.set_content_provider(length, "application/octet-stream",
                                  [bytes, from, cut](size_t offset, size_t wanted, httplib::DataSink &sink) {
                                      if (cut >= 0 && offset >= size_t(cut)) {
                                          // As a connection that stalls and then drops: the
                                          // bytes before the cut reach the client first.
                                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                          return false; // the connection ends here
                                      }
                                      size_t piece = std::min<size_t>(wanted, 1 << 20);
                                      if (cut >= 0)
                                          piece = std::min(piece, size_t(cut) - offset);
                                      sink.write(bytes->data() + from + offset, piece);
                                      return true;
                                  });
}

// The first byte of a "Range: bytes=<first>-" or "bytes=<first>-<last>" request, or -1 for
// none or any other form, which the server may ignore.
long long rangeStart(const std::string &range, size_t size, size_t &end)
{
    unsigned long long first = 0;
    unsigned long long last = 0;
    int consumed = 0;
    end = size;
    if (std::sscanf(range.c_str(), "bytes=%llu-%n", &first, &consumed) != 1 || consumed == 0)
        return -1;
    const char *rest = range.c_str() + consumed;
    if (*rest != '\0') {
        if (std::sscanf(rest, "%llu%n", &last, &consumed) != 1 || rest[consumed] != '\0' || last < first)
            return -1;
        end = std::min<size_t>(size, last + 1);
    }
    return static_cast<long long>(first);
}

// An ETag for the bytes: equal bytes, equal tag; the gzip encoding is another file.
std::string entityTag(const std::string &bytes, const char *kind)
{
    return "\""
        + QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), int(bytes.size())), QCryptographicHash::Md5)
              .toHex()
              .toStdString()
        + kind + "\"";
}

void serveInstaller(Serving &serving, const httplib::Request &request, httplib::Response &response)
{
    const bool gzip = request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    const std::shared_ptr<const std::string> &bytes = gzip ? serving.gzipped : serving.plain;
    std::string etag = gzip ? serving.gzipTag : serving.plainTag;
    const int answer = ++serving.answers;
    if (serving.etagPerAnswer)
        etag.insert(etag.size() - 1, "-" + std::to_string(answer));
    response.set_header("ETag", etag);
    // Sent as it is stored when the client does not take gzip.
    if (gzip)
        response.set_header("Content-Encoding", "gzip");
    requestOutcome = gzip ? "gzip-encoded, " : "";

    // This server decides about ranges itself: the library would cut any answer to the range
    // asked for, whatever its status.
    const_cast<httplib::Request &>(request).ranges.clear();
    size_t from = 0;
    size_t end = bytes->size();
    const std::string range = serving.ignoreRange ? std::string() : request.get_header_value("Range");
    const long long first = range.empty() ? -1 : rangeStart(range, bytes->size(), end);
    const std::string ifRange = request.get_header_value("If-Range");
    if (!serving.ignoreRange)
        response.set_header("Accept-Ranges", "bytes");
    if (first >= 0 && (ifRange.empty() || ifRange == etag)) {
        if (size_t(first) >= bytes->size()) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(bytes->size()));
            requestOutcome += "range not satisfiable";
            return;
        }
        from = size_t(first);
        response.status = 206;
        response.set_header("Content-Range",
                            "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + "/"
                                + std::to_string(bytes->size()));
        requestOutcome += "bytes " + std::to_string(from) + "-" + std::to_string(end - 1) + " of ";
    }
    requestOutcome += std::to_string(bytes->size()) + " bytes";

    // Only an answer that is longer than the cut is cut short, and counts as a drop.
    long long cut = -1;
    if (serving.dropAfter >= 0) {
        const long long at = serving.dropAfterPercent ? serving.dropAfter * static_cast<long long>(bytes->size()) / 100
                                                      : serving.dropAfter;
        if (at < static_cast<long long>(end - from) && serving.dropsLeft.fetch_sub(1) > 0) {
            cut = at;
            requestOutcome += ", cut after " + std::to_string(cut) + " bytes";
        }
    }
    serveBytes(response, bytes, from, end - from, cut);
}

void logRequest(const httplib::Request &request, const httplib::Response &response)
{
    std::fprintf(stderr, "%s %s %s %d: %s\n", request.remote_addr.c_str(), request.method.c_str(),
                 request.target.c_str(), response.status, requestOutcome.c_str());
    requestOutcome.clear();
}

// Reads "<n>" or "<p>%" for --drop-after.
bool readCut(const std::string &text, Serving &serving)
{
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    serving.dropAfterPercent = *end == '%';
    serving.dropAfter = value;
    return end != text.c_str() && value >= 0 && (*end == '\0' || (serving.dropAfterPercent && end[1] == '\0'))
        && (!serving.dropAfterPercent || value <= 100);
}

} // namespace

int main(int argc, char *argv[])
{
    UpdateOffer offer;
    Serving serving;
    std::string signKey;
    int index = 1;
    bool usable = true;
    for (; usable && index < argc && std::strncmp(argv[index], "--", 2) == 0; ++index) {
        const std::string option = argv[index];
        if (option == "--ignore-range") {
            serving.ignoreRange = true;
            continue;
        }
        if (option == "--etag-per-answer") {
            serving.etagPerAnswer = true;
            continue;
        }
        usable = index + 1 < argc;
        if (!usable)
            break;
        const std::string value = argv[++index];
        if (option == "--minimum")
            offer.minimumVersion = value;
        else if (option == "--notify-url")
            offer.notifyUrl = value;
        else if (option == "--sign-key")
            signKey = value;
        else if (option == "--signature")
            offer.signature = value;
        else if (option == "--drop-after")
            usable = readCut(value, serving);
        else if (option == "--drops")
            serving.dropsLeft = std::atoi(value.c_str());
        else
            usable = false;
    }
    int port = 0;
    if (!usable || argc - index < 3 || !readPort(argv[index], port)) {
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
    serving.plain = std::make_shared<const std::string>(content.constData(), size_t(content.size()));
    auto packed = std::make_shared<std::string>();
    if (!gzip(*serving.plain, *packed)) {
        std::fputs("vlupdateserver: cannot compress the installer\n", stderr);
        return 1;
    }
    serving.gzipped = packed;
    serving.plainTag = entityTag(*serving.plain, "");
    serving.gzipTag = entityTag(*serving.gzipped, "-gzip");
    offer.checksum = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString();
    if (!signKey.empty() && offer.signature.empty()) {
        SecretKey key;
        std::string error;
        if (!readSecretKey(signKey, key, error) || !signFile(installerPath, key, offer.signature, error)) {
            std::fprintf(stderr, "vlupdateserver: %s\n", error.c_str());
            return 2;
        }
    }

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
        requestOutcome =
            answer.find("version=0.0.0") == std::string::npos ? "offered " + offer.version : "nothing offered";
    });
    server.Get("/installer/.*",
               [&serving, installerRoute](const httplib::Request &request, httplib::Response &response) {
                   if (request.path != installerRoute) {
                       response.status = 404;
                       requestOutcome = "no such installer";
                       return;
                   }
                   serveInstaller(serving, request, response);
               });
    server.set_logger(logRequest);

    port = bindLoopback(server, port, "vlupdateserver", " offering " + offer.version);
    if (port < 0)
        return 1;
    offer.url = "http://127.0.0.1:" + std::to_string(port) + "/installer/"
        + QUrl::toPercentEncoding(QString::fromStdString(offer.version)).toStdString();
    return server.listen_after_bind() ? 0 : 1;
}
