#include "platform/filereplace.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include "platform/win32.h"
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace platform {

bool replaceFile(const QString &source, const QString &target, QString &errorString)
{
#ifdef Q_OS_WIN
    const unsigned long error = win32::replaceFile(QDir::toNativeSeparators(source).toStdWString(),
                                                   QDir::toNativeSeparators(target).toStdWString());
    if (error == 0)
        return true;
    errorString = QStringLiteral("Could not replace %1 (error %2)").arg(target).arg(error);
    return false;
#else
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    errorString = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace platform
