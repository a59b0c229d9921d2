#include "cipher/datacipher.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QtEndian>

#include <cstring>

namespace {

constexpr uchar formatVersion = 3;
constexpr uchar flagCompressed = 1;
constexpr uchar flagChecksum = 2;
constexpr uchar flagHash = 4;
constexpr int checksumSize = 2;
constexpr int hashSize = 20;
constexpr int compressionLevel = 9;

// Deflate cannot expand a stream by more than 1032 to 1 (a 258-byte match coded in two
// bits), so no qCompress output declares a length beyond that ratio.
constexpr quint64 maximumDeflateRatio = 1032;

// The random first byte only has to make each cipher form of the same text differ; it
// carries no secret. It comes from Qt's per-thread generator, reseeded at construction;
// Qt has deprecated that generator in favour of QRandomGenerator, hence the suppression.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void seedRandomGenerator()
{
    qsrand(static_cast<uint>(QDateTime::currentMSecsSinceEpoch() & 0xffff));
}

quint8 nextRandomByte()
{
    return static_cast<quint8>(qrand() & 0xff);
}
QT_WARNING_POP

// Deciphered bytes as text, all of them: Qt's conversion of a byte array stops at a NUL
// byte, which a text enciphered from a page may hold, and QString::fromUtf8 drops a leading
// U+FEFF as a byte order mark, which here is the text's own first character.
QString utf8Text(const QByteArray &plain)
{
    if (plain.isNull())
        return QString();
    QString text = QString::fromUtf8(plain.constData(), plain.size());
    if (plain.startsWith("\xEF\xBB\xBF"))
        text.prepend(QChar(0xFEFF));
    return text;
}

quint16 checksum(const uchar *data, int size)
{
    return qChecksum(reinterpret_cast<const char *>(data), static_cast<uint>(size), Qt::ChecksumIso3309);
}

QByteArray sha1(const uchar *data, int size)
{
    return QCryptographicHash::hash(QByteArray::fromRawData(reinterpret_cast<const char *>(data), size),
                                    QCryptographicHash::Sha1);
}

// Each enciphered byte depends on the one before, so this loop is inherently serial;
// it runs over the compressed payload, which keeps it small next to the compression.
void chain(uchar *body, int size, const uchar *key)
{
    uchar previous = 0;
    for (int i = 0; i < size; ++i) {
        previous = static_cast<uchar>(body[i] ^ key[i & 7] ^ previous);
        body[i] = previous;
    }
}

// Undoes the chain for body bytes 1..size-1 (byte 0 is the random byte, which nobody
// needs back). Every plain byte depends on two body bytes only, so whole 8-byte words are
// done at once: from a body offset that is a multiple of 8 the key bytes line up with the
// word. Bytes are moved with memcpy, which keeps this independent of the host's byte order.
void unchainAfterFirst(const uchar *body, int size, const uchar *key, uchar *plain)
{
    int i = 1;
    for (; i < size && (i & 7) != 0; ++i)
        plain[i - 1] = static_cast<uchar>(body[i] ^ body[i - 1] ^ key[i & 7]);
    quint64 keyWord;
    std::memcpy(&keyWord, key, 8);
    for (; i + 8 <= size; i += 8) {
        quint64 current, previous;
        std::memcpy(&current, body + i, 8);
        std::memcpy(&previous, body + i - 1, 8);
        const quint64 word = current ^ previous ^ keyWord;
        // g++ 12 at -O3 cannot see that i + 8 <= size keeps this inside the size - 1 bytes
        // of plain and warns of an overflow that cannot happen.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_GCC("-Wstringop-overflow")
        std::memcpy(plain + i - 1, &word, 8);
        QT_WARNING_POP
    }
    for (; i < size; ++i)
        plain[i - 1] = static_cast<uchar>(body[i] ^ body[i - 1] ^ key[i & 7]);
}

// qUncompress allocates the length declared in the first four bytes before it inflates
// anything, so a damaged or forged cipher form could make it reserve gigabytes. A length
// that no qCompress output of this size can declare is refused like corrupted data.
QByteArray uncompress(const uchar *data, int size)
{
    if (size > 4 && qFromBigEndian<quint32>(data) > quint64(size - 4) * maximumDeflateRatio)
        return QByteArray();
    return qUncompress(data, size);
}

} // namespace

DataCipher::DataCipher()
{
    seedRandomGenerator();
}

DataCipher::DataCipher(quint64 key) : DataCipher()
{
    setKey(key);
}

DataCipher DataCipher::fromKeyBytes(const QByteArray &bigEndianKey)
{
    DataCipher cipher;
    if (bigEndianKey.size() == 8)
        cipher.setKey(qFromBigEndian<quint64>(bigEndianKey.constData()));
    return cipher;
}

void DataCipher::setKey(quint64 key)
{
    m_key = key;
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = static_cast<char>((key >> (8 * i)) & 0xff);
}

bool DataCipher::checkKey()
{
    if (hasKey())
        return true;
    qWarning("No key set.");
    m_lastError = NoKeySet;
    return false;
}

QByteArray DataCipher::encipher(const QByteArray &plain)
{
    return encipherWith(plain, nextRandomByte());
}

QByteArray DataCipher::encipher(const QString &plainText)
{
    return encipher(plainText.toUtf8());
}

QString DataCipher::encipherText(const QString &plainText)
{
    return encipherText(plainText.toUtf8());
}

QString DataCipher::encipherText(const QByteArray &plain)
{
    return QString::fromLatin1(encipher(plain).toBase64());
}

QByteArray DataCipher::encipherWith(const QByteArray &plain, quint8 firstByte)
{
    if (!checkKey())
        return QByteArray();

    uchar flags = 0;
    QByteArray compressed;
    const QByteArray *payload = &plain;
    if (m_compressionMode != CompressionNever) {
        compressed = qCompress(plain, compressionLevel);
        if (m_compressionMode == CompressionAlways || compressed.size() < plain.size()) {
            payload = &compressed;
            flags |= flagCompressed;
        }
    }
    const auto *payloadData = reinterpret_cast<const uchar *>(payload->constData());
    const int payloadSize = payload->size();

    uchar integrity[hashSize];
    int integritySize = 0;
    if (m_protectionMode == ProtectionChecksum) {
        flags |= flagChecksum;
        qToBigEndian(checksum(payloadData, payloadSize), integrity);
        integritySize = checksumSize;
    } else if (m_protectionMode == ProtectionHash) {
        flags |= flagHash;
        std::memcpy(integrity, sha1(payloadData, payloadSize).constData(), hashSize);
        integritySize = hashSize;
    }

    QByteArray result(3 + integritySize + payloadSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(result.data());
    out[0] = formatVersion;
    out[1] = flags;
    out[2] = firstByte;
    std::memcpy(out + 3, integrity, static_cast<size_t>(integritySize));
    if (payloadSize > 0)
        std::memcpy(out + 3 + integritySize, payloadData, static_cast<size_t>(payloadSize));
    chain(out + 2, result.size() - 2, reinterpret_cast<const uchar *>(m_keyBytes.constData()));
    m_lastError = NoError;
    return result;
}

QByteArray DataCipher::decipher(const QByteArray &cipher)
{
    if (!checkKey())
        return QByteArray();
    if (cipher.size() < 3)
        return QByteArray();
    const auto *in = reinterpret_cast<const uchar *>(cipher.constData());
    if (in[0] != formatVersion) {
        m_lastError = UnsupportedVersion;
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }
    const uchar flags = in[1];

    // The plain body without its random first byte: integrity value, then payload.
    QByteArray plain(cipher.size() - 3, Qt::Uninitialized);
    auto *data = reinterpret_cast<uchar *>(plain.data());
    unchainAfterFirst(in + 2, cipher.size() - 2, reinterpret_cast<const uchar *>(m_keyBytes.constData()), data);

    // The checksum flag wins when both integrity flags are set.
    int integritySize = 0;
    bool intact = true;
    if (flags & flagChecksum) {
        integritySize = checksumSize;
        intact = plain.size() >= checksumSize
            && checksum(data + checksumSize, plain.size() - checksumSize) == qFromBigEndian<quint16>(data);
    } else if (flags & flagHash) {
        integritySize = hashSize;
        intact = plain.size() >= hashSize
            && sha1(data + hashSize, plain.size() - hashSize) == QByteArray::fromRawData(plain.constData(), hashSize);
    }
    if (!intact) {
        m_lastError = IntegrityCheckFailed;
        return QByteArray();
    }

    m_lastError = NoError;
    if (flags & flagCompressed)
        return uncompress(data + integritySize, plain.size() - integritySize);
    plain.remove(0, integritySize);
    return plain;
}

QByteArray DataCipher::decipher(const QString &cipherText)
{
    return decipher(QByteArray::fromBase64(cipherText.toLatin1()));
}

QString DataCipher::decipherText(const QString &cipherText)
{
    return utf8Text(decipher(cipherText));
}

QString DataCipher::decipherText(const QByteArray &cipher)
{
    return utf8Text(decipher(cipher));
}
