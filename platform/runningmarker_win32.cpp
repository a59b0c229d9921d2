#include "platform/runningmarker.h"

#include <windows.h>
#include <winternl.h>

namespace {

const wchar_t localMarkerName[] = L"VLAppRunningMutex";
const wchar_t globalMarkerName[] = L"Global\\VLAppRunningMutex";

// This process's handle of the local marker, or null.
HANDLE heldMarker = nullptr;

// The number of open handles of a kernel object, 0 when it cannot be told. ntdll is part of
// every process; asking it by name keeps the programs that link this file free of an
// import library for it.
unsigned long handleCount(HANDLE object)
{
    using QueryObject = NTSTATUS(NTAPI *)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    const auto queryObject = reinterpret_cast<QueryObject>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    PUBLIC_OBJECT_BASIC_INFORMATION information{};
    if (!queryObject || queryObject(object, ObjectBasicInformation, &information, sizeof information, nullptr) < 0)
        return 0;
    return information.HandleCount;
}

} // namespace

namespace platform {

// The mutexes get the process's default security: the updater runs as the same user
// and opens them, while no other account may change their permissions.
void holdRunningMarker()
{
    // The handles are left open on purpose; the system closes them when the process ends.
    heldMarker = CreateMutexW(nullptr, FALSE, localMarkerName);
    CreateMutexW(nullptr, FALSE, globalMarkerName);
}

bool holdsRunningMarker()
{
    return heldMarker != nullptr;
}

// Every vlapp keeps exactly one handle of the local marker open: a second handle is
// another process's.
bool isRunningMarkerHeldByAnotherProcess()
{
    return heldMarker && handleCount(heldMarker) != 1;
}

bool isRunningMarkerHeld()
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, localMarkerName);
    const DWORD error = GetLastError();
    if (!mutex) {
        // A marker that we may not open exists all the same (a vlapp of another account
        // in this session made it with that account's default security); and where the
        // system cannot say, a vlapp may be running.
        return true;
    }
    CloseHandle(mutex);
    return error == ERROR_ALREADY_EXISTS;
}

} // namespace platform
