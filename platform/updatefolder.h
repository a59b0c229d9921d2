#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace platform {

// The folder of the user's own that receives an update's installer, its answer file and
// the launcher. POSIX: in the user's cache folder, since the temporary folder may be
// mounted so that no program runs from it. Windows: a subfolder of the temporary folder,
// so that an installer run with raised rights finds no library beside it that something
// else put into the temporary folder.
inline QString updateFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath() + QStringLiteral("/vlapp-update");
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/vlapp-update");
#endif
}

} // namespace platform
