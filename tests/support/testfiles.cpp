/*
 * Whole-file read and write, and a copy of one file or a whole tree, each creating parent folders
 * as needed.
 */
#include "tests/support/testfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // If creating the folder fails, the open below fails and the result is false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write, fewer bytes than content.size(), also gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool copyRecursively(const QString &source, const QString &target)
{
    if (!QFileInfo(source).isDir()) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy does not overwrite an existing file, so the target is removed first.
        QFile::remove(target);
        return QFile::copy(source, target) && QFile::setPermissions(target, QFile::permissions(source));
    }
    if (!QDir().mkpath(target))
        return false;
    QDirIterator it(source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        // The first entry that fails to copy stops the copy and leaves what was already copied.
        if (!copyRecursively(it.filePath(), target + QLatin1Char('/') + it.fileName()))
            return false;
    }
    return true;
}
