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

// A value already in the writer's text, which the writer puts in as it stands.
struct WrittenText
{
    QString text;
};

// For each string value among an object's own members: the text to take in its place, or a
// null text for the value as it is.
using MemberString = std::function<QString(QStringView name, QStringView value)>;

// The text write() gives for what read(json) gives, straight from the text: an object's text
// as the writer leaves it (its members' names in ascending order, each once) passes without
// becoming values. The top-level members' strings pass through memberString on their way, and
// the text is written for a place inside enclosingContainers containers. False, with nothing
// appended, for text that reads otherwise, does not read, or would nest too deep to be written
// there: the caller then takes the values' way.
bool appendRewrittenObject(QString &text, const QString &json, int enclosingContainers, const MemberString &memberString);

} // namespace JsonText

Q_DECLARE_METATYPE(JsonText::WrittenText)
