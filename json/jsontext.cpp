#include "json/jsontext.h"

#include <QMetaType>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

enum class Token { None, ObjectOpen, ObjectClose, ArrayOpen, ArrayClose, Comma, Colon, String, Number, True, False, Null };

class Reader
{
public:
    explicit Reader(const QString &text) : data(text.constData()), size(text.size()) {}

    QVariant readValue(bool &ok, int depth)
    {
        switch (peekToken()) {
        case Token::String: return readString(ok);
        case Token::Number: return readNumber();
        case Token::ObjectOpen: return readObject(ok, depth + 1);
        case Token::ArrayOpen: return readArray(ok, depth + 1);
        case Token::True: nextToken(); return true;
        case Token::False: nextToken(); return false;
        case Token::Null: nextToken(); return QVariant();
        default: ok = false; return QVariant();
        }
    }

private:
    static bool isWhitespace(ushort c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipWhitespace()
    {
        while (pos < size && isWhitespace(data[pos].unicode()))
            ++pos;
    }

    bool remainingEquals(const char *keyword, int length) const
    {
        if (size - pos < length)
            return false;
        for (int i = 0; i < length; ++i) {
            if (data[pos + i].unicode() != static_cast<ushort>(keyword[i]))
                return false;
        }
        return true;
    }

    Token nextToken()
    {
        skipWhitespace();
        if (pos >= size)
            return Token::None;
        switch (data[pos].unicode()) {
        case '{': ++pos; return Token::ObjectOpen;
        case '}': ++pos; return Token::ObjectClose;
        case '[': ++pos; return Token::ArrayOpen;
        case ']': ++pos; return Token::ArrayClose;
        case ',': ++pos; return Token::Comma;
        case ':': ++pos; return Token::Colon;
        case '"': ++pos; return Token::String;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': case '-':
            ++pos;
            return Token::Number;
        default: break;
        }
        if (remainingEquals("true", 4)) {
            pos += 4;
            return Token::True;
        }
        if (remainingEquals("false", 5)) {
            pos += 5;
            return Token::False;
        }
        if (remainingEquals("null", 4)) {
            pos += 4;
            return Token::Null;
        }
        return Token::None;
    }

    Token peekToken()
    {
        const int saved = pos;
        const Token token = nextToken();
        pos = saved;
        return token;
    }

    QVariant readObject(bool &ok, int depth)
    {
        nextToken();
        if (depth > JsonText::maximumDepth) {
            ok = false;
            return QVariantMap();
        }
        QVariantMap map;
        for (;;) {
            switch (peekToken()) {
            case Token::None:
                ok = false;
                return QVariantMap();
            case Token::Comma:
                nextToken();
                continue;
            case Token::ObjectClose:
                nextToken();
                return map;
            default:
                break;
            }
            const QString name = readString(ok).toString();
            if (!ok || nextToken() != Token::Colon) {
                ok = false;
                return QVariantMap();
            }
            QVariant value = readValue(ok, depth);
            if (!ok)
                return QVariantMap();
            map.insert(name, std::move(value));
        }
    }

    QVariant readArray(bool &ok, int depth)
    {
        nextToken();
        if (depth > JsonText::maximumDepth) {
            ok = false;
            return QVariantList();
        }
        QVariantList list;
        for (;;) {
            switch (peekToken()) {
            case Token::None:
                ok = false;
                return QVariantList();
            case Token::Comma:
                nextToken();
                continue;
            case Token::ArrayClose:
                nextToken();
                return list;
            default:
                break;
            }
            QVariant value = readValue(ok, depth);
            if (!ok)
                return QVariantList();
            list.append(std::move(value));
        }
    }

    // The opening quote is skipped unexamined: member names are read through here as well.
    QVariant readString(bool &ok)
    {
        skipWhitespace();
        ++pos;
        QString result;
        for (;;) {
            // Copy runs of plain characters in one piece.
            const int runStart = pos;
            while (pos < size && data[pos].unicode() != '"' && data[pos].unicode() != '\\')
                ++pos;
            if (pos >= size) {
                ok = false;
                return QVariant();
            }
            // Most strings hold no escape: they get one allocation of their exact size.
            if (result.isNull() && pos > runStart)
                result = QString(data + runStart, pos - runStart);
            else
                result.append(data + runStart, pos - runStart);
            const ushort c = data[pos++].unicode();
            if (c == '"')
                return result;
            if (pos >= size) {
                ok = false;
                return QVariant();
            }
            switch (data[pos++].unicode()) {
            case '"': result.append(QLatin1Char('"')); break;
            case '\\': result.append(QLatin1Char('\\')); break;
            case '/': result.append(QLatin1Char('/')); break;
            case 'b': result.append(QChar(0x08)); break;
            case 'f': result.append(QChar(0x0C)); break;
            case 'n': result.append(QChar(0x0A)); break;
            case 'r': result.append(QChar(0x0D)); break;
            case 't': result.append(QChar(0x09)); break;
            case 'u':
                if (size - pos < 4) {
                    ok = false;
                    return QVariant();
                }
                result.append(QChar(static_cast<ushort>(QString(data + pos, 4).toInt(nullptr, 16))));
                pos += 4;
                break;
            default:
                break; // unknown escapes are dropped with their backslash
            }
        }
    }

    static bool isNumberCharacter(ushort c)
    {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    }

    // A number never fails the read: text that does not convert gives 0 of its type.
    QVariant readNumber()
    {
        skipWhitespace();
        const int start = pos;
        bool hasPoint = false;
        while (pos < size && isNumberCharacter(data[pos].unicode())) {
            hasPoint = hasPoint || data[pos].unicode() == '.';
            ++pos;
        }
        const QString run = QString::fromRawData(data + start, pos - start);
        if (hasPoint) {
            // toDouble() hands back infinity for an overflowing exponent and flags it as failed.
            bool converted = false;
            const double value = run.toDouble(&converted);
            return converted ? value : 0.0;
        }
        const bool negative = data[start].unicode() == '-';
        quint64 magnitude = 0;
        const quint64 limit = negative ? quint64(std::numeric_limits<qlonglong>::max()) + 1 : std::numeric_limits<quint64>::max();
        if (readDigits(data + start + negative, pos - start - negative, limit, magnitude)) {
            if (negative)
                return magnitude == 0 ? qlonglong(0) : -qlonglong(magnitude - 1) - 1;
            return qulonglong(magnitude);
        }
        if (negative)
            return run.toLongLong();
        return run.toULongLong();
    }

    // Plain digits are the common case and the costly part of Qt's conversion is its
    // locale handling, so they are converted here with the same result: a value above
    // the limit gives 0, as a failed conversion does. Anything else is left to Qt.
    static bool readDigits(const QChar *digits, int count, quint64 limit, quint64 &value)
    {
        if (count == 0)
            return false;
        value = 0;
        for (int i = 0; i < count; ++i) {
            const ushort c = digits[i].unicode();
            if (c < '0' || c > '9')
                return false;
            const quint64 digit = c - '0';
            if (value > (limit - digit) / 10) {
                value = 0; // whatever follows, the conversion fails
                return true;
            }
            value = value * 10 + digit;
        }
        return true;
    }

    const QChar *data;
    int size;
    int pos = 0;
};

bool needsEscape(ushort c)
{
    return c < 0x20 || c == '"' || c == '\\' || c == 0x2028 || c == 0x2029;
}

void appendQuoted(QByteArray &out, const QString &text)
{
    out.append('"');
    const QChar *data = text.constData();
    const int size = text.size();
    int runStart = 0;
    for (int i = 0; i < size; ++i) {
        const ushort c = data[i].unicode();
        if (!needsEscape(c))
            continue;
        out.append(QString::fromRawData(data + runStart, i - runStart).toUtf8());
        runStart = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case 0x08: out.append("\\b"); break;
        case 0x0C: out.append("\\f"); break;
        case 0x0A: out.append("\\n"); break;
        case 0x0D: out.append("\\r"); break;
        case 0x09: out.append("\\t"); break;
        default: {
            // Other control characters and the two line separators that end a script's
            // string literal: strict readers and the page's script engine need them escaped.
            static const char hexDigits[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', hexDigits[(c >> 12) & 0xF], hexDigits[(c >> 8) & 0xF],
                                   hexDigits[(c >> 4) & 0xF], hexDigits[c & 0xF]};
            out.append(escape, sizeof escape);
            break;
        }
        }
    }
    out.append(QString::fromRawData(data + runStart, size - runStart).toUtf8());
    out.append('"');
}

void appendDouble(QByteArray &out, double value)
{
    // NaN and infinity have no JSON form; null keeps the text readable everywhere.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Whole numbers are what pages send most (every script number is a double). Below 2^53
    // their 20-digit general form is just their digits, which integer formatting gives far
    // faster than the general double conversion; -0.0 comes out as "0.0" either way.
    constexpr double exactIntegerLimit = 9007199254740992.0; // 2^53
    if (std::fabs(value) < exactIntegerLimit && value == std::trunc(value)) {
        out.append(QByteArray::number(static_cast<qlonglong>(value)));
        out.append(".0");
        return;
    }
    QByteArray number = QByteArray::number(value, 'g', 20);
    if (!number.contains('.') && !number.contains('e'))
        number.append(".0");
    out.append(number);
}

bool appendValue(QByteArray &out, const QVariant &value, int depth);

template <typename Container>
bool appendPairs(QByteArray &out, const Container &entries, int depth)
{
    out.append("{ ");
    bool first = true;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!first)
            out.append(", ");
        first = false;
        appendQuoted(out, it.key());
        out.append(" : ");
        if (!appendValue(out, it.value(), depth))
            return false;
    }
    out.append(" }");
    return true;
}

bool appendList(QByteArray &out, const QVariantList &items, int depth)
{
    out.append("[ ");
    bool first = true;
    for (const QVariant &item : items) {
        if (!first)
            out.append(", ");
        first = false;
        if (!appendValue(out, item, depth))
            return false;
    }
    out.append(" ]");
    return true;
}

bool appendValue(QByteArray &out, const QVariant &value, int depth)
{
    if (!value.isValid()) {
        out.append("null");
        return true;
    }
    const int type = value.userType();
    const bool isContainer = type == QMetaType::QVariantList || type == QMetaType::QStringList
        || type == QMetaType::QVariantHash || type == QMetaType::QVariantMap;
    if (isContainer && depth >= JsonText::maximumDepth)
        return false;
    switch (type) {
    case QMetaType::QVariantList:
        return appendList(out, *static_cast<const QVariantList *>(value.constData()), depth + 1);
    case QMetaType::QStringList:
        return appendList(out, value.toList(), depth + 1);
    case QMetaType::QVariantHash:
        return appendPairs(out, *static_cast<const QVariantHash *>(value.constData()), depth + 1);
    case QMetaType::QVariantMap:
        return appendPairs(out, *static_cast<const QVariantMap *>(value.constData()), depth + 1);
    case QMetaType::QString:
        appendQuoted(out, *static_cast<const QString *>(value.constData()));
        return true;
    case QMetaType::QByteArray:
        appendQuoted(out, value.toString());
        return true;
    case QMetaType::Double:
        appendDouble(out, value.toDouble());
        return true;
    case QMetaType::Bool:
        out.append(value.toBool() ? "true" : "false");
        return true;
    case QMetaType::ULongLong:
        out.append(QByteArray::number(value.toULongLong()));
        return true;
    case QMetaType::Float:
        // Written as integers below, but the integer conversion of NaN or infinity is undefined.
        if (!std::isfinite(value.toFloat())) {
            out.append("null");
            return true;
        }
        break;
    default:
        break;
    }
    if (value.canConvert(QMetaType::LongLong)) {
        out.append(QByteArray::number(value.toLongLong()));
        return true;
    }
    if (value.canConvert(QMetaType::Long)) {
        out.append(QByteArray::number(static_cast<qlonglong>(value.value<long>())));
        return true;
    }
    if (value.canConvert(QMetaType::QString)) {
        appendQuoted(out, value.toString());
        return true;
    }
    return false;
}

} // namespace

namespace JsonText {

QVariant read(const QString &text, bool &ok)
{
    ok = true;
    if (text.isNull())
        return QVariant();
    Reader reader(text);
    return reader.readValue(ok, 0);
}

QByteArray write(const QVariant &value, bool &ok)
{
    QByteArray out;
    ok = appendValue(out, value, 0);
    if (!ok)
        return QByteArray();
    return out;
}

QByteArray write(const QVariant &value)
{
    bool ok = true;
    return write(value, ok);
}

} // namespace JsonText
