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
        // literal: strict readers and the page's script engine need them escaped.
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

// An unpaired surrogate has no UTF-8 form: it is written as "?", which is what Qt's
// conversion to UTF-8 makes of it, so both sinks give the same text.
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
            if (QChar::isSurrogate(c)) {
                m_out.append('?');
                continue;
            }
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
        if (QChar::isSurrogate(c)) {
            if (isPairedSurrogate(data, size, i)) {
                *m_next++ = data[i++];
                *m_next++ = data[i++];
            } else {
                *m_next++ = QLatin1Char('?');
                ++i;
            }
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
