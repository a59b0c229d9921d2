#pragma once

#include <QByteArray>
#include <QString>

// The text of a JSON file: its bytes as UTF-8 up to the first NUL byte.
QString decodeFileText(const QByteArray &bytes);
