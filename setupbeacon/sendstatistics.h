#pragma once

/* The one function of SetupBeacon ("SetupBeacon.dll" on Windows, "SetupBeacon.so" on
 * Linux). The installer loads the library and calls it to report an installation event:
 * one HTTP GET to the URL it composed, answered by a result code (see
 * setupbeacon/beaconcore.h). A null url counts as the empty text.
 *
 * Windows: __stdcall, exported under the undecorated name "SendStatistics". */

#ifdef _WIN32
#define SETUPBEACON_CALL __stdcall
#ifdef SETUPBEACON_BUILD
#define SETUPBEACON_EXPORT __declspec(dllexport)
#else
#define SETUPBEACON_EXPORT
#endif
#else
#define SETUPBEACON_CALL
#define SETUPBEACON_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

SETUPBEACON_EXPORT int SETUPBEACON_CALL SendStatistics(const char *url);

/* The function's type, for callers that look it up by name. */
typedef int(SETUPBEACON_CALL *SendStatisticsFunction)(const char *url);

#ifdef __cplusplus
}
#endif
