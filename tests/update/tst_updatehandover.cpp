/*
 * Exercises the hand-over from the running program to the update launcher. answerFileContent turns
 * a program folder into answer-file bytes, and launcherArguments orders the launcher's command
 * line. handOverUpdate writes the launcher and the answer file into platform::updateFolder() and
 * starts the launcher, while handOverRefusal yields the message shown when an update cannot go
 * ahead. The started launcher is expected to leave a ".arguments" file beside itself, which is how
 * the test sees what it received. Every test function shares the update folder, so cleanup empties
 * it of "vlapp-*" files after each one, keeping the file counts exact.
 */
#include "platform/updatefolder.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"
#include "update/updatehandover.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// All nine owner, group and other bits; masking a permissions value with this drops Qt's separate
// ReadUser/WriteUser/ExeUser flags, which depend on who runs the test.
constexpr QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;

QStringList updateEntries(const QString &pattern)
{
    return QDir(platform::updateFolder()).entryList({pattern}, QDir::Files);
}

} // namespace

class TestUpdateHandOver : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole object, outside the update folder, so the installer and
    // other inputs are not counted by updateEntries.
    QTemporaryDir workFolder;

    // The same path is reused on every call and overwritten; an empty return on a failed write
    // makes the later checks fail instead of handing over a file that is not there.
    QString makeInstaller()
    {
        const QString installer = workFolder.filePath(QStringLiteral("vlapp-update-abcdef"));
        return writeFile(installer, "installer") ? installer : QString();
    }

private slots:
    // QtTest calls this after each test function, so leftovers from a successful hand-over do not
    // change the counts checked in the next test.
    void cleanup()
    {
        for (const QString &name : updateEntries(QStringLiteral("vlapp-*")))
            QFile::remove(QDir(platform::updateFolder()).filePath(name));
    }

    // Accepted folders come back as "[Setup]", then Dir= with the folder in double quotes, in
    // Latin-1 with CRLF line ends. U+00F6 becomes the single byte 0xF6, while U+0133 and U+20AC
    // have no Latin-1 byte and give an empty result, as do a quote, a line feed or no folder.
    void answerFile_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("expectedContent"); // empty: refused

        QTest::newRow("plain") << "/opt/Talvo Brevane" << QByteArray("[Setup]\r\nDir=\"/opt/Talvo Brevane\"\r\n");
        QTest::newRow("umlaut in Latin-1")
            << QStringLiteral("/home/j\u00f6rdis/Talvo") << QByteArray("[Setup]\r\nDir=\"/home/j\xf6rdis/Talvo\"\r\n");
        QTest::newRow("outside Latin-1") << QStringLiteral("/home/\u0133sbrand") << QByteArray();
        QTest::newRow("euro sign") << QStringLiteral("/home/\u20ac") << QByteArray();
        QTest::newRow("double quote") << QStringLiteral("/home/a\"b") << QByteArray();
        QTest::newRow("line feed") << QStringLiteral("/home/a\nb") << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void answerFile()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, expectedContent);

        QCOMPARE(answerFileContent(folder), expectedContent);
    }

    // The launcher takes installer, answer file and program folder in that order, and the notify
    // URL as a fourth argument only when it is not empty; the URL passes through unchanged, "&"
    // included.
    void arguments_data()
    {
        QTest::addColumn<QString>("notifyUrl");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("with notify URL") << "https://n.example/?a=1&b=2"
                                         << QStringList{"/t/i", "/t/a.ini", "/opt/T B", "https://n.example/?a=1&b=2"};
        QTest::newRow("without") << QString() << QStringList{"/t/i", "/t/a.ini", "/opt/T B"};
    }

    void arguments()
    {
        QFETCH(QString, notifyUrl);
        QFETCH(QStringList, expected);

        QCOMPARE(launcherArguments(QStringLiteral("/t/i"), QStringLiteral("/t/a.ini"), QStringLiteral("/opt/T B"),
                                   notifyUrl),
                 expected);
    }

    void startsTheLauncher_data()
    {
        QTest::addColumn<QString>("notifyUrl");
        QTest::newRow("with notify URL") << "https://n.example/?i=1";
        QTest::newRow("without notify URL") << QString();
    }

    // A folder with U+00E9 can be written in Latin-1, so the hand-over succeeds; both rows leave
    // exactly one launcher and one answer file behind.
    void startsTheLauncher()
    {
        QFETCH(QString, notifyUrl);

        const QString installer = makeInstaller();
        const QString folder = workFolder.filePath(QStringLiteral("Talvo Br\u00e9vane"));
        QString errorString;
        // On failure the error string handOverUpdate filled in is printed.
        QVERIFY2(handOverUpdate(installer, folder, notifyUrl, errorString), qPrintable(errorString));

        const QStringList launchers = updateEntries(QStringLiteral("vlapp-updater-??????"));
        QCOMPARE(launchers.size(), 1);
        const QString launcher = QDir(platform::updateFolder()).filePath(launchers.first());
        QVERIFY(readFile(launcher) == readFile(QStringLiteral(":/updater.exe")));
        // After masking, only the owner's read, write and execute bits may remain; group and
        // others get nothing.
        QCOMPARE(QFile::permissions(launcher) & everyone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString argumentsFile = launcher + QStringLiteral(".arguments");
        // The launcher is a separate process and may write its arguments file after handOverUpdate
        // has returned, so this polls for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argumentsFile), 10000);
        const QStringList arguments =
            QString::fromUtf8(readFile(argumentsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList answerFiles = updateEntries(QStringLiteral("vlapp-update-??????.ini"));
        QCOMPARE(answerFiles.size(), 1);
        const QString answerFile = QDir(platform::updateFolder()).filePath(answerFiles.first());
        QStringList expected{installer, answerFile, folder};
        if (!notifyUrl.isEmpty())
            expected.append(notifyUrl);
        QCOMPARE(arguments, expected);
        // The folder's U+00E9 must appear as one Latin-1 byte, the same encoding answerFileContent
        // uses.
        QVERIFY(readFile(answerFile) == "[Setup]\r\nDir=\"" + folder.toLatin1() + "\"\r\n");
        // A successful hand-over keeps the installer; refusedHandOver expects it removed.
        QVERIFY(QFile::exists(installer));
    }

    // Nothing is started without a launcher and an answer file that say exactly what to do;
    // the installer goes, and so does whatever was written for it.
    void refusedHandOver_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("updateFolderUsable");
        QTest::addColumn<QString>("expectedLog");

        const QString folder = QStringLiteral("/opt/Talvo");
        // A row per refusal cause with the start of the log line it must produce. Without a usable
        // update folder, XDG_CACHE_HOME is pointed at a regular file, so nothing can be created
        // below it.
        QTest::newRow("launcher does not start")
            << ":/unstartable-updater.exe" << folder << true << "Could not start updater";
        QTest::newRow("no launcher resource")
            << ":/missing.exe" << folder << true
            << "Update not installed: \"could not write the launcher: :/missing.exe: ";
        QTest::newRow("launcher cannot be written")
            << ":/updater.exe" << folder << false << "Update not installed: \"could not write the launcher: ";
        QTest::newRow("folder outside Latin-1") << ":/updater.exe" << QStringLiteral("/opt/\u0133") << true
                                                << "Update not installed: \"the program folder cannot be written";
    }

    // The fifth argument of handOverUpdate names the resource written as the launcher. Every row
    // must fail with an error string and a matching log line, delete the installer and leave no
    // "vlapp-*" file in the update folder.
    void refusedHandOver()
    {
        QFETCH(QString, resource);
        QFETCH(QString, folder);
        QFETCH(bool, updateFolderUsable);
        QFETCH(QString, expectedLog);

        const QString installer = makeInstaller();
        // Saved before it may be changed and put back right after the call, ahead of any QVERIFY,
        // because a failing check returns early and would otherwise leave the redirected value for
        // later tests.
        const QByteArray cacheFolder = qgetenv("XDG_CACHE_HOME");
        const QString notAFolder = workFolder.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(writeFile(notAFolder, "x"));
        if (!updateFolderUsable)
            qputenv("XDG_CACHE_HOME", QFile::encodeName(notAFolder));
        // Collects log lines written during the hand-over; on a failed match all of them are
        // printed.
        LogCapture log;
        QString errorString;
        const bool started = handOverUpdate(installer, folder, QString(), errorString, resource);
        qputenv("XDG_CACHE_HOME", cacheFolder);
        QVERIFY(!started);
        QVERIFY(!errorString.isEmpty());
        QVERIFY2(!log.linesStartingWith(expectedLog).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(!QFile::exists(installer));
        // Runs with XDG_CACHE_HOME restored, so it checks the usual update folder.
        QCOMPARE(updateEntries(QStringLiteral("vlapp-*")), QStringList());
    }

    // Checked before the download: a program folder that the answer file cannot carry, and,
    // in this process that holds no running marker, a launcher that could not tell when the
    // program has ended.
    void refusal_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");

        // The German texts are compared whole; the folder appears in the message exactly as passed
        // in.
        QTest::newRow("folder outside Latin-1")
            << QStringLiteral("/opt/\u0133")
            << QStringLiteral(
                   "Das Update kann nicht installiert werden: Der Programmordner /opt/\u0133 enthält Zeichen, die "
                   "das Installationsprogramm nicht lesen kann.");
        QTest::newRow("folder with a double quote")
            << QStringLiteral("/opt/a\"b")
            << QStringLiteral(
                   "Das Update kann nicht installiert werden: Der Programmordner /opt/a\"b enthält Zeichen, die "
                   "das Installationsprogramm nicht lesen kann.");
        // This folder would be accepted, so the refusal comes from the missing running marker in
        // this test process.
        QTest::newRow("no running marker")
            << QStringLiteral("/opt/Talvo Br\u00e9vane")
            << QStringLiteral("Das Update kann nicht installiert werden: Talvo Brevane kann dem Updateprogramm nicht "
                              "anzeigen, wann es beendet ist.");
    }

    void refusal()
    {
        QFETCH(QString, folder);
        QFETCH(QString, expected);

        QCOMPARE(handOverRefusal(folder), expected);
    }
};

// A QCoreApplication without GUI; the .moc include is needed because the Q_OBJECT class is defined
// in this .cpp file.
QTEST_GUILESS_MAIN(TestUpdateHandOver)
#include "tst_updatehandover.moc"
