#include "update/installerwriter.h"

#include "network/transfer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDevice>

namespace {

const QByteArray gzipMagic = QByteArrayLiteral("\x1f\x8b\x08");
constexpr int fixedHeaderLength = 10;
constexpr int inflateBufferSize = 65536;
// A header longer than this is no installer's: names and comments are a few bytes.
constexpr int maximumHeaderLength = 1 << 20;

enum GzipFlag { FHCRC = 2, FEXTRA = 4, FNAME = 8, FCOMMENT = 16 };

QString tr(const char *text)
{
    return QCoreApplication::translate("InstallerWriter", text);
}

} // namespace

int gzipHeaderLength(const QByteArray &data)
{
    if (data.size() < fixedHeaderLength)
        return -1;
    const int flags = static_cast<quint8>(data.at(3));
    qsizetype length = fixedHeaderLength;
    if (flags & FEXTRA) {
        if (data.size() < length + 2)
            return -1;
        length += 2 + (static_cast<quint8>(data.at(10)) | static_cast<quint8>(data.at(11)) << 8);
    }
    for (const int field : {FNAME, FCOMMENT}) {
        if (!(flags & field))
            continue;
        const qsizetype end = length < data.size() ? data.indexOf('\0', int(length)) : -1;
        if (end < 0)
            return -1;
        length = end + 1;
    }
    if (flags & FHCRC)
        length += 2;
    return length <= data.size() ? int(length) : -1;
}

InstallerWriter::InstallerWriter(QFileDevice *file, qint64 maximumSize) : m_file(file), m_maximumSize(maximumSize) {}

void InstallerWriter::hashForSignature()
{
    // libsodium picks its implementations on its first initialisation; later calls only
    // report that it has run.
    static const bool sodiumReady = sodium_init() >= 0;
    if (!sodiumReady)
        qDebug() << "libsodium could not be initialised: no signature verifies";
    m_hashingForSignature = sodiumReady && crypto_sign_init(&m_signatureHash) == 0;
}

bool InstallerWriter::signatureVerifies(const QByteArray &signature, const QByteArray &publicKey)
{
    if (!m_hashingForSignature || signature.size() != int(crypto_sign_BYTES)
        || publicKey.size() != int(crypto_sign_PUBLICKEYBYTES))
        return false;
    m_hashingForSignature = false;
    return crypto_sign_final_verify(&m_signatureHash, reinterpret_cast<const unsigned char *>(signature.constData()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

InstallerWriter::~InstallerWriter()
{
    if (m_inflaterReady)
        inflateEnd(&m_inflater);
}

InstallerWriter::Outcome InstallerWriter::write(const QByteArray &chunk)
{
    m_packageBytes += chunk.size();
    if (m_packageLimit >= 0 && m_packageBytes > m_packageLimit)
        return tooLarge();
    if (m_kind == Plain)
        return store(chunk.constData(), chunk.size());
    if (m_kind == Gzip)
        return inflate(chunk.constData(), chunk.size());

    // A first piece of the answer may be shorter than the magic or the header: wait for more.
    m_head += chunk;
    if (!gzipMagic.startsWith(m_head.left(gzipMagic.size()))) {
        m_kind = Plain;
    } else if (m_head.size() >= gzipMagic.size()) {
        const int headerLength = gzipHeaderLength(m_head);
        if (headerLength < 0)
            return m_head.size() > maximumHeaderLength ? inflateFailed(Z_DATA_ERROR) : Written;
        m_kind = Gzip;
        m_head.remove(0, headerLength);
        if (inflateInit2(&m_inflater, -MAX_WBITS) != Z_OK)
            return inflateFailed(Z_MEM_ERROR);
        m_inflaterReady = true;
    } else {
        return Written;
    }
    const QByteArray rest = m_head;
    m_head.clear();
    return m_kind == Plain ? store(rest.constData(), rest.size()) : inflate(rest.constData(), rest.size());
}

InstallerWriter::Outcome InstallerWriter::finish()
{
    // Too short for a gzip header: whatever arrived is the file. (A header that began
    // and never ended leaves nothing, and the digest tells.)
    if (m_kind == Undecided && m_head.size() < gzipMagic.size()) {
        m_kind = Plain;
        const QByteArray rest = m_head;
        m_head.clear();
        return store(rest.constData(), rest.size());
    }
    return Written;
}

InstallerWriter::Outcome InstallerWriter::inflate(const char *data, qsizetype size)
{
    // After the end of the deflate stream come the gzip trailer and nothing else of use;
    // the MD5 digest, not the trailer's CRC, decides whether the file is whole.
    if (m_streamEnded || size == 0)
        return Written;
    if (m_buffer.isEmpty())
        m_buffer.resize(inflateBufferSize);
    m_inflater.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_inflater.avail_in = static_cast<uInt>(size);
    // Go on while input is left or the buffer came back full (zlib's own loop).
    do {
        m_inflater.next_out = reinterpret_cast<Bytef *>(m_buffer.data());
        m_inflater.avail_out = inflateBufferSize;
        const int result = ::inflate(&m_inflater, Z_SYNC_FLUSH);
        // No progress with all input taken: the stream needs the next piece.
        if (result == Z_BUF_ERROR && m_inflater.avail_in == 0)
            break;
        if (result != Z_OK && result != Z_STREAM_END)
            return inflateFailed(result);
        const Outcome stored = store(m_buffer.constData(), inflateBufferSize - m_inflater.avail_out);
        if (stored != Written)
            return stored;
        if (result == Z_STREAM_END) {
            m_streamEnded = true;
            break;
        }
    } while (m_inflater.avail_in > 0 || m_inflater.avail_out == 0);
    return Written;
}

InstallerWriter::Outcome InstallerWriter::store(const char *data, qsizetype size)
{
    if (size == 0)
        return Written;
    if (size > m_maximumSize - m_written)
        return tooLarge();
    if (!writeAll(m_file, data, size)) {
        qDebug() << "Error writing" << m_file->fileName() << m_file->errorString();
        m_errorString = tr("Die Updatedatei konnte nicht gespeichert werden: %1").arg(m_file->errorString());
        return WriteFailed;
    }
    m_written += size;
    m_hash.addData(data, int(size));
    if (m_hashingForSignature)
        crypto_sign_update(&m_signatureHash, reinterpret_cast<const unsigned char *>(data),
                           static_cast<unsigned long long>(size));
    return Written;
}

InstallerWriter::Outcome InstallerWriter::inflateFailed(int code)
{
    m_errorString = tr("Die Datei konnte nicht dekomprimiert werden: ") + QString::fromLatin1(zError(code))
        + QStringLiteral(" (") + QString::number(code) + QLatin1Char(')');
    qDebug() << "Inflate error" << code << zError(code);
    return InflateFailed;
}

InstallerWriter::Outcome InstallerWriter::tooLarge()
{
    qDebug() << "Update package larger than allowed:" << m_packageBytes << "bytes received," << m_written
             << "bytes written, limits" << m_packageLimit << m_maximumSize;
    m_errorString = tr("Die Updatedatei ist größer als erlaubt.");
    return TooLarge;
}
