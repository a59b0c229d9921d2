#include "platform/filesync.h"

#include <QFileDevice>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {

bool flushToDisk(QFileDevice &file, QString &errorString)
{
    if (!file.flush()) {
        errorString = file.errorString();
        return false;
    }
    // Qt hands out a C runtime descriptor on every platform; on Windows _commit is
    // FlushFileBuffers on its handle.
    const int descriptor = file.handle();
#ifdef Q_OS_WIN
    const bool flushed = descriptor >= 0 && _commit(descriptor) == 0;
#else
    const bool flushed = descriptor >= 0 && fsync(descriptor) == 0;
#endif
    if (!flushed)
        errorString = QString::fromLocal8Bit(std::strerror(descriptor >= 0 ? errno : EBADF));
    return flushed;
}

} // namespace platform
