/*
 * Turns a QVariant tree into the writer's space-padded JSON text through one template,
 * appendValue. appendValue chooses a form by the variant's type and recurses through appendList
 * and appendPairs with a depth counter, so the same walk fills either a UTF-8 byte array or a
 * UTF-16 string through the sinks. write() and appendTo() start it at depth 0. A false from any
 * nested value stops the walk at once, and both callers then drop the partial output: write()
 * returns a null array and appendTo() cuts the text back to its old size.
 */
#include "json/jsonnumber_p.h"
#include "json/jsontext.h"
#include "json/jsonwriter_p.h"

#include <QMetaType>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

using namespace JsonTextPrivate;

namespace {

template <typename Sink>
void appendDouble(Sink &out, double value)
{
    // NaN and infinity have no JSON form; null keeps the text readable everywhere.
    if (!std::isfinite(value)) {
        out.ascii("null", 4);
        return;
    }
    // Whole numbers are what pages send most (every script number is a double). Below 2^53
    // their 20-digit general form is just their digits, which integer formatting gives far
    // faster than the general double conversion; -0.0 comes out as "0.0" either way.
    constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53
    // Example: 3.0 passes the test, appendInteger writes "3" and ".0" makes it "3.0"; 2.5 fails
    // the trunc test and takes the general conversion. The limit keeps the qlonglong cast exact.
    if (std::fabs(value) < exactIntegerLimit && value == std::trunc(value)) {
        appendInteger(out, static_cast<qlonglong>(value));
        out.ascii(".0", 2);
        return;
    }
    // formatDouble fills the buffer and returns how many characters it used.
    char text[doubleTextSize];
    out.ascii(text, formatDouble(value, text));
}

// Writes an object as { "a" : 1, "b" : 2 } in the container's iteration order, which is key order
// for a QVariantMap; an empty container gives "{  }". The caller has already counted this level in
// depth.
template <typename Sink, typename Container>
bool appendPairs(Sink &out, const Container &entries, int depth)
{
    out.ascii("{ ", 2);
    bool first = true;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!first)
            out.ascii(", ", 2);
        first = false;
        appendQuoted(out, it.key());
        out.ascii(" : ", 3);
        // Stops at the first value that cannot be written; the partial text stays in the sink for
        // the caller to drop.
        if (!appendValue(out, it.value(), depth))
            return false;
    }
    out.ascii(" }", 2);
    return true;
}

// Same layout as appendPairs: a list of 1 and 2 becomes "[ 1, 2 ]" and an empty list "[  ]".
template <typename Sink>
bool appendList(Sink &out, const QVariantList &items, int depth)
{
    out.ascii("[ ", 2);
    bool first = true;
    for (const QVariant &item : items) {
        if (!first)
            out.ascii(", ", 2);
        first = false;
        if (!appendValue(out, item, depth))
            return false;
    }
    out.ascii(" ]", 2);
    return true;
}

} // namespace

namespace JsonTextPrivate {

template <typename Sink>
bool appendValue(Sink &out, const QVariant &value, int depth)
{
    if (!value.isValid()) {
        out.ascii("null", 4);
        return true;
    }
    const int type = value.userType();
    const bool isContainer = type == QMetaType::QVariantList || type == QMetaType::QStringList
        || type == QMetaType::QVariantHash || type == QMetaType::QVariantMap;
    // Only containers count toward the limit, and the check comes before the descent: at depth
    // maximumDepth a further list or map fails, while a scalar there is still written.
    if (isContainer && depth >= JsonText::maximumDepth)
        return false;
    switch (type) {
    case QMetaType::QVariantList:
        return appendList(out, *static_cast<const QVariantList *>(value.constData()), depth + 1);
    case QMetaType::QStringList:
        // A QStringList is converted to a QVariantList first, so each string goes through the
        // QString case.
        return appendList(out, value.toList(), depth + 1);
    case QMetaType::QVariantHash:
        return appendPairs(out, *static_cast<const QVariantHash *>(value.constData()), depth + 1);
    case QMetaType::QVariantMap:
        return appendPairs(out, *static_cast<const QVariantMap *>(value.constData()), depth + 1);
    case QMetaType::QString:
        appendQuoted(out, *static_cast<const QString *>(value.constData()));
        return true;
    case QMetaType::QByteArray:
        // Byte arrays are written as strings through QVariant's conversion to QString.
        appendQuoted(out, value.toString());
        return true;
    case QMetaType::Double:
        appendDouble(out, *static_cast<const double *>(value.constData()));
        return true;
    case QMetaType::Bool:
        if (value.toBool())
            out.ascii("true", 4);
        else
            out.ascii("false", 5);
        return true;
    case QMetaType::ULongLong:
        appendInteger(out, value.toULongLong());
        return true;
    // Native code's numbers, without the way through Qt's conversion tables below.
    case QMetaType::Int:
        appendInteger(out, *static_cast<const int *>(value.constData()));
        return true;
    case QMetaType::UInt:
        appendInteger(out, *static_cast<const uint *>(value.constData()));
        return true;
    case QMetaType::LongLong:
        appendInteger(out, *static_cast<const qlonglong *>(value.constData()));
        return true;
    case QMetaType::Float:
        // Written as integers below, but the integer conversion of NaN or infinity is undefined.
        if (!std::isfinite(value.toFloat())) {
            out.ascii("null", 4);
            return true;
        }
        break;
    default:
        // The metatype id of RewrittenObject is not a compile-time constant, so it cannot be a
        // case label and is compared here. The depth goes on unchanged because the object stands
        // inside depth containers.
        if (type == qMetaTypeId<JsonText::RewrittenObject>())
            return appendRewritten(out, *static_cast<const JsonText::RewrittenObject *>(value.constData()), depth);
        break;
    }
    // Other types try an integer conversion, then a long conversion, then a text conversion; the
    // first one QVariant reports possible decides the text, and a type none of them accepts fails
    // the write.
    if (value.canConvert(QMetaType::LongLong)) {
        appendInteger(out, value.toLongLong());
        return true;
    }
    if (value.canConvert(QMetaType::Long)) {
        appendInteger(out, static_cast<qlonglong>(value.value<long>()));
        return true;
    }
    if (value.canConvert(QMetaType::QString)) {
        appendQuoted(out, value.toString());
        return true;
    }
    return false;
}

// Explicit instantiations for the two sinks, matching the extern declarations in the private
// header.
template bool appendValue(Utf8Sink &out, const QVariant &value, int depth);
template bool appendValue(Utf16Sink &out, const QVariant &value, int depth);

} // namespace JsonTextPrivate

namespace JsonText {

QByteArray write(const QVariant &value, bool &ok)
{
    QByteArray out;
    Utf8Sink sink(out);
    // On failure the null QByteArray replaces the partial text, which is what the one-argument
    // write() relies on.
    ok = appendValue(sink, value, 0);
    if (!ok)
        return QByteArray();
    return out;
}

QByteArray write(const QVariant &value)
{
    bool ok = true;
    return write(value, ok);
}

bool appendTo(QString &text, const QVariant &value)
{
    // The size before writing, so that a failed write can be cut back and the text left as it was.
    const int size = text.size();
    bool ok = false;
    {
        // The sink lives in its own scope because its destructor sets the text's size to what was
        // written, and that must happen before the truncate below.
        Utf16Sink sink(text);
        ok = appendValue(sink, value, 0);
    }
    if (!ok)
        text.truncate(size);
    return ok;
}

} // namespace JsonText
