/*
 * Builds paths in the executable's folder, then writes files there, removes them, or lays out
 * module files. Module files go through writeBesideExecutable, which goes through
 * fileBesideExecutable, so every path is relative to QCoreApplication::applicationDirPath().
 */
#include "tests/support/besideexecutable.h"

#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString fileBesideExecutable(const QString &relative)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative;
}

bool writeBesideExecutable(const QString &relative, const QByteArray &content)
{
    return writeFile(fileBesideExecutable(relative), content);
}

void removeBesideExecutable(const QString &relative)
{
    const QString path = fileBesideExecutable(relative);
    // A folder is removed with everything in it. Anything else goes to QFile::remove, and the
    // result is dropped either way.
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

bool writeModuleBesideExecutable(const QString &id, int priority, const QString &caption)
{
    // The id fills both id and title. The arguments are inserted as they are, without JSON
    // escaping. For example, id "a", priority 5 and an empty caption give
    // {"id":"a","title":"a","priority":5,"caption":""}.
    const QString descriptor = QStringLiteral("{\"id\":\"%1\",\"title\":\"%1\",\"priority\":%2,\"caption\":\"%3\"}")
                                   .arg(id)
                                   .arg(priority)
                                   .arg(caption);
    // The manifest is written empty. Because of &&, the descriptor is written only after the
    // manifest write succeeded.
    return writeBesideExecutable(QStringLiteral("vlgui/modules/%1.manifest.js").arg(id), "")
        && writeBesideExecutable(QStringLiteral("vlgui/modules/%1.settings.js").arg(id), descriptor.toUtf8());
}
