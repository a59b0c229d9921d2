#include "runningmarker.h"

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
    const bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
    if (mutex)
        CloseHandle(mutex);
    return exists;
}

} // namespace platform
