/*
 * Interposes fsync, sync_file_range and rename in the test process. Each wrapper finds the next
 * definition with dlsym(RTLD_NEXT) and calls it. While recording is on, it first appends a text
 * line for the call to a shared list under a mutex. Paths come from descriptors through
 * /proc/self/fd. callsIn filters that list to one folder, and the static helpers parse or build
 * expected sequences. Creating a recorder clears earlier calls; destroying it stops recording and
 * failing.
 */
#include "tests/support/syncrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

// lock guards recorded, which calls from any thread append to; the two flags are atomics so the
// wrappers read them without the lock.
std::mutex lock;
QStringList recorded;
std::atomic<bool> recording{false};
std::atomic<bool> failingFileSyncs{false};

QString descriptorPath(int descriptor)
{
    // The target of the descriptor's link, e.g. /tmp/x/f; without the " (deleted)" suffix, or when
    // fstat fails, it is returned as is.
    const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(descriptor)).symLinkTarget();
    struct stat file = {};
    if (!path.endsWith(QLatin1String(" (deleted)")) || fstat(descriptor, &file) != 0)
        return path;
    // An unnamed temporary file that was given a name later: the link still shows the old
    // one, so look the name up by the file's inode in its folder.
    const QFileInfoList entries =
        QFileInfo(path).absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    // Scans regular, hidden and system entries for the same device and inode; when none matches,
    // the " (deleted)" path is kept.
    for (const QFileInfo &entry : entries) {
        struct stat candidate = {};
        if (stat(QFile::encodeName(entry.absoluteFilePath()).constData(), &candidate) == 0
            && candidate.st_ino == file.st_ino && candidate.st_dev == file.st_dev)
            return entry.absoluteFilePath();
    }
    return path;
}

void record(const QString &call)
{
    std::lock_guard<std::mutex> guard(lock);
    recorded.append(call);
}

template <typename Function>
Function next(const char *name)
{
    // RTLD_NEXT finds the definition after this one in lookup order, so each wrapper calls through
    // without calling itself.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int descriptor)
{
    // Looked up once, on the first call; the initialisation of a function-local static is
    // thread-safe.
    static const auto real = next<int (*)(int)>("fsync");
    if (recording) {
        record(QStringLiteral("fsync ") + descriptorPath(descriptor));
        struct stat status = {};
        // Only regular files fail, so a test can fail a data sync while the fsync of a folder
        // still goes through.
        if (failingFileSyncs && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            errno = EIO;
            return -1;
        }
    }
    return real(descriptor);
}

extern "C" int sync_file_range(int descriptor, off64_t offset, off64_t length, unsigned int flags)
{
    static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    // E.g. "writeback /tmp/x/f 0 4096".
    if (recording)
        record(QStringLiteral("writeback %1 %2 %3").arg(descriptorPath(descriptor)).arg(offset).arg(length));
    return real(descriptor, offset, length, flags);
}

extern "C" int rename(const char *from, const char *to) noexcept
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    if (recording) {
        // Both names are made absolute against the current folder, since rename may be given
        // relative paths.
        record(QStringLiteral("rename ") + QFileInfo(QFile::decodeName(from)).absoluteFilePath() + QLatin1Char(' ')
               + QFileInfo(QFile::decodeName(to)).absoluteFilePath());
    }
    return real(from, to);
}

SyncRecorder::SyncRecorder()
{
    {
        // Calls made before this recorder are cleared under the lock before recording turns on, so
        // they never show.
        std::lock_guard<std::mutex> guard(lock);
        recorded.clear();
    }
    failingFileSyncs = false;
    recording = true;
}

SyncRecorder::~SyncRecorder()
{
    recording = false;
    failingFileSyncs = false;
}

QString SyncRecorder::pathOf(const QString &call)
{
    // The second space-separated field: "rename /a /b" gives "/a", "fsync /d" gives "/d".
    return call.section(QLatin1Char(' '), 1, 1);
}

QStringList SyncRecorder::callsIn(const QString &folder) const
{
    // canonicalPath resolves symbolic links, so it compares with the resolved /proc link targets.
    const QString canonical = QDir(folder).canonicalPath();
    QStringList calls;
    std::lock_guard<std::mutex> guard(lock);
    for (const QString &call : qAsConst(recorded)) {
        const QString path = pathOf(call);
        // The added "/" keeps /tmp/ab from counting as inside /tmp/a.
        if (path == canonical || path.startsWith(canonical + QLatin1Char('/')))
            calls.append(call);
    }
    return calls;
}

qint64 SyncRecorder::writtenBackBeforeSync(const QStringList &calls)
{
    qint64 end = 0;
    // Counts only write-backs that continue from offset 0: "0 4096" then "4096 4096" give 8192,
    // while a later one at 16384 leaves a gap and is skipped.
    for (const QString &call : calls) {
        if (call.startsWith(QLatin1String("fsync ")))
            break;
        // The path of a file that has no name yet ends in " (deleted)": count from the end.
        if (call.startsWith(QLatin1String("writeback ")) && call.section(QLatin1Char(' '), -2, -2).toLongLong() == end)
            end += call.section(QLatin1Char(' '), -1).toLongLong();
    }
    return end;
}

void SyncRecorder::failFileSyncs()
{
    failingFileSyncs = true;
}

QStringList SyncRecorder::safeReplace(const QString &written, const QString &target, const QString &folder)
{
    // Written /d/f.tmp, target /d/f and folder /d give "fsync /d/f.tmp", "rename /d/f.tmp /d/f",
    // "fsync /d".
    return {QStringLiteral("fsync ") + written, QStringLiteral("rename %1 %2").arg(written, target),
            QStringLiteral("fsync ") + folder};
}
