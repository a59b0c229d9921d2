#pragma once

// The running marker tells the update launcher that a vlapp is still running.
// It marks only; it never keeps a second vlapp from starting.
//
// Windows: the named mutexes "VLAppRunningMutex" and "Global\VLAppRunningMutex".
// POSIX: lock files named VLAppRunningMutex in the user's runtime folder and in the
// system temporary folder, each held with a shared lock for the life of the process.
//
// This header and its implementations need no Qt: the updater uses them too.
namespace platform {

// Creates the marker and keeps it until the process ends. Failures are ignored:
// the program runs on without a marker.
void holdRunningMarker();

// True while some process holds the (local) running marker.
bool isRunningMarkerHeld();

} // namespace platform
