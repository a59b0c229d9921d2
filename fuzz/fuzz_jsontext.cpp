// JsonText on arbitrary text, taken both as UTF-8 and as raw UTF-16.
//
// The text written for a script (appendTo) must equal the UTF-8 text (write) in every case.
//
// Whatever reads and writes must write text that reads again, and reads as the same values:
// the written text of what was read back must reproduce the written text exactly (a save and
// a load change nothing). Every written text must also be accepted by Qt's strict reader and
// hold no raw control character or line separator.
//
// An object written again straight from its text must give the values' text wherever the
// write succeeds (at the top and one container down, with the strings of some of its own
// members replaced), and succeed for every object text the writer wrote.

#include "json/jsontext.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        qCritical("fuzz_jsontext: %s", what);
        std::abort();
    }
}

// Pages take written text into script source, where these end a string literal; Qt's
// reader accepts raw control characters, so it cannot tell.
bool hasRawLineBreak(const QByteArray &text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    }
    return text.contains("\xe2\x80\xa8") || text.contains("\xe2\x80\xa9");
}

// Writes the value and reads it back; the text is null when the value cannot be written.
QByteArray rewrite(const QVariant &value, QVariant &readBack)
{
    bool ok = false;
    const QByteArray written = JsonText::write(value, ok);
    require(ok == !written.isNull(), "the write flag disagrees with the result");
    // The text an event's script carries is the same, written as UTF-16 directly.
    QString script = QStringLiteral("f(");
    require(JsonText::appendTo(script, value) == ok, "the script text's flag disagrees with the write");
    require(script == QStringLiteral("f(") + QString::fromUtf8(written),
            "the script text differs from the written text");
    if (!ok)
        return written;
    readBack = JsonText::read(QString::fromUtf8(written), ok);
    require(ok, "written text does not read again");
    return written;
}

QString markedValue(QStringView name, QStringView value)
{
    return name.contains(QLatin1Char('p')) ? value.toString() + QLatin1Char('!') : QString();
}

void checkRewrite(const QString &text, int enclosingContainers)
{
    QVariant placed = QVariant::fromValue(JsonText::RewrittenObject{text, markedValue});
    for (int i = 0; i < enclosingContainers; ++i)
        placed = QVariantList{placed};
    const QString start = QStringLiteral("f(");
    QString rewritten = start;
    if (!JsonText::appendTo(rewritten, placed)) {
        require(rewritten == start, "a rewrite that failed left text behind");
        return;
    }
    bool ok = false;
    QVariantMap values = JsonText::read(text, ok).toMap();
    require(ok, "a rewritten text does not read");
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.value().userType() == QMetaType::QString && !markedValue(it.key(), it.value().toString()).isNull())
            it.value() = markedValue(it.key(), it.value().toString());
    }
    placed = values;
    for (int i = 0; i < enclosingContainers; ++i)
        placed = QVariantList{placed};
    QString expected = start;
    require(JsonText::appendTo(expected, placed), "a rewritten text's values cannot be written in its place");
    require(expected == rewritten, "the rewritten text differs from the values' text");
}

// The type a failed read leaves behind: that of the outermost value the text begins with.
int failureType(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            continue;
        if (c == QLatin1Char('{'))
            return QMetaType::QVariantMap;
        if (c == QLatin1Char('['))
            return QMetaType::QVariantList;
        break;
    }
    return QMetaType::UnknownType;
}

void check(const QString &text)
{
    checkRewrite(text, 0);
    checkRewrite(text, 1);

    bool ok = false;
    const QVariant value = JsonText::read(text, ok);
    if (!ok) {
        require(value.userType() == failureType(text), "a failed read left a value of the wrong type");
        require(value.toMap().isEmpty() && value.toList().isEmpty(), "a failed read left a container with content");
        return;
    }

    QVariant first;
    const QByteArray firstText = rewrite(value, first);
    // Only nesting past the limit keeps a read value from being written, and reading stops there first.
    require(!firstText.isNull(), "a value that was read cannot be written");

    // Qt's strict reader takes only arrays and objects at the top. Qt 5's reader leaks a
    // member's value when two member names of an object read as the same text there (an
    // unpaired surrogate beside U+FFFD): its own leak, kept out of the leak check.
    QJsonParseError error;
    {
        __lsan::ScopedDisabler qtReaderLeaks;
        QJsonDocument::fromJson('[' + firstText + ']', &error);
    }
    require(error.error == QJsonParseError::NoError, "Qt's strict reader rejects the written text");
    require(!hasRawLineBreak(firstText), "the written text holds a raw control character or line separator");

    QVariant second;
    require(rewrite(first, second) == firstText, "the written text of what was read back differs");

    if (first.userType() == QMetaType::QVariantMap) {
        QString again;
        require(
            JsonText::appendTo(again, QVariant::fromValue(JsonText::RewrittenObject{QString::fromUtf8(firstText), {}})),
            "the rewriter does not take an object's text as the writer wrote it");
        require(again == QString::fromUtf8(firstText), "the rewriter changes an object's text as the writer wrote it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int length = static_cast<int>(qMin<size_t>(size, 1 << 20));
    check(QString::fromUtf8(reinterpret_cast<const char *>(data), length));

    QString utf16(length / 2, Qt::Uninitialized);
    std::memcpy(utf16.data(), data, static_cast<size_t>(length / 2) * 2);
    check(utf16);
    return 0;
}
