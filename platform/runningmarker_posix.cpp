#include "platform/runningmarker.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char markerName[] = "VLAppRunningMutex";

std::string temporaryFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

// The user's runtime folder, else a private folder of the user's own in the temporary folder.
std::string localMarkerFolder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    const std::string folder = temporaryFolder() + "/vlapp-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat info {};
    // Someone else's folder of that name must not receive our marker.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return std::string();
    return folder;
}

std::string localMarkerPath()
{
    const std::string folder = localMarkerFolder();
    return folder.empty() ? std::string() : folder + "/" + markerName;
}

void holdSharedLock(const std::string &path, mode_t mode)
{
    if (path.empty())
        return;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0)
        close(fd);
    // On success the descriptor stays open, and the lock held, until the process ends.
}

} // namespace

namespace platform {

void holdRunningMarker()
{
    holdSharedLock(localMarkerPath(), 0600);
    holdSharedLock(temporaryFolder() + "/" + markerName, 0644);
}

bool isRunningMarkerHeld()
{
    const std::string path = localMarkerPath();
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

} // namespace platform
