#pragma once

#include <QString>

namespace platform {

// The suffix of executable files: ".exe" on Windows, none elsewhere.
inline QString executableSuffix()
{
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return QString();
#endif
}

} // namespace platform
