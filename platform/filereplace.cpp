/*
 * Carries out the steps that replace a file so it survives a power loss. On Windows the flush and
 * the move go to win32 helpers that return a system error code, zero for success, and the
 * write-back head start and folder sync do nothing. On POSIX, fsync, sync_file_range, rename and
 * an fsync of the folder's own descriptor do the work. A caller writes the file, syncs it, then
 * replaces the target, and replaceFile then syncs the target's folder so that the new name lasts.
 */
#include "platform/filereplace.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace platform {

#ifdef Q_OS_WIN

bool syncFile(QFileDevice &file, QString &errorString)
{
    // Zero means the handle's buffers reached the disk; any other value is the system error code,
    // which goes into the message.
    const unsigned long error = win32::flushFile(file.handle());
    if (error == 0)
        return true;
    errorString = QStringLiteral("Could not write %1 to the disk (error %2)").arg(file.fileName()).arg(error);
    return false;
}

void startWriteBack(QFileDevice &, qint64, qint64) {}

void syncFolder(const QString &) {}

bool replaceFile(const QString &source, const QString &target, QString &errorString)
{
    const unsigned long error = win32::replaceFile(QDir::toNativeSeparators(source).toStdWString(),
                                                   QDir::toNativeSeparators(target).toStdWString());
    if (error == 0)
        return true;
    errorString = QStringLiteral("Could not replace %1 (error %2)").arg(target).arg(error);
    return false;
}

#else

bool syncFile(QFileDevice &file, QString &errorString)
{
    // A file system that cannot sync (EINVAL) keeps its data as well as it can anyway.
    if (::fsync(file.handle()) == 0 || errno == EINVAL)
        return true;
    errorString = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void startWriteBack(QFileDevice &file, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    static_cast<void>(::sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE));
#else
    Q_UNUSED(file)
    Q_UNUSED(offset)
    Q_UNUSED(length)
#endif
}

void syncFolder(const QString &folder)
{
    int error = 0;
    // O_DIRECTORY makes the open fail for a path that is not a folder, and fsync needs the
    // folder's own descriptor to write its entries.
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = errno;
    } else {
        // EINVAL is treated as in syncFile: a file system that cannot sync a folder, not a
        // failure.
        if (::fsync(descriptor) != 0 && errno != EINVAL)
            error = errno;
        ::close(descriptor);
    }
    if (error != 0)
        qDebug() << "Error syncing folder" << folder << std::strerror(error);
}

bool replaceFile(const QString &source, const QString &target, QString &errorString)
{
    // On POSIX, rename swaps an existing target in one step, so readers see either the old file or
    // the new one.
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        errorString = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

#endif

} // namespace platform
