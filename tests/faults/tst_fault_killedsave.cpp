#include "json/jsontext.h"
#include "platform/programsettings.h"
#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/vlappprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace {

// A page that saves the consultant file over and over, each save a content of its own: its
// number, a size picked at random up to the limit, and a note of that size made of the
// number's letter, so that a file made of two saves cannot pass for one.
QByteArray savingPage(int sizeLimit)
{
    return QStringLiteral("<html><head><title>Startseite</title><script>"
                          "function triggerApplicationEvent() {}"
                          "var vlapp = { loadModule: function() {} };"
                          "window.onload = function() {"
                          "  var n = 0;"
                          "  function save() {"
                          "    n += 1;"
                          "    var size = 1 + Math.floor(Math.random() * %1);"
                          "    var note = new Array(size + 1).join(String.fromCharCode(97 + n % 26));"
                          "    _vlapp.executeApplication('save-consultant', {data: {n: n, size: size, notiz: note}});"
                          "    setTimeout(save, 0);"
                          "  }"
                          "  save();"
                          "};"
                          "</script></head><body></body></html>")
        .arg(sizeLimit)
        .toUtf8();
}

QByteArray savedContent(int n, int size)
{
    // Numbers from the page are doubles.
    return JsonText::write(
        QVariantMap{{"n", double(n)}, {"size", double(size)}, {"notiz", QString(size, QChar('a' + n % 26))}});
}

// Empty when the bytes are exactly one save of the page, what is wrong with them otherwise.
QString wholeSave(const QByteArray &bytes)
{
    bool ok = false;
    const QVariantMap data = JsonText::read(QString::fromUtf8(bytes), ok).toMap();
    if (!ok || data.isEmpty())
        return QStringLiteral("not a JSON object (%1 bytes)").arg(bytes.size());
    const QByteArray expected =
        savedContent(data.value(QStringLiteral("n")).toInt(), data.value(QStringLiteral("size")).toInt());
    return bytes == expected ? QString()
                             : QStringLiteral("not the save it names (%1 bytes): %2 instead of %3")
                                   .arg(bytes.size())
                                   .arg(QString::fromUtf8(bytes.left(40)), QString::fromUtf8(expected.left(40)));
}

// The file's identity: a save renames a new file into its place.
ino_t inode(const QString &path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

} // namespace

// The real vlapp killed (SIGKILL) at a random moment while its page saves a data file over
// and over: the file is always one save, whole, and no copies pile up beside it.
class TestKilledSave : public QObject
{
    Q_OBJECT

private slots:
    void killedDuringSave_data()
    {
        QTest::addColumn<int>("sizeLimit"); // characters of a save's note, at most
        QTest::addColumn<int>("kills");
        QTest::addColumn<int>("delayLimitMs"); // the kill comes this long after a save at most
        // Small saves spend their time in the sync and the rename, large ones in the write.
        QTest::newRow("consultant file, small saves") << 4096 << 500 << 30;
        QTest::newRow("consultant file, large saves") << 4 * 1024 * 1024 << 100 << 200;
    }

    void killedDuringSave()
    {
        QFETCH(int, sizeLimit);
        QFETCH(int, kills);
        QFETCH(int, delayLimitMs);

        QTemporaryDir target;
        const QDir folderOfTheFile(target.path());
        const QString profile = target.filePath(QStringLiteral("berater.bd"));
        QVERIFY(writeFile(profile, savedContent(0, 10)));
        // The stored profile lets the page save without a dialog.
        platform::openProgramSettings()->setValue(QStringLiteral("consultantProfile"), profile);
        ProgramFolder folder;
        QVERIFY(folder.layOutWebUi(savingPage(sizeLimit)));
        QVERIFY(folder.copyFromBuild(QStringLiteral("vlapp")));

        QElapsedTimer clock;
        clock.start();
        // A kill between Qt's naming of the finished copy and its rename leaves that copy
        // beside the file; the next save removes it once it is older than any save takes.
        // Such copies are made to look old at once, so the next run must remove them.
        QStringList agedLeftovers;
        int leftoversSeen = 0;
        for (int kill = 1; kill <= kills; ++kill) {
            const ino_t before = inode(profile);
            VlappProcess vlapp(folder);
            QVERIFY(vlapp.startInPlace(QStringLiteral("vlapp")));
            // A save of this run has replaced the file: from here on one is always under way.
            QVERIFY2(QTest::qWaitFor([&] { return inode(profile) != before; }, 20000),
                     qPrintable(vlapp.lines().join('\n')));
            const int delayMs = QRandomGenerator::global()->bounded(delayLimitMs + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            vlapp.process().kill();
            QVERIFY(vlapp.process().waitForFinished(10000));
            QCOMPARE(vlapp.process().exitStatus(), QProcess::CrashExit);

            const QString wrong = wholeSave(readFile(profile));
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("kill %1 after %2 ms: %3").arg(kill).arg(delayMs).arg(wrong)));
            const QStringList others = folderOfTheFile.entryList(QDir::Files | QDir::Hidden)
                                           .filter(QRegularExpression(QStringLiteral("^(?!berater\\.bd$)")));
            for (const QString &aged : qAsConst(agedLeftovers))
                QVERIFY2(!others.contains(aged), qPrintable(QStringLiteral("kill %1: %2 stayed").arg(kill).arg(aged)));
            agedLeftovers.clear();
            for (const QString &other : others) {
                const QString context = QStringLiteral("kill %1 after %2 ms left %3").arg(kill).arg(delayMs).arg(other);
                QVERIFY2(QRegularExpression(QStringLiteral("^berater\\.bd\\.[A-Za-z]{6}$")).match(other).hasMatch(),
                         qPrintable(context));
                QFile leftover(folderOfTheFile.filePath(other));
                QVERIFY(leftover.open(QIODevice::ReadWrite));
                QVERIFY(leftover.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                             QFileDevice::FileModificationTime));
                agedLeftovers.append(other);
                ++leftoversSeen;
            }
        }
        qInfo("%d kills in %lld ms, %d copies left by a kill and removed by the next save", kills, clock.elapsed(),
              leftoversSeen);
        platform::openProgramSettings()->remove(QStringLiteral("consultantProfile"));
    }
};

QTEST_GUILESS_MAIN(TestKilledSave)
#include "tst_fault_killedsave.moc"
