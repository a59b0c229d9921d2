/*
 * Feeds oversized, deeply nested, malformed and compressed inputs to the program's readers of
 * outside data and checks that each ends in a clear error or its fallback. Each Parser wraps one
 * reader and returns false with a reason only when the result shows the input got through;
 * parsersHoldUp also bounds the time and the growth in peak memory of every row. Two further tests
 * run the real programs: vlapp with hostile settings and module descriptors, which must still
 * reach its usual log line and keep running, and the update launcher with absurd command lines,
 * which must report the problem and end with code 0.
 */
#include "bridge/datafile.h"
#include "cipher/datacipher.h"
#include "json/jsontext.h"
#include "network/xmlrpcclient.h"
#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/vlappprocess.h"
#include "update/installerwriter.h"
#include "update/updateinformation.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <sys/resource.h>
#include <zlib.h>

#include <functional>

namespace {

// The largest resident size of the process so far, in bytes.
qint64 peakResidentBytes()
{
    // ru_maxrss is given in kilobytes on Linux, hence the factor; it only ever grows, so a row
    // that stays below an earlier row's peak shows no growth at all.
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QByteArray nested(const QByteArray &open, const QByteArray &close, int depth)
{
    // For example, nested("[", "]", 3) gives "[[[]]]".
    return open.repeated(depth) + close.repeated(depth);
}

QByteArray gzipped(const QByteArray &data)
{
    // windowBits of 16 + MAX_WBITS makes deflate write a gzip header and trailer instead of zlib's
    // framing.
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the worst-case size, so the single Z_FINISH call below has room for the
    // whole stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the buffer down to what deflate actually wrote.
    out.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Each entity repeats the one before it ten times over eight levels: lol has 30 characters, so a
// full expansion of lol8 would produce 30 × 10^8, three billion characters.
const QByteArray billionLaughs =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">"
    "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">]>"
    "<methodResponse><params><param><value><string>&lol8;</string></value></param></params></methodResponse>";

// A parser of the program over one input: false, with the reason, when it did not end in a
// clear error or its fallback.
using Parser = std::function<bool(const QByteArray &input, QString &why)>;

bool readsJson(const QByteArray &input, QString &why)
{
    bool ok = false;
    const QVariant value = JsonText::read(QString::fromUtf8(input), ok);
    why = QStringLiteral("read %1, %2").arg(ok).arg(QString::fromLatin1(value.typeName()));
    return true; // any outcome but a crash, a hang or a flood of memory is the reader's to choose
}

// Passes on any decoded result; only the row's time and memory are judged.
bool decodesDataFile(const QByteArray &input, QString &why)
{
    DataCipher cipher = DataCipher::fromKeyBytes(QByteArray::fromHex("0011223344556677"));
    const DecodedDataFile decoded = decodeDataFile(input, cipher, 0x17);
    why = QStringLiteral("valid %1, %2 members").arg(decoded.valid).arg(decoded.data.size());
    return true;
}

// Passes only with a parse error and a value shorter than the input: an expanded entity would give
// a value far longer than the input and fail the row.
bool parsesXmlRpcAnswer(const QByteArray &input, QString &why)
{
    QString error;
    const QVariant value = XmlRpcClient::parseResponse(QString::fromUtf8(input), &error);
    why = QStringLiteral("value of %1 characters").arg(value.toString().size());
    // No value of the answer may come out of an answer that is no valid method response.
    return !error.isEmpty() && value.toString().size() < input.size();
}

// The answer goes through a temporary file because QSettings reads INI data from a file; a failed
// write returns false with no reason. The row passes as long as no update is reported as
// available.
bool parsesUpdateAnswer(const QByteArray &input, QString &why)
{
    QTemporaryFile file;
    if (!file.open() || file.write(input) != input.size() || !file.flush())
        return false;
    QSettings settings(file.fileName(), QSettings::IniFormat);
    UpdateInformation information;
    information.parse(settings);
    why = QStringLiteral("status %1").arg(information.status);
    return information.status != UpdateInformation::Available;
}

// A package through the installer's writer in the pieces a network reply hands over, with a
// limit of a megabyte.
bool writesInstaller(const QByteArray &input, QString &why)
{
    QTemporaryFile file;
    if (!file.open())
        return false;
    // The writer is given a limit of 1 MB, the same limit the return check below holds the file
    // to.
    InstallerWriter writer(&file, 1024 * 1024);
    InstallerWriter::Outcome outcome = InstallerWriter::Written;
    // Feeds 16384-byte pieces and stops at the first outcome other than Written; the file-name row
    // of 10 + 64 MB bytes would take 4097 pieces if none were refused.
    for (int offset = 0; offset < input.size() && outcome == InstallerWriter::Written; offset += 16384)
        outcome = writer.write(input.mid(offset, 16384));
    // finish() runs only when every piece was accepted, so truncated or damaged streams are judged
    // on their end.
    if (outcome == InstallerWriter::Written)
        outcome = writer.finish();
    why = QStringLiteral("outcome %1, %2 bytes written: %3").arg(outcome).arg(file.size()).arg(writer.errorString());
    // Every installer row must be refused with a message and leave at most 1 MB written.
    return outcome != InstallerWriter::Written && !writer.errorString().isEmpty() && file.size() <= 1024 * 1024;
}

} // namespace

// Lets the std::function type serve as a QFETCH column.
Q_DECLARE_METATYPE(Parser)

// Hostile input to every parser of outside input, through the real component: a clear error
// or the fallback, never a crash, a hang or memory without bound.
class TestHostileInput : public QObject
{
    Q_OBJECT

private slots:
    void parsersHoldUp_data()
    {
        QTest::addColumn<Parser>("parser");
        QTest::addColumn<QByteArray>("input");

        // Shared by several rows as the body of unterminated strings, long lines and compressed
        // data.
        const QByteArray large(16 * 1024 * 1024, 'x');
        const Parser json = &readsJson;
        QTest::newRow("JSON: nested a million deep") << json << nested("[", "]", 1000000);
        QTest::newRow("JSON: objects nested a million deep") << json << nested("{\"a\":", "}", 1000000);
        QTest::newRow("JSON: unterminated string of 16 MB") << json << "\"" + large;
        QTest::newRow("JSON: invalid UTF-8") << json << QByteArray("{\"a\": \"\xff\xfe\xc0\x80\xed\xa0\x80\"}");
        QTest::newRow("JSON: a number of a million digits") << json << QByteArray(1000000, '9');
        const Parser dataFile = &decodesDataFile;
        QTest::newRow("data file: nested a million deep") << dataFile << "{\"a\":" + nested("[", "]", 1000000) + "}";
        QTest::newRow("data file: a password of 16 MB") << dataFile << "{\"password\": \"" + large + "\"}";
        QTest::newRow("data file: legacy, a million empty records")
            << dataFile << QByteArray("|\xb0|").repeated(1000000);
        QTest::newRow("data file: legacy, lists nested in every record")
            << dataFile << QByteArray("a=|~||#||\xb2||~||#||\xb2|").repeated(100000);
        QTest::newRow("data file: NUL bytes") << dataFile << QByteArray(1000000, '\0');
        const Parser xmlRpc = &parsesXmlRpcAnswer;
        QTest::newRow("XML-RPC: entity expansion") << xmlRpc << billionLaughs;
        QTest::newRow("XML-RPC: external entity")
            << xmlRpc
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                          "<methodResponse><params><param><value>&x;</value></param></params></methodResponse>");
        QTest::newRow("XML-RPC: values nested a hundred thousand deep")
            << xmlRpc
            << "<methodResponse><params><param>" + nested("<value><array><data>", "</data></array></value>", 100000);
        QTest::newRow("XML-RPC: 16 MB of text") << xmlRpc << "<methodResponse><params><param><value>" + large;
        QTest::newRow("XML-RPC: invalid UTF-8") << xmlRpc << QByteArray("<methodResponse>\xff\xfe</methodResponse>");
        const Parser updateAnswer = &parsesUpdateAnswer;
        QTest::newRow("update answer: a line of 16 MB") << updateAnswer << "[update]\nversion=" + large;
        QTest::newRow("update answer: a hundred thousand sections")
            << updateAnswer << QByteArray("[update]\nversion=9.9.9\n").repeated(100000);
        QTest::newRow("update answer: binary") << updateAnswer << gzipped(large);
        const Parser installer = &writesInstaller;
        // 64 MB of zeros compress to little, so only the writer's limit keeps the output bounded.
        QTest::newRow("gzip stream: a bomb") << installer << gzipped(QByteArray(64 * 1024 * 1024, '\0'));
        QTest::newRow("gzip stream: cut short") << installer << gzipped(large).left(4096);
        // Overwrites 50 bytes from offset 100 with 0x55, inside the compressed data.
        QTest::newRow("gzip stream: damaged") << installer << gzipped(large).replace(100, 50, QByteArray(50, '\x55'));
        QTest::newRow("gzip stream: a file name without end")
            << installer << QByteArray("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + QByteArray(64 * 1024 * 1024, 'n');
    }

    void parsersHoldUp()
    {
        QFETCH(Parser, parser);
        QFETCH(QByteArray, input);

        // Peak memory and time are measured around the parser call alone.
        const qint64 peakBefore = peakResidentBytes();
        QElapsedTimer clock;
        clock.start();
        QString why;
        QVERIFY2(parser(input, why), qPrintable(why));
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        // Some copies of the input are fair; growth with what the input claims is not.
        const qint64 growth = peakResidentBytes() - peakBefore;
        // The bound is eight times the larger of the input and 1 MB: a 16 MB input may add up to
        // 128 MB, a 4 KB input up to 8 MB.
        QVERIFY2(growth < 8 * qMax<qint64>(input.size(), 1024 * 1024),
                 qPrintable(QStringLiteral("%1 MB more for %2 bytes").arg(growth >> 20).arg(input.size())));
    }

    // The real vlapp with hostile global settings and module descriptors beside it: it says
    // what it could not read (settings.json: in the log and a message box, which waits for the
    // user) and otherwise starts with its first module all the same.
    void vlappStartsOnHostileFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expectedLine"); // a pattern

        const QByteArray large(16 * 1024 * 1024, 'x');
        for (const char *file :
             {"settings.json", "vlgui/modules/global.settings.js", "vlgui/modules/kunden.settings.js"}) {
            // settings.json must lead to one of three log lines, whether it failed to parse, had
            // the wrong type or loaded; a module descriptor must still let the start module load.
            const QString line = qstrcmp(file, "settings.json") == 0
                ? QStringLiteral("^(Could not parse settings from|Invalid type in settings from|Loaded settings)")
                : QStringLiteral("^Loaded module \"start\"$");
            QTest::addRow("%s: nested a million deep", file) << file << nested("[", "]", 1000000) << line;
            QTest::addRow("%s: 16 MB without end", file) << file << "{\"a\": \"" + large << line;
            QTest::addRow("%s: invalid UTF-8", file)
                << file << QByteArray("{\"id\": \"\xff\xfe\", \"x\": \"\xc0\x80\"}") << line;
            QTest::addRow("%s: NUL bytes", file) << file << QByteArray(4096, '\0') << line;
        }
    }

    void vlappStartsOnHostileFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, expectedLine);

        ProgramFolder folder;
        QVERIFY(folder.layOutWebUi("<html><head><title>Startseite</title></head></html>"));
        // An empty kunden manifest stands beside the kunden settings descriptor, which some rows
        // fill with hostile content.
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/kunden.manifest.js"), ""));
        // Written last, after the web UI has been laid out.
        QVERIFY(folder.writeFile(file, content));
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        // On timeout, the whole log goes into the failure message.
        QVERIFY2(vlapp.waitForLine(QRegularExpression(expectedLine)), qPrintable(vlapp.lines().join('\n')));
        // Reaching the line is not enough: vlapp must still be running afterwards.
        QCOMPARE(vlapp.process().state(), QProcess::Running);
    }

    // The update launcher with absurd command lines: it says so and ends (with exit code 0,
    // as in every case).
    void launcherRefusesAbsurdArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        // Ten thousand copies of the same argument.
        QTest::newRow("ten thousand") << QStringList(QVector<QString>(10000, QStringLiteral("/x")).toList());
        QTest::newRow("one of 100 KB") << QStringList{QString(100 * 1024, QLatin1Char('a'))};
        QTest::newRow("empty ones") << QStringList{QString(), QString(), QString()};
        QTest::newRow("not UTF-8") << QStringList{QString::fromLatin1("\xff\xfe"), QString::fromLatin1("\xc0\x80"),
                                                  QString::fromLatin1("\xed\xa0\x80")};
    }

    void launcherRefusesAbsurdArguments()
    {
        QFETCH(QStringList, arguments);

        // The launcher removes itself at its end: each run gets a copy of its own.
        QTemporaryDir folder;
        const QString launcher = folder.filePath(QStringLiteral("updater"));
        // Copied from the build path given by UPDATER_PATH.
        QVERIFY(copyRecursively(QStringLiteral(UPDATER_PATH), launcher));
        QProcess process;
        process.start(launcher, arguments);
        QVERIFY(process.waitForStarted(10000));
        QVERIFY2(process.waitForFinished(20000), "the launcher hangs");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // The launcher must say something on standard error, even though it exits normally with
        // code 0.
        QVERIFY(!process.readAllStandardError().isEmpty());
    }
};

// Generates a main() without a GUI, which runs every slot of TestHostileInput.
QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_fault_hostileinput.moc"
