#include "platform/runningmarker.h"

#include <windows.h>

namespace {

const wchar_t localMarkerName[] = L"VLAppRunningMutex";
const wchar_t globalMarkerName[] = L"Global\\VLAppRunningMutex";

} // namespace

namespace platform {

// The mutexes get the process's default security: the updater runs as the same user
// and opens them, while no other account may change their permissions.
void holdRunningMarker()
{
    // The handles are left open on purpose; the system closes them when the process ends.
    CreateMutexW(nullptr, FALSE, localMarkerName);
    CreateMutexW(nullptr, FALSE, globalMarkerName);
}

bool isRunningMarkerHeld()
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, localMarkerName);
    const DWORD error = GetLastError();
    if (!mutex) {
        // A marker that we may not open exists all the same: a vlapp of another account
        // in this session made it with that account's default security.
        return error == ERROR_ACCESS_DENIED;
    }
    CloseHandle(mutex);
    return error == ERROR_ALREADY_EXISTS;
}

} // namespace platform
