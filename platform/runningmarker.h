#pragma once

// The running marker tells the update launcher that a vlapp is still running.
// It marks only; it never keeps a second vlapp from starting.
//
// Windows: the named mutexes "VLAppRunningMutex" and "Global\VLAppRunningMutex".
// POSIX: lock files named VLAppRunningMutex in the user's runtime folder and in the
// system temporary folder, each held with a shared lock for the life of the process. The
// user's folder must be the user's own and open to nobody else (mode 0700); otherwise
// another account could take the marker away or hold it, and nothing can be told from it.
//
// This header and its implementations need no Qt: the updater uses them too.
namespace platform {

// Creates the marker and keeps it until the process ends. Failures are ignored:
// the program runs on without a marker (holdsRunningMarker tells).
void holdRunningMarker();

// True when this process holds the (local) running marker.
bool holdsRunningMarker();

// True when a process other than this one holds the (local) running marker as well, or
// when that cannot be told. False in a process that does not hold it itself.
bool isRunningMarkerHeldByAnotherProcess();

// True while some process holds the (local) running marker, and whenever that cannot be
// told: the launcher must not take a marker it cannot read for a vlapp that has ended.
bool isRunningMarkerHeld();

} // namespace platform
