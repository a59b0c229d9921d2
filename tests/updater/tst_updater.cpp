/*
 * Runs the real launcher as a separate process against the fixture that plays vlapp and the
 * installer. prepare copies the launcher into a temporary folder under a vlapp-style name, adds
 * the installer case and writes an answer file with the fixture's test entries. holdMarker can
 * keep a fixture holding the running marker during the run, and runUpdater starts the launcher and
 * reduces its outcome to standard-error lines plus a nonzero exit code. Each test then reads the
 * "installer.txt" and "vlapp.txt" records the fixture wrote and checks which prepared files the
 * launcher deleted. Under Wine every path handed to a program goes through systemPath first.
 */
#include "tests/support/testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The real update launcher as a process, on the platform it is built for: the native
// program, or the Windows program under Wine. A fixture built for the same platform
// plays vlapp and the installer (fixture.cpp).
//
// Environment: VLAPP_TEST_UPDATER and VLAPP_TEST_FIXTURE name the programs;
// VLAPP_TEST_WINE names wine when they are Windows programs.
class TestUpdater : public QObject
{
    Q_OBJECT

private:
    // Read when the object is built; initTestCase stops the run if the first two do not name
    // existing files.
    const QString m_updater = qEnvironmentVariable("VLAPP_TEST_UPDATER");
    const QString m_fixture = qEnvironmentVariable("VLAPP_TEST_FIXTURE");
    // Its presence alone switches every helper below to the Windows form: paths, ".exe" names,
    // separators and timing.
    const QString m_wine = qEnvironmentVariable("VLAPP_TEST_WINE");

    bool windows() const { return !m_wine.isEmpty(); }
    QChar separator() const { return windows() ? QLatin1Char('\\') : QLatin1Char('/'); }
    QString programName(const QString &name) const { return windows() ? name + QStringLiteral(".exe") : name; }

    // A path as the program under test sees it: Wine's drive Z: is the Unix root.
    QString systemPath(const QString &path) const
    {
        // On a Unix host toNativeSeparators leaves "/" alone, so the replace does the conversion:
        // "/tmp/r/temp" becomes "Z:\tmp\r\temp".
        return windows()
            ? QStringLiteral("Z:") + QDir::toNativeSeparators(path).replace(QLatin1Char('/'), QLatin1Char('\\'))
            : path;
    }

    // Under Wine the program under test is wine's first argument, followed by its own arguments.
    void start(QProcess &process, const QString &program, const QStringList &arguments) const
    {
        if (windows())
            process.start(m_wine, QStringList{program} + arguments);
        else
            process.start(program, arguments);
    }

    // How long a program that the launcher started may take to show itself.
    int startDelayMs() const { return windows() ? 3000 : 1000; }

    // The files that vlapp leaves in the temporary folder for the launcher.
    struct Update
    {
        // All three stay empty when prepare fails, and callers check that through updater.
        QString updater;
        QString installer;
        QString answerFile;
    };

    // installer: "fixture", "missing" or "no program". The answer file carries the
    // fixture's test entries besides the two lines that vlapp writes.
    Update prepare(const QString &temporaryFolder, const QString &programFolder, const QString &installer,
                   int installerExitCode, const QString &install)
    {
        Update update;
        // Fixed six-character suffixes in the names vlapp uses; on Windows the two programs get
        // ".exe" so they can be started.
        update.updater = temporaryFolder + QStringLiteral("/vlapp-updater-Xq3f9A") + (windows() ? ".exe" : "");
        update.installer = temporaryFolder + QStringLiteral("/vlapp-update-7rTk2b") + (windows() ? ".exe" : "");
        update.answerFile = temporaryFolder + QStringLiteral("/vlapp-update-Lw81zc.ini");
        // Any failing step returns an empty Update, which the tests catch with QVERIFY on updater.
        if (!QDir().mkpath(temporaryFolder) || !QDir().mkpath(programFolder) || !QFile::copy(m_updater, update.updater))
            return Update();
        // For "missing" nothing is written at the installer path.
        if (installer == QLatin1String("fixture") && !QFile::copy(m_fixture, update.installer))
            return Update();
        // For "no program" the path exists but names an interpreter that does not exist, so it
        // cannot be started.
        if (installer == QLatin1String("no program") && !writeFile(update.installer, "#!/no/such/interpreter\n"))
            return Update();
        // The folder is written as the launcher sees it, Latin-1 and quoted. With exit code 3 and
        // install "vlapp" the tail reads "ExitCode=3\r\nInstall=vlapp\r\n", which the fixture
        // installer acts on.
        const QByteArray answers = "[Setup]\r\nDir=\"" + systemPath(programFolder).toLatin1()
            + "\"\r\nExitCode=" + QByteArray::number(installerExitCode) + "\r\nInstall=" + install.toLatin1() + "\r\n";
        if (!writeFile(update.answerFile, answers))
            return Update();
        return update;
    }

    // Starts the fixture as a running vlapp that ends after the given time.
    bool holdMarker(QProcess &vlapp, int seconds)
    {
        // Returns true only when the fixture's first line is "held", so the marker is held before
        // the launcher starts. The wait gives up after 30 s, or earlier if the fixture ends,
        // checking in 100 ms steps.
        start(vlapp, m_fixture, {QStringLiteral("hold"), QString::number(seconds)});
        QDeadlineTimer deadline(30000);
        while (!vlapp.canReadLine()) {
            if (deadline.hasExpired() || vlapp.state() == QProcess::NotRunning)
                return false;
            vlapp.waitForReadyRead(100);
        }
        return vlapp.readLine().trimmed() == "held";
    }

    // A run that ends normally with exit code 0 and writes nothing gives an empty list. A nonzero
    // code or abnormal end adds "exit code N", and a launcher still running after 120 s yields a
    // single line saying so.
    QStringList runUpdater(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess updater;
        updater.setProcessEnvironment(environment);
        start(updater, program, arguments);
        if (!updater.waitForFinished(120000))
            return {QStringLiteral("the launcher did not end")};
        const QString errors = QString::fromUtf8(updater.readAllStandardError());
        QStringList lines = errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (updater.exitStatus() != QProcess::NormalExit || updater.exitCode() != 0)
            lines << QStringLiteral("exit code %1").arg(updater.exitCode());
        return lines;
    }

private slots:
    // The missing path is printed so a wrongly set environment variable is easy to spot.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(m_updater), qPrintable(m_updater));
        QVERIFY2(QFile::exists(m_fixture), qPrintable(m_fixture));
    }

    // Three and four arguments are the counts update() uses; these rows cover every other count up
    // to five.
    void wrongArgumentCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("five") << 5;
    }

    // Started by hand, the launcher says so and touches nothing.
    void wrongArgumentCount()
    {
        QFETCH(int, count);
        QTemporaryDir root;
        const QString programFolder = root.filePath(QStringLiteral("program"));
        const Update update = prepare(root.filePath(QStringLiteral("temp")), programFolder, QStringLiteral("fixture"),
                                      0, QStringLiteral("vlapp"));
        QVERIFY(!update.updater.isEmpty());

        // The first count items of five arguments that would otherwise be valid.
        const QStringList arguments =
            QStringList{systemPath(update.installer), systemPath(update.answerFile), systemPath(programFolder),
                        QStringLiteral("https://updates.example/n"), QStringLiteral("more")}
                .mid(0, count);
        QCOMPARE(
            runUpdater(update.updater, arguments),
            QStringList{QStringLiteral("Fehler: Dieses Programm sollte nur von Talvo Brevane aufgerufen werden.")});
        // The launcher deletes none of the prepared files, and the missing installer record shows
        // the installer never ran.
        for (const QString &file : {update.updater, update.installer, update.answerFile})
            QVERIFY2(QFile::exists(file), qPrintable(file));
        QVERIFY(!QFile::exists(programFolder + QStringLiteral("/installer.txt")));
    }

    void update_data()
    {
        QTest::addColumn<QString>("temporaryFolder");
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("trailingSeparator");
        QTest::addColumn<QString>("notifyUrl");
        QTest::addColumn<int>("vlappRunsFor");  // seconds; 0 when it has already ended
        QTest::addColumn<QString>("installer"); // "fixture", "missing" or "no program"
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("install");      // what the installer puts into the program folder
        QTest::addColumn<QString>("notifySwitch"); // the switch the installer receives
        QTest::addColumn<bool>("installerRuns");
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<QString>("message"); // "caption: text"; just "caption: " for the system's text

        const QString temp = QStringLiteral("temp");
        const QString program = QStringLiteral("Talvo Brevane");
        const QString fixture = QStringLiteral("fixture");
        const QString vlapp = QStringLiteral("vlapp");
        const QString none;
        QTest::newRow("installed and restarted")
            << temp << program << false << none << 0 << fixture << 0 << vlapp << none << true << true << none;
        // The URL reaches the installer as a /TALVONOTIFYURL= switch, characters unchanged.
        QTest::newRow("notify URL passed on")
            << temp << program << false << QStringLiteral("https://updates.example/notify?v=9.4.0&id=17") << 0
            << fixture << 0 << vlapp << QStringLiteral("/TALVONOTIFYURL=https://updates.example/notify?v=9.4.0&id=17")
            << true << true << none;
        // A URL holds no blank or quote; one that does must not add switches of its own.
        QTest::newRow("notify URL with blanks and quotes")
            << temp << program << false << QStringLiteral("https://updates.example/n?a=1 /DIR=\"C:\\x\"") << 0
            << fixture << 0 << vlapp
            << QStringLiteral("/TALVONOTIFYURL=https://updates.example/n?a=1%20/DIR=%22C:\\x%22") << true << true
            << none;
        QTest::newRow("program folder with a trailing separator")
            << temp << program << true << none << 0 << fixture << 0 << vlapp << none << true << true << none;
        QTest::newRow("paths with blanks and umlauts")
            << QStringLiteral("Temp Jördis Größe") << QStringLiteral("Programme/Talvo Brevane Übersicht") << false
            << QStringLiteral("https://updates.example/n") << 0 << fixture << 0 << vlapp
            << QStringLiteral("/TALVONOTIFYURL=https://updates.example/n") << true << true << none;
        // The installer runs but returns 3, so vlapp is not started again and no message is
        // expected.
        QTest::newRow("installer fails") << temp << program << false << none << 0 << fixture << 3 << vlapp << none
                                         << true << false << none;
        // The fixture neither copies nor writes a vlapp, so nothing is restarted and no message is
        // expected.
        QTest::newRow("installer puts no vlapp in place") << temp << program << false << none << 0 << fixture << 0
                                                          << QStringLiteral("none") << none << true << false << none;
        // A text file stands where vlapp should be; the message carries the system's error text
        // after the caption.
        QTest::newRow("new vlapp cannot be started")
            << temp << program << false << none << 0 << fixture << 0 << QStringLiteral("broken") << none << true
            << false << QStringLiteral("Fehler beim Starten der neuen Version: ");
        // In this row and the next the installer never runs, and the message ends with the
        // system's text.
        QTest::newRow("installer missing")
            << temp << program << false << none << 0 << QStringLiteral("missing") << 0 << vlapp << none << false
            << false << QStringLiteral("Fehler beim Starten des Programms: ");
        QTest::newRow("installer is no program")
            << temp << program << false << none << 0 << QStringLiteral("no program") << 0 << vlapp << none << false
            << false << QStringLiteral("Fehler beim Starten des Programms: ");
        // The fixture holds the marker for three seconds; the launcher waits for that and then
        // installs as usual.
        QTest::newRow("vlapp ends after three seconds")
            << temp << program << false << none << 3 << fixture << 0 << vlapp << none << true << true << none;
        // 120 s is longer than the launcher waits, so it gives up without running the installer.
        QTest::newRow("vlapp does not end")
            << temp << program << false << none << 120 << fixture << 0 << vlapp << none << false << false
            << QStringLiteral("Fehler: Talvo Brevane wurde nicht beendet.");
    }

    // Sets up the files, optionally holds the marker, times one launcher run, then checks its
    // messages, the installer record, the timing, the deleted files and whether a new vlapp
    // started.
    void update()
    {
        QFETCH(QString, temporaryFolder);
        QFETCH(QString, programFolder);
        QFETCH(bool, trailingSeparator);
        QFETCH(QString, notifyUrl);
        QFETCH(int, vlappRunsFor);
        QFETCH(QString, installer);
        QFETCH(int, exitCode);
        QFETCH(QString, install);
        QFETCH(QString, notifySwitch);
        QFETCH(bool, installerRuns);
        QFETCH(bool, restarted);
        QFETCH(QString, message);

        QTemporaryDir root;
        const QString folder = root.filePath(programFolder);
        const Update update = prepare(root.filePath(temporaryFolder), folder, installer, exitCode, install);
        QVERIFY(!update.updater.isEmpty());

        QProcess vlapp;
        if (vlappRunsFor > 0)
            QVERIFY(holdMarker(vlapp, vlappRunsFor));

        // With the trailing-separator row the folder ends in "\" under Wine or "/" otherwise.
        QStringList arguments{systemPath(update.installer), systemPath(update.answerFile),
                              systemPath(folder) + (trailingSeparator ? QString(separator()) : QString())};
        if (!notifyUrl.isEmpty())
            arguments << notifyUrl;
        QElapsedTimer elapsed;
        elapsed.start();
        const QStringList messages = runUpdater(update.updater, arguments);
        const qint64 ranForMs = elapsed.elapsed();

        // A message ending in ": " means caption only: exactly one line must start with it and
        // carry the system's text after it.
        if (message.endsWith(QLatin1String(": "))) {
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages.first().startsWith(message) && messages.first().size() > message.size(),
                     qPrintable(messages.first()));
        } else {
            // An empty expected message means the launcher also ended with exit code 0, since
            // runUpdater would add an exit-code line otherwise.
            QCOMPARE(messages, message.isEmpty() ? QStringList() : QStringList{message});
        }

        // The installer ran only after vlapp had ended, with the switches of the
        // installer contract: on Windows one parameter text with the path quoted, on
        // POSIX one argument per switch.
        const QString installerRecord = folder + QStringLiteral("/installer.txt");
        if (installerRuns) {
            // "marker free" comes first because the fixture records the marker state when the
            // installer starts.
            QString expected = QStringLiteral("marker free\nargument /SILENT\nargument /LOADINF=%1\n")
                                   .arg(systemPath(update.answerFile));
            if (!notifySwitch.isEmpty())
                expected += QStringLiteral("argument ") + notifySwitch + QLatin1Char('\n');
            // Only the Windows fixture records the raw parameter text: the answer-file path in
            // quotes, the notify switch after one blank.
            if (windows()) {
                expected += QStringLiteral("parameters /SILENT /LOADINF=\"%1\"").arg(systemPath(update.answerFile))
                    + (notifySwitch.isEmpty() ? QString() : QLatin1Char(' ') + notifySwitch) + QLatin1Char('\n');
            }
            QCOMPARE(QString::fromUtf8(readFile(installerRecord)), expected);
        } else {
            QVERIFY(!QFile::exists(installerRecord));
        }

        // The hold starts before the clock does, so one second of slack is allowed: three seconds
        // need at least 2000 ms.
        if (vlappRunsFor >= 100) {
            // About eleven seconds of waiting before the launcher gives up.
            QVERIFY2(ranForMs >= 10500, qPrintable(QString::number(ranForMs)));
        } else if (vlappRunsFor > 0) {
            QVERIFY2(ranForMs >= (vlappRunsFor - 1) * 1000, qPrintable(QString::number(ranForMs)));
        }

        // Installer and answer file are gone in every row, failures included.
        QVERIFY(!QFile::exists(update.installer));
        QVERIFY(!QFile::exists(update.answerFile));
        // A running Windows program's file cannot be deleted; it is left for the next
        // system start to remove.
        if (!windows())
            QVERIFY(!QFile::exists(update.updater));

        // The new vlapp is started by its path, with a single separator before its name.
        const QString vlappRecord = folder + QStringLiteral("/vlapp.txt");
        // Polls up to five start delays for the record to appear, then up to one more for its full
        // content, since the file can exist before it is completely written. The new vlapp gets no
        // arguments.
        if (restarted) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(vlappRecord), startDelayMs() * 5);
            const QString expected = QStringLiteral("program %1%2%3\narguments 0\n")
                                         .arg(systemPath(folder), separator(), programName(QStringLiteral("vlapp")));
            QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readFile(vlappRecord)), expected, startDelayMs());
        } else {
            // A full start delay passes before the absence of the record counts.
            QTest::qWait(startDelayMs());
            QVERIFY(!QFile::exists(vlappRecord));
        }
    }

    // No rows on Windows. The second row needs root, since chown to another account requires it.
    void unreadableMarker_data()
    {
        QTest::addColumn<QString>("folderMode");
        QTest::addColumn<uint>("owner");

        if (windows())
            return;
        QTest::newRow("runtime folder open to others") << "0755" << uint(getuid());
        if (geteuid() == 0)
            QTest::newRow("runtime folder of another account") << "0700" << 65534u;
    }

    // A marker that cannot be read may belong to a vlapp that still runs: the launcher waits
    // as for a running one, and installs nothing.
    void unreadableMarker()
    {
        // The paths below are passed without systemPath, which only this POSIX-only skip makes
        // correct.
        if (windows())
            QSKIP("The marker folder is a POSIX one");
        QFETCH(QString, folderMode);
        QFETCH(uint, owner);

        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("Talvo Brevane"));
        const Update update = prepare(root.filePath(QStringLiteral("temp")), folder, QStringLiteral("fixture"), 0,
                                      QStringLiteral("vlapp"));
        QVERIFY(!update.updater.isEmpty());
        // The launcher looks for the marker through XDG_RUNTIME_DIR, which is pointed at this
        // folder. Its mode comes from an octal string, so "0755" becomes 493.
        const QByteArray runtime = QFile::encodeName(root.filePath(QStringLiteral("runtime")));
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(runtime)));
        QVERIFY(chmod(runtime.constData(), mode_t(folderMode.toUInt(nullptr, 8))) == 0);
        QVERIFY(chown(runtime.constData(), owner, owner) == 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromLocal8Bit(runtime));

        QElapsedTimer elapsed;
        elapsed.start();
        const QStringList messages =
            runUpdater(update.updater, {update.installer, update.answerFile, folder}, environment);
        // Same message and the same roughly eleven-second wait as for a vlapp that never ends.
        QCOMPARE(messages, QStringList{QStringLiteral("Fehler: Talvo Brevane wurde nicht beendet.")});
        QVERIFY2(elapsed.elapsed() >= 10500, qPrintable(QString::number(elapsed.elapsed())));
        // No installer record, yet the installer is still deleted.
        QVERIFY(!QFile::exists(folder + QStringLiteral("/installer.txt")));
        QVERIFY(!QFile::exists(update.installer));
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
