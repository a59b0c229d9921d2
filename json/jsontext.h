#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>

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

// For the string values of an object's own members: the text to take in its place, or a null
// text for the value as it is.
using MemberString = std::function<QString(QStringView name, QStringView value)>;

// An object's JSON text, which the writer writes again where the object stands, as it would
// write the values read from it, but straight from the text: for an object as the writer leaves
// it (its members' names in ascending order, each once), with the strings of its own members
// passed through memberString on their way. For any other text, text that does not read, and
// an object that would nest too deep there, the write fails: the caller then takes the values'
// way.
struct RewrittenObject
{
    QString json;
    MemberString memberString;
};

} // namespace JsonText

Q_DECLARE_METATYPE(JsonText::RewrittenObject)
