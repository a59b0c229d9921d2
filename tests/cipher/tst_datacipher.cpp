/*
 * Tests DataCipher, which turns bytes or text into a keyed form and back. A form holds version 3
 * in byte 0, then a flags byte (bit 0 compressed, bit 1 a two-byte checksum, bit 2 a twenty-byte
 * hash), then a body chained with the key bytes that starts with a random first byte. Known-answer
 * rows pin exact forms through FixedByteCipher, which fixes that byte. Other tests drive
 * production entries and prime lastError with validForm or damagedForm, since some inputs leave it
 * unchanged. LogCapture checks warnings, and runProgram compares results with external base64 and
 * Python tools.
 */
#include "cipher/datacipher.h"
#include "config/deployment.h"
#include "tests/support/logcapture.h"
#include "tests/support/programfolder.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

#include <functional>

namespace {

// The key that keyFromDeploymentSettings spells in deployment.ini as sixteen hex digits.
const quint64 keyA = Q_UINT64_C(0x0123456789abcdef);
// Used for the tool and reference tests and as the wrong key against keyA.
const quint64 keyB = Q_UINT64_C(0xf00dface5eedbeef);

// Opens the fixed-first-byte entry for known-answer cases; everything else is the
// production class.
class FixedByteCipher : public DataCipher
{
public:
    using DataCipher::DataCipher;
    using DataCipher::encipherWith;
};

// The exact warning texts DataCipher logs; the LogCapture comparisons need them letter for letter.
const QString noKeyWarning = QStringLiteral("No key set.");
const QString versionWarning = QStringLiteral("Invalid version or not a cyphertext.");

// Standard Base64 of a form, the text that the Base64 and text entries are fed.
QString base64Of(const QByteArray &form)
{
    return QString::fromLatin1(form.toBase64());
}

// The four deciphering entries; the text entries receive the Base64 of the form.
enum DecipherEntry { DecipherBytes, DecipherBase64, DecipherTextFromBase64, DecipherTextFromBytes };
// Listed in an array so the tests loop over all four entries with a range for.
const DecipherEntry decipherEntries[] = {DecipherBytes, DecipherBase64, DecipherTextFromBase64, DecipherTextFromBytes};

// The entry's result as bytes (text results as UTF-8), so all four compare alike.
QByteArray decipherVia(DataCipher &cipher, DecipherEntry entry, const QByteArray &form)
{
    switch (entry) {
    case DecipherBytes:
        return cipher.decipher(form);
    case DecipherBase64:
        return cipher.decipher(base64Of(form));
    case DecipherTextFromBase64:
        // Text results go through toUtf8 so that a wrong character shows up as a byte difference.
        return cipher.decipherText(base64Of(form)).toUtf8();
    case DecipherTextFromBytes:
        // decipherText is also given the raw form bytes, not only Base64 text.
        return cipher.decipherText(form).toUtf8();
    }
    // Reached only for a value outside the enum.
    return QByteArray();
}

// A short valid form and a damaged one, to put the last error into a known state.
QByteArray validForm(quint64 key)
{
    // A fixed first byte and default modes make this form the same on every call; deciphering it
    // sets NoError.
    return FixedByteCipher(key).encipherWith("valid", 0x5a);
}

QByteArray damagedForm(quint64 key)
{
    QByteArray form = validForm(key);
    // Flipping bit 4 of the last byte breaks the checksum, so deciphering the result sets
    // IntegrityCheckFailed, as the checksum mismatch row in failures shows.
    form[form.size() - 1] = static_cast<char>(form.at(form.size() - 1) ^ 0x10);
    return form;
}

// Runs a program with the given standard input and gives its standard output; empty on failure.
QByteArray runProgram(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    // A missing or unstartable program gives empty output, which every caller treats as failure.
    if (!process.waitForStarted())
        return QByteArray();
    process.write(input);
    // Closing standard input lets the tool see the end of its input; without this it would wait
    // for more and waitForFinished would time out.
    process.closeWriteChannel();
    // A crash or non-zero exit also yields empty, so text printed by a failing tool is never taken
    // as its output.
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput();
}

} // namespace

// Slots are declared here and defined below; each _data function feeds the slot of the same name.
class TestDataCipher : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void readOnlyForms_data();
    void readOnlyForms();
    void modes_data();
    void modes();
    void sameTextTwiceDiffers();
    void wrongKey_data();
    void wrongKey();
    void failures_data();
    void failures();
    void textThatIsNotACipherForm_data();
    void textThatIsNotACipherForm();
    void noKey_data();
    void noKey();
    void keyFromDeploymentSettings_data();
    void keyFromDeploymentSettings();
    void damagedFormsFailSafely_data();
    void damagedFormsFailSafely();
    void declaredLengthOfCompressedPayload_data();
    void declaredLengthOfCompressedPayload();
    void textFormDecodedByBase64Tool_data();
    void textFormDecodedByBase64Tool();
    void textFormWrappedByBase64Tool();
    void textFormDecipheredByReference_data();
    void textFormDecipheredByReference();
};

// Expected forms come from reference_cipher.py beside this file (run "reference_cipher.py
// table" to regenerate), which is built on Python's zlib, hashlib and binascii alone.
// The first row can be checked by hand: key bytes 01 02 03 .., first byte 00, empty
// payload with checksum 0000 gives the body 00 00 00, chained to 01 (00^01), 03 (00^02^01),
// 00 (00^03^03).
void TestDataCipher::knownAnswers_data()
{
    QTest::addColumn<quint64>("key");
    QTest::addColumn<int>("firstByte");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("protection");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QString>("text");

    // Long and repetitive enough that compressing pays off in automatic mode.
    const QByteArray longText =
        QStringLiteral("Kundendaten des Beraters, Passwortfelder verschlüsselt. ").toUtf8().repeated(4);
    QTest::newRow("empty, checksum") << Q_UINT64_C(0x0807060504030201) << 0x00 << 0 << 1 << QByteArray::fromHex("")
                                     << QByteArray::fromHex("0302010300") << QStringLiteral("AwIBAwA=");
    QTest::newRow("short text, first byte 0")
        << Q_UINT64_C(0x0123456789abcdef) << 0x00 << 0 << 1 << QByteArray::fromHex("67656865696d")
        << QByteArray::fromHex("0302ef8342acae83c5ad2f") << QStringLiteral("AwLvg0KsroPFrS8=");
    QTest::newRow("short text, first byte 255")
        << Q_UINT64_C(0x0123456789abcdef) << 0xff << 0 << 1 << QByteArray::fromHex("67656865696d")
        << QByteArray::fromHex("0302107cbd53517c3a52d0") << QStringLiteral("AwIQfL1TUXw6UtA=");
    QTest::newRow("utf-8 text") << Q_UINT64_C(0xf00dface5eedbeef) << 0x5c << 0 << 1
                                << QByteArray::fromHex("50c3a4737377c3b6727420e282ac20e69db1e4baac")
                                << QByteArray::fromHex("0302b3ab1e101d433dbe265b002c964ca3d1920c07c4bba5124e")
                                << QStringLiteral("AwKzqx4QHUM9viZbACyWTKPRkgwHxLulEk4=");
    QTest::newRow("long text, compressed")
        << Q_UINT64_C(0x0123456789abcdef) << 0xa5 << 0 << 1 << longText
        << QByteArray::fromHex(
               "03034a41951c7b3ef980b58b0e4a666a84ce68896b2f1b167c50e954b51174832ba03ae34ad13df31be98d0a73a8bcab"
               "da50abac878c227e64e2fa239fb130e12a029557e1e5827c98c07a")
        << QStringLiteral(
               "AwNKQZUcez75gLWLDkpmaoTOaIlrLxsWfFDpVLURdIMroDrjStE98xvpjQpzqLyr2lCrrIeMIn5k4vojn7Ew4SoClVfh5YJ8"
               "mMB6");
    // Compressing gives no saving here, and the expected form's flags byte shows that automatic
    // mode kept the payload uncompressed.
    QTest::newRow("compressed as long as the text")
        << Q_UINT64_C(0xf00dface5eedbeef) << 0x3c << 0 << 1 << QByteArray::fromHex("61626162616261626162616261626162")
        << QByteArray::fromHex("0302d348c2fd51caa534b966e9d67ae18e1f924dc2")
        << QStringLiteral("AwLTSML9UcqlNLlm6dZ64Y4fkk3C");
    // The int columns are cast straight to the enums in knownAnswers, so row names must match the
    // numbers: compression 2 means never compressing, 1 always, 0 automatic.
    QTest::newRow("long text, never compressed")
        << Q_UINT64_C(0xf00dface5eedbeef) << 0x11 << 2 << 1 << longText
        << QByteArray::fromHex(
               "0302fee28f9a21b5dc49c8129eb41f8ba632b875b8a40f87eb6fe529b7c52b81ed6ef23bb9952fb3db47cc1788f64ed1"
               "ae2da177f66b1990ee7bf832f18f0a85e672f828a19e24bbd8088358c6b834abd445de059ab7558fd243df1288b9058b"
               "e075f62ca48866ea82009c41c4f6fbbdc340ca1881f11faed648c3189ba10e80e876b963ebc62890f87af43eb69a27f1"
               "dc7cf23fa18829a1d84ec4169fa418c2b92cb17cf2c4665fee6df12aab8161bbfd78f923ab9b31aad346c759d0eb568c"
               "c356cb148db60a83a272cd128ca1188df276ff24a59f34bc91179d51cff254c20c40dc1199ab11c5e8")
        << QStringLiteral(
               "AwL+4o+aIbXcScgSnrQfi6YyuHW4pA+H62/lKbfFK4HtbvI7uZUvs9tHzBeI9k7Rri2hd/ZrGZDue/gy8Y8KheZy+CihniS7"
               "2AiDWMa4NKvURd4FmrdVj9JD3xKIuQWL4HX2LKSIZuqCAJxBxPb7vcNAyhiB8R+u1kjDGJuhDoDodrlj68YokPh69D62mifx"
               "3HzyP6GIKaHYTsQWn6QYwrkssXzyxGZf7m3xKquBYbv9ePkjq5sxqtNGx1nQ61aMw1bLFI22CoOics0SjKEYjfJ2/ySlnzS8"
               "kRedUc/yVMIMQNwRmasRxeg=");
    // Always-compression applies even to three bytes: this form is 20 bytes, where the
    // uncompressed one would be 3 + 2 + 3 = 8.
    QTest::newRow("short text, always compressed")
        << Q_UINT64_C(0x0123456789abcdef) << 0x42 << 1 << 1 << QByteArray::fromHex("616263")
        << QByteArray::fromHex("0303ad821e97f0b595ecd95fb87b1a5f7e32dc36")
        << QStringLiteral("AwOtgh6X8LWV7NlfuHsaX34y3DY=");
    QTest::newRow("empty, always compressed")
        << Q_UINT64_C(0x0123456789abcdef) << 0x42 << 1 << 1 << QByteArray::fromHex("")
        << QByteArray::fromHex("0303ad9ce960074261") << QStringLiteral("AwOtnOlgB0Jh");
    // Protection 2 is the hash, twenty integrity bytes instead of the checksum's two.
    QTest::newRow("hash") << Q_UINT64_C(0xf00dface5eedbeef) << 0x07 << 0 << 2
                          << QByteArray::fromHex("70726f78792d736563726574")
                          << QByteArray::fromHex(
                                 "0304e8662d3e80b7f742977ebfb1296310c2304fc1ff0d87f867f037f7da71e8970299")
                          << QStringLiteral("AwToZi0+gLf3Qpd+v7EpYxDCME/B/w2H+GfwN/faceiXApk=");
    QTest::newRow("hash, compressed")
        << Q_UINT64_C(0xf00dface5eedbeef) << 0x07 << 0 << 2 << longText
        << QByteArray::fromHex(
               "0305e82ec2d4363e92d4748b833dbabbe7aa3212bc94619b96666dab9c31d1e6a0193bce6a189fa8f64ee87bc0ee6abd"
               "b2f094a03872be56d0ab8fc2a4b0ac047ad86550a93d730bcf26f0c9d399401df692950297c615626f240ceb53")
        << QStringLiteral(
               "AwXoLsLUNj6S1HSLgz26u+eqMhK8lGGblmZtq5wx0eagGTvOahifqPZO6HvA7mq9svCUoDhyvlbQq4/CpLCsBHrYZVCpPXML"
               "zybwydOZQB32kpUCl8YVYm8kDOtT");
    // Protection 0 writes no integrity value, so the form is header, first byte and chained
    // payload only: 3 + 10 = 13 bytes here.
    QTest::newRow("no integrity value") << Q_UINT64_C(0x0123456789abcdef) << 0x99 << 2 << 0
                                        << QByteArray::fromHex("706c61696e20626f6479")
                                        << QByteArray::fromHex("030076cb0ce4eac1c2a121885a")
                                        << QStringLiteral("AwB2ywzk6sHCoSGIWg==");
    QTest::newRow("no integrity value, compressed")
        << Q_UINT64_C(0x0123456789abcdef) << 0x99 << 1 << 0 << longText
        << QByteArray::fromHex(
               "030176bb10991a27de2ceded0dcd6769032e888870b19ff782f356b61f24c8075144a9765654f84ee6ad900fd70c39f7"
               "c00b642b49d9874591847c165b46c9a5fef00242e9db7b6711")
        << QStringLiteral(
               "AwF2uxCZGifeLO3tDc1naQMuiIhwsZ/3gvNWth8kyAdRRKl2VlT4TuatkA/XDDn3wAtkK0nZh0WRhHwWW0bJpf7wAkLp23tn"
               "EQ==");
    // With key zero the key bytes add nothing, yet each output byte still depends on the one
    // before through the chain.
    QTest::newRow("key zero") << Q_UINT64_C(0x0000000000000000) << 0x33 << 0 << 1
                              << QByteArray::fromHex("6b6579207a65726f207374696c6c20636861696e73")
                              << QByteArray::fromHex("0302331bcba0c5bc9ce683f19ebecdb9d0bcd0f093fb9af39dee")
                              << QStringLiteral("AwIzG8ugxbyc5oPxnr7NudC80PCT+5rzne4=");
    QTest::newRow("key all ones") << Q_UINT64_C(0xffffffffffffffff) << 0xc3 << 0 << 1
                                  << QByteArray::fromHex("616c6c206f6e6573")
                                  << QByteArray::fromHex("03023cb5f668fb68b727b62ca0")
                                  << QStringLiteral("AwI8tfZo+2i3J7YsoA==");
    // All 256 byte values, NUL among them, as payload, so no value can be treated specially.
    QTest::newRow("all byte values")
        << Q_UINT64_C(0xf00dface5eedbeef) << 0x80 << 0 << 1
        << QByteArray::fromHex(
               "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
               "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
               "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
               "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
               "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
               "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
        << QByteArray::fromHex(
               "03026fe1306ea15957a349f11b4d8a7a7c8062d2307ea14957b349e11b5d8a6a7c9062c2304ea179578349d11b6d8a5a"
               "7ca062f2305ea169579349c11b7d8a4a7cb062e2302ea11957e349b11b0d8a3a7cc06292303ea10957f349a11b1d8a2a"
               "7cd06282300ea13957c349911b2d8a1a7ce062b2301ea12957d349811b3d8a0a7cf062a230eea1d9572349711bcd8afa"
               "7c00625230fea1c9573349611bdd8aea7c10624230cea1f9570349511bed8ada7c20627230dea1e9571349411bfd8aca"
               "7c30626230aea199576349311b8d8aba7c40621230bea189577349211b9d8aaa7c506202308ea1b9574349111bad8a9a"
               "7c606232309ea1a9575349011bbd8a8a7c70622230")
        << QStringLiteral(
               "AwJv4TBuoVlXo0nxG02KenyAYtIwfqFJV7NJ4Rtdimp8kGLCME6heVeDSdEbbYpafKBi8jBeoWlXk0nBG32KSnywYuIwLqEZ"
               "V+NJsRsNijp8wGKSMD6hCVfzSaEbHYoqfNBigjAOoTlXw0mRGy2KGnzgYrIwHqEpV9NJgRs9igp88GKiMO6h2VcjSXEbzYr6"
               "fABiUjD+oclXM0lhG92K6nwQYkIwzqH5VwNJURvtitp8IGJyMN6h6VcTSUEb/YrKfDBiYjCuoZlXY0kxG42KunxAYhIwvqGJ"
               "V3NJIRudiqp8UGICMI6huVdDSREbrYqafGBiMjCeoalXU0kBG72KinxwYiIw");
}

void TestDataCipher::knownAnswers()
{
    QFETCH(quint64, key);
    QFETCH(int, firstByte);
    QFETCH(int, compression);
    QFETCH(int, protection);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, form);
    QFETCH(QString, text);

    // FixedByteCipher writes with the row's first byte; the production entry would pick a random
    // one and the form could not be pinned.
    FixedByteCipher writer(key);
    writer.setCompressionMode(static_cast<DataCipher::CompressionMode>(compression));
    writer.setProtectionMode(static_cast<DataCipher::ProtectionMode>(protection));
    // Both sides go through toHex so that a mismatch prints readable hex.
    QCOMPARE(writer.encipherWith(plain, static_cast<quint8>(firstByte)).toHex(), form.toHex());
    QCOMPARE(writer.lastError(), DataCipher::NoError);
    // The text column must be the standard Base64 of the form, so the same known form can be fed
    // to the text entries.
    QCOMPARE(base64Of(form), text);

    // The form describes itself: a reader with the default modes reads every one.
    DataCipher reader(key);
    QCOMPARE(reader.decipher(form), plain);
    QCOMPARE(reader.decipher(text), plain);
    // All of the text, past a NUL character too.
    const QString plainText = QString::fromUtf8(plain.constData(), plain.size());
    QCOMPARE(reader.decipherText(text), plainText);
    QCOMPARE(reader.decipherText(form), plainText);
    QCOMPARE(reader.lastError(), DataCipher::NoError);
}

// Flag combinations the writer never produces: checksum and hash together (06), and an unknown bit
// 3 beside the checksum (0a). The reader must still accept both.
void TestDataCipher::readOnlyForms_data()
{
    QTest::addColumn<quint64>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<QString>("text");

    QTest::newRow("checksum and hash flags")
        << Q_UINT64_C(0x0123456789abcdef) << QByteArray::fromHex("636865636b73756d2077696e73")
        << QByteArray::fromHex("0306ce6cba505f7f3f55c971b71e0e226f1d") << QStringLiteral("AwbObLpQX38/Vclxtx4OIm8d");
    QTest::newRow("unknown flag bit") << Q_UINT64_C(0x0123456789abcdef)
                                      << QByteArray::fromHex("62697420332069732069676e6f726564")
                                      << QByteArray::fromHex("030ace2fa24947767547882cf45d53713c52cf67a8")
                                      << QStringLiteral("AwrOL6JJR3Z1R4gs9F1TcTxSz2eo");
}

void TestDataCipher::readOnlyForms()
{
    QFETCH(quint64, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, form);
    QFETCH(QString, text);

    DataCipher reader(key);
    QCOMPARE(base64Of(form), text);
    // Every entry must give the plain bytes and report NoError for these forms.
    for (const DecipherEntry entry : decipherEntries) {
        QCOMPARE(decipherVia(reader, entry, form), plain);
        QCOMPARE(reader.lastError(), DataCipher::NoError);
    }
}

void TestDataCipher::modes_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("protection");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("flags");

    const QByteArray shortText = QStringLiteral("Pässwort €").toUtf8();
    const QByteArray longText = QByteArray("Beraterdaten mit Passwort ").repeated(40);
    QByteArray noise(4096, Qt::Uninitialized);
    // A seeded generator gives the same noise on every run. Noise does not compress, so automatic
    // mode keeps it plain (flags 2).
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);

    const int automatic = DataCipher::CompressionAutomatic, always = DataCipher::CompressionAlways,
              never = DataCipher::CompressionNever;
    const int none = DataCipher::ProtectionNone, checksum = DataCipher::ProtectionChecksum,
              hash = DataCipher::ProtectionHash;
    // Expected flags are 1 if compressed, plus 2 for a checksum or 4 for a hash. Short text stays
    // uncompressed under automatic mode; long text is compressed.
    QTest::newRow("automatic, checksum, short text") << automatic << checksum << shortText << 2;
    QTest::newRow("automatic, checksum, long text") << automatic << checksum << longText << 3;
    // Empty text stays uncompressed in automatic mode, while always-compression compresses it
    // anyway (flags 3).
    QTest::newRow("automatic, checksum, empty text") << automatic << checksum << QByteArray() << 2;
    QTest::newRow("automatic, checksum, noise") << automatic << checksum << noise << 2;
    QTest::newRow("always, checksum, short text") << always << checksum << shortText << 3;
    QTest::newRow("always, checksum, empty text") << always << checksum << QByteArray() << 3;
    QTest::newRow("never, checksum, long text") << never << checksum << longText << 2;
    QTest::newRow("automatic, hash, short text") << automatic << hash << shortText << 4;
    QTest::newRow("automatic, hash, long text") << automatic << hash << longText << 5;
    QTest::newRow("automatic, none, short text") << automatic << none << shortText << 0;
    QTest::newRow("automatic, none, long text") << automatic << none << longText << 1;
    // Never compressing with no protection gives flags 0 and a three-byte form.
    QTest::newRow("never, none, empty text") << never << none << QByteArray() << 0;
}

void TestDataCipher::modes()
{
    QFETCH(int, compression);
    QFETCH(int, protection);
    QFETCH(QByteArray, plain);
    QFETCH(int, flags);

    FixedByteCipher writer(keyA);
    writer.setCompressionMode(static_cast<DataCipher::CompressionMode>(compression));
    writer.setProtectionMode(static_cast<DataCipher::ProtectionMode>(protection));
    writer.decipher(damagedForm(keyA)); // a success clears an earlier failure
    const QByteArray form = writer.encipher(plain);
    QCOMPARE(writer.lastError(), DataCipher::NoError);
    QCOMPARE(form.at(0), '\x03');
    QCOMPARE(static_cast<uchar>(form.at(1)), flags);
    if (!(flags & 1)) {
        // The uncompressed size is fixed: the 13-byte UTF-8 of the short text with a checksum
        // gives 3 + 2 + 13 = 18 bytes.
        const int integritySize = flags & 2 ? 2 : flags & 4 ? 20 : 0;
        QCOMPARE(form.size(), 3 + integritySize + plain.size());
    }
    // The production entry is the known-answer core with a random first byte.
    const auto firstByte = static_cast<quint8>(form.at(2) ^ static_cast<char>(keyA & 0xff));
    QCOMPARE(writer.encipherWith(plain, firstByte), form);

    DataCipher reader(keyA);
    QCOMPARE(reader.decipher(form), plain);
    // The Base64 text from encipherText is read back through decipher as well.
    QCOMPARE(reader.decipher(writer.encipherText(plain)), plain);
    const QString text = QString::fromUtf8(plain);
    // Only valid UTF-8 survives the QString round trip, so noise skips the text checks.
    if (text.toUtf8() == plain) {
        QCOMPARE(reader.decipherText(writer.encipherText(text)), text);
        QCOMPARE(reader.decipherText(writer.encipher(text)), text);
    }
    QCOMPARE(reader.lastError(), DataCipher::NoError);
}

void TestDataCipher::sameTextTwiceDiffers()
{
    DataCipher cipher(keyA);
    const QString text = QStringLiteral("Kennwort");
    QSet<QString> forms;
    for (int i = 0; i < 4; ++i) {
        // Each form must still decipher to the text. The random first byte differs between calls,
        // and the chain carries that difference into every later byte.
        const QString form = cipher.encipherText(text);
        QCOMPARE(cipher.decipherText(form), text);
        forms.insert(form);
    }
    // Four equal random first bytes in a row would be a chance of one in 2^24.
    QVERIFY(forms.size() > 1);
}

void TestDataCipher::wrongKey_data()
{
    QTest::addColumn<quint64>("writerKey");
    QTest::addColumn<quint64>("readerKey");
    QTest::addColumn<int>("protection");
    QTest::addColumn<QByteArray>("plain");

    const QByteArray longText = QByteArray("Kundendaten ").repeated(30);
    QTest::newRow("other key") << keyA << keyB << int(DataCipher::ProtectionChecksum) << QByteArray("geheim");
    // The lowest key byte is the one the first body byte is chained with; a change there, or only
    // in the highest byte, must each be caught.
    QTest::newRow("lowest key byte differs")
        << keyA << (keyA ^ 0x01) << int(DataCipher::ProtectionChecksum) << QByteArray("geheim");
    QTest::newRow("highest key byte differs") << keyA << (keyA ^ Q_UINT64_C(0x8000000000000000))
                                              << int(DataCipher::ProtectionChecksum) << QByteArray("geheim");
    QTest::newRow("key zero") << quint64(0) << keyA << int(DataCipher::ProtectionChecksum) << QByteArray("geheim");
    // The compressed path must fail the same way: no plain bytes and no warning.
    QTest::newRow("compressed") << keyA << keyB << int(DataCipher::ProtectionChecksum) << longText;
    QTest::newRow("hash") << keyA << keyB << int(DataCipher::ProtectionHash) << QByteArray("geheim");
}

void TestDataCipher::wrongKey()
{
    QFETCH(quint64, writerKey);
    QFETCH(quint64, readerKey);
    QFETCH(int, protection);
    QFETCH(QByteArray, plain);

    DataCipher writer(writerKey);
    writer.setProtectionMode(static_cast<DataCipher::ProtectionMode>(protection));
    const QByteArray form = writer.encipher(plain);
    // A fresh cipher with the writer's key reads the form, so the failures below come from the key
    // alone.
    QCOMPARE(DataCipher(writerKey).decipher(form), plain);

    DataCipher reader(readerKey);
    LogCapture log;
    for (const DecipherEntry entry : decipherEntries) {
        // A wrong key is reported through lastError alone: empty result, IntegrityCheckFailed and
        // no log line, unlike a version mismatch.
        QVERIFY(decipherVia(reader, entry, form).isEmpty());
        QCOMPARE(reader.lastError(), DataCipher::IntegrityCheckFailed);
    }
    QCOMPARE(log.lines(), QStringList());
}

void TestDataCipher::failures_data()
{
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<int>("error"); // -1: the last error keeps its value
    QTest::addColumn<QStringList>("messages");

    QByteArray otherVersion = validForm(keyA);
    // A valid form with only its version byte changed to 2.
    otherVersion[0] = 2;
    FixedByteCipher hashing(keyA);
    hashing.setProtectionMode(DataCipher::ProtectionHash);
    QByteArray damagedHash = hashing.encipherWith("valid", 0x5a);
    // Flipping the lowest bit of the hash form's last byte must fail the twenty-byte hash check.
    damagedHash[damagedHash.size() - 1] = static_cast<char>(damagedHash.at(damagedHash.size() - 1) ^ 0x01);

    const int unchanged = -1;
    // Fewer than three bytes are ignored: empty result, no warning, and lastError kept from the
    // previous call.
    QTest::newRow("empty") << QByteArray() << unchanged << QStringList();
    QTest::newRow("two bytes") << QByteArray::fromHex("0302") << unchanged << QStringList();
    QTest::newRow("version 2") << otherVersion << int(DataCipher::UnsupportedVersion) << QStringList{versionWarning};
    // Three bytes are enough to judge the version; version 0, like version 2, logs versionWarning.
    QTest::newRow("version 0, three bytes")
        << QByteArray::fromHex("000200") << int(DataCipher::UnsupportedVersion) << QStringList{versionWarning};
    // Under the checksum flag, missing or short checksum bytes count as a silent integrity
    // failure.
    QTest::newRow("checksum flag, nothing after the random byte")
        << QByteArray::fromHex("0302aa") << int(DataCipher::IntegrityCheckFailed) << QStringList();
    QTest::newRow("checksum flag, one byte after the random byte")
        << QByteArray::fromHex("0302aabb") << int(DataCipher::IntegrityCheckFailed) << QStringList();
    // 0304 plus twenty bytes leaves nineteen after the random byte, one short of the hash.
    QTest::newRow("hash flag, nineteen bytes after the random byte")
        << (QByteArray::fromHex("0304") + QByteArray(20, '\x11')) << int(DataCipher::IntegrityCheckFailed)
        << QStringList();
    QTest::newRow("checksum mismatch") << damagedForm(keyA) << int(DataCipher::IntegrityCheckFailed) << QStringList();
    QTest::newRow("hash mismatch") << damagedHash << int(DataCipher::IntegrityCheckFailed) << QStringList();
    // No flags and nothing after the random byte is valid empty text: an empty result with
    // NoError. Callers must therefore look at lastError, not at emptiness, to detect failure.
    QTest::newRow("no flags, nothing after the random byte")
        << QByteArray::fromHex("0300aa") << int(DataCipher::NoError) << QStringList();
}

void TestDataCipher::failures()
{
    QFETCH(QByteArray, form);
    QFETCH(int, error);
    QFETCH(QStringList, messages);

    DataCipher cipher(keyA);
    // Each entry runs after a success and after a failure, so "unchanged" is told apart
    // from both outcomes.
    const QByteArray primers[] = {validForm(keyA), damagedForm(keyA)};
    for (const DecipherEntry entry : decipherEntries) {
        for (const QByteArray &primer : primers) {
            cipher.decipher(primer);
            // before is NoError after the valid primer and IntegrityCheckFailed after the damaged
            // one. A row marked -1 must keep whichever the primer left.
            const int before = cipher.lastError();
            LogCapture log;
            QVERIFY(decipherVia(cipher, entry, form).isEmpty());
            QCOMPARE(int(cipher.lastError()), error == -1 ? before : error);
            QCOMPARE(log.lines(), messages);
        }
    }
}

void TestDataCipher::textThatIsNotACipherForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("error"); // -1: the last error keeps its value
    QTest::addColumn<QStringList>("messages");

    const int unchanged = -1;
    // Ordinary words decode as Base64 into bytes whose version is not 3, so plain text gets
    // UnsupportedVersion and the warning.
    QTest::newRow("plain words") << QStringLiteral("hello world") << int(DataCipher::UnsupportedVersion)
                                 << QStringList{versionWarning};
    QTest::newRow("digits") << QStringLiteral("12345678") << int(DataCipher::UnsupportedVersion)
                            << QStringList{versionWarning};
    // A well-formed Base64 text whose first byte is 4.
    QTest::newRow("Base64 of another format")
        << base64Of("\x04\x02xyz") << int(DataCipher::UnsupportedVersion) << QStringList{versionWarning};
    // AAA decodes to two bytes, below the three a form needs, so lastError stays as it was.
    QTest::newRow("two bytes after decoding") << QStringLiteral("AAA") << unchanged << QStringList();
    // None of these characters is in the Base64 alphabet, so nothing is decoded and lastError
    // stays as it was.
    QTest::newRow("nothing of the alphabet") << QStringLiteral("äöü !? €") << unchanged << QStringList();
}

void TestDataCipher::textThatIsNotACipherForm()
{
    QFETCH(QString, text);
    QFETCH(int, error);
    QFETCH(QStringList, messages);

    DataCipher cipher(keyA);
    // Priming with the damaged form makes before IntegrityCheckFailed, so a kept value is told
    // apart from NoError.
    cipher.decipher(damagedForm(keyA));
    const int before = cipher.lastError();
    LogCapture log;
    QVERIFY(cipher.decipherText(text).isEmpty());
    QCOMPARE(int(cipher.lastError()), error == -1 ? before : error);
    QVERIFY(cipher.decipher(text).isEmpty());
    // decipherText and decipher each log once for UnsupportedVersion rows, hence the messages
    // twice.
    QCOMPARE(log.lines(), messages + messages);
}

void TestDataCipher::noKey_data()
{
    QTest::addColumn<bool>("fromBytes");
    QTest::addColumn<QByteArray>("keyBytes");

    QTest::newRow("default constructed") << false << QByteArray();
    // fromKeyBytes with zero, seven or nine bytes gives a cipher without a key, like a
    // default-constructed one.
    QTest::newRow("empty deployment key") << true << QByteArray();
    QTest::newRow("seven bytes") << true << QByteArray::fromHex("0123456789abcd");
    QTest::newRow("nine bytes") << true << QByteArray::fromHex("0123456789abcdef01");
}

void TestDataCipher::noKey()
{
    QFETCH(bool, fromBytes);
    QFETCH(QByteArray, keyBytes);

    DataCipher cipher = fromBytes ? DataCipher::fromKeyBytes(keyBytes) : DataCipher();
    QVERIFY(!cipher.hasKey());

    const QByteArray form = validForm(keyA);
    const QString text = base64Of(form);
    using Operation = std::function<bool(DataCipher &)>; // true when the result is empty
    // Every entry is tried, including enciphering empty bytes and deciphering a two-byte input
    // that a keyed cipher would silently ignore.
    const QVector<QPair<const char *, Operation>> operations = {
        {"encipher bytes", [](DataCipher &c) { return c.encipher(QByteArray("x")).isEmpty(); }},
        {"encipher empty bytes", [](DataCipher &c) { return c.encipher(QByteArray()).isEmpty(); }},
        {"encipher text", [](DataCipher &c) { return c.encipher(QStringLiteral("x")).isEmpty(); }},
        {"encipherText text", [](DataCipher &c) { return c.encipherText(QStringLiteral("x")).isEmpty(); }},
        {"encipherText bytes", [](DataCipher &c) { return c.encipherText(QByteArray("x")).isEmpty(); }},
        {"decipher form", [&](DataCipher &c) { return c.decipher(form).isEmpty(); }},
        {"decipher two bytes", [](DataCipher &c) { return c.decipher(QByteArray("\x03\x02")).isEmpty(); }},
        {"decipher Base64", [&](DataCipher &c) { return c.decipher(text).isEmpty(); }},
        {"decipherText Base64", [&](DataCipher &c) { return c.decipherText(text).isEmpty(); }},
        {"decipherText form", [&](DataCipher &c) { return c.decipherText(form).isEmpty(); }},
    };
    for (const auto &operation : operations) {
        LogCapture log;
        QVERIFY2(operation.second(cipher), operation.first);
        // NoKeySet is checked before the input itself: even two bytes, normally too short to touch
        // lastError, report it.
        QVERIFY2(cipher.lastError() == DataCipher::NoKeySet, operation.first);
        // Each operation logs exactly one warning.
        QCOMPARE(log.lines(), QStringList{noKeyWarning});
    }

    // setKey later makes the same cipher usable, and the success clears NoKeySet.
    cipher.setKey(keyA);
    QCOMPARE(cipher.decipher(form), QByteArray("valid"));
    QCOMPARE(cipher.lastError(), DataCipher::NoError);
}

void TestDataCipher::keyFromDeploymentSettings_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("hasKey");

    // The sixteen hex digits give keyA, with the first pair as its most significant byte.
    QTest::newRow("hexadecimal, most significant first") << QByteArray("dataFile=0123456789abcdef") << true;
    QTest::newRow("upper case") << QByteArray("dataFile=0123456789ABCDEF") << true;
    QTest::newRow("missing") << QByteArray() << false;
    // Seven bytes, or a digit that is not hexadecimal, leave the cipher without a key.
    QTest::newRow("seven bytes") << QByteArray("dataFile=0123456789abcd") << false;
    QTest::newRow("not hexadecimal") << QByteArray("dataFile=0123456789abcdeg") << false;
}

void TestDataCipher::keyFromDeploymentSettings()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, hasKey);

    ProgramFolder folder;
    // deployment.ini gets a [keys] section holding the row's line; for the missing row that line
    // is empty.
    QVERIFY(folder.writeFile(QStringLiteral("deployment.ini"), "[keys]\n" + line + '\n'));
    LogCapture log; // the loader reports the values this file leaves out
    const DeploymentSettings settings = DeploymentSettings::load(folder.filePath(QStringLiteral("deployment.ini")));
    DataCipher cipher = DataCipher::fromKeyBytes(settings.dataFileKey);
    QCOMPARE(cipher.hasKey(), hasKey);
    if (hasKey) {
        QCOMPARE(cipher.key(), keyA);
        QCOMPARE(cipher.decipher(validForm(keyA)), QByteArray("valid"));
    } else {
        QVERIFY(cipher.encipherText(QStringLiteral("secret")).isEmpty());
        // contains rather than an exact list, because the loader's own messages are captured too.
        QVERIFY(log.contains(noKeyWarning));
    }
}

void TestDataCipher::damagedFormsFailSafely_data()
{
    QTest::addColumn<QByteArray>("form");

    // Fixed first bytes keep the three forms the same on every run, so a failing bit number can be
    // repeated.
    FixedByteCipher cipher(keyA);
    QTest::newRow("short text") << cipher.encipherWith("geheim", 0x00);
    QTest::newRow("compressed text") << cipher.encipherWith(QByteArray("Kundendaten ").repeated(30), 0xc1);
    cipher.setProtectionMode(DataCipher::ProtectionHash);
    QTest::newRow("hash") << cipher.encipherWith("geheim", 0x7e);
}

void TestDataCipher::damagedFormsFailSafely()
{
    QFETCH(QByteArray, form);

    DataCipher cipher(keyA);
    LogCapture log; // qUncompress complains about payloads damaged into "compressed" ones
    // Every proper prefix must give nothing. Below three bytes lastError stays at the primer's
    // NoError; from three bytes on it is IntegrityCheckFailed.
    for (int size = 0; size < form.size(); ++size) {
        cipher.decipher(validForm(keyA));
        const QByteArray cut = form.left(size);
        // The hex of the cut form is the failure message.
        QVERIFY2(cipher.decipher(cut).isEmpty(), cut.toHex().constData());
        QCOMPARE(cipher.lastError(), size < 3 ? DataCipher::NoError : DataCipher::IntegrityCheckFailed);
        // The Base64 of each cut must fail the same way through decipherText.
        QVERIFY(cipher.decipherText(base64Of(cut)).isEmpty());
    }
    // Every single-bit flip of the whole form is tried.
    for (int bit = 0; bit < form.size() * 8; ++bit) {
        QByteArray damaged = form;
        damaged[bit / 8] = static_cast<char>(damaged.at(bit / 8) ^ (1 << (bit % 8)));
        const QByteArray result = cipher.decipher(damaged);
        if (bit < 8) {
            // Any flip in byte 0 moves the version away from 3.
            QVERIFY(result.isEmpty());
            QCOMPARE(cipher.lastError(), DataCipher::UnsupportedVersion);
        } else if (bit >= 16) {
            // A flipped body bit changes two neighbouring plain bytes, a burst the CRC always sees.
            QVERIFY2(result.isEmpty(), qPrintable(QString::number(bit)));
            QCOMPARE(cipher.lastError(), DataCipher::IntegrityCheckFailed);
        }
        // The flags byte is outside the integrity value: any outcome but a crash will do.
    }
}

void TestDataCipher::declaredLengthOfCompressedPayload_data()
{
    QTest::addColumn<quint32>("declared");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray plain("abc");
    // qCompress puts a four-byte big-endian length before the zlib stream; streamSize counts the
    // stream alone.
    const auto streamSize = static_cast<quint32>(qCompress(plain, 9).size() - 4);
    QTest::newRow("true length") << quint32(3) << plain;
    // An understated length still gives all three bytes, so the declared length does not cap the
    // output.
    QTest::newRow("understated") << quint32(1) << plain;
    // The bound is 1032 output bytes per stream byte; up to it, the declared length is accepted
    // and the true bytes come back.
    QTest::newRow("overstated within what deflate can reach") << 1032 * streamSize << plain;
    // One byte over the bound is refused with an empty result.
    QTest::newRow("beyond what deflate can reach") << 1032 * streamSize + 1 << QByteArray();
    QTest::newRow("a gigabyte") << quint32(0x40000000) << QByteArray();
    QTest::newRow("largest") << quint32(0xffffffff) << QByteArray();
}

// qUncompress allocates the declared length up front; a length that no compressor output
// of this size can have must be refused before anything is allocated.
void TestDataCipher::declaredLengthOfCompressedPayload()
{
    QFETCH(quint32, declared);
    QFETCH(QByteArray, expected);

    // A hand-made qCompress payload: the row's declared length in big-endian, then the real stream
    // for abc.
    QByteArray payload(4, Qt::Uninitialized);
    qToBigEndian(declared, payload.data());
    payload += qCompress(QByteArray("abc"), 9).mid(4);

    // The flags byte lies outside the chain, so an uncompressed form with its compressed
    // flag set makes the reader inflate a payload of the test's choosing.
    FixedByteCipher writer(keyA);
    // Never compressing makes the writer store the payload bytes as given.
    writer.setCompressionMode(DataCipher::CompressionNever);
    QByteArray form = writer.encipherWith(payload, 0x33);
    form[1] = static_cast<char>(form.at(1) | 1);

    DataCipher reader(keyA);
    QCOMPARE(reader.decipher(form), expected);
    // Even a refused length reports NoError, so the empty result is the only sign of refusal.
    QCOMPARE(reader.lastError(), DataCipher::NoError);
}

void TestDataCipher::textFormDecodedByBase64Tool_data()
{
    QTest::addColumn<QString>("text");

    // Forms of 5, 6 and 7 bytes: Base64 with two, no and one padding character.
    QTest::newRow("empty") << QString();
    QTest::newRow("one byte") << QStringLiteral("a");
    QTest::newRow("two bytes") << QStringLiteral("ab");
    QTest::newRow("umlauts") << QStringLiteral("Passwört mit Ümlauten und €");
}

void TestDataCipher::textFormDecodedByBase64Tool()
{
    QFETCH(QString, text);
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("base64"));
    // Skipped when no base64 program is on the search path, so the test does not fail on such
    // systems.
    if (tool.isEmpty())
        QSKIP("no base64 tool");

    DataCipher cipher(keyB);
    const QString cipherText = cipher.encipherText(text);
    // Strict standard Base64: whole four-character groups, padding only at the end, and no line
    // breaks or other characters.
    static const QRegularExpression standardBase64(
        QStringLiteral("^(?:[A-Za-z0-9+/]{4})+(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"));
    QVERIFY2(standardBase64.match(cipherText).hasMatch(), qPrintable(cipherText));
    // base64 -d turns the text back into the raw form, which decipherText must then read as bytes.
    const QByteArray form = runProgram(tool, {QStringLiteral("-d")}, cipherText.toLatin1());
    QVERIFY(!form.isEmpty());
    QCOMPARE(cipher.decipherText(form), text);
}

void TestDataCipher::textFormWrappedByBase64Tool()
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("base64"));
    if (tool.isEmpty())
        QSKIP("no base64 tool");

    // 600 seeded random bytes give a form long enough for the tool's output to span several lines.
    QByteArray noise(600, Qt::Uninitialized);
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    DataCipher cipher(keyB);
    // The tool breaks its output into lines; line breaks are outside the alphabet and skipped.
    const QByteArray wrapped = runProgram(tool, {}, cipher.encipher(noise));
    // More than five line breaks shows the input really was wrapped, so skipping them is
    // exercised.
    QVERIFY(wrapped.count('\n') > 5);
    QCOMPARE(cipher.decipher(QString::fromLatin1(wrapped)), noise);
}

void TestDataCipher::textFormDecipheredByReference_data()
{
    QTest::addColumn<int>("protection");
    QTest::addColumn<QString>("text");

    const QString longText = QStringLiteral("Kundendaten mit Passwörtern ").repeated(30);
    QTest::newRow("checksum, short") << int(DataCipher::ProtectionChecksum) << QStringLiteral("Passwört €");
    QTest::newRow("checksum, compressed") << int(DataCipher::ProtectionChecksum) << longText;
    QTest::newRow("checksum, empty") << int(DataCipher::ProtectionChecksum) << QString();
    QTest::newRow("hash, compressed") << int(DataCipher::ProtectionHash) << longText;
    QTest::newRow("none, short") << int(DataCipher::ProtectionNone) << QStringLiteral("ohne Prüfwert");
}

// The production path end to end, random first byte included, read by the independent
// reference beside this file.
void TestDataCipher::textFormDecipheredByReference()
{
    QFETCH(int, protection);
    QFETCH(QString, text);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        QSKIP("no python3");

    DataCipher cipher(keyB);
    cipher.setProtectionMode(static_cast<DataCipher::ProtectionMode>(protection));
    const QString cipherText = cipher.encipherText(text);
    // QString::number(keyB, 16) writes lowercase hex without leading zeros, and keyB has none to
    // lose. The reference also gets the command and the Base64 text.
    const QByteArray output = runProgram(
        python,
        {QStringLiteral(VLAPP_CIPHER_REFERENCE), QStringLiteral("decipher"), QString::number(keyB, 16), cipherText},
        QByteArray());
    // The reference prints the plain bytes as hex; trimmed drops its line break, and empty text
    // must give empty output.
    QCOMPARE(output.trimmed(), text.toUtf8().toHex());
}

// Runs the slots without a GUI. The moc include is needed for the Q_OBJECT class defined in this
// .cpp.
QTEST_GUILESS_MAIN(TestDataCipher)
#include "tst_datacipher.moc"
