#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// The program's JSON reader and writer between JSON text and Qt variants.
//
// The reader is deliberately lenient (optional commas, text after the value ignored,
// malformed numbers read as 0) because the files it reads were written by hand over
// many releases; the writer has a fixed, space-padded layout that pages and stored
// files rely on.
namespace JsonText {

// Deeper nesting fails the read instead of exhausting the stack.
constexpr int maximumDepth = 512;

QVariant read(const QString &text, bool &ok);
QByteArray write(const QVariant &value, bool &ok);
// A null result (QByteArray::isNull()) means the value could not be written.
QByteArray write(const QVariant &value);
// Appends the same text as write() gives in UTF-8 to a text, for a script that carries it;
// false, with the text as it was, when the value cannot be written.
bool appendTo(QString &text, const QVariant &value);

} // namespace JsonText
