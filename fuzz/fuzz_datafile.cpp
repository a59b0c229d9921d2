// A customer or consultant data file as a whole, as vlapp opens it: decodeDataFile (JSON
// and legacy content, the password members deciphered) and the straight way of the file's
// text to the page (dataFileText).
//
// Beyond not crashing: where the straight way writes the text, it writes what the values'
// way gives; and whatever was opened is saved and opened again to the same values, the
// password members enciphered on the way (a legacy file is saved as JSON), unless a password
// member cannot be stored faithfully, which the save refuses.

#include "bridge/datafile.h"
#include "cipher/datacipher.h"
#include "json/jsontext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const quint64 fuzzKey = Q_UINT64_C(0x0011223344556677);
const int legacyByteOffset = 0x2a;

void require(bool condition, const char *what)
{
    if (!condition) {
        // Qt's messages are dropped below.
        std::fprintf(stderr, "fuzz_datafile: %s\n", what);
        std::abort();
    }
}

// The cipher warns about every password member that does not decipher.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray written(const QVariantMap &data)
{
    bool ok = false;
    const QByteArray text = JsonText::write(data, ok);
    require(ok, "opened data cannot be written");
    return text;
}

// A lone surrogate (from a "\\uDDDD" escape) has no UTF-8 form; such a save is refused.
bool holdsPasswordThatUtf8CannotCarry(const QVariantMap &data)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (isPasswordMember(it.key(), it.value()) && !it.value().toString().isValidUtf16())
            return true;
    }
    return false;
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
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(qMin<size_t>(size, 1 << 20)));

    const DecodedDataFile decoded = decodeDataFile(bytes, cipher, legacyByteOffset);
    if (!decoded.valid) {
        require(decoded.data.isEmpty(), "a file that does not read leaves data");
        return 0;
    }
    const QByteArray text = written(decoded.data);

    const QVariant straight = dataFileText(bytes, cipher);
    QString straightText;
    if (straight.isValid() && JsonText::appendTo(straightText, straight))
        require(straightText == QString::fromUtf8(text), "the file's text reaches the page other than its values");

    const EncodedDataFile saved = encodeDataFile(decoded.data, cipher);
    if (saved.passwordUnprotected) {
        require(holdsPasswordThatUtf8CannotCarry(decoded.data), "a password member cannot be enciphered");
        return 0;
    }
    const DecodedDataFile reopened = decodeDataFile(saved.bytes, cipher, legacyByteOffset);
    require(reopened.valid, "a saved file does not open");
    require(written(reopened.data) == text, "a saved file opens to other values");
    return 0;
}
