#pragma once

// Private to json/: the one reader behind JsonText::read and the rewrite of an object's text.
// A template, so that each builder's calls are inlined into the reading loop.

#include <QChar>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <charconv>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace JsonTextPrivate {

enum class Token {
    None,
    ObjectOpen,
    ObjectClose,
    ArrayOpen,
    ArrayClose,
    Comma,
    Colon,
    String,
    Number,
    True,
    False,
    Null
};

// A string as read: straight from the text when it holds no escape, otherwise decoded into
// the reader's own buffer, which the next string with an escape overwrites.
struct StringPiece
{
    const QChar *data = nullptr;
    int size = 0;
    bool transient = false;

    QStringView view() const { return QStringView(data, size); }
    QString toString() const { return QString(data, size); }
};

// Where the first '"' or '\' stands from a place on, or the text's size.
inline int quoteOrBackslash(const QChar *data, int from, int size)
{
    int i = from;
#ifdef __SSE2__
    for (; size - i >= 8; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i hit =
            _mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16('"')), _mm_cmpeq_epi16(c, _mm_set1_epi16('\\')));
        const uint mask = uint(_mm_movemask_epi8(hit));
        if (mask)
            return i + int(qCountTrailingZeroBits(mask)) / 2;
    }
#endif
    while (i < size && data[i].unicode() != '"' && data[i].unicode() != '\\')
        ++i;
    return i;
}

// One reader for everything that takes JSON text; the builder decides what becomes of it:
// the values themselves, or their text written again as it goes.
template <typename Builder>
class Reader
{
public:
    using Value = typename Builder::Value;

    Reader(const QString &text, Builder &target) : data(text.constData()), size(text.size()), builder(target) {}

    // The value that begins with the token just peeked; false for text that does not read.
    bool readValue(Token token, Value &value, int depth)
    {
        switch (token) {
        case Token::String: {
            StringPiece piece;
            if (!readString(piece))
                return false;
            value = builder.string(piece, depth);
            return true;
        }
        case Token::Number:
            value = builder.scalar(readNumber());
            return true;
        case Token::ObjectOpen:
            return readObject(value, depth + 1);
        case Token::ArrayOpen:
            return readArray(value, depth + 1);
        case Token::True:
            skipToken(Token::True);
            value = builder.scalar(true);
            return true;
        case Token::False:
            skipToken(Token::False);
            value = builder.scalar(false);
            return true;
        case Token::Null:
            skipToken(Token::Null);
            value = builder.scalar(QVariant());
            return true;
        default:
            return false;
        }
    }

    // The next token, with the whitespace before it skipped and the token itself not.
    Token peekToken()
    {
        skipWhitespace();
        if (pos >= size)
            return Token::None;
        switch (data[pos].unicode()) {
        case '{':
            return Token::ObjectOpen;
        case '}':
            return Token::ObjectClose;
        case '[':
            return Token::ArrayOpen;
        case ']':
            return Token::ArrayClose;
        case ',':
            return Token::Comma;
        case ':':
            return Token::Colon;
        case '"':
            return Token::String;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
        case '-':
            return Token::Number;
        case 't':
            return remainingEquals("true", 4) ? Token::True : Token::None;
        case 'f':
            return remainingEquals("false", 5) ? Token::False : Token::None;
        case 'n':
            return remainingEquals("null", 4) ? Token::Null : Token::None;
        default:
            return Token::None;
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

    // True, having moved past its first `count` characters, when the text stands at the reader's place.
    template <int N>
    bool skipExactly(const char (&text)[N], int count = N - 1)
    {
        if (size - pos < N - 1)
            return false;
        for (int i = 0; i < N - 1; ++i) {
            if (data[pos + i].unicode() != static_cast<ushort>(text[i]))
                return false;
        }
        pos += count;
        return true;
    }

    // Moves past the punctuation or keyword that peekToken() has just seen.
    void skipToken(Token token)
    {
        pos += token == Token::False ? 5 : token == Token::True || token == Token::Null ? 4 : 1;
    }

    bool readObject(Value &value, int depth)
    {
        skipToken(Token::ObjectOpen);
        if (depth > builder.maximumDepth)
            return false;
        typename Builder::Object object = builder.beginObject();
        for (;;) {
            // The writer's own separators are passed at once; anything else the tokens sort out.
            if (!skipExactly(", \"", 2)) {
                switch (peekToken()) {
                case Token::None:
                    return false;
                case Token::Comma:
                    skipToken(Token::Comma);
                    continue;
                case Token::ObjectClose:
                    skipToken(Token::ObjectClose);
                    value = builder.endObject(object);
                    return true;
                default:
                    break;
                }
            }
            StringPiece name;
            if (!readString(name))
                return false;
            if (!skipExactly(" : ")) {
                if (peekToken() != Token::Colon)
                    return false;
                skipToken(Token::Colon);
            }
            if (!builder.name(object, name, depth))
                return false;
            Value member;
            if (!readValue(peekToken(), member, depth))
                return false;
            builder.add(object, std::move(member));
        }
    }

    bool readArray(Value &value, int depth)
    {
        skipToken(Token::ArrayOpen);
        if (depth > builder.maximumDepth)
            return false;
        typename Builder::Array array = builder.beginArray();
        for (;;) {
            skipExactly(", ");
            const Token token = peekToken();
            switch (token) {
            case Token::None:
                return false;
            case Token::Comma:
                skipToken(Token::Comma);
                continue;
            case Token::ArrayClose:
                skipToken(Token::ArrayClose);
                value = builder.endArray(array);
                return true;
            default:
                break;
            }
            builder.item(array);
            Value item;
            if (!readValue(token, item, depth))
                return false;
            builder.add(array, std::move(item));
        }
    }

    // The opening quote is skipped unexamined: member names are read through here as well.
    bool readString(StringPiece &piece)
    {
        skipWhitespace();
        ++pos;
        bool decoding = false;
        for (;;) {
            // Runs of plain characters go in one piece.
            const int runStart = pos;
            pos = quoteOrBackslash(data, pos, size);
            if (pos >= size)
                return false;
            const ushort c = data[pos++].unicode();
            if (c == '"' && !decoding) {
                // Most strings hold no escape: they stay where they stand in the text.
                piece = StringPiece{data + runStart, pos - 1 - runStart, false};
                return true;
            }
            if (!decoding) {
                decoding = true;
                decoded.resize(0); // keeps its room for the next one
            }
            decoded.append(data + runStart, pos - 1 - runStart);
            if (c == '"') {
                piece = StringPiece{decoded.constData(), decoded.size(), true};
                return true;
            }
            if (pos >= size)
                return false;
            switch (data[pos++].unicode()) {
            case '"':
                decoded.append(QLatin1Char('"'));
                break;
            case '\\':
                decoded.append(QLatin1Char('\\'));
                break;
            case '/':
                decoded.append(QLatin1Char('/'));
                break;
            case 'b':
                decoded.append(QChar(0x08));
                break;
            case 'f':
                decoded.append(QChar(0x0C));
                break;
            case 'n':
                decoded.append(QChar(0x0A));
                break;
            case 'r':
                decoded.append(QChar(0x0D));
                break;
            case 't':
                decoded.append(QChar(0x09));
                break;
            case 'u':
                if (size - pos < 4)
                    return false;
                decoded.append(QChar(static_cast<ushort>(QString(data + pos, 4).toInt(nullptr, 16))));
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

    // A number never fails the read: text that does not convert gives 0 of its type. One
    // with a point or an exponent is a double: other programs write 1e5 for a whole number,
    // and this writer writes large doubles as 1e+21.
    QVariant readNumber()
    {
        skipWhitespace();
        const int start = pos;
        bool isDouble = false;
        while (pos < size && isNumberCharacter(data[pos].unicode())) {
            const ushort c = data[pos].unicode();
            isDouble = isDouble || c == '.' || c == 'e' || c == 'E';
            ++pos;
        }
        const QString run = QString::fromRawData(data + start, pos - start);
        if (isDouble) {
            double decimal = 0;
            if (readPlainDecimal(data + start, pos - start, decimal))
                return decimal;
            // toDouble() hands back infinity for an overflowing exponent and flags it as failed.
            bool converted = false;
            const double value = run.toDouble(&converted);
            return converted ? value : 0.0;
        }
        const bool negative = data[start].unicode() == '-';
        quint64 magnitude = 0;
        const quint64 limit =
            negative ? quint64(std::numeric_limits<qlonglong>::max()) + 1 : std::numeric_limits<quint64>::max();
        if (readDigits(data + start + negative, pos - start - negative, limit, magnitude)) {
            if (negative)
                return magnitude == 0 ? qlonglong(0) : -qlonglong(magnitude - 1) - 1;
            return qulonglong(magnitude);
        }
        if (negative)
            return run.toLongLong();
        return run.toULongLong();
    }

    // Amounts and rates are written as plain decimals (-12.5, 0.07500000000000000278). The
    // standard library converts those exactly, as Qt does, without Qt's locale handling;
    // anything else (exponents, points without digits on both sides) is left to Qt.
    static bool readPlainDecimal(const QChar *text, int count, double &value)
    {
        char latin1[64];
        if (count > int(sizeof latin1))
            return false;
        int point = -1;
        for (int i = 0; i < count; ++i) {
            const ushort c = text[i].unicode();
            if (c == '.' && point < 0)
                point = i;
            else if ((c < '0' || c > '9') && !(c == '-' && i == 0))
                return false;
            latin1[i] = char(c);
        }
        const int integerStart = text[0].unicode() == '-' ? 1 : 0;
        if (point <= integerStart || point == count - 1)
            return false;
        const std::from_chars_result result = std::from_chars(latin1, latin1 + count, value);
        return result.ec == std::errc() && result.ptr == latin1 + count;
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
    Builder &builder;
    QString decoded;
};

} // namespace JsonTextPrivate
