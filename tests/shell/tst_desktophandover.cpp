/*
 * Runs a real main window under an X server, with a recording script named xdg-open put first on
 * the search path, so every address the xcb platform hands to the desktop becomes one line in a
 * log file beside that script. main writes the script, changes PATH and starts the X server before
 * QApplication exists, because the xcb platform connects to a display when the application object
 * is built. The test object only reads the log. Each test builds a fresh window on the
 * event-recording page, drives it with page script and compares the log with what should have
 * reached the desktop. cleanup deletes the log, so no test sees another's records.
 */
#include "shell/mainwindow.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "tests/support/windowpage.h"
#include "tests/support/xserver.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The desktop's opener, as Qt's xcb platform finds it on the search path for web addresses,
// mail addresses and local files alike: records each address it is handed, one a line.
const char recordingOpener[] = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";

} // namespace

// What reaches the desktop under a real platform, which hands everything it is asked to open
// to the desktop's opener. A link or a document that names a program never gets there.
class TestDesktopHandover : public QObject
{
    Q_OBJECT

public:
    // main passes the opener's path plus ".log", which is where the script appends through
    // "$0.log".
    explicit TestDesktopHandover(const QString &logFile) : openerLog(logFile) {}

private:
    const QString openerLog;
    std::unique_ptr<MainWindow> window;

    // Only valid between init and cleanup, while window holds a window.
    QVariant evaluate(const QString &script) const { return evaluateInPage(*window, script); }

    // Reads the log afresh on each call. A missing file, because nothing was opened yet or cleanup
    // removed it, yields an empty list rather than a failure, so QTRY loops can poll it.
    // SkipEmptyParts drops the empty piece after the final newline.
    QStringList handedOver() const
    {
        QFile file(openerLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A new anchor is appended to the body and sent a synthetic click, so the address goes through
    // the view's link handling as a user's click would. The address is placed inside single
    // quotes, so it must hold none.
    void click(const QString &address)
    {
        evaluate(
            QStringLiteral("var link = document.createElement('a'); link.href = '%1'; document.body.appendChild(link);"
                           "var e = document.createEvent('MouseEvents');"
                           "e.initMouseEvent('click', true, true, window, 0,0,0,0,0, false,false,false,false, 0, null);"
                           "link.dispatchEvent(e);")
                .arg(address));
    }

private slots:
    // Both files must exist before init builds a window, since the window loads app.html from
    // beside the executable.
    void initTestCase()
    {
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("kunden"), 0));
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"), eventRecordingPage()));
    }

    void cleanupTestCase() { removeBesideExecutable(QStringLiteral("vlgui")); }

    void init()
    {
        window = std::make_unique<MainWindow>();
        QVERIFY(waitForPageReady(*window));
    }

    void cleanup()
    {
        // The window goes first and the log after, so the next test starts with handedOver()
        // empty.
        window.reset();
        QFile::remove(openerLog);
    }

    void onlyWebAndMailLinksReachTheDesktop()
    {
        // The refused links are clicked first; any opener they started would already have logged
        // by the time the accepted ones appear.
        for (const char *address :
             {"file:///bin/sh", "smb://server.example/share/run.exe", "ftp://server.example/setup.exe"})
            click(QLatin1String(address));
        const QStringList accepted{QStringLiteral("https://www.talvo.example/info"),
                                   QStringLiteral("mailto:info@talvo.example")};
        for (const QString &address : accepted)
            click(address);
        // The openers of the refused links, had they been started, started before these.
        QTRY_VERIFY(handedOver().contains(accepted.at(0)) && handedOver().contains(accepted.at(1)));
        // Sorting makes the check independent of which opener finished first. accepted is already
        // in sorted order ("https" before "mailto"), so equality means these two and nothing else.
        QStringList opened = handedOver();
        opened.sort();
        QCOMPARE(opened, accepted);
    }

    void documentsReachTheDesktopAndProgramsDoNot()
    {
        HttpsServer server;
        // Every /docs/ path gets the same PDF bytes, so the only difference between the refused
        // and accepted requests is the file name.
        server.routes().Get(R"(/docs/.*)", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("%PDF-1.4", "application/pdf");
        });
        QVERIFY(server.start());
        for (const char *name : {"rechnung.exe", "rechnung.js"}) {
            const QString address = server.url(QStringLiteral("/docs/") + QLatin1String(name)).toString();
            // openDocument answers at once: false for each refused name, true for the document.
            QCOMPARE(evaluate(QStringLiteral("_vlapp.openDocument('%1')").arg(address)), QVariant(false));
        }
        const QString document = server.url(QStringLiteral("/docs/bericht.pdf")).toString();
        QCOMPARE(evaluate(QStringLiteral("_vlapp.openDocument('%1')").arg(document)), QVariant(true));
        // Progress events are dropped and each remaining event is reduced to [type, code]. A
        // finished event without a code shows as null, since JSON.stringify writes undefined array
        // elements as null.
        const QString outcomes =
            QStringLiteral("JSON.stringify(events.filter(function(e) { return e.data.type !== 'progress'; })"
                           ".map(function(e) { return [e.data.type, e.data.code]; }))");
        QTRY_COMPARE(evaluate(outcomes).toString(),
                     QStringLiteral("[[\"error\",2],[\"error\",2],[\"finished\",null]]"));
        // "Finished" came after the hand-over; the opener writes its record a moment later.
        QTRY_COMPARE(handedOver().size(), 1);
        // The opener records a file URL; toLocalFile turns it back into a path.
        const QString opened = QUrl(handedOver().first()).toLocalFile();
        // The document is handed over under a name with six word characters after "bericht-"; on
        // failure the path is printed.
        QVERIFY2(QRegularExpression(QStringLiteral("/bericht-\\w{6}\\.pdf$")).match(opened).hasMatch(),
                 qPrintable(opened));
        // The file must still be there when the desktop's opener would read it.
        QVERIFY(QFile::exists(opened));
    }
};

int main(int argc, char **argv)
{
    XServer server;
    if (!server.startForThisProcess())
        return 1;
    // The folder lives until main returns, so the opener stays on the path for the whole run and
    // is removed afterwards.
    QTemporaryDir bin;
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    // Any failing step ends the program with 1 before a test runs; only the owner may run the
    // script.
    if (!opener.open(QIODevice::WriteOnly) || opener.write(recordingOpener) < 0
        || !opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCritical("The recording opener could not be written");
        return 1;
    }
    opener.close();
    // Prepending puts this xdg-open ahead of any other on the path.
    qputenv("PATH", bin.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    QApplication app(argc, argv);
    TestDesktopHandover test(opener.fileName() + QStringLiteral(".log"));
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktophandover.moc"
