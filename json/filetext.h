#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// The text of a JSON file: its bytes as UTF-8 up to the first NUL byte.
QString decodeFileText(const QByteArray &bytes);

// A JSON file as the program's configuration readers take it; each logs its own messages.
struct JsonFile
{
    enum Status { Read, CannotOpen, CannotParse };
    Status status = CannotOpen;
    QVariant value;    // when Read
    QString openError; // when CannotOpen: the file's error text
};

JsonFile readJsonFile(const QString &path);
