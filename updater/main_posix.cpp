// The update launcher on POSIX systems: programs are started by posix_spawn of the file
// itself (the installer and vlapp carry their owner's execute bit), files are removed at
// once (a running program's own file too), and messages go to standard error and the
// system log, since there is no window to show them in.

#include "platform/runningmarker.h"
#include "updater/updater.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char **environ;

namespace {

class PosixSystem : public updater::System
{
public:
    void sleep(unsigned milliseconds) override
    {
        timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
    }

    bool isVlappRunning() override { return platform::isRunningMarkerHeld(); }

    bool runToEnd(const std::string &program, const std::vector<std::string> &arguments, bool &exitedWithZero,
                  unsigned long &error) override
    {
        pid_t pid = 0;
        if (!spawn(program, arguments, pid, error))
            return false;
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        exitedWithZero = ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return true;
    }

    bool start(const std::string &program, unsigned long &error) override
    {
        // Not waited for: it goes on running after this program has ended.
        pid_t pid = 0;
        return spawn(program, {}, pid, error);
    }

    bool fileExists(const std::string &path) override
    {
        struct stat info = {};
        return stat(path.c_str(), &info) == 0;
    }

    void removeFile(const std::string &path) override
    {
        // A link is removed itself, never the file it points to.
        struct stat info = {};
        if (lstat(path.c_str(), &info) == 0)
            unlink(path.c_str());
    }

    std::string ownPath() override
    {
        std::string path(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return path;
    }

    std::string errorText(unsigned long error) override { return std::strerror(static_cast<int>(error)); }

    void showMessage(const std::string &text, const std::string &caption) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        syslog(LOG_ERR, "%s: %s", caption.c_str(), text.c_str());
    }

private:
    static bool spawn(const std::string &program, const std::vector<std::string> &arguments, pid_t &pid,
                      unsigned long &error)
    {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        const int result = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        error = static_cast<unsigned long>(result);
        return result == 0;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    openlog("updater", LOG_PID, LOG_USER);
    PosixSystem system;
    return updater::run(std::vector<std::string>(argv + 1, argv + argc), system);
}
