// SendStatistics on WinInet, for the 32-bit Windows DLL that the installer loads.

#include "setupbeacon/beaconcore.h"
#include "setupbeacon/sendstatistics.h"

#include <windows.h>
#include <wininet.h>

namespace {

using namespace setupbeacon;

// Built when the DLL is loaded and released when it is unloaded; calls only read it, so
// they may overlap.
const std::string agent = userAgent(revisionText);

// Nothing is cached, no dialog is ever shown, and an open connection to the host may be
// used again.
constexpr DWORD openUrlFlags =
    INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
static_assert(openUrlFlags == 0x24000300);

// Room for the status code as text and its terminating zero byte.
constexpr DWORD statusBufferSize = 17;

class InternetHandle
{
public:
    explicit InternetHandle(HINTERNET handle) : m_handle(handle) {}
    ~InternetHandle()
    {
        if (m_handle)
            InternetCloseHandle(m_handle);
    }
    InternetHandle(const InternetHandle &) = delete;
    InternetHandle &operator=(const InternetHandle &) = delete;
    HINTERNET get() const { return m_handle; }

private:
    HINTERNET m_handle;
};

} // namespace

extern "C" int __stdcall SendStatistics(const char *url)
{
    // The request handle is declared after the root handle, so it is closed first.
    const InternetHandle root(InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!root.get())
        return RootHandleFailed;
    const InternetHandle request(InternetOpenUrlA(root.get(), url ? url : "", nullptr, 0, openUrlFlags, 0));
    if (!request.get())
        return OpenUrlFailed;
    char status[statusBufferSize];
    DWORD length = statusBufferSize;
    DWORD index = 0;
    if (!HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, status, &length, &index))
        return StatusQueryFailed;
    // On success the length counts the characters without the terminating zero byte.
    return resultForStatus(statusNumber(std::string_view(status, length)));
}
