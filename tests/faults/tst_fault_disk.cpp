#include "platform/programsettings.h"
#include "tests/support/pagereports.h"
#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/vlappprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

// The faults of the file system under a write, for every part of the program that writes what
// the user keeps: the real vlapp with a web UI of the test's own, writing into a folder that
// fills up, has a file-size limit, is read-only or goes away during the transfer.

namespace {

// Set in main(): the test runs in a mount namespace of its own, where it may mount small and
// read-only file systems that vlapp, its child, sees too and that go with the process.
bool ownMountNamespace = false;

const QByteArray document = [] {
    QByteArray bytes(200000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}();

const QByteArray previousContent = "{\"notiz\": \"alt\"}";

// Forwards every application event to on(name, data) and reports the end of the operation
// under "outcome".
const QString prelude =
    QStringLiteral("var shown = triggerApplicationEvent;"
                   "triggerApplicationEvent = function(name, data) { shown(name, data); on(name, data || {}); };"
                   "function outcome(ok, error) { report('outcome', {ok: !!ok, error: error || ''}); }");

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

} // namespace

class TestFaultDisk : public QObject
{
    Q_OBJECT

private:
    PageReports pages;
    QString installerChecksum;
    // While set, an answer stops after its first half until the test lets it go on.
    std::atomic<bool> hold{false};
    std::atomic<int> heldAnswers{0};
    // The running row's folder, and a file system it mounted there; both go after the row.
    std::unique_ptr<QTemporaryDir> work;
    QString mounted;

    void serveDocument(httplib::Response &response)
    {
        response.set_content_provider(size_t(document.size()), "application/pdf",
                                      [this](size_t offset, size_t, httplib::DataSink &sink) {
                                          const size_t half = size_t(document.size() / 2);
                                          if (offset == 0) {
                                              sink.write(document.constData(), half);
                                              return true;
                                          }
                                          if (hold) {
                                              ++heldAnswers;
                                              while (hold)
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                          }
                                          sink.write(document.constData() + offset, size_t(document.size()) - offset);
                                          return true;
                                      });
    }

    // The folder the component writes into, the file of an earlier run that lies there, the
    // environment of vlapp and the page's script.
    struct Setup
    {
        QString folder;
        QString previous;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString script;
    };

    Setup setUp(const QString &component, const QString &workFolder)
    {
        Setup setup;
        setup.folder = workFolder + QStringLiteral("/ziel");
        if (component == QLatin1String("data file save")) {
            setup.previous = QStringLiteral("berater.bd");
            // The stored profile lets the page save without a dialog.
            platform::openProgramSettings()->setValue(QStringLiteral("consultantProfile"),
                                                      QString(setup.folder + QStringLiteral("/berater.bd")));
            setup.script = QStringLiteral(
                "function on(name, data) { if (name === 'save-consultant') outcome(data.saved, data.error); }"
                "_vlapp.executeApplication('save-consultant', {data: {notiz: new Array(200001).join('x')}});");
        } else if (component == QLatin1String("document download")) {
            // Documents go to the temporary folder.
            setup.previous = QStringLiteral("frueher.pdf");
            setup.environment.insert(QStringLiteral("TMPDIR"), setup.folder);
            setup.script = QStringLiteral("function on(name, data) {"
                                          "  if (name === 'window-download.auto' && data.type !== 'progress')"
                                          "    outcome(data.type === 'finished', data.error); }"
                                          "if (_vlapp.openDocument('%1') === false) outcome(false, 'not started');")
                               .arg(pages.url(QStringLiteral("/bericht.pdf")).toString());
        } else if (component == QLatin1String("fill-out")) {
            setup.previous = QStringLiteral("beratung.pdf");
            setup.script =
                QStringLiteral(
                    "function on() {}"
                    "window.onFillout = function(percentage, msgid, filename, error) {"
                    "  if (msgid === 'finished' || msgid === 'error') outcome(msgid === 'finished', error); };"
                    "_vlapp.filloutPdf({templates: ['beratung'], fields: {}, folder: '%1', filename: 'beratung',"
                    " noprompt: true, noopen: true, generate_url: '%2'}, 'onFillout');")
                    .arg(setup.folder, pages.url(QStringLiteral("/fill")).toString());
        } else {
            // The update folder lies in the cache folder; the automatic check offers the update.
            const QString cache = workFolder + QStringLiteral("/cache");
            setup.folder = cache + QStringLiteral("/vlapp-update");
            setup.previous = QStringLiteral("notiz.txt");
            setup.environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
            setup.script =
                QStringLiteral("function on(name, data) {"
                               "  if (name !== 'window-updatecheck.auto') return;"
                               "  if (data.type === 'check-available')"
                               "    _vlapp.executeApplication('install-update', {version: data.version, url: data.url,"
                               "      checksum: data.checksum, notify_url: data.notify_url});"
                               "  if (data.type === 'download-error' || data.type === 'download-finished')"
                               "    outcome(data.type === 'download-finished', data.error); }"
                               "_vlapp.executeApplication('ready');");
        }
        setup.script.prepend(prelude);
        return setup;
    }

    void layOut(const ProgramFolder &folder, const QString &script)
    {
        QByteArray deployment = readFile(ProgramFolder::buildProgramDir() + QStringLiteral("/deployment.ini"));
        const int line = deployment.indexOf("updateCheck=");
        QVERIFY(line >= 0);
        deployment.replace(line, deployment.indexOf('\n', line) - line,
                           "updateCheck=" + pages.url(QStringLiteral("/brevane")).toEncoded());
        QVERIFY(folder.writeFile(QStringLiteral("deployment.ini"), deployment));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/start.manifest.js"), ""));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/start.settings.js"),
                                 "{\"id\": \"start\", \"title\": \"Start\"}"));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/app.html"), pages.page(script)));
    }

    // The end of vlapp's log, which fits into a failure message.
    static QString lastLines(VlappProcess &vlapp)
    {
        const QStringList lines = vlapp.lines();
        return lines.mid(std::max(0, lines.size() - 12)).join(QLatin1Char('\n'));
    }

    void components(const QStringList &faults)
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("fault");
        for (const QString &fault : faults) {
            for (const char *component : {"data file save", "document download", "fill-out", "update download"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(component), fault)))
                    << QString::fromLatin1(component) << fault;
        }
    }

    // Runs the component against the fault and checks what must hold: one error report that
    // gives the system's reason (to the page or in the log), the earlier file as it was and no
    // temporary file; a removed folder stays removed.
    void runFault()
    {
        QFETCH(QString, component);
        QFETCH(QString, fault);
        const bool mounts = fault == QLatin1String("disk full") || fault == QLatin1String("read-only folder");
        if (mounts && !ownMountNamespace)
            QSKIP("This machine gives the test no mount namespace of its own (not the superuser, or a chroot)");

        work = std::make_unique<QTemporaryDir>();
        Setup setup = setUp(component, work->path());
        QVERIFY(QDir().mkpath(setup.folder));
        QStringList launcher;
        int reason = 0;
        if (fault == QLatin1String("disk full")) {
            QVERIFY(run(QStringLiteral("mount"),
                        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=64k,mode=0700"), QStringLiteral("tmpfs"), setup.folder}));
            mounted = setup.folder;
            reason = ENOSPC;
        } else if (fault == QLatin1String("file-size limit")) {
            // An ignored signal would be handed down to vlapp and hide what its users see.
            struct sigaction inherited = {};
            QCOMPARE(sigaction(SIGXFSZ, nullptr, &inherited), 0);
            QVERIFY(inherited.sa_handler == SIG_DFL);
            launcher = QStringList{QStringLiteral("prlimit"), QStringLiteral("--fsize=65536"), QStringLiteral("--")};
            reason = EFBIG;
        }
        QVERIFY(writeFile(setup.folder + QLatin1Char('/') + setup.previous, previousContent));
        if (fault == QLatin1String("read-only folder")) {
            QVERIFY(run(QStringLiteral("mount"), {QStringLiteral("--bind"), setup.folder, setup.folder}));
            mounted = setup.folder;
            QVERIFY(
                run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), setup.folder}));
            reason = EROFS;
        }
        const bool removed = fault == QLatin1String("folder removed");
        if (removed) {
            reason = ENOENT;
            // A save has no transfer to wait for: its folder goes before it.
            if (component == QLatin1String("data file save"))
                QVERIFY(QDir(setup.folder).removeRecursively());
            else
                hold = true;
        }

        pages.clear();
        heldAnswers = 0;
        ProgramFolder folder;
        layOut(folder, setup.script);
        VlappProcess vlapp(folder);
        vlapp.process().setProcessEnvironment(setup.environment);
        QVERIFY(vlapp.start(launcher));
        if (hold) {
            QTRY_COMPARE_WITH_TIMEOUT(heldAnswers.load(), 1, 20000);
            QVERIFY(QDir(setup.folder).removeRecursively());
            hold = false;
        }
        QVERIFY2(pages.waitForReport(QStringLiteral("outcome")), qPrintable(lastLines(vlapp)));
        const QString left = removed ? QString() : setup.previous;
        const QDir target(setup.folder);
        // The temporary folder also holds the running marker of vlapp itself.
        const auto written = [&] {
            QStringList files = target.entryList(QDir::Files | QDir::Hidden);
            files.removeOne(QStringLiteral("VLAppRunningMutex"));
            return files.join(QLatin1Char(' '));
        };
        QTRY_COMPARE(written(), left);
        QCOMPARE(vlapp.process().state(), QProcess::Running);
        vlapp.stop();

        const QVariantList outcomes = pages.reports(QStringLiteral("outcome"));
        QCOMPARE(outcomes.size(), 1);
        const QVariantMap outcome = outcomes.first().toMap();
        QCOMPARE(outcome.value(QStringLiteral("ok")), QVariant(false));
        QString reasonText = qt_error_string(reason);
        // Qt refuses to replace a file that the system would not let it write, before it asks
        // the system, and says so in its own words.
        if (component == QLatin1String("data file save") && reason == EROFS)
            reasonText = QStringLiteral("Die existierende Datei ") + target.filePath(setup.previous);
        const QStringList lines = vlapp.lines();
        QVERIFY2(outcome.value(QStringLiteral("error")).toString().contains(reasonText)
                     || !lines.filter(reasonText).isEmpty(),
                 qPrintable(QStringLiteral("no \"%1\" in the report \"%2\" nor in the log:\n")
                                .arg(reasonText, outcome.value(QStringLiteral("error")).toString())
                            + lastLines(vlapp)));
        if (removed)
            QVERIFY(!target.exists());
        else
            QCOMPARE(readFile(target.filePath(setup.previous)), previousContent);
    }

private slots:
    void initTestCase()
    {
        installerChecksum = QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Md5).toHex());
        pages.routes().Get("/bericht.pdf",
                           [this](const httplib::Request &, httplib::Response &response) { serveDocument(response); });
        pages.routes().Post("/fill",
                            [this](const httplib::Request &, httplib::Response &response) { serveDocument(response); });
        pages.routes().Get("/setup.exe",
                           [this](const httplib::Request &, httplib::Response &response) { serveDocument(response); });
        pages.routes().Get("/brevane", [this](const httplib::Request &, httplib::Response &response) {
            response.set_content(QStringLiteral("[update]\nversion=9.9.0\ninformations=Neu\nurl=%1\nchecksum=%2\n")
                                     .arg(pages.url(QStringLiteral("/setup.exe")).toString(), installerChecksum)
                                     .toStdString(),
                                 "text/plain");
        });
        QVERIFY(pages.start());
    }

    void cleanup()
    {
        hold = false;
        if (!mounted.isEmpty())
            QVERIFY(run(QStringLiteral("umount"), {std::exchange(mounted, QString())}));
        work.reset();
        platform::openProgramSettings()->remove(QStringLiteral("consultantProfile"));
    }

    // The disk fills up, or a file-size limit (a quota, an administrator's prlimit) stops the
    // file: vlapp reports the error and runs on.
    void diskFull_data() { components({QStringLiteral("disk full"), QStringLiteral("file-size limit")}); }
    void diskFull() { runFault(); }

    // The folder cannot be written, or it goes away while the answer arrives.
    void unwritableFolder_data() { components({QStringLiteral("read-only folder"), QStringLiteral("folder removed")}); }
    void unwritableFolder() { runFault(); }
};

int main(int argc, char **argv)
{
    // Only a process with a single thread may take a mount namespace of its own, so before Qt
    // starts any; nothing mounted in it reaches the rest of the machine.
    ownMountNamespace = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    QCoreApplication application(argc, argv);
    TestFaultDisk test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fault_disk.moc"
