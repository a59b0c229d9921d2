#pragma once

#include <QByteArray>
#include <QString>

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// Writes a file with the given content, creating its folder.
bool writeFile(const QString &path, const QByteArray &content);
// Copies a file, keeping its permissions, or a whole folder with its hidden entries.
bool copyRecursively(const QString &source, const QString &target);
