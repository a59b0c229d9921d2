#pragma once

// Private to json/: where the writer puts its text, shared by the writer and the rewrite of an
// object's text. The sinks stay in the header so that their calls are inlined into the loops
// that write.

#include "json/jsontext.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <charconv>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace JsonTextPrivate {

inline bool needsEscape(ushort c)
{
    return c < 0x20 || c == '"' || c == '\\' || c == 0x2028 || c == 0x2029;
}

// The text that stands for a character a JSON string cannot hold as it is; its length.
inline int escapeText(ushort c, char (&escape)[6])
{
    switch (c) {
    case '"':
        escape[1] = '"';
        break;
    case '\\':
        escape[1] = '\\';
        break;
    case 0x08:
        escape[1] = 'b';
        break;
    case 0x0C:
        escape[1] = 'f';
        break;
    case 0x0A:
        escape[1] = 'n';
        break;
    case 0x0D:
        escape[1] = 'r';
        break;
    case 0x09:
        escape[1] = 't';
        break;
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
    special =
        _mm_or_si128(special, _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xFFFE))), _mm_set1_epi16(0x2028)));
    special = _mm_or_si128(
        special, _mm_cmpeq_epi16(_mm_and_si128(c, _mm_set1_epi16(short(0xF800))), _mm_set1_epi16(short(0xD800))));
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
inline bool isPairedSurrogate(const QChar *data, int size, int i)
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

// The value's text, inside `depth` containers; false for a value that cannot be written.
template <typename Sink>
bool appendValue(Sink &out, const QVariant &value, int depth);
extern template bool appendValue(Utf8Sink &out, const QVariant &value, int depth);
extern template bool appendValue(Utf16Sink &out, const QVariant &value, int depth);

// The object's text written again in the place of an object inside `depth` containers.
template <typename Sink>
bool appendRewritten(Sink &out, const JsonText::RewrittenObject &object, int depth);
extern template bool appendRewritten(Utf8Sink &out, const JsonText::RewrittenObject &object, int depth);
extern template bool appendRewritten(Utf16Sink &out, const JsonText::RewrittenObject &object, int depth);

} // namespace JsonTextPrivate
