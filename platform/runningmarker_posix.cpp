#include "platform/runningmarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

const char markerName[] = "VLAppRunningMutex";

// The descriptor of the local marker that this process holds, or -1. Besides the shared
// flock that the launcher probes, it carries a POSIX read lock over the whole file: unlike
// a flock, such a lock lets a process ask whether processes other than itself hold one.
// Closing any descriptor of the file would drop that lock, so this process never opens the
// marker a second time.
int heldMarker = -1;

std::string temporaryFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

bool isPrivateFolder(const struct stat &info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 07777) == 0700;
}

// The user's runtime folder, else a private folder of the user's own in the temporary
// folder; empty when the folder is not private to the user.
std::string localMarkerFolder()
{
    struct stat info = {};
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return stat(runtime, &info) == 0 && isPrivateFolder(info) ? std::string(runtime) : std::string();
    const std::string folder = temporaryFolder() + "/vlapp-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    // Someone else's folder of that name, or a link to any folder, must not receive our marker.
    return lstat(folder.c_str(), &info) == 0 && isPrivateFolder(info) ? folder : std::string();
}

std::string localMarkerPath()
{
    const std::string folder = localMarkerFolder();
    return folder.empty() ? std::string() : folder + "/" + markerName;
}

struct flock wholeFile(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// The descriptor of the marker file held with a shared lock, or -1.
int holdSharedLock(const std::string &path, mode_t mode)
{
    if (path.empty())
        return -1;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    // The descriptor stays open, and the lock held, until the process ends.
    return fd;
}

} // namespace

namespace platform {

void holdRunningMarker()
{
    const int local = holdSharedLock(localMarkerPath(), 0600);
    struct flock reading = wholeFile(F_RDLCK);
    if (local >= 0 && fcntl(local, F_SETLK, &reading) == 0)
        heldMarker = local;
    holdSharedLock(temporaryFolder() + "/" + markerName, 0644);
}

bool holdsRunningMarker()
{
    return heldMarker >= 0;
}

bool isRunningMarkerHeldByAnotherProcess()
{
    if (heldMarker < 0)
        return false;
    // A lock of this process's own never conflicts: the answer names another process's.
    struct flock probe = wholeFile(F_WRLCK);
    if (fcntl(heldMarker, F_GETLK, &probe) != 0)
        return true;
    return probe.l_type != F_UNLCK;
}

bool isRunningMarkerHeld()
{
    const std::string path = localMarkerPath();
    if (path.empty())
        return true;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno != ENOENT; // no vlapp has run since the folder was made
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return !free;
}

} // namespace platform
