#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A small symmetric cipher with a 64-bit key that keeps stored secrets (the password
// fields of data files, the stored proxy password) out of plain sight.
//
// The cipher form is self-describing: the version byte 3, a flags byte, then a body that
// is chained with the key. Before chaining the body is one random byte, the integrity
// value (CRC-16 of ISO 3309, most significant byte first, or a SHA-1 digest) and the
// payload, which is qCompress output when the compressed flag is set:
//
//     flags: 1 = payload compressed, 2 = CRC-16 present, 4 = SHA-1 present
//     body[i] = plain[i] ^ keyByte[i % 8] ^ body[i - 1]      (body[-1] = 0)
//
// The text form is standard Base64 of the cipher form; text is carried as UTF-8.
// Every operation reports failure by an empty result and sets lastError().
class DataCipher
{
public:
    enum CompressionMode { CompressionAutomatic = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum ProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
    enum Error { NoError = 0, NoKeySet = 1, UnsupportedVersion = 2, IntegrityCheckFailed = 3 };

    // Both constructors reseed Qt's per-thread pseudo-random generator, from which the
    // random first byte of every cipher form is taken.
    DataCipher();
    explicit DataCipher(quint64 key);

    // A cipher with the key written as eight bytes, most significant first (the form the
    // deployment settings hold). Any other size, an empty one included, gives a cipher
    // without a key, which refuses every operation.
    static DataCipher fromKeyBytes(const QByteArray &bigEndianKey);

    void setKey(quint64 key);
    quint64 key() const { return m_key; }
    bool hasKey() const { return !m_keyBytes.isEmpty(); }

    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    CompressionMode compressionMode() const { return m_compressionMode; }
    void setProtectionMode(ProtectionMode mode) { m_protectionMode = mode; }
    ProtectionMode protectionMode() const { return m_protectionMode; }
    // Fixed interface, kept rather than turned into a result: every operation sets it.
    Error lastError() const { return m_lastError; }

    QByteArray encipher(const QByteArray &plain);
    QByteArray encipher(const QString &plainText);
    QString encipherText(const QString &plainText);
    QString encipherText(const QByteArray &plain);

    QByteArray decipher(const QByteArray &cipher);
    QByteArray decipher(const QString &cipherText);
    QString decipherText(const QString &cipherText);
    QString decipherText(const QByteArray &cipher);

protected:
    // The core enciphering with a given first byte; encipher() passes the next random one.
    QByteArray encipherWith(const QByteArray &plain, quint8 firstByte);

private:
    bool checkKey();

    quint64 m_key = 0;
    QByteArray m_keyBytes; // byte i is bits 8i..8i+7 of the key; empty without a key
    CompressionMode m_compressionMode = CompressionAutomatic;
    ProtectionMode m_protectionMode = ProtectionChecksum;
    Error m_lastError = NoError;
};
