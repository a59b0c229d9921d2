// A stand-in for the two sides of the running marker: "hold" plays a running vlapp,
// "check" plays the update launcher asking whether one still runs.
//
//   marker_probe hold <seconds>          creates the marker, prints "held" and keeps it for
//                                        at most <seconds> (the test ends it earlier)
//   marker_probe hold-foreign <seconds>  the same with a local marker that this account may
//                                        not open, as a vlapp of another account leaves it
//   marker_probe check                   prints "present" and exits 0, or "absent" and 1
//   marker_probe check-global            the same for the marker in the global namespace
//   marker_probe check-others            plays a vlapp that is about to hand over an update:
//                                        holds the marker and asks whether another process
//                                        holds it too; "present" or "absent" as above, and
//                                        "not held" with exit code 3 when it holds none

#include "platform/runningmarker.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int usage()
{
    std::fputs("usage: marker_probe hold|hold-foreign <seconds> | check | check-global | check-others\n", stderr);
    return 2;
}

int report(bool present)
{
    std::puts(present ? "present" : "absent");
    return present ? 0 : 1;
}

// The updater only ever asks for the local marker; the global one is looked up by name
// without creating it, so that looking cannot make it exist.
bool isGlobalMarkerPresent()
{
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\VLAppRunningMutex");
    if (!mutex)
        return false;
    CloseHandle(mutex);
    return true;
}

// An empty access list grants nobody anything, so opening the mutex by name fails with
// "access denied" exactly as it does for a mutex that belongs to another account.
void holdForeignMarker()
{
    SECURITY_DESCRIPTOR descriptor;
    ACL emptyAcl;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    InitializeAcl(&emptyAcl, sizeof emptyAcl, ACL_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyAcl, FALSE);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    CreateMutexW(&attributes, FALSE, L"VLAppRunningMutex");
}

} // namespace

int main(int argc, char *argv[])
{
    const bool hold = argc == 3 && std::strcmp(argv[1], "hold") == 0;
    const bool holdForeign = argc == 3 && std::strcmp(argv[1], "hold-foreign") == 0;
    if (hold || holdForeign) {
        const long seconds = std::strtol(argv[2], nullptr, 10);
        if (seconds <= 0)
            return usage();
        if (hold)
            platform::holdRunningMarker();
        else
            holdForeignMarker();
        std::puts("held");
        std::fflush(stdout);
        Sleep(static_cast<DWORD>(seconds) * 1000);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "check") == 0)
        return report(platform::isRunningMarkerHeld());
    if (argc == 2 && std::strcmp(argv[1], "check-global") == 0)
        return report(isGlobalMarkerPresent());
    if (argc == 2 && std::strcmp(argv[1], "check-others") == 0) {
        platform::holdRunningMarker();
        if (!platform::holdsRunningMarker()) {
            std::puts("not held");
            return 3;
        }
        return report(platform::isRunningMarkerHeldByAnotherProcess());
    }
    return usage();
}
