// InstallerWriter on an arbitrary update package, fed once whole and once in pieces whose
// sizes the fuzzer picks, against a small output limit and, if the fuzzer says so, a
// package limit.
//
// Beyond not crashing and staying within memory: the digest is always the MD5 of exactly
// the bytes in the file; the file never grows past the output limit; the pieces change
// nothing (a package written whole is written the same in pieces, and fails in pieces where
// it fails whole); a plain package is the file unchanged; and a gzip member that zlib's own
// gzip reader takes whole (header checksum and trailer included) is written as zlib inflates it.

#include "network/unbufferedtemporaryfile.h"
#include "update/installerwriter.h"

#include <QCryptographicHash>

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr qint64 outputLimit = 256 * 1024;

void require(bool condition, const char *what)
{
    if (!condition) {
        // Qt's messages are dropped below.
        std::fprintf(stderr, "fuzz_installerwriter: %s\n", what);
        std::abort();
    }
}

// Inflate errors and overlong packages are logged on almost every run.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Result
{
    InstallerWriter::Outcome outcome = InstallerWriter::Written;
    QByteArray file;
};

// Writes the pieces of the package into a fresh file, stopping at the first failure as the
// download does, and checks what holds after every run.
Result writePackage(const QByteArray &package, const std::vector<int> &pieceSizes, qint64 packageLimit)
{
    static UnbufferedTemporaryFile file;
    require(file.isOpen() || file.openUnbuffered(), "no file to write into");
    require(file.resize(0) && file.seek(0), "the file cannot be emptied");

    Result result;
    {
        InstallerWriter writer(&file, outputLimit);
        if (packageLimit >= 0)
            writer.limitPackageSize(packageLimit);
        int offset = 0;
        for (const int pieceSize : pieceSizes) {
            result.outcome = writer.write(package.mid(offset, pieceSize));
            offset += pieceSize;
            if (result.outcome != InstallerWriter::Written)
                break;
        }
        if (result.outcome == InstallerWriter::Written)
            result.outcome = writer.finish();
        require(file.seek(0), "the file cannot be read back");
        result.file = file.readAll();
        require(writer.digest() == QCryptographicHash::hash(result.file, QCryptographicHash::Md5),
                "the digest does not cover exactly the file's bytes");
        require(result.outcome == InstallerWriter::Written || !writer.errorString().isEmpty(),
                "a failure comes without a text");
    }
    require(result.file.size() <= outputLimit, "the file grew past the output limit");
    return result;
}

// What zlib's gzip reader makes of one whole member at the start of the package, when it
// takes it without error and within the output limit; null otherwise.
QByteArray zlibGunzip(const QByteArray &package)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    QByteArray output(int(outputLimit) + 1, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(package.constData()));
    stream.avail_in = static_cast<uInt>(package.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_FINISH);
    const qint64 produced = qint64(stream.total_out);
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced > outputLimit)
        return QByteArray();
    output.truncate(int(produced));
    return output.isNull() ? QByteArray("") : output;
}

bool isFailure(InstallerWriter::Outcome outcome)
{
    return outcome != InstallerWriter::Written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const qint64 packageLimit = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<qint64>(0, 1 << 16) : -1;
    std::vector<int> pieceSizes(provider.ConsumeIntegralInRange<size_t>(1, 16));
    for (int &pieceSize : pieceSizes)
        pieceSize = provider.ConsumeIntegralInRange<int>(0, 4096);
    const std::vector<uint8_t> bytes = provider.ConsumeRemainingBytes<uint8_t>();
    const QByteArray package(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    // The last piece takes what the sizes left over.
    int covered = 0;
    for (const int pieceSize : pieceSizes)
        covered += pieceSize;
    pieceSizes.push_back(qMax(0, package.size() - covered));

    const Result whole = writePackage(package, {package.size()}, packageLimit);
    const Result pieces = writePackage(package, pieceSizes, packageLimit);

    require(isFailure(whole.outcome) == isFailure(pieces.outcome), "the pieces change whether the package is taken");
    const QByteArray gunzipped = zlibGunzip(package);
    if (!gunzipped.isNull() && (packageLimit < 0 || package.size() <= packageLimit))
        require(!isFailure(whole.outcome) && whole.file == gunzipped,
                "a gzip member is not written as zlib inflates it");
    if (isFailure(whole.outcome)) {
        // Whether the output limit or a damaged stream is met first may depend on how much
        // zlib inflates at once; nothing else may differ.
        const auto limitOrStream = [](InstallerWriter::Outcome outcome) {
            return outcome == InstallerWriter::TooLarge || outcome == InstallerWriter::InflateFailed;
        };
        require(whole.outcome == pieces.outcome || (limitOrStream(whole.outcome) && limitOrStream(pieces.outcome)),
                "the pieces change why the package fails");
        return 0;
    }
    require(whole.file == pieces.file, "the pieces change the file");
    require(packageLimit < 0 || package.size() <= packageLimit, "a package over its limit was taken");
    if (!package.startsWith(QByteArrayLiteral("\x1f\x8b\x08")))
        require(whole.file == package, "a plain package is not the file unchanged");
    return 0;
}
