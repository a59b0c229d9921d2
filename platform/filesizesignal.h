#pragma once

// A file-size limit (a quota, a limit an administrator set with ulimit or prlimit) must not
// end the program: by default POSIX ends a process that writes past it with SIGXFSZ before
// the write returns. With the signal ignored the write fails with EFBIG instead, and the
// caller reports it like a full disk. Windows has no such signal; a write beyond a quota
// fails with an error there already.
//
// Needs no Qt, like the running marker.
namespace platform {

// Called once at start-up, before any file is written.
void ignoreFileSizeSignal();

} // namespace platform
