#pragma once

// What SetupBeacon decides without the operating system: its user agent and what an
// HTTP status means for the caller. The Windows library (WinInet) and the Linux library
// (libcurl) share it, so both answer alike.

#include <string>
#include <string_view>

namespace setupbeacon {

// The results of SendStatistics.
enum Result : int {
    Accepted = 0,          // a 2xx status, or a status text that is no number
    RootHandleFailed = -1, // the Internet session could not be opened
    OpenUrlFailed = -2,    // name resolution, connection, TLS or URL syntax failed
    StatusQueryFailed = -3,
    Refused = -4, // any status outside the 2xx class
};

// The source revision keyword as version control expanded it.
inline constexpr std::string_view revisionText = "$Revision: 4597 $";

// "SetupBeacon/" and the revision keyword without its first 11 characters ("$Revision: ")
// and its last 2 (" $"). A keyword too short to hold a number gives no number.
std::string userAgent(std::string_view revision);

// The status text as a decimal number: leading blanks, an optional sign, then digits up
// to the end of the text. Any other text reads as 0; a number too long for the type
// saturates, which keeps it outside the 2xx class.
long long statusNumber(std::string_view text);

// Accepted for 0 and for 200 to 299, Refused for everything else.
Result resultForStatus(long long status);

} // namespace setupbeacon
