/*
 * Turns JSON text into QVariant values: TreeBuilder supplies the Reader's callbacks and builds a
 * QVariantMap for each object and a QVariantList for each array. JsonText::read runs one Reader
 * from the first token and reports through ok whether the value read.
 */
#include "json/jsonreader_p.h"
#include "json/jsontext.h"

#include <QVariantList>
#include <QVariantMap>

using namespace JsonTextPrivate;

namespace {

// Builds the values themselves.
struct TreeBuilder
{
    using Value = QVariant;
    struct Object
    {
        QVariantMap map;
        QString name;
    };
    using Array = QVariantList;

    // The Reader fails any object or array that opens deeper than this.
    const int maximumDepth = JsonText::maximumDepth;

    // An empty string reads as a null text, as it always has.
    static QString text(const StringPiece &piece) { return piece.size ? piece.toString() : QString(); }

    Value string(const StringPiece &piece, int) { return text(piece); }
    Value scalar(const QVariant &value) { return value; }
    Object beginObject() { return {}; }
    bool name(Object &object, const StringPiece &piece, int)
    {
        object.name = text(piece);
        return true;
    }
    // Inserts under the name that name() just stored, so a repeated name keeps its last value.
    void add(Object &object, Value &&value) { object.map.insert(object.name, std::move(value)); }
    Value endObject(Object &object) { return object.map; }
    Array beginArray() { return {}; }
    void item(Array &) {}
    void add(Array &array, Value &&value) { array.append(std::move(value)); }
    Value endArray(Array &array) { return array; }
};

} // namespace

namespace JsonText {

QVariant read(const QString &text, bool &ok)
{
    ok = true;
    // Null text reads as nothing, and ok stays true.
    if (text.isNull())
        return QVariant();
    TreeBuilder builder;
    Reader<TreeBuilder> reader(text, builder);
    const Token first = reader.peekToken();
    QVariant value;
    // The outermost object or array is read at depth 1.
    ok = reader.readValue(first, value, 0);
    if (ok)
        return value;
    // What fails leaves an empty value of the kind the text begins with.
    if (first == Token::ObjectOpen)
        return QVariantMap();
    if (first == Token::ArrayOpen)
        return QVariantList();
    return QVariant();
}

} // namespace JsonText
