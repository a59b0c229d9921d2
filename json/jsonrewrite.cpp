/*
 * Writes an object's JSON text again, in the writer's form, while it is read. appendRewritten runs
 * the shared Reader with Rewriter as its builder, so each callback writes straight to the sink
 * instead of building a value. Only text that begins with an object is taken.
 */
#include "json/jsonreader_p.h"
#include "json/jsontext.h"
#include "json/jsonwriter_p.h"

using namespace JsonTextPrivate;

namespace {

// Writes the text again as it reads, in the writer's form, for objects whose names stand in
// ascending order, each once: the order and the one value a name keeps that a map gives them.
template <typename Sink>
class Rewriter
{
public:
    struct Value
    {};
    struct Object
    {
        bool first = true;
        QString ownName; // the last name, when the reader's buffer held it
        QStringView last;
    };
    struct Array
    {
        bool first = true;
    };

    // Containers already open around the object in the output count toward the nesting limit: with
    // 2 enclosing, the object may nest two levels less.
    Rewriter(Sink &out, int enclosingContainers, const JsonText::MemberString &memberString)
        : maximumDepth(JsonText::maximumDepth - enclosingContainers), m_sink(out), m_memberString(memberString)
    {
    }

    const int maximumDepth;

    Value string(const StringPiece &piece, int depth)
    {
        // At depth 1 the string is a direct member of the outermost object, named by the name that
        // name() just stored. A non-null replacement is written in its place.
        if (depth == 1 && m_memberString) {
            const QString replacement = m_memberString(m_topLevelName, piece.view());
            if (!replacement.isNull()) {
                appendQuoted(m_sink, replacement);
                return {};
            }
        }
        m_sink.quoted(piece.data, piece.size);
        return {};
    }
    Value scalar(const QVariant &value)
    {
        appendValue(m_sink, value, 0);
        return {};
    }
    Object beginObject()
    {
        m_sink.ascii("{ ", 2);
        return {};
    }
    bool name(Object &object, const StringPiece &piece, int depth)
    {
        if (!object.first) {
            // Names must rise strictly, so a repeated or out-of-order name fails the read, as a
            // map would merge or reorder them.
            if (!(object.last < piece.view()))
                return false;
            m_sink.ascii(", ", 2);
        }
        object.first = false;
        // A decoded name stands in the reader's buffer, which the next escaped string overwrites,
        // so it is copied before it is kept as a view.
        if (piece.transient) {
            object.ownName = piece.toString();
            object.last = object.ownName;
        } else {
            object.last = piece.view();
        }
        if (depth == 1)
            m_topLevelName = object.last;
        m_sink.quoted(piece.data, piece.size);
        m_sink.ascii(" : ", 3);
        return true;
    }
    void add(Object &, Value &&) {}
    Value endObject(Object &)
    {
        m_sink.ascii(" }", 2);
        return {};
    }
    Array beginArray()
    {
        m_sink.ascii("[ ", 2);
        return {};
    }
    void item(Array &array)
    {
        if (!array.first)
            m_sink.ascii(", ", 2);
        array.first = false;
    }
    void add(Array &, Value &&) {}
    Value endArray(Array &)
    {
        m_sink.ascii(" ]", 2);
        return {};
    }

private:
    Sink &m_sink;
    const JsonText::MemberString &m_memberString;
    QStringView m_topLevelName;
};

} // namespace

namespace JsonTextPrivate {

template <typename Sink>
bool appendRewritten(Sink &out, const JsonText::RewrittenObject &object, int depth)
{
    Rewriter<Sink> rewriter(out, depth, object.memberString);
    Reader<Rewriter<Sink>> reader(object.json, rewriter);
    typename Rewriter<Sink>::Value value;
    // Nothing here takes back what the sink has already received when the read fails partway.
    return reader.peekToken() == Token::ObjectOpen && reader.readValue(Token::ObjectOpen, value, 0);
}

template bool appendRewritten(Utf8Sink &out, const JsonText::RewrittenObject &object, int depth);
template bool appendRewritten(Utf16Sink &out, const JsonText::RewrittenObject &object, int depth);

} // namespace JsonTextPrivate
