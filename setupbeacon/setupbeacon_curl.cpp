// SendStatistics on libcurl, for Linux: the same request and result codes as the
// WinInet library. WinInet's session settings become libcurl's options here: the proxy
// from the environment (http_proxy, https_proxy, no_proxy and friends), the no-cache
// headers that WinInet's no-cache flag sends, redirections followed, no prompt of any kind.

#include "setupbeacon/beaconcore.h"
#include "setupbeacon/sendstatistics.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <string_view>

namespace {

using namespace setupbeacon;

// What the library sets up when it is loaded and releases when it is unloaded. libcurl's
// global set-up must not run while other threads use libcurl, so it happens here, before
// any caller can reach SendStatistics.
struct Library
{
    Library() : ready(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
    ~Library()
    {
        if (ready)
            curl_global_cleanup();
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const bool ready;
    const std::string agent = userAgent(revisionText);
};

const Library library;

// A stalled server must not hold the installer for ever: WinInet gives up on its own
// timeouts as well.
constexpr long connectTimeoutSeconds = 60;
constexpr long stallSeconds = 60;
// A loop of redirections ends as a failed request.
constexpr long maximumRedirections = 20;

// One request's answer as the callbacks see it. The status decides the result, so the
// transfer ends as soon as the final answer's headers are complete: a 2xx whose body comes
// late, never or cut short is still an accepted request, as with WinInet.
struct Answer
{
    CURL *curl = nullptr;
    bool redirects = false; // the answer being read names a new location
    bool decided = false;   // the final answer's status is known
};

bool startsWith(const char *line, size_t length, std::string_view prefix)
{
    return length >= prefix.size() && strncasecmp(line, prefix.data(), prefix.size()) == 0;
}

size_t readHeader(char *line, size_t size, size_t count, void *state)
{
    auto *answer = static_cast<Answer *>(state);
    const size_t length = size * count;
    if (startsWith(line, length, "HTTP/"))
        answer->redirects = false;
    else if (startsWith(line, length, "Location:"))
        answer->redirects = true;
    const bool headersEnd = std::string_view(line, length) == "\r\n" || std::string_view(line, length) == "\n";
    if (!headersEnd)
        return length;
    long status = 0;
    if (curl_easy_getinfo(answer->curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return length;
    // An interim answer comes before the final one, and libcurl follows a redirection.
    if (status < 200 || (status < 400 && answer->redirects))
        return length;
    answer->decided = true;
    // Taking fewer bytes than given ends the transfer; the body is never read.
    return 0;
}

// A body that reaches this point belongs to an answer the headers did not decide (a
// redirection libcurl did not follow): the status has arrived by then, the body is not read.
size_t stopAtBody(char *, size_t, size_t, void *state)
{
    static_cast<Answer *>(state)->decided = true;
    return 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

HeaderList noCacheHeaders()
{
    HeaderList headers(curl_slist_append(nullptr, "Cache-Control: no-cache"), &curl_slist_free_all);
    // Appending to a list keeps its head; only a failure returns null.
    if (headers && !curl_slist_append(headers.get(), "Pragma: no-cache"))
        headers.reset();
    return headers;
}

bool configure(CURL *curl, const char *url, curl_slist *headers, Answer *answer)
{
    return curl_easy_setopt(curl, CURLOPT_URL, url) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_USERAGENT, library.agent.c_str()) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maximumRedirections) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK
        // The library lives in its caller's process and leaves its signals alone: no
        // SIGALRM for timeouts, which threads calling at once could not share.
        && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        // A proxy's answer to CONNECT is not the server's.
        && curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &readHeader) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_HEADERDATA, answer) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &stopAtBody) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer) == CURLE_OK;
}

} // namespace

extern "C" int SendStatistics(const char *url)
{
    if (!library.ready)
        return RootHandleFailed;
    const Easy curl(curl_easy_init(), &curl_easy_cleanup);
    const HeaderList headers = noCacheHeaders();
    if (!curl || !headers)
        return RootHandleFailed;
    Answer answer;
    answer.curl = curl.get();
    if (!configure(curl.get(), url ? url : "", headers.get(), &answer))
        return RootHandleFailed;
    const CURLcode sent = curl_easy_perform(curl.get());
    if (sent != CURLE_OK && !(sent == CURLE_WRITE_ERROR && answer.decided))
        return OpenUrlFailed;
    long status = 0;
    if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return StatusQueryFailed;
    return resultForStatus(status);
}
