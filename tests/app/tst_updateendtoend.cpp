#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/updateserverprocess.h"
#include "tests/support/vlappprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

// The test's web UI accepts whatever the automatic check offers, and hands a download error
// back to vlapp as a command it does not know, which vlapp logs with its options. When a check
// offers nothing, it tells the update server (%1), with the version the program reports: the
// restarted vlapp's output goes nowhere the test can read.
const char acceptingPage[] =
    "<html><head><meta charset=\"utf-8\"><title>Startseite</title><script>"
    "function triggerApplicationEvent(name, data) {"
    "  if (name === 'window-updatecheck.auto' && data.type === 'check-available')"
    "    _vlapp.executeApplication('install-update', {version: data.version, url: data.url,"
    "      checksum: data.checksum, notify_url: data.notify_url});"
    "  if (name === 'window-updatecheck.auto' && data.type === 'download-error')"
    "    _vlapp.executeApplication('page-saw-download-error', data.error);"
    "  if (name === 'window-updatecheck.auto' && data.type === 'check-latest-version') {"
    "    var report = new XMLHttpRequest();"
    "    report.open('GET', '%1/page-saw/check-latest-version?version=' + _vlapp.getVersion().version);"
    "    report.send();"
    "  }"
    "}"
    "var vlapp = { loadModule: function() {} };"
    "window.onload = function() { _vlapp.executeApplication('ready'); };"
    "</script></head><body></body></html>";

// The version of the vlapp that the demo installer brings: the build's vlapp of the next
// patch version.
const QString nextVersion = QStringLiteral(NEXT_VERSION);

// QProcess::waitForFinished is false for a process that has already ended.
bool ends(QProcess &process)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(30000);
}

QString updateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/vlapp-update");
}

QStringList updateFiles()
{
    return QDir(updateFolder())
        .entryList({QStringLiteral("vlapp-update*"), QStringLiteral("vlapp-updater*")}, QDir::Files);
}

// The processes that run the program file; the launcher starts vlapp as no child of the test.
QList<pid_t> programsRunning(const QString &program)
{
    QList<pid_t> found;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &process : processes) {
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process)) == program)
            found.append(process.toInt());
    }
    return found;
}

void stopProgramsRunning(const QString &program)
{
    for (const pid_t process : programsRunning(program))
        kill(process, SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(programsRunning(program).isEmpty(), 10000);
}

} // namespace

// The whole update through the real binaries: vlapp, the update launcher it carries, the
// reference update server and a demo installer made by the project's own script.
class TestUpdateEndToEnd : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;

    // An installer: the demo installer with the build's vlapp of the next version as its
    // payload, or a script that ends with the given code after noting that it ran.
    QString makeInstaller(int exitCode)
    {
        const QString installer = work.filePath(QStringLiteral("setup-%1").arg(exitCode));
        if (exitCode != 0) {
            const QByteArray script = "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >\""
                + QFile::encodeName(work.filePath(QStringLiteral("failing-installer-ran"))) + "\"\nexit "
                + QByteArray::number(exitCode) + "\n";
            if (!writeFile(installer, script))
                return QString();
            QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            return installer;
        }
        const int made =
            QProcess::execute(QStringLiteral(MAKE_DEMO_INSTALLER),
                              {installer, QFileInfo(QStringLiteral(NEXT_VLAPP)).path(), QStringLiteral("vlapp")});
        return made == 0 ? installer : QString();
    }

    // Starts the reference update server offering the next version with the installer; its
    // address.
    static QUrl startServer(UpdateServerProcess &server, const QString &installer,
                            const QStringList &options = QStringList())
    {
        return server.start(options
                            + QStringList{QStringLiteral("--notify-url"),
                                          QStringLiteral("https://notify.example/?id=1"), QStringLiteral("0"),
                                          nextVersion, installer, QStringLiteral("Neue Version")});
    }

    // The program folder asks the server for updates and takes those signed by signingKey
    // (the text of keys/updateSigning; empty: none).
    static void layOut(const ProgramFolder &folder, const QUrl &server, const QByteArray &signingKey = QByteArray())
    {
        QString deployment =
            QString::fromUtf8(readFile(ProgramFolder::buildProgramDir() + QStringLiteral("/deployment.ini")));
        deployment.replace(QRegularExpression(QStringLiteral("updateCheck=[^\\n]*")),
                           QStringLiteral("updateCheck=")
                               + server.resolved(QUrl(QStringLiteral("/brevane"))).toString());
        deployment.replace(QRegularExpression(QStringLiteral("updateSigning=[^\\n]*")),
                           QStringLiteral("updateSigning=") + QString::fromLatin1(signingKey));
        QVERIFY(deployment.contains(QStringLiteral("updateCheck=http://127.0.0.1:")));
        QVERIFY(deployment.contains(QStringLiteral("updateSigning=") + QString::fromLatin1(signingKey)
                                    + QLatin1Char('\n')));
        QVERIFY(folder.writeFile(QStringLiteral("deployment.ini"), deployment.toUtf8()));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/start.manifest.js"), ""));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/start.settings.js"),
                                 "{\"id\": \"start\", \"title\": \"Start\"}"));
        QVERIFY(
            folder.writeFile(QStringLiteral("vlgui/app.html"),
                             QString::fromUtf8(acceptingPage).arg(server.toString(QUrl::StripTrailingSlash)).toUtf8()));
    }

    // The reference update server and vlapp in a program folder of its own; the server stops
    // with the run.
    struct UpdateRun
    {
        UpdateServerProcess server;
        ProgramFolder folder;
        VlappProcess vlapp{folder};

        // Waits until the server has logged a request line that contains the text.
        bool waitForServerLine(const QString &text)
        {
            return QTest::qWaitFor([&] { return !server.lines().filter(text).isEmpty(); }, 30000);
        }
    };

    // The release's signing key pair of the test.
    QString secretKeyFile;
    QByteArray publicKey; // hexadecimal

    // The server offering the installer that ends with the given code, and vlapp with the page
    // that accepts the offer, until vlapp has quit.
    void runUpdate(int installerExitCode, UpdateRun &run, const QStringList &serverOptions = QStringList(),
                   const QByteArray &signingKey = QByteArray())
    {
        const ProgramFolder &folder = run.folder;
        VlappProcess &vlapp = run.vlapp;
        const QString installer = makeInstaller(installerExitCode);
        QVERIFY(!installer.isEmpty());
        const QUrl serverUrl = startServer(run.server, installer, serverOptions);
        QVERIFY(serverUrl.isValid());
        layOut(folder, serverUrl, signingKey);
        QVERIFY(vlapp.start());
        QVERIFY2(vlapp.waitForLine(QStringLiteral("Downloading update \"%1\"").arg(nextVersion)),
                 qPrintable(vlapp.lines().join('\n')));
        QVERIFY2(ends(vlapp.process()), qPrintable(vlapp.lines().join('\n')));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        secretKeyFile = work.filePath(QStringLiteral("release.key"));
        publicKey = runUpdateSign({QStringLiteral("keygen"), secretKeyFile}).toLatin1();
        QCOMPARE(publicKey.size(), 64);
    }

    void installsAndRestarts_data()
    {
        QTest::addColumn<bool>("signedRelease"); // the program folder names the signing key, the offer the signature
        QTest::addColumn<QStringList>("serverOptions");
        QTest::addColumn<int>("expectedResumes");

        QTest::newRow("not signature-checked") << false << QStringList() << 0;
        QTest::newRow("signed") << true << QStringList() << 0;
        QTest::newRow("signed, connection dropped at 50 %")
            << true << QStringList{QStringLiteral("--drop-after"), QStringLiteral("50%")} << 1;
    }

    void installsAndRestarts()
    {
        QFETCH(bool, signedRelease);
        QFETCH(QStringList, serverOptions);
        QFETCH(int, expectedResumes);

        UpdateRun run;
        if (signedRelease)
            serverOptions += QStringList{QStringLiteral("--sign-key"), secretKeyFile};
        runUpdate(0, run, serverOptions, signedRelease ? publicKey : QByteArray());
        if (QTest::currentTestFailed())
            return;
        const ProgramFolder &folder = run.folder;
        VlappProcess &vlapp = run.vlapp;
        QCOMPARE(vlapp.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(vlapp.process().exitCode(), 0);
        const QStringList lines = vlapp.lines();
        QVERIFY2(lines.contains(QStringLiteral("Download finished")), qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Updates are not signature-checked"))).size(),
                 signedRelease ? 0 : 1);
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Update download broke off"))).size(),
                 expectedResumes);

        // The launcher waits for the old vlapp, runs the installer, which puts the new vlapp
        // into the folder, removes what vlapp left for it and starts the new vlapp. That one
        // reports the new version in its check, and its page hears that nothing newer exists.
        const QString restarted = folder.filePath(QStringLiteral("vlapp"));
        const auto stopRestarted = qScopeGuard([&] { stopProgramsRunning(restarted); });
        QVERIFY(run.waitForServerLine(QStringLiteral("GET /brevane?v=%1 200: nothing offered").arg(nextVersion)));
        QVERIFY(
            run.waitForServerLine(QStringLiteral("GET /page-saw/check-latest-version?version=%1 ").arg(nextVersion)));
        QVERIFY(readFile(restarted) == readFile(QStringLiteral(NEXT_VLAPP)));
        QVERIFY(!programsRunning(restarted).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(updateFiles(), QStringList(), 10000);
    }

    // The launcher can wait only for a vlapp whose running marker it can read, and only for
    // this one, and it must be able to run the installer from the update folder: otherwise
    // vlapp tells the page before it fetches anything, and runs on.
    void refusedBeforeTheDownload_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expectedError");

        const QString cannotTell = QStringLiteral(
            "Das Update kann nicht installiert werden: Talvo Brevane kann dem Updateprogramm nicht anzeigen, wann es "
            "beendet ist.");
        QTest::newRow("another vlapp runs")
            << "another vlapp" << QStringLiteral("Bitte schließen Sie alle anderen Fenster von Talvo Brevane.");
        QTest::newRow("runtime folder open to others") << "runtime folder 0755" << cannotTell;
        QTest::newRow("runtime folder of another account") << "runtime folder of another account" << cannotTell;
        QTest::newRow("marker folder in the temporary folder of another account")
            << "temporary marker folder of another account" << cannotTell;
        QTest::newRow("update folder where no program may run")
            << "noexec"
            << QStringLiteral(
                   "Das Update kann nicht installiert werden: Im Ordner %1 dürfen keine Programme ausgeführt werden.");
    }

    void refusedBeforeTheDownload()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expectedError);

        const uint otherAccount = 65534;
        if ((situation.contains(QLatin1String("another account")) || situation == QLatin1String("noexec"))
            && geteuid() != 0)
            QSKIP("Only the superuser can give a folder to another account or mount a file system");
        QTemporaryDir folders;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString runtime = folders.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        if (situation == QLatin1String("runtime folder 0755")) {
            QVERIFY(QFile::setPermissions(runtime,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        } else if (situation == QLatin1String("runtime folder of another account")) {
            QVERIFY(chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
            QVERIFY(chown(QFile::encodeName(runtime).constData(), otherAccount, otherAccount) == 0);
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        } else if (situation == QLatin1String("temporary marker folder of another account")) {
            // Without a runtime folder, the marker goes to "vlapp-<uid>" in the temporary folder.
            const QString markerFolder = QDir::temp().filePath(QStringLiteral("vlapp-%1").arg(getuid()));
            QVERIFY(QDir().mkpath(markerFolder));
            QVERIFY(chmod(QFile::encodeName(markerFolder).constData(), 0700) == 0);
            QVERIFY(chown(QFile::encodeName(markerFolder).constData(), otherAccount, otherAccount) == 0);
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }
        // vlapp runs in a mount namespace of its own, where its cache folder is a file system
        // mounted without the right to run programs.
        QStringList launcher;
        if (situation == QLatin1String("noexec")) {
            // A chroot or a container may give no mount namespace of its own.
            if (QProcess::execute(QStringLiteral("unshare"),
                                  {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                   QStringLiteral("private"), QStringLiteral("true")})
                != 0)
                QSKIP("This machine gives a process no mount namespace of its own");
            const QString cache = folders.filePath(QStringLiteral("cache"));
            QVERIFY(QDir().mkpath(cache));
            environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
            launcher = QStringList{QStringLiteral("unshare"),
                                   QStringLiteral("--mount"),
                                   QStringLiteral("--propagation"),
                                   QStringLiteral("private"),
                                   QStringLiteral("sh"),
                                   QStringLiteral("-c"),
                                   QStringLiteral("mount -t tmpfs -o noexec,size=1m tmpfs \"$0\" && exec \"$1\""),
                                   cache};
            expectedError = expectedError.arg(cache + QStringLiteral("/vlapp-update"));
        }

        UpdateRun run;
        ProgramFolder otherFolder;
        VlappProcess other(otherFolder);
        if (situation == QLatin1String("another vlapp")) {
            QVERIFY(otherFolder.copyFromBuild(QStringLiteral("deployment.ini")));
            QVERIFY(otherFolder.writeFile(QStringLiteral("vlgui/modules/start.settings.js"), "{\"id\": \"start\"}"));
            QVERIFY(otherFolder.writeFile(QStringLiteral("vlgui/modules/start.manifest.js"), ""));
            QVERIFY(otherFolder.writeFile(QStringLiteral("vlgui/app.html"),
                                          "<html><head><title>Start</title></head></html>"));
            QVERIFY(other.start());
            QVERIFY(other.waitForLine(QStringLiteral("Loaded module")));
        }
        const QString installer = makeInstaller(0);
        QVERIFY(!installer.isEmpty());
        const QUrl serverUrl = startServer(run.server, installer);
        QVERIFY(serverUrl.isValid());
        layOut(run.folder, serverUrl);
        run.vlapp.process().setProcessEnvironment(environment);
        QVERIFY(run.vlapp.start(launcher));

        QVERIFY2(run.vlapp.waitForLine(
                     QRegularExpression(QStringLiteral("^Unsupported application handler .*page-saw-download-error"))),
                 qPrintable(run.vlapp.lines().join('\n')));
        const QStringList lines = run.vlapp.lines();
        QVERIFY2(lines.filter(QStringLiteral("page-saw-download-error")).first().contains(expectedError),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.filter(QStringLiteral("Downloading update")).isEmpty());
        QCOMPARE(run.vlapp.process().state(), QProcess::Running);
        QCOMPARE(updateFiles(), QStringList());
        if (situation == QLatin1String("temporary marker folder of another account"))
            QVERIFY(QDir(QDir::temp().filePath(QStringLiteral("vlapp-%1").arg(getuid()))).removeRecursively());
    }

    // With a signing key in the program folder, only an installer signed by it runs: any other
    // is refused, before the download where the offer cannot be right, and the page hears why.
    void refusedSignatures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("fetched");

        QTest::newRow("wrong signature") << "wrong signature" << true;
        QTest::newRow("signature of another file") << "signature of another file" << true;
        QTest::newRow("signature by another key") << "signature by another key" << true;
        QTest::newRow("truncated signature") << "truncated signature" << false;
        QTest::newRow("signature not hexadecimal") << "signature not hexadecimal" << false;
        QTest::newRow("no signature") << "no signature" << false;
        QTest::newRow("signing key not 64 hexadecimal digits") << "malformed key" << false;
    }

    void refusedSignatures()
    {
        QFETCH(QString, situation);
        QFETCH(bool, fetched);

        const QString installer = makeInstaller(0);
        QVERIFY(!installer.isEmpty());
        const QString signature = runUpdateSign({QStringLiteral("sign"), secretKeyFile, installer});
        QCOMPARE(signature.size(), 128);
        QByteArray signingKey = publicKey;
        QStringList options;
        if (situation == QLatin1String("wrong signature")) {
            options = QStringList{QStringLiteral("--signature"),
                                  (signature.at(0) == QLatin1Char('0') ? QStringLiteral("1") : QStringLiteral("0"))
                                      + signature.mid(1)};
        } else if (situation == QLatin1String("signature of another file")) {
            const QString other = work.filePath(QStringLiteral("other"));
            QVERIFY(writeFile(other, readFile(installer) + '\n'));
            options = QStringList{QStringLiteral("--signature"),
                                  runUpdateSign({QStringLiteral("sign"), secretKeyFile, other})};
        } else if (situation == QLatin1String("signature by another key")) {
            const QString otherKey = work.filePath(QStringLiteral("other.key"));
            QVERIFY(QFile::exists(otherKey) || !runUpdateSign({QStringLiteral("keygen"), otherKey}).isEmpty());
            options = QStringList{QStringLiteral("--sign-key"), otherKey};
        } else if (situation == QLatin1String("truncated signature")) {
            options = QStringList{QStringLiteral("--signature"), signature.left(126)};
        } else if (situation == QLatin1String("signature not hexadecimal")) {
            options = QStringList{QStringLiteral("--signature"), signature.left(126) + QStringLiteral("zz")};
        } else if (situation == QLatin1String("malformed key")) {
            options = QStringList{QStringLiteral("--sign-key"), secretKeyFile};
            signingKey = publicKey.left(62);
        }

        UpdateRun run;
        const QUrl serverUrl = startServer(run.server, installer, options);
        QVERIFY(serverUrl.isValid());
        layOut(run.folder, serverUrl, signingKey);
        QVERIFY(run.vlapp.start());
        QVERIFY2(run.vlapp.waitForLine(
                     QRegularExpression(QStringLiteral("^Unsupported application handler .*page-saw-download-error"))),
                 qPrintable(run.vlapp.lines().join('\n')));
        const QStringList lines = run.vlapp.lines();
        QVERIFY2(lines.filter(QStringLiteral("page-saw-download-error"))
                     .first()
                     .contains(QStringLiteral("Die Signatur des Updates ist ungültig.")),
                 qPrintable(lines.join('\n')));
        if (situation == QLatin1String("malformed key"))
            QVERIFY(
                !lines.filter(QRegularExpression(QStringLiteral("^Deployment value invalid: \"keys/updateSigning\"")))
                     .isEmpty());
        QCOMPARE(lines.filter(QStringLiteral("Downloading update")).size(), fetched ? 1 : 0);
        QTRY_COMPARE_WITH_TIMEOUT(run.server.lines().filter(QStringLiteral(" /installer/")).size(), fetched ? 1 : 0,
                                  5000);
        QVERIFY(!lines.contains(QStringLiteral("Download finished")));
        // Nothing was handed to the launcher, nothing is left, and the installer never ran.
        QCOMPARE(run.vlapp.process().state(), QProcess::Running);
        QCOMPARE(updateFiles(), QStringList());
        QVERIFY(readFile(run.folder.filePath(QStringLiteral("vlapp")))
                == readFile(ProgramFolder::buildProgramDir() + QStringLiteral("/vlapp")));
    }

    void failedInstallationStartsNothing()
    {
        UpdateRun run;
        runUpdate(3, run);
        if (QTest::currentTestFailed())
            return;
        const ProgramFolder &folder = run.folder;
        const QString ran = work.filePath(QStringLiteral("failing-installer-ran"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ran), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(updateFiles(), QStringList(), 10000);
        // The installer got the switches of the installer contract.
        const QStringList arguments = QString::fromUtf8(readFile(ran)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments.size(), 3);
        QCOMPARE(arguments.at(0), QStringLiteral("/SILENT"));
        QVERIFY(arguments.at(1).startsWith(QStringLiteral("/LOADINF=") + updateFolder()
                                           + QStringLiteral("/vlapp-update-")));
        QCOMPARE(arguments.at(2), QStringLiteral("/TALVONOTIFYURL=https://notify.example/?id=1"));
        // No restart: the launcher, gone now, started nothing, and the old vlapp stays.
        QVERIFY(programsRunning(folder.filePath(QStringLiteral("vlapp"))).isEmpty());
        QVERIFY(readFile(folder.filePath(QStringLiteral("vlapp")))
                == readFile(ProgramFolder::buildProgramDir() + QStringLiteral("/vlapp")));
    }
};

QTEST_GUILESS_MAIN(TestUpdateEndToEnd)
#include "tst_updateendtoend.moc"
