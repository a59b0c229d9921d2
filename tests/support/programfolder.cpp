#include "programfolder.h"

#include "testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

bool copyRecursively(const QString &source, const QString &target)
{
    const QFileInfo info(source);
    if (!info.isDir()) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        return QFile::copy(source, target)
            && QFile::setPermissions(target, QFile::permissions(source));
    }
    QDir().mkpath(target);
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        if (!copyRecursively(it.filePath(), target + QLatin1Char('/') + it.fileName()))
            return false;
    }
    return true;
}

} // namespace

ProgramFolder::ProgramFolder() : dir(QDir::tempPath() + QStringLiteral("/program-XXXXXX")) {}

bool ProgramFolder::writeFile(const QString &relative, const QByteArray &content) const
{
    return ::writeFile(filePath(relative), content);
}

bool ProgramFolder::copyFromBuild(const QString &relative) const
{
    return copyRecursively(buildProgramDir() + QLatin1Char('/') + relative, filePath(relative));
}

QString ProgramFolder::buildProgramDir()
{
    return qEnvironmentVariable("VLAPP_PROGRAM_DIR");
}
