#include "json/filetext.h"

#include "json/jsontext.h"

#include <QFile>

#include <cstring>

QString decodeFileText(const QByteArray &bytes)
{
    // Qt's own search for the first NUL byte looks at one byte at a time.
    const void *nul = std::memchr(bytes.constData(), 0, size_t(bytes.size()));
    const int size = nul ? int(static_cast<const char *>(nul) - bytes.constData()) : bytes.size();
    const QString text = QString::fromUtf8(bytes.constData(), size);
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
