#include "json/filetext.h"

#include "json/jsontext.h"

#include <QFile>

QString decodeFileText(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    // An empty file is empty text, not the null text that the reader accepts as nothing.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

JsonFile readJsonFile(const QString &path)
{
    JsonFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.openError = file.errorString();
        return result;
    }
    const QString text = decodeFileText(file.readAll());
    file.close();
    bool ok = false;
    result.value = JsonText::read(text, ok);
    result.status = ok ? JsonFile::Read : JsonFile::CannotParse;
    return result;
}
