#include "json/jsontext.h"

#include <QMetaType>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

enum class Token { None, ObjectOpen, ObjectClose, ArrayOpen, ArrayClose, Comma, Colon, String, Number, True, False, Null };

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
int quoteOrBackslash(const QChar *data, int from, int size)
{
    int i = from;
#ifdef __SSE2__
    for (; size - i >= 8; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16('"')), _mm_cmpeq_epi16(c, _mm_set1_epi16('\\')));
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
        case Token::Number: value = builder.scalar(readNumber()); return true;
        case Token::ObjectOpen: return readObject(value, depth + 1);
        case Token::ArrayOpen: return readArray(value, depth + 1);
        case Token::True: skipToken(Token::True); value = builder.scalar(true); return true;
        case Token::False: skipToken(Token::False); value = builder.scalar(false); return true;
        case Token::Null: skipToken(Token::Null); value = builder.scalar(QVariant()); return true;
        default: return false;
        }
    }

    // The next token, with the whitespace before it skipped and the token itself not.
    Token peekToken()
    {
        skipWhitespace();
        if (pos >= size)
            return Token::None;
        switch (data[pos].unicode()) {
        case '{': return Token::ObjectOpen;
        case '}': return Token::ObjectClose;
        case '[': return Token::ArrayOpen;
        case ']': return Token::ArrayClose;
        case ',': return Token::Comma;
        case ':': return Token::Colon;
        case '"': return Token::String;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': case '-':
            return Token::Number;
        case 't': return remainingEquals("true", 4) ? Token::True : Token::None;
        case 'f': return remainingEquals("false", 5) ? Token::False : Token::None;
        case 'n': return remainingEquals("null", 4) ? Token::Null : Token::None;
        default: return Token::None;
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
    void skipToken(Token token) { pos += token == Token::False ? 5 : token == Token::True || token == Token::Null ? 4 : 1; }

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
            case '"': decoded.append(QLatin1Char('"')); break;
            case '\\': decoded.append(QLatin1Char('\\')); break;
            case '/': decoded.append(QLatin1Char('/')); break;
            case 'b': decoded.append(QChar(0x08)); break;
            case 'f': decoded.append(QChar(0x0C)); break;
            case 'n': decoded.append(QChar(0x0A)); break;
            case 'r': decoded.append(QChar(0x0D)); break;
            case 't': decoded.append(QChar(0x09)); break;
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
    void add(Object &object, Value &&value) { object.map.insert(object.name, std::move(value)); }
    Value endObject(Object &object) { return object.map; }
    Array beginArray() { return {}; }
    void item(Array &) {}
    void add(Array &array, Value &&value) { array.append(std::move(value)); }
    Value endArray(Array &array) { return array; }
};

bool needsEscape(ushort c)
{
    return c < 0x20 || c == '"' || c == '\\' || c == 0x2028 || c == 0x2029;
}

// The text that stands for a character a JSON string cannot hold as it is; its length.
int escapeText(ushort c, char (&escape)[6])
{
    switch (c) {
    case '"': escape[1] = '"'; break;
    case '\\': escape[1] = '\\'; break;
    case 0x08: escape[1] = 'b'; break;
    case 0x0C: escape[1] = 'f'; break;
    case 0x0A: escape[1] = 'n'; break;
    case 0x0D: escape[1] = 'r'; break;
    case 0x09: escape[1] = 't'; break;
    default: {
        // Other control characters and the two line separators that end a script's string
        // literal: strict readers and the page's script engine need them escaped. An unpaired
        // surrogate has no UTF-8 form: its escape reads back as the same code unit.
        static const char hexDigits[] = "0123456789abcdef";
        escape[0] = '\\';
        escape[1] = 'u';
        escape[2] = hexDigits[(c >> 12) & 0xF];
        escape[3] = hexDigits[(c >> 8) & 0xF];
        escape[4] = hexDigits[(c >> 4) & 0xF];
        escape[5] = hexDigits[c & 0xF];
        return 6;
    }
    }
    escape[0] = '\\';
    return 2;
}

// Most text is plain, and eight characters at a time it passes several times faster: the
// number of characters from a block's start that need no more than a copy (no escape, no
// surrogate), up to blockSize.
constexpr int blockSize = 8;
#ifdef __SSE2__
Q_ALWAYS_INLINE int plainPrefix(const QChar *block)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    // Saturating subtraction: non-zero just where c < 0x20.
    const __m128i control = _mm_subs_epu16(_mm_set1_epi16(0x20), c);
    __m128i special = _mm_cmpeq_epi16(c, _mm_set1_epi16('"'));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(c, _mm_set1_epi16('\\')));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xFFFE))), _mm_set1_epi16(0x2028)));
    special = _mm_or_si128(special, _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xF800))), _mm_set1_epi16(short(0xD800))));
    const __m128i plain = _mm_andnot_si128(special, _mm_cmpeq_epi16(control, _mm_setzero_si128()));
    // Two mask bits a character; the bit above the block ends the count.
    return int(qCountTrailingZeroBits(~uint(_mm_movemask_epi8(plain)))) / 2;
}

Q_ALWAYS_INLINE void copyBlock(QChar *to, const QChar *from)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}
#else
Q_ALWAYS_INLINE int plainPrefix(const QChar *block)
{
    int count = 0;
    while (count < blockSize && !needsEscape(block[count].unicode()) && !QChar::isSurrogate(block[count].unicode()))
        ++count;
    return count;
}

Q_ALWAYS_INLINE void copyBlock(QChar *to, const QChar *from)
{
    std::copy(from, from + blockSize, to);
}
#endif

// A surrogate pair is one character and goes as it is; a surrogate on its own is escaped.
bool isPairedSurrogate(const QChar *data, int size, int i)
{
    return data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate();
}

// Where the writer puts its text: UTF-8 bytes for files and requests, or UTF-16 text that
// goes into a script as it is, without a way through UTF-8 and back.
class Utf8Sink
{
public:
    explicit Utf8Sink(QByteArray &out) : m_out(out) {}

    void ascii(const char *text, int size) { m_out.append(text, size); }
    void ascii(char c) { m_out.append(c); }

    // Plain runs go through Qt's conversion in one piece each; a run never splits a surrogate pair.
    void quoted(const QChar *data, int size)
    {
        m_out.append('"');
        int runStart = 0;
        int i = 0;
        while (i < size) {
            // The last block may reach back over characters already seen.
            const int left = size - i;
            if (left >= blockSize && plainPrefix(data + i) == blockSize) {
                i += blockSize;
                continue;
            }
            if (left < blockSize && size >= blockSize && plainPrefix(data + size - blockSize) == blockSize)
                break;
            const ushort c = data[i].unicode();
            if (QChar::isSurrogate(c) && isPairedSurrogate(data, size, i)) {
                i += 2;
                continue;
            }
            if (!needsEscape(c) && !QChar::isSurrogate(c)) {
                ++i;
                continue;
            }
            text(data + runStart, i - runStart);
            runStart = ++i;
            char escape[6];
            m_out.append(escape, escapeText(c, escape));
        }
        text(data + runStart, size - runStart);
        m_out.append('"');
    }

private:
    void text(const QChar *text, int size) { m_out.append(QString::fromRawData(text, size).toUtf8()); }

    QByteArray &m_out;
};

class Utf16Sink
{
public:
    // Writes behind the text's end, into the room the text has or some more, and sets the
    // size at the end.
    explicit Utf16Sink(QString &out) : m_out(out)
    {
        const int used = out.size();
        out.resize(out.capacity() > used ? out.capacity() : used + 256);
        m_begin = out.data();
        m_next = m_begin + used;
        m_end = m_begin + out.size();
    }
    ~Utf16Sink() { m_out.resize(int(m_next - m_begin)); }
    Utf16Sink(const Utf16Sink &) = delete;
    Utf16Sink &operator=(const Utf16Sink &) = delete;

    void ascii(const char *text, int size)
    {
        makeRoom(size);
        for (int i = 0; i < size; ++i)
            *m_next++ = QLatin1Char(text[i]);
    }
    void ascii(char c)
    {
        makeRoom(1);
        *m_next++ = QLatin1Char(c);
    }

    // Copies block by block while it looks, so plain text is read once and written once. The
    // room behind the text always holds what is left of the string and its closing quote,
    // so a block can be stored before it is known how much of it counts.
    void quoted(const QChar *data, int size)
    {
        makeRoom(size + 2);
        *m_next++ = QLatin1Char('"');
        int copiedFrom = 0; // data[copiedFrom, i) stands just before m_next, one to one
        int i = 0;
        while (size - i >= blockSize) {
            copyBlock(m_next, data + i);
            const int plain = plainPrefix(data + i);
            m_next += plain;
            i += plain;
            if (plain < blockSize)
                copiedFrom = special(data, size, i);
        }
        // A short rest goes in one block that reaches back over characters copied as they were.
        const int left = size - i;
        if (left > 0 && size - blockSize >= copiedFrom && plainPrefix(data + size - blockSize) == blockSize) {
            copyBlock(m_next - (blockSize - left), data + size - blockSize);
            m_next += left;
            i = size;
        }
        while (i < size) {
            if (needsEscape(data[i].unicode()) || data[i].isSurrogate())
                special(data, size, i);
            else
                *m_next++ = data[i++];
        }
        *m_next++ = QLatin1Char('"');
    }

private:
    // Writes what stands for the character at i, which is not plain; moves i past it and
    // returns it.
    int special(const QChar *data, int size, int &i)
    {
        const ushort c = data[i].unicode();
        if (isPairedSurrogate(data, size, i)) {
            *m_next++ = data[i++];
            *m_next++ = data[i++];
            return i;
        }
        char escape[6];
        const int length = escapeText(c, escape);
        makeRoom(length + size - i);
        for (int k = 0; k < length; ++k)
            *m_next++ = QLatin1Char(escape[k]);
        return ++i;
    }

    void makeRoom(int size)
    {
        if (m_end - m_next < size)
            grow(size);
    }
    void grow(int size)
    {
        const int used = int(m_next - m_begin);
        m_out.resize(std::max(used + size, 2 * m_out.size()));
        m_begin = m_out.data();
        m_next = m_begin + used;
        m_end = m_begin + m_out.size();
    }

    QString &m_out;
    QChar *m_begin;
    QChar *m_next;
    QChar *m_end;
};

template <typename Sink>
void appendQuoted(Sink &out, const QString &text)
{
    out.quoted(text.constData(), text.size());
}

template <typename Sink, typename Integer>
void appendInteger(Sink &out, Integer value)
{
    char text[24];
    const char *end = std::to_chars(text, text + sizeof text, value).ptr;
    out.ascii(text, int(end - text));
}

// A double's text is its 20 significant digits in the general format of Qt's
// QByteArray::number(value, 'g', 20), which earlier releases wrote and stored files hold:
// a tie in the 21st digit rounds away from zero there. These are the digits of a finite,
// positive value and its decimal exponent (d.ddd... x 10^exponent).
struct SignificantDigits
{
    char digits[20];
    int exponent;
};

constexpr int significantDigits = 20;

#ifdef __SIZEOF_INT128__
// Most numbers that pages send (amounts, rates, percentages) have a fractional part and lie
// between 0.001 and 2^53. Their exact product with a power of ten fits into 128 bits, which
// gives the digits, rounded exactly, several times faster than the general conversion.
bool exactDigitsInRange(double value, SignificantDigits &result)
{
    __extension__ typedef unsigned __int128 u128; // the marker keeps -Wpedantic quiet about it
    static const u128 powersOfTen[] = {
        1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000ULL,
        100000000000ULL, 1000000000000ULL, 10000000000000ULL, 100000000000000ULL, 1000000000000000ULL,
        10000000000000000ULL, 100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL,
        u128(10000000000000000000ULL) * 10, u128(10000000000000000000ULL) * 100, u128(10000000000000000000ULL) * 1000};
    constexpr int largestScale = 22; // mantissa (< 2^53) x 10^22 (< 2^74) stays below 2^128

    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biasedExponent = int(bits >> 52);
    const int shift = 1075 - biasedExponent; // value = mantissa / 2^shift
    if (biasedExponent == 0 || shift <= 0)
        return false; // subnormal, or a whole number of 2^53 or more
    const quint64 mantissa = (bits & ((quint64(1) << 52) - 1)) | (quint64(1) << 52);

    // floor(log10(2^e)) for the value's power of two: the decimal exponent or one less.
    int exponent = ((biasedExponent - 1023) * 315653) >> 20;
    const u128 lowest = powersOfTen[significantDigits - 1];
    const u128 beyond = powersOfTen[significantDigits];
    u128 product = 0;
    u128 digits = 0;
    for (;;) {
        const int scale = significantDigits - 1 - exponent;
        if (scale < 0 || scale > largestScale)
            return false;
        product = u128(mantissa) * powersOfTen[scale];
        digits = product >> shift;
        if (digits >= beyond)
            ++exponent;
        else if (digits < lowest)
            --exponent;
        else
            break;
    }
    const u128 remainder = product - (digits << shift);
    if (remainder >= u128(1) << (shift - 1)) {
        ++digits;
        if (digits == beyond) {
            digits = lowest;
            ++exponent;
        }
    }
    quint64 high = quint64(digits / 10000000000ULL);
    quint64 low = quint64(digits % 10000000000ULL);
    for (int i = 9; i >= 0; --i) {
        result.digits[10 + i] = char('0' + low % 10);
        low /= 10;
        result.digits[i] = char('0' + high % 10);
        high /= 10;
    }
    result.exponent = exponent;
    return true;
}
#endif

// Any other finite, positive value. std::to_chars rounds a tie to even: a tie (the exact
// value ends in a 5 right after the 20th digit) is rounded away from zero from its 21 digits.
SignificantDigits exactDigits(double value)
{
    SignificantDigits result{};
#ifdef __SIZEOF_INT128__
    if (exactDigitsInRange(value, result))
        return result;
#endif
    char text[40];
    // d.ddddddddddddddddddde+XX: 20 significant digits.
    char *end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, significantDigits - 1).ptr;
    const char *exponentText = std::find(text, end, 'e') + 1;
    if (*exponentText == '+')
        ++exponentText;
    std::from_chars(exponentText, end, result.exponent);

    // value = m x 2^-k with m odd: its exact decimal form ends k digits after the point, so
    // it has exponent + k + 1 significant digits.
    int binaryExponent = 0;
    const double fraction = std::frexp(value, &binaryExponent);
    quint64 mantissa = quint64(std::ldexp(fraction, 53));
    int k = 53 - binaryExponent;
    while (k > 0 && (mantissa & 1) == 0) {
        mantissa >>= 1;
        --k;
    }
    const bool tie = k > 0 && result.exponent + k == significantDigits;
    if (tie)
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, significantDigits);
    result.digits[0] = text[0];
    std::copy(text + 2, text + 1 + significantDigits, result.digits + 1);
    if (tie) {
        int i = significantDigits - 1;
        while (i >= 0 && result.digits[i] == '9')
            result.digits[i--] = '0';
        if (i >= 0) {
            ++result.digits[i];
        } else {
            result.digits[0] = '1';
            ++result.exponent;
        }
    }
    return result;
}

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
    if (std::fabs(value) < exactIntegerLimit && value == std::trunc(value)) {
        appendInteger(out, static_cast<qlonglong>(value));
        out.ascii(".0", 2);
        return;
    }
    const SignificantDigits number = exactDigits(std::fabs(value));
    int count = significantDigits;
    while (count > 1 && number.digits[count - 1] == '0')
        --count;
    char text[40];
    char *to = text;
    if (value < 0)
        *to++ = '-';
    const int exponent = number.exponent;
    if (exponent < -4 || exponent >= significantDigits) {
        *to++ = number.digits[0];
        if (count > 1) {
            *to++ = '.';
            to = std::copy(number.digits + 1, number.digits + count, to);
        }
        *to++ = 'e';
        *to++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            *to++ = '0';
        to = std::to_chars(to, text + sizeof text, magnitude).ptr;
    } else if (exponent >= 0) {
        for (int i = 0; i <= exponent; ++i)
            *to++ = i < count ? number.digits[i] : '0';
        *to++ = '.';
        if (count > exponent + 1)
            to = std::copy(number.digits + exponent + 1, number.digits + count, to);
        else
            *to++ = '0'; // the writer marks a double that shows no point
    } else {
        *to++ = '0';
        *to++ = '.';
        to = std::fill_n(to, -exponent - 1, '0');
        to = std::copy(number.digits, number.digits + count, to);
    }
    out.ascii(text, int(to - text));
}

template <typename Sink>
bool appendValue(Sink &out, const QVariant &value, int depth);

template <typename Sink>
bool appendRewritten(Sink &out, const JsonText::RewrittenObject &object, int depth);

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
        if (!appendValue(out, it.value(), depth))
            return false;
    }
    out.ascii(" }", 2);
    return true;
}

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
        if (type == qMetaTypeId<JsonText::RewrittenObject>())
            return appendRewritten(out, *static_cast<const JsonText::RewrittenObject *>(value.constData()), depth);
        break;
    }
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


// Writes the text again as it reads, in the writer's form, for objects whose names stand in
// ascending order, each once: the order and the one value a name keeps that a map gives them.
template <typename Sink>
class Rewriter
{
public:
    struct Value
    {
    };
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

    Rewriter(Sink &out, int enclosingContainers, const JsonText::MemberString &memberString)
        : maximumDepth(JsonText::maximumDepth - enclosingContainers), m_sink(out), m_memberString(memberString)
    {
    }

    const int maximumDepth;

    Value string(const StringPiece &piece, int depth)
    {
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
            if (!(object.last < piece.view()))
                return false;
            m_sink.ascii(", ", 2);
        }
        object.first = false;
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

// The object's text written again in the place of an object inside `depth` containers.
template <typename Sink>
bool appendRewritten(Sink &out, const JsonText::RewrittenObject &object, int depth)
{
    Rewriter<Sink> rewriter(out, depth, object.memberString);
    Reader<Rewriter<Sink>> reader(object.json, rewriter);
    typename Rewriter<Sink>::Value value;
    return reader.peekToken() == Token::ObjectOpen && reader.readValue(Token::ObjectOpen, value, 0);
}

} // namespace

namespace JsonText {

QVariant read(const QString &text, bool &ok)
{
    ok = true;
    if (text.isNull())
        return QVariant();
    TreeBuilder builder;
    Reader<TreeBuilder> reader(text, builder);
    const Token first = reader.peekToken();
    QVariant value;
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

QByteArray write(const QVariant &value, bool &ok)
{
    QByteArray out;
    Utf8Sink sink(out);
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
    const int size = text.size();
    bool ok = false;
    {
        Utf16Sink sink(text);
        ok = appendValue(sink, value, 0);
    }
    if (!ok)
        text.truncate(size);
    return ok;
}

} // namespace JsonText
