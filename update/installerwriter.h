#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <sodium.h>
#include <zlib.h>

class QFileDevice;

// The largest installer the program takes: well above any real one, and a bound on the disk
// that a small gzip package can fill.
constexpr qint64 maximumInstallerSize = qint64(2) << 30;

// The length of the gzip member header (RFC 1952) at the start of data, or -1 while data
// ends inside it. data must start with the gzip magic.
int gzipHeaderLength(const QByteArray &data);

// Takes an update package as it arrives and writes the installer into a file: plain, or
// inflated when the first bytes are a gzip header (1F 8B 08), with or without a
// "Content-Encoding" header. The MD5 digest, and the hash that a signature is checked
// against, cover exactly the bytes the file accepted. The installer never lies in memory as
// a whole, and never grows beyond its maximum size on the disk.
class InstallerWriter
{
public:
    enum Outcome { Written, InflateFailed, WriteFailed, TooLarge };

    // The file must be open for writing; unbuffered, so that a short write shows at once.
    explicit InstallerWriter(QFileDevice *file, qint64 maximumSize = maximumInstallerSize);
    ~InstallerWriter();
    InstallerWriter(const InstallerWriter &) = delete;
    InstallerWriter &operator=(const InstallerWriter &) = delete;

    Outcome write(const QByteArray &chunk);
    // The package is said to be this long (its Content-Length): more bytes are refused.
    void limitPackageSize(qint64 bytes) { m_packageLimit = bytes; }
    // Writes what is still held back because the package was too short to tell its kind.
    Outcome finish();

    QByteArray digest() const { return m_hash.result(); }
    // The bytes of the package taken so far, as they came (before inflating).
    qint64 packageBytes() const { return m_packageBytes; }

    // Hashes the bytes written for an Ed25519ph signature as well; before the first write.
    void hashForSignature();
    // Whether signature (64 bytes) is the Ed25519ph signature by publicKey (32 bytes) of
    // exactly the bytes written. Once, after the last write: it completes the hash.
    [[nodiscard]] bool signatureVerifies(const QByteArray &signature, const QByteArray &publicKey);
    // The text for the page after a failure.
    QString errorString() const { return m_errorString; }

private:
    Outcome inflate(const char *data, qsizetype size);
    Outcome store(const char *data, qsizetype size);
    Outcome inflateFailed(int code);
    Outcome tooLarge();

    enum Kind { Undecided, Plain, Gzip };
    QFileDevice *m_file;
    qint64 m_maximumSize;
    qint64 m_written = 0;
    qint64 m_packageLimit = -1; // -1: unknown
    qint64 m_packageBytes = 0;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    // Ed25519ph's SHA-512 state, when a signature is to be checked.
    crypto_sign_state m_signatureHash{};
    bool m_hashingForSignature = false;
    Kind m_kind = Undecided;
    // The first bytes, kept until they tell the kind and, for gzip, hold the whole header.
    QByteArray m_head;
    z_stream m_inflater{};
    bool m_inflaterReady = false;
    bool m_streamEnded = false;
    QByteArray m_buffer;
    QString m_errorString;
};
