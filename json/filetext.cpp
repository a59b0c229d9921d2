#include "filetext.h"

QString decodeFileText(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    // An empty file is empty text, not the null text that the reader accepts as nothing.
    return text.isNull() ? QString(QLatin1String("")) : text;
}
