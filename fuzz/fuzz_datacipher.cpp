// DataCipher's deciphering entries on arbitrary input: the bytes as a cipher form, the
// bytes read as Latin-1 Base64 text, and the bytes as a payload behind a valid integrity
// value with the compressed flag set, which is the only way past the checksum to the
// decompression. Beyond not crashing: a non-empty result only ever comes with no error,
// and whatever is enciphered deciphers to itself.

#include "cipher/datacipher.h"

#include <cstdint>
#include <cstdlib>

namespace {

const quint64 fuzzKey = Q_UINT64_C(0x0123456789abcdef);

void require(bool condition, const char *what)
{
    if (!condition) {
        qCritical("fuzz_datacipher: %s", what);
        std::abort();
    }
}

// Damaged input makes the cipher and qUncompress warn on almost every run.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

void requireConsistent(const DataCipher &cipher, bool emptyResult)
{
    require(emptyResult || cipher.lastError() == DataCipher::NoError, "a result came with an error");
}

void decipherEverywhere(DataCipher &cipher, const QByteArray &form)
{
    requireConsistent(cipher, cipher.decipher(form).isEmpty());
    requireConsistent(cipher, cipher.decipherText(form).isEmpty());
    const QString text = QString::fromLatin1(form);
    requireConsistent(cipher, cipher.decipher(text).isEmpty());
    requireConsistent(cipher, cipher.decipherText(text).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DataCipher cipher(fuzzKey);
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(qMin<size_t>(size, 1 << 20)));

    decipherEverywhere(cipher, input);

    // The first byte picks the modes; the rest is the payload.
    const auto selector = static_cast<uchar>(input.isEmpty() ? 0 : input.at(0));
    const QByteArray payload = input.mid(1);
    cipher.setProtectionMode(static_cast<DataCipher::ProtectionMode>(selector % 3));

    // The flags byte is outside the chain: an uncompressed form with the compressed flag
    // set hands the payload, integrity intact, to the decompression.
    cipher.setCompressionMode(DataCipher::CompressionNever);
    QByteArray form = cipher.encipher(payload);
    form[1] = static_cast<char>(form.at(1) | 1);
    decipherEverywhere(cipher, form);

    cipher.setCompressionMode(static_cast<DataCipher::CompressionMode>(selector / 3 % 3));
    require(cipher.decipher(cipher.encipher(payload)) == payload, "bytes do not survive a round trip");
    require(cipher.lastError() == DataCipher::NoError, "a round trip left an error");
    return 0;
}
