#include "bridge/pagevalues.h"
#include "bridge/vlapp.h"
#include "cipher/datacipher.h"
#include "network/networkmanager.h"
#include "platform/programsettings.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/desktopopener.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowpage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMenuBar>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QWebView>
#include <QtTest>

namespace {

// A page that records every application event and every fill-out report it receives.
const QByteArray testPage =
    eventRecordingPage("var reports = [];"
                       "function onProgress() { reports.push(Array.prototype.slice.call(arguments)); }");

const QString defaultUrl = QStringLiteral("https://webservice.talvo.example/vlwebservice/");

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;

    VLApp *bridge() const { return window->view()->bridge(); }

    QVariant evaluate(const QString &script) const { return evaluateInPage(*window, script); }

    // The events the page received since the last call, as JSON text the test can compare;
    // without the update check's reports, which the update tests look at.
    QVariantList takeEvents() const
    {
        const QVariant events = evaluate(QStringLiteral(
            "JSON.stringify(events.splice(0, events.length).filter(function(e) { return e.name !== 'window-updatecheck.auto'; }))"));
        return QJsonDocument::fromJson(events.toString().toUtf8()).toVariant().toList();
    }

    QVariantMap takeSingleEvent(const QString &name) const
    {
        const QVariantList events = takeEvents();
        if (events.size() != 1 || events.first().toMap().value(QStringLiteral("name")).toString() != name) {
            qWarning() << "events:" << QJsonDocument::fromVariant(events).toJson(QJsonDocument::Compact).constData();
            return QVariantMap{{QStringLiteral("unexpected"), true}};
        }
        return events.first().toMap().value(QStringLiteral("data")).toMap();
    }

    static QByteArray json(const QVariant &value)
    {
        return QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"),
                                      "[keys]\ndataFile=0011223344556677\nlegacyByteOffset=2a\n"
                                      "[services]\nwebService="
                                          + defaultUrl.toUtf8() + "\n"));
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("start"), 0, QStringLiteral("Navigation")));
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("kunden"), 10, QStringLiteral("navigation")));
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("extra"), 20));
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"), testPage));
    }

    void cleanupTestCase()
    {
        removeBesideExecutable(QStringLiteral("vlgui"));
        removeBesideExecutable(QStringLiteral("deployment.ini"));
        removeBesideExecutable(QStringLiteral("settings.json"));
    }

    void init()
    {
        ScriptedDialogs::install();
        window = std::make_unique<MainWindow>();
        QVERIFY(waitForPageReady(*window));
        takeEvents();
    }

    void cleanup()
    {
        window.reset();
        platform::openProgramSettings()->clear();
        removeBesideExecutable(QStringLiteral("settings.json"));
    }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QVariantMap>("expectedConfig");
        QTest::addColumn<QString>("expectedBox");

        const QString url = QStringLiteral("vlwebservice_url");
        const QString custom = QStringLiteral("custom_vlwebservice_url");
        QTest::newRow("no file") << QByteArray() << QVariantMap{{url, defaultUrl}} << QString();
        QTest::newRow("empty object") << QByteArray("{}") << QVariantMap{{url, defaultUrl}} << QString();
        QTest::newRow("other keys only") << QByteArray("{\"theme\":\"hell\"}")
                                         << QVariantMap{{url, defaultUrl}, {"theme", "hell"}} << QString();
        QTest::newRow("custom url, flag in the file ignored")
            << QByteArray("{\"vlwebservice_url\":\"https://test.example/ws/\",\"custom_vlwebservice_url\":false}")
            << QVariantMap{{url, "https://test.example/ws/"}, {custom, true}} << QString();
        QTest::newRow("invalid url dropped")
            << QByteArray("{\"vlwebservice_url\":\"http://exa mple:99999/\",\"theme\":1}")
            << QVariantMap{{url, defaultUrl}, {"theme", 1ULL}} << QString();
        QTest::newRow("not json") << QByteArray("{\"a\":") << QVariantMap{{url, defaultUrl}}
                                  << QStringLiteral("Die Einstellungen konnten nicht geladen werden (1).");
        QTest::newRow("array") << QByteArray("[1]") << QVariantMap{{url, defaultUrl}}
                               << QStringLiteral("Die Einstellungen konnten nicht geladen werden (2).");
    }

    void settingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QVariantMap, expectedConfig);
        QFETCH(QString, expectedBox);

        if (!content.isNull())
            QVERIFY(writeBesideExecutable(QStringLiteral("settings.json"), content));
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        VLApp app(nullptr, nullptr, nullptr, QString());
        QCOMPARE(app.getAppConfig(QVariant()).toMap(), expectedConfig);
        if (expectedBox.isEmpty()) {
            QVERIFY(dialogs.questions.isEmpty());
        } else {
            QCOMPARE(dialogs.questions.size(), 1);
            QCOMPARE(dialogs.questions.first().kind, QStringLiteral("critical"));
            QCOMPARE(dialogs.questions.first().caption, QStringLiteral("Fehler"));
            QCOMPARE(dialogs.questions.first().start, expectedBox);
        }
    }

    void customWebServiceNotice_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("noticeShown");

        QTest::newRow("default") << QByteArray() << false;
        QTest::newRow("plain http") << QByteArray("{\"vlwebservice_url\":\"http://test.example/ws/\"}") << true;
        QTest::newRow("default in capitals")
            << QByteArray("{\"vlwebservice_url\":\"" + defaultUrl.toUpper().toUtf8() + "\"}") << false;
    }

    void customWebServiceNotice()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, noticeShown);

        window.reset();
        if (!settings.isNull())
            QVERIFY(writeBesideExecutable(QStringLiteral("settings.json"), settings));
        init();
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        // The page's first "ready" answers at once; the notice follows from the event queue.
        evaluate(QStringLiteral("_vlapp.executeApplication('ready')"));
        QVERIFY(dialogs.questions.isEmpty());
        QCOMPARE(takeSingleEvent(QStringLiteral("ready")), QVariantMap());
        QCoreApplication::sendPostedEvents(bridge(), QEvent::MetaCall);
        evaluate(QStringLiteral("_vlapp.executeApplication('ready')"));
        QCoreApplication::sendPostedEvents(bridge(), QEvent::MetaCall);
        QCOMPARE(dialogs.questions.size(), noticeShown ? 1 : 0);
        if (noticeShown) {
            QCOMPARE(dialogs.questions.first().caption, QStringLiteral("Hinweis"));
            QVERIFY(dialogs.questions.first().start.startsWith(
                QStringLiteral("Ein benutzerdefinierter Webservice wird verwendet:\n")));
        }
    }

    void pageApi()
    {
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(_vlapp.getVersion())")).toString(),
                 QStringLiteral("{\"build\":\"2.3.1\",\"version\":\"9.3.0\"}"));
        QCOMPARE(evaluate(QStringLiteral("_vlapp.availableModules().map(function(m){return m.id}).join()")).toString(),
                 QStringLiteral("start,kunden,extra"));
        QCOMPARE(evaluate(QStringLiteral("_vlapp.availableModules('NAVIGATION').map(function(m){return m.id}).join()"))
                     .toString(),
                 QStringLiteral("start,kunden"));
        QCOMPARE(
            evaluate(QStringLiteral("_vlapp.availableModules(null).map(function(m){return m.id}).join()")).toString(),
            QStringLiteral("extra"));
        QCOMPARE(
            evaluate(QStringLiteral("JSON.stringify(_vlapp.availableModules()[1])")).toString(),
            QStringLiteral(
                "{\"caption\":\"navigation\",\"id\":\"kunden\",\"name\":\"kunden\",\"priority\":10,\"settings\":{}}"));
        QCOMPARE(evaluate(QStringLiteral("_vlapp.getAppConfig('x').vlwebservice_url")).toString(), defaultUrl);

        evaluate(QStringLiteral("_vlapp.setClipboardText('Kundennummer 42')"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Kundennummer 42"));
    }

    void sameBridgeAfterReload()
    {
        evaluate(QStringLiteral("_vlapp.executeApplication('ready')"));
        QVERIFY(!bridge()->isFirstReady());
        window->view()->webView()->reload();
        QVERIFY(waitForPageReady(*window));
        QVERIFY(evaluate(QStringLiteral("typeof _vlapp.getVersion === 'function'")).toBool());
        QVERIFY(!bridge()->isFirstReady());
    }

    void openDocument_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("local path") << "C:\\Daten\\a.pdf"
                                    << "Opening local file \"C:\\\\Daten\\\\a.pdf\" not supported";
        QTest::newRow("scheme in capitals") << "HTTPS://example.com/a.pdf"
                                            << "Opening local file \"HTTPS://example.com/a.pdf\" not supported";
        QTest::newRow("file url") << "file:///tmp/a.pdf"
                                  << "Opening local file \"file:///tmp/a.pdf\" not supported";
        QTest::newRow("invalid web address") << "http://exa mple:99999/a.pdf"
                                             << "Url \"http://exa mple:99999/a.pdf\" is not valid";
        QTest::newRow("secrets of a local address masked")
            << "ftp://anna:geheim@host.example/a.pdf?token=abc&x=1"
            << "Opening local file \"ftp://anna@host.example/a.pdf?token=***&x=1\" not supported";
        QTest::newRow("invalid address without what may hide a secret")
            << "http://anna:geheim@exa mple/a.pdf?ticket=abc#pw=x"
            << "Url \"http://exa mple/a.pdf\" is not valid";
    }

    void openDocument()
    {
        QFETCH(QString, address);
        QFETCH(QString, expectedLine);

        LogCapture log;
        QCOMPARE(bridge()->openDocument(address), QVariant(false));
        QCOMPARE(log.lines(), QStringList{expectedLine});
    }

    void documentTemplate_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expectedName");

        QTest::newRow("pdf") << "https://d.example/a/report.pdf"
                             << "report-XXXXXX.pdf";
        QTest::newRow("query takes no part") << "https://d.example/report.pdf?id=7&t=x"
                                             << "report-XXXXXX.pdf";
        QTest::newRow("double suffix kept") << "https://d.example/archive.tar.gz"
                                            << "archive-XXXXXX.tar.gz";
        QTest::newRow("no suffix") << "https://d.example/readme"
                                   << "readme-XXXXXX.";
        QTest::newRow("trailing slash") << "https://d.example/docs/"
                                        << "-XXXXXX.";
        QTest::newRow("encoded slashes stay in the name") << "https://d.example/x%2F..%2F..%2Fetc%2Fpasswd"
                                                          << "passwd-XXXXXX.";
    }

    void documentTemplate()
    {
        QFETCH(QString, address);
        QFETCH(QString, expectedName);
        QCOMPARE(documentTemplatePath(QUrl(address)), QDir::tempPath() + QLatin1Char('/') + expectedName);
    }

    void documentDownload()
    {
        HttpsServer server;
        server.routes().Get("/docs/report.pdf", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(std::string(200000, 'p'), "application/pdf");
        });
        server.routes().Get("/docs/empty.pdf",
                            [](const httplib::Request &, httplib::Response &response) { response.status = 204; });
        QVERIFY(server.start());
        DesktopOpener opener;
        const QStringList &opened = opener.openedFiles;

        QUrl address = server.url(QStringLiteral("/docs/report.pdf"));
        address.setQuery(QStringLiteral("session=1"));
        QCOMPARE(evaluate(QStringLiteral("_vlapp.openDocument('%1')").arg(address.toString())), QVariant(true));
        QTRY_COMPARE(opened.size(), 1);
        const QVariantList events = takeEvents();
        QVERIFY(events.size() >= 2);
        for (int i = 0; i + 1 < events.size(); ++i)
            QCOMPARE(events.at(i).toMap().value("data").toMap().value("type"), QVariant("progress"));
        QCOMPARE(json(events.last().toMap()),
                 json(QVariantMap{{"name", "window-download.auto"}, {"data", QVariantMap{{"type", "finished"}}}}));
        QVERIFY(QRegularExpression(QStringLiteral("/report-\\w{6}\\.pdf$")).match(opened.first()).hasMatch());
        QCOMPARE(QFileInfo(opened.first()).size(), 200000);

        // A missing document: one error event with the network code, nothing opened.
        QCOMPARE(bridge()->openDocument(server.url(QStringLiteral("/docs/gone.pdf")).toString()), QVariant(true));
        QTRY_COMPARE(evaluate(QStringLiteral("events.length")).toInt(), 1);
        const QVariantMap error = takeSingleEvent(QStringLiteral("window-download.auto"));
        QCOMPARE(error.value("type"), QVariant("error"));
        QCOMPARE(error.value("code"), QVariant(0));
        QVERIFY(!error.value("error").toString().isEmpty());
        QCOMPARE(opened.size(), 1);

        // An answer without content is no document either.
        QCOMPARE(bridge()->openDocument(server.url(QStringLiteral("/docs/empty.pdf")).toString()), QVariant(true));
        QTRY_COMPARE(evaluate(QStringLiteral("events.length")).toInt(), 1);
        QCOMPARE(json(takeSingleEvent(QStringLiteral("window-download.auto"))),
                 json(QVariantMap{{"type", "error"}, {"code", 0}, {"error", "Server replied: 204 No Content"}}));
        QCOMPARE(opened.size(), 1);
    }

    // A document the desktop would run is neither fetched nor stored nor opened: the page hears
    // why, and the server sees no request.
    void programsAreNotOpened_data()
    {
        QTest::addColumn<QString>("path");

        for (const char *suffix :
             {"exe", "js", "vbs", "hta", "bat", "msi", "lnk", "ps1", "jar", "sh", "desktop", "AppImage"})
            QTest::newRow(suffix) << QStringLiteral("/docs/rechnung.") + QLatin1String(suffix);
        QTest::newRow("upper case") << "/docs/RECHNUNG.EXE";
        QTest::newRow("a document's suffix before") << "/docs/rechnung.pdf.exe?session=1";
        QTest::newRow("trailing dot") << "/docs/rechnung.exe.";
        QTest::newRow("trailing space") << "/docs/rechnung.exe%20";
        QTest::newRow("cut at a NUL") << "/docs/rechnung.exe%00.pdf";
    }

    void programsAreNotOpened()
    {
        QFETCH(QString, path);

        QMutex mutex;
        int requests = 0;
        HttpsServer server;
        server.routes().Get(".*", [&](const httplib::Request &, httplib::Response &response) {
            QMutexLocker lock(&mutex);
            ++requests;
            response.set_content("MZ", "application/octet-stream");
        });
        QVERIFY(server.start());
        DesktopOpener opener;
        LogCapture log;
        const QString address = server.url(QString()).toString() + path;
        QCOMPARE(evaluate(QStringLiteral("_vlapp.openDocument('%1')").arg(address)), QVariant(false));
        QCOMPARE(
            json(takeSingleEvent(QStringLiteral("window-download.auto"))),
            json(QVariantMap{{"type", "error"},
                             {"code", 2},
                             {"error", "Das Dokument wird nicht geöffnet, weil es ein Programm oder Skript ist."}}));
        QCOMPARE(log.linesStartingWith(QStringLiteral("Not downloading")).size(), 1);
        QCOMPARE(QDir::temp().entryList({QStringLiteral("rechnung*"), QStringLiteral("RECHNUNG*")},
                                        QDir::AllEntries | QDir::Hidden),
                 QStringList());
        QVERIFY(opener.openedFiles.isEmpty());
        QMutexLocker lock(&mutex);
        QCOMPARE(requests, 0);
    }

    // "Finished" means the desktop has the document: a document nothing opens is an error.
    void documentThatNothingOpens()
    {
        HttpsServer server;
        server.routes().Get("/docs/bericht.pdf", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("%PDF-1.4", "application/pdf");
        });
        QVERIFY(server.start());
        // No stand-in for the desktop: the offscreen platform opens nothing.
        QCOMPARE(bridge()->openDocument(server.url(QStringLiteral("/docs/bericht.pdf")).toString()), QVariant(true));
        const QString outcomes = QStringLiteral(
            "JSON.stringify(events.filter(function(e) { return e.data.type !== 'progress'; }).map(function(e) { return e.data; }))");
        QTRY_COMPARE(evaluate(outcomes).toString(),
                     QString::fromUtf8(json(QVariantList{QVariantMap{
                         {"type", "error"}, {"code", 2}, {"error", "Das Dokument konnte nicht geöffnet werden."}}})));
    }

    void documentOverUntrustedTls()
    {
        QTemporaryDir dir;
        TestCertificates certificates(dir.path());
        const TestCertificates::Files files =
            certificates.selfSigned(QStringLiteral("self"), QStringLiteral("127.0.0.1"));
        QVERIFY(files.isValid());
        HttpsServer server(files.certificate, files.key);
        server.routes().Get("/a.pdf", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("pdf", "application/pdf");
        });
        QVERIFY(server.start());
        QCOMPARE(bridge()->openDocument(server.url(QStringLiteral("/a.pdf")).toString()), QVariant(true));
        QTRY_COMPARE(evaluate(QStringLiteral("events.length")).toInt(), 1);
        const QVariantMap error = takeSingleEvent(QStringLiteral("window-download.auto"));
        QCOMPARE(error.value("type"), QVariant("error"));
        QCOMPARE(error.value("code"), QVariant(1));
    }

    void filloutKeepsNull()
    {
        HttpsServer server;
        QByteArray fields;
        server.routes().Post("/fill", [&fields](const httplib::Request &request, httplib::Response &response) {
            fields = QByteArray::fromStdString(request.get_file_value("fields").content);
            response.set_content("%PDF-1.4 filled", "application/pdf");
        });
        QVERIFY(server.start());
        QTemporaryDir dir;
        evaluate(
            QStringLiteral(
                "_vlapp.filloutPdf({templates: ['beratung'], fields: {nix: null, liste: [1, null, 'x'], obj: {n: null}},"
                " noprompt: true, noopen: true, folder: '%1', generate_url: '%2'}, 'onProgress')")
                .arg(dir.path(), server.url(QStringLiteral("/fill")).toString()));
        QTRY_VERIFY(evaluate(QStringLiteral("reports.length > 0 && reports[reports.length - 1][0] === 100")).toBool());
        QCOMPARE(fields,
                 QByteArray("{ \"liste\" : [ 1.0, null, \"x\" ], \"nix\" : null, \"obj\" : { \"n\" : null } }"));
    }

    void filloutCommand_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("dialogAnswer");        // empty: cancel
        QTest::addColumn<QString>("expectedDialogStart"); // empty: no dialog
        QTest::addColumn<QString>("expectedReport");      // empty: none

        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString target = QDir::tempPath() + QStringLiteral("/angebot");
        QTest::newRow("no templates") << "_vlapp.filloutPdf({templates: []}, 'onProgress')"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("defaults, cancelled") << "_vlapp.filloutPdf({templates: ['a']}, 'onProgress')"
                                             << "" << documents + "/document.pdf"
                                             << "[0,\"cancelled\",\"\"]";
        QTest::newRow("capital suffix kept, backslashes turned")
            << "_vlapp.filloutPdf({templates: ['a'], filename: 'Angebot.PDF', folder: 'C:\\\\Daten'}, 'onProgress')"
            << ""
            << "C:/Daten/Angebot.PDF"
            << "[0,\"cancelled\",\"\"]";
        QTest::newRow("name without suffix")
            << "_vlapp.filloutPdf({templates: ['a'], filename: 'angebot', folder: '/x/'}, 'onProgress')"
            << ""
            << "/x/angebot.pdf"
            << "[0,\"cancelled\",\"\"]";
        QTest::newRow("folder not writable")
            << "_vlapp.filloutPdf({templates: ['a'], noprompt: true, folder: '/nonexistent/dir'}, 'onProgress')"
            << ""
            << ""
            << "[0,\"error\",\"/nonexistent/dir\",\"errorNotWritable\"]";
        QTest::newRow("no service")
            << QStringLiteral("_vlapp.filloutPdf({templates: ['a'], noprompt: true, folder: '%1'}, 'onProgress')")
                   .arg(QDir::tempPath())
            << ""
            << "" << QStringLiteral("[100,\"error\",\"%1/document.pdf\",\"errorInternal\"]").arg(QDir::tempPath());
        QTest::newRow("list form, chosen name gets the suffix")
            << "_vlapp.filloutPdf(['a'], {name: 'x'}, [], [], 'onProgress')" << target << documents + "/document.pdf"
            << QStringLiteral("[100,\"error\",\"%1.pdf\",\"errorInternal\"]").arg(target);
        QTest::newRow("list form without callback")
            << "_vlapp.filloutPdf(['a'], {name: 'x'})" << target << documents + "/document.pdf"
            << "";
    }

    void filloutCommand()
    {
        QFETCH(QString, call);
        QFETCH(QString, dialogAnswer);
        QFETCH(QString, expectedDialogStart);
        QFETCH(QString, expectedReport);

        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        if (!dialogAnswer.isEmpty())
            dialogs.answer(dialogAnswer);
        evaluate(call);
        QCOMPARE(dialogs.questions.size(), expectedDialogStart.isEmpty() ? 0 : 1);
        if (!expectedDialogStart.isEmpty()) {
            QCOMPARE(dialogs.questions.first().caption, QStringLiteral("PDF Dokument speichern..."));
            QCOMPARE(dialogs.questions.first().start, expectedDialogStart);
            QCOMPARE(dialogs.questions.first().filter, QStringLiteral("PDF Dokumente (*.pdf);;Alle Dateien (*)"));
        }
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(reports)")).toString(),
                 expectedReport.isEmpty() ? QStringLiteral("[]")
                                          : QLatin1Char('[') + expectedReport + QLatin1Char(']'));
        QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/_vlapp_writable")));
        evaluate(QStringLiteral("reports = []"));
    }

    void filloutThroughTheService()
    {
        HttpsServer server;
        server.routes().Post("/fill", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("%PDF-1.4 filled", "application/pdf");
        });
        QVERIFY(server.start());
        QTemporaryDir dir;
        // A probe left behind by an earlier run is taken over and removed.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("_vlapp_writable")), QByteArray()));

        evaluate(
            QStringLiteral(
                "_vlapp.filloutPdf({templates: ['beratung'], fields: {name: 'Meier'}, noprompt: true, noopen: true,"
                " folder: '%1', filename: 'beratung', generate_url: '%2'}, 'onProgress')")
                .arg(dir.path(), server.url(QStringLiteral("/fill")).toString()));
        QTRY_VERIFY(evaluate(QStringLiteral("reports.length > 0 && reports[reports.length - 1][0] === 100")).toBool());
        const QString path = dir.path() + QStringLiteral("/beratung.pdf");
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(reports[reports.length - 1])")).toString(),
                 QStringLiteral("[100,\"finished\",\"%1\"]").arg(path));
        QCOMPARE(readFile(path), QByteArray("%PDF-1.4 filled"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"beratung.pdf"});
    }

    void pageLoadsDownloadAndFilloutsShareTheManager()
    {
        // The page's own loads, a download and several fill-outs finish side by side on the one
        // interactive network manager. The page waits in an alert meanwhile: the engine holds
        // back its loads while a box is open and reads the finished replies only afterwards, so
        // a reply that another owner released in between would be read after it was freed.
        HttpsServer server;
        server.routes().Get(R"(/notes/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            response.set_header("Access-Control-Allow-Origin", "*");
            response.set_content("note " + std::string(request.matches[1]), "text/plain");
        });
        server.routes().Get("/docs/big.pdf", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(std::string(4 << 20, 'p'), "application/pdf");
        });
        server.routes().Post("/fill", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("%PDF-1.4 filled", "application/pdf");
        });
        QVERIFY(server.start());
        QTemporaryDir dir;
        DesktopOpener opener;

        const int notes = 20;
        const int fillouts = 5;
        evaluate(QStringLiteral("window.notes = []; for (var i = 0; i < %1; ++i) { var request = new XMLHttpRequest();"
                                " request.onloadend = function() { notes.push(this.responseText); };"
                                " request.open('GET', '%2' + i); request.send(); }")
                     .arg(notes)
                     .arg(server.url(QStringLiteral("/notes/")).toString()));
        QCOMPARE(bridge()->openDocument(server.url(QStringLiteral("/docs/big.pdf")).toString()), QVariant(true));
        for (int i = 0; i < fillouts; ++i) {
            evaluate(
                QStringLiteral("_vlapp.filloutPdf({templates: ['beratung'], noprompt: true, noopen: true, folder: '%1',"
                               " filename: 'dokument%2', generate_url: '%3'}, 'onProgress')")
                    .arg(dir.path())
                    .arg(i)
                    .arg(server.url(QStringLiteral("/fill")).toString()));
        }
        // The box closes once every note, the download and every fill-out have finished.
        QSignalSpy finishedReplies(NetworkManager::instance(false), &QNetworkAccessManager::finished);
        bool allFinishedBehindTheBox = false;
        QTimer closer;
        QElapsedTimer waited;
        waited.start();
        connect(&closer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            allFinishedBehindTheBox = finishedReplies.size() >= notes + 1 + fillouts;
            if (allFinishedBehindTheBox || waited.hasExpired(20000))
                box->accept();
        });
        closer.start(10);
        evaluate(QStringLiteral("alert('Bitte warten')"));
        closer.stop();
        QVERIFY(allFinishedBehindTheBox);

        const QString finalReports =
            QStringLiteral("reports.filter(function(r) { return r[1] === 'finished' || r[1] === 'error'; })");
        QTRY_COMPARE(evaluate(finalReports + QStringLiteral(".length")).toInt(), fillouts);
        QTRY_COMPARE(evaluate(QStringLiteral("notes.length")).toInt(), notes);
        QTRY_COMPARE(opener.openedFiles.size(), 1);
        QStringList expectedNotes;
        for (int i = 0; i < notes; ++i)
            expectedNotes.append(QStringLiteral("note %1").arg(i));
        QStringList seenNotes = evaluate(QStringLiteral("notes")).toStringList();
        seenNotes.sort();
        expectedNotes.sort();
        QCOMPARE(seenNotes, expectedNotes);
        QVERIFY(
            evaluate(finalReports + QStringLiteral(".every(function(r) { return r[1] === 'finished'; })")).toBool());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), fillouts);
        QCOMPARE(QFileInfo(opener.openedFiles.first()).size(), 4 << 20);
        QCOMPARE(takeEvents().last().toMap().value("data").toMap().value("type"), QVariant("finished"));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expectedEvent");
        QTest::addColumn<QVariant>("expectedData"); // invalid: event without data
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("unknown name, case matters")
            << "_vlapp.executeApplication('Ready')"
            << "Ready" << QVariant()
            << "Unsupported application handler QVariant(QString, \"Ready\") with options QVariant(Invalid)";
        QTest::newRow("unknown handler named by a map with a secret")
            << "_vlapp.executeApplication({token: 'geheim'}, {Passwort: 'geheim'})"
            << "" << QVariant()
            << "Unsupported application handler QVariant(QVariantMap, QMap((\"token\", QVariant(QString, \"***\")))) "
               "with options QVariant(QVariantMap, QMap((\"Passwort\", QVariant(QString, \"***\"))))";
        QTest::newRow("ready with a string still checks for updates")
            << "_vlapp.executeApplication('ready', 'x')"
            << "ready" << QVariant(true) << "Checking for updates of version \"9.3.0\"";
        QTest::newRow("ready without update check")
            << "_vlapp.executeApplication('ready', {disable_update_check: true})"
            << "ready" << QVariant(true) << QString();
        QTest::newRow("interactive update check")
            << "_vlapp.executeApplication('window-updatecheck.show')"
            << "window-updatecheck.show" << QVariant(true) << "Checking for updates of version \"9.3.0\"";
        QTest::newRow("install-update with empty strings")
            << "_vlapp.executeApplication('install-update', {version:'', url:'', checksum:'', notify_url:''})"
            << "install-update" << QVariant(true)
            << "Refusing to install an update that the last check did not offer: \"\"";
        QTest::newRow("install-update with a number")
            << "_vlapp.executeApplication('install-update', {version:'9.4.0', url:'u', checksum:5, notify_url:''})"
            << "install-update" << QVariant(false) << "Empty/unsupported install parameters";
        QTest::newRow("save-customer with an array")
            << "_vlapp.executeApplication('save-customer', {data: [1]})"
            << "save-customer" << QVariant(false) << "Empty/unsupported customer data";
        QTest::newRow("save-consultant without options")
            << "_vlapp.executeApplication('save-consultant')"
            << "save-consultant" << QVariant(false) << "Empty/unsupported consultant data";
        QTest::newRow("vidora-register with bad options")
            << "_vlapp.executeApplication('vidora-register', {url: 1, data: {}})"
            << "vidora-register" << QVariant(false) << "Empty/unsupported register options";
        QTest::newRow("vidora-login masks the password")
            << "_vlapp.executeApplication('vidora-login', {url: 'https://v.example/', data: 5, password: 'geheim'})"
            << "vidora-login" << QVariant(false)
            << "Empty/unsupported login options QVariant(QVariantMap, QMap((\"data\", QVariant(double, 5))(\"password\", QVariant(QString, \"***\"))(\"url\", QVariant(QString, \"https://v.example/\"))))";
        QTest::newRow("modal-enabled") << "_vlapp.executeApplication('modal-enabled')"
                                       << "modal-enabled" << QVariant(true) << QString();
        QTest::newRow("minimize-window") << "_vlapp.executeApplication('minimize-window')"
                                         << "minimize-window" << QVariant(true) << QString();
    }

    void commands()
    {
        QFETCH(QString, script);
        QFETCH(QString, expectedEvent);
        QFETCH(QVariant, expectedData);
        QFETCH(QString, expectedLine);

        LogCapture log;
        evaluate(script);
        const QVariantList events = takeEvents();
        QCOMPARE(events.size(), 1);
        const QVariantMap event = events.first().toMap();
        QCOMPARE(event.value(QStringLiteral("name")).toString(), expectedEvent);
        QCOMPARE(event.value(QStringLiteral("data")), expectedData);
        if (!expectedLine.isEmpty())
            QVERIFY2(!log.linesStartingWith(expectedLine).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
        else
            QVERIFY2(log.linesStartingWith(QStringLiteral("Checking for updates")).isEmpty(),
                     qPrintable(log.lines().join('\n')));
    }

    void windowCommands()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        evaluate(QStringLiteral("_vlapp.executeApplication('modal-enabled')"));
        QVERIFY(!window->findChild<QMenuBar *>()->isEnabled());
        evaluate(QStringLiteral("_vlapp.executeApplication('modal-disabled')"));
        QVERIFY(window->findChild<QMenuBar *>()->isEnabled());

        const int width = window->width();
        evaluate(QStringLiteral("_vlapp.executeApplication('double-window-width', true)"));
        QVERIFY(window->width() > width + 500);
        evaluate(QStringLiteral("_vlapp.executeApplication('double-window-width', 'yes')"));
        QVERIFY(window->width() < width + 100);

        const QPoint start = window->pos();
        evaluate(QStringLiteral("_vlapp.moveWindow(10, 'x')"));
        QCOMPARE(window->pos(), start + QPoint(10, 0));
        evaluate(QStringLiteral("_vlapp.moveWindow(0, 100000)"));
        QCOMPARE(window->pos().y(), QGuiApplication::primaryScreen()->availableGeometry().bottom() - 30);
        // Deltas beyond any screen end at the edge of what a position holds.
        evaluate(QStringLiteral("_vlapp.moveWindow(2147483647, -2147483648)"));
        QVERIFY(window->pos().x() > std::numeric_limits<int>::max() - 100);
        // The platform decides how far out a window may go; the sum must not overflow on the way.
        evaluate(QStringLiteral("_vlapp.moveWindow(-1e300, NaN)"));
    }

    void movedPosition_data()
    {
        QTest::addColumn<QPoint>("start");
        QTest::addColumn<QVariant>("deltaX");
        QTest::addColumn<QVariant>("deltaY");
        QTest::addColumn<QPoint>("expected");

        const int most = std::numeric_limits<int>::max();
        const int least = std::numeric_limits<int>::min();
        QTest::newRow("numbers round") << QPoint(10, 20) << QVariant(2.5) << QVariant(-3.4) << QPoint(13, 17);
        QTest::newRow("texts and rubbish") << QPoint(10, 20) << QVariant("5") << QVariant("x") << QPoint(15, 20);
        QTest::newRow("largest int") << QPoint(1, 0) << QVariant(double(most)) << QVariant(0.0) << QPoint(most, 0);
        QTest::newRow("smallest int") << QPoint(-1, -1) << QVariant(double(least)) << QVariant(least)
                                      << QPoint(least, least);
        QTest::newRow("huge doubles") << QPoint(0, 0) << QVariant(1e300) << QVariant(-1e300) << QPoint(most, least);
        QTest::newRow("not finite") << QPoint(7, 8) << QVariant(qInf()) << QVariant(qQNaN()) << QPoint(7, 8);
        QTest::newRow("huge text") << QPoint(0, 0) << QVariant("-99999999999999999") << QVariant() << QPoint(least, 0);
    }

    void movedPosition()
    {
        QFETCH(QPoint, start);
        QFETCH(QVariant, deltaX);
        QFETCH(QVariant, deltaY);
        QFETCH(QPoint, expected);
        QCOMPARE(::movedPosition(start, deltaX, deltaY, std::nullopt), expected);
    }

    void filloutReports_data()
    {
        QTest::addColumn<double>("percentage");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expectedReport");

        QTest::newRow("whole") << 100.0 << ""
                               << ""
                               << "[100,\"finished\",\"\"]";
        QTest::newRow("half") << 12.5 << ""
                              << ""
                              << "[12.5,\"finished\",\"\"]";
        QTest::newRow("six digits") << 33.3333333 << ""
                                    << ""
                                    << "[33.3333,\"finished\",\"\"]";
        QTest::newRow("windows path with quotes")
            << 100.0 << "C:\\Users\\m\\\"Angebot\" 'neu'.pdf"
            << ""
            << "[100,\"finished\",\"C:\\\\Users\\\\m\\\\\\\"Angebot\\\" 'neu'.pdf\"]";
        QTest::newRow("error and line break") << 0.0 << "a\nb"
                                              << "errorWriting"
                                              << "[0,\"finished\",\"a\\nb\",\"errorWriting\"]";
    }

    void filloutReports()
    {
        QFETCH(double, percentage);
        QFETCH(QString, filename);
        QFETCH(QString, error);
        QFETCH(QString, expectedReport);

        bridge()->filloutCallback(QStringLiteral("onProgress"), percentage, QStringLiteral("finished"), filename,
                                  error);
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(reports.pop())")).toString(), expectedReport);
        // Without a callback name nothing reaches the page.
        bridge()->filloutCallback(QVariant(), percentage, QStringLiteral("finished"), filename);
        QCOMPARE(evaluate(QStringLiteral("reports.length")).toInt(), 0);
    }

    void customerFiles()
    {
        QTemporaryDir dir;
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        const QString target = dir.filePath(QStringLiteral("meier"));

        // Save as: the name gets ".kd", the password is stored enciphered.
        dialogs.answer(target);
        evaluate(
            QStringLiteral(
                "_vlapp.executeApplication('save-customer', {data: {name: 'Meier', password: 'geheim'}, folder: '%1'})")
                .arg(dir.path()));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("save-customer"))),
                 json(QVariantMap{{"saved", true}, {"filename", QString(target + ".kd")}}));
        QCOMPARE(dialogs.questions.last().caption, QStringLiteral("Kundendaten speichern"));
        QCOMPARE(dialogs.questions.last().start, dir.path());
        QCOMPARE(dialogs.questions.last().filter, QStringLiteral("Kundendaten (*.kd);;All Files (*)"));
        const QByteArray stored = readFile(target + ".kd");
        QVERIFY(stored.contains("\"name\" : \"Meier\""));
        QVERIFY(!stored.contains("geheim"));

        // Load: the dialog starts in the folder of the current file; the password comes back.
        dialogs.answer(target + ".kd");
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer', 42)"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-customer"))),
                 json(QVariantMap{{"loaded", true},
                                  {"filename", QString(target + ".kd")},
                                  {"data", QVariantMap{{"name", "Meier"}, {"password", "geheim"}}}}));
        QCOMPARE(dialogs.questions.last().start, dir.path());
        QCOMPARE(dialogs.questions.last().filter, QStringLiteral("Kundendaten (*.kd *.dat);;All Files (*)"));

        // Save again: no dialog, the same file.
        const int asked = dialogs.questions.size();
        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {name: 'Meyer'}})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("saved"), QVariant(true));
        QCOMPARE(dialogs.questions.size(), asked);
        QVERIFY(readFile(target + ".kd").contains("Meyer"));

        // A name ending in ".KD" still gets ".kd".
        dialogs.answer(dir.filePath(QStringLiteral("gross.KD")));
        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {a: 1}, save_as: true})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("filename").toString(),
                 dir.filePath(QStringLiteral("gross.KD.kd")));

        // Cancel.
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-customer"))),
                 json(QVariantMap{{"loaded", false}, {"error", "userCancelled"}}));
        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {}, save_as: true})"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("save-customer"))),
                 json(QVariantMap{{"saved", false}, {"error", "userCancelled"}}));

        // A file that is gone.
        dialogs.answer(dir.filePath(QStringLiteral("fehlt.kd")));
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-customer"))),
                 json(QVariantMap{{"loaded", false},
                                  {"filename", dir.filePath(QStringLiteral("fehlt.kd"))},
                                  {"error", "fileDoesNotExist"}}));
    }

    // A JavaScript null is "no value" wherever it sits, and is written and read back as null.
    void nullSurvivesSaveAndLoad()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("leer.kd"));
        ScriptedDialogs::install().answer(target);
        evaluate(QStringLiteral(
            "_vlapp.executeApplication('save-customer', {data: {nix: null, leer: '', liste: [1, null, 'x', ''], obj: {n: null}}})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("saved"), QVariant(true));
        const QByteArray stored = readFile(target);
        QVERIFY2(stored.contains("\"nix\" : null") && stored.contains("[ 1.0, null, \"x\", \"\" ]")
                     && stored.contains("\"n\" : null"),
                 stored.constData());

        ScriptedDialogs::install().answer(target);
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(events[0].data.data)")).toString(),
                 QStringLiteral("{\"leer\":\"\",\"liste\":[1,null,\"x\",\"\"],\"nix\":null,\"obj\":{\"n\":null}}"));
    }

    // A file as vlapp writes it goes to the page straight from its text, a hand-edited one
    // through values; the page sees the same data either way: members in ascending order, the
    // last of a name twice, passwords deciphered, text as it was.
    void loadedFileReachesThePage_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("pageData");

        const QString expected =
            QString::fromUtf8("{\"a\":{\"x\":null,\"y\":[true,1.5,-7]},\"b\":2,"
                              "\"password\":\"geheim\",\"text\":\"Grüße \\\"Müller\\\"\\n\u2028\"}");
        QTest::newRow("hand-edited") << QByteArray(
            "{\"b\": 1, \"text\": \"Gr\\u00fc\xc3\x9f"
            "e \\\"M\xc3\xbcller\\\"\\n\\u2028\", \"a\": {\"y\": [true, 1.50, -7], \"x\": null},"
            " \"b\": 2, \"password\": \"PASSWORD\"}")
                                     << expected;
        QTest::newRow("as vlapp writes it") << QByteArray("saved by the page") << expected;
        QTest::newRow("hand-edited, numbers in exponent form")
            << QByteArray("{\"n\": [1e5, 1E22, 20e1, -2e3, 1e-5], \"z\": [12, -3, 1.5]}")
            << QStringLiteral("{\"n\":[100000,1e+22,200,-2000,0.00001],\"z\":[12,-3,1.5]}");
    }

    void loadedFileReachesThePage()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, pageData);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("kunde.kd"));
        if (file == "saved by the page") {
            ScriptedDialogs::install().answer(target);
            evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: JSON.parse('%1')})")
                         .arg(QString(pageData)
                                  .replace(QLatin1String("\\"), QLatin1String("\\\\"))
                                  .replace(QChar(0x2028), QLatin1String("\\u2028"))));
            QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("saved"), QVariant(true));
            QVERIFY(!readFile(target).contains("geheim"));
        } else {
            // The password as the cipher of this test's deployment key gives it.
            DataCipher cipher = DataCipher::fromKeyBytes(QByteArray::fromHex("0011223344556677"));
            QVERIFY(
                writeFile(target, file.replace("PASSWORD", cipher.encipherText(QStringLiteral("geheim")).toUtf8())));
        }
        ScriptedDialogs::install().answer(target);
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        QCOMPARE(evaluate(QStringLiteral("events.length === 1 && events[0].data.loaded")).toBool(), true);
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(events[0].data.data)")).toString(), pageData);
    }

    // What a page saves comes back the same when it loads the file, however the writer
    // writes it.
    void valuesSurviveSaveAndLoad_data()
    {
        QTest::addColumn<QString>("value"); // a script expression

        QTest::newRow("unpaired surrogates")
            << QStringLiteral("['\\ud800', 'a\\udc00b', '\\udbff\\ud800x', '\\ude00\\ud83d']");
        QTest::newRow("member names apart by an unpaired surrogate")
            << QStringLiteral("{'a\\ud800': 1, 'a\\udc00': 2}");
        QTest::newRow("1e21") << QStringLiteral("1e21");
        QTest::newRow("-1e21") << QStringLiteral("-1e21");
        QTest::newRow("largest double") << QStringLiteral("1.7976931348623157e308");
        QTest::newRow("smallest subnormal") << QStringLiteral("5e-324");
    }

    void valuesSurviveSaveAndLoad()
    {
        QFETCH(QString, value);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("werte.kd"));
        ScriptedDialogs::install().answer(target);
        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {v: %1}})").arg(value));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("saved"), QVariant(true));

        ScriptedDialogs::install().answer(target);
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        QCOMPARE(evaluate(QStringLiteral("events.length === 1 && events[0].data.loaded")).toBool(), true);
        // Compared as the page's own JSON text, which tells every string and number apart.
        QCOMPARE(evaluate(QStringLiteral("JSON.stringify(events[0].data.data)")).toString(),
                 evaluate(QStringLiteral("JSON.stringify({v: %1})").arg(value)).toString());
    }

    void damagedFileIsNotLoadedAsEmpty()
    {
        QTemporaryDir dir;
        const QString damaged = dir.filePath(QStringLiteral("kaputt.kd"));
        QVERIFY(writeFile(damaged, "{\"name\": \"Mei}"));

        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        dialogs.answer(damaged);
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-customer"))),
                 json(QVariantMap{{"loaded", false}, {"filename", damaged}, {"error", "invalidFileContent"}}));
        // A later save asks for a name instead of overwriting the damaged file.
        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {}})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("error"), QVariant("userCancelled"));
        QCOMPARE(readFile(damaged), QByteArray("{\"name\": \"Mei}"));
    }

    void failedWriteKeepsThePreviousFile()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("voll.kd"));
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        dialogs.answer(target);
        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {name: 'alt'}})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("saved"), QVariant(true));
        const QByteArray previous = readFile(target);
        QVERIFY(previous.contains("alt"));

        {
            FileSizeLimit fullDisk(8);
            evaluate(QStringLiteral(
                "_vlapp.executeApplication('save-customer', {data: {name: 'neu und viel länger als acht Bytes'}})"));
        }

        QCOMPARE(json(takeSingleEvent(QStringLiteral("save-customer"))),
                 json(QVariantMap{{"saved", false}, {"filename", target}, {"error", "couldNotWriteFile"}}));
        QCOMPARE(readFile(target), previous);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"voll.kd"});
    }

    // A page's string may hold a lone surrogate, which UTF-8 (and so the cipher) cannot carry;
    // a surrogate pair is ordinary text, and so is a leading U+FEFF, which is no byte order mark.
    void passwordThatWouldOpenAsAnotherIsRefused()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("kunde.kd"));
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        dialogs.answer(target);
        evaluate(QStringLiteral(
            "_vlapp.executeApplication('save-customer', {data: {password: '\\uFEFFok\\uD83D\\uDE00'}})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-customer")).value("saved"), QVariant(true));
        const QByteArray previous = readFile(target);

        evaluate(QStringLiteral("_vlapp.executeApplication('save-customer', {data: {password: 'm\\uDDDD'}})"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("save-customer"))),
                 json(QVariantMap{{"saved", false}, {"filename", target}, {"error", "couldNotWriteFile"}}));
        QCOMPARE(readFile(target), previous);

        dialogs.answer(target);
        evaluate(QStringLiteral("_vlapp.executeApplication('load-customer')"));
        // Read in the page itself: the JSON text this test takes events through would lose the U+FEFF.
        QCOMPARE(evaluate(QStringLiteral("events[events.length - 1].data.data.password")).toString(),
                 QStringLiteral("\uFEFFok\U0001F600"));
        QCOMPARE(takeSingleEvent(QStringLiteral("load-customer")).value("data").toMap().keys(),
                 QStringList{"password"});
    }

    void consultantFiles()
    {
        QTemporaryDir dir;
        ScriptedDialogs &dialogs = ScriptedDialogs::install();

        evaluate(QStringLiteral("_vlapp.executeApplication('load-consultant', false)"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-consultant"))),
                 json(QVariantMap{{"loaded", false}, {"error", "noFileConfigured"}}));
        QVERIFY(dialogs.questions.isEmpty());

        const QString profile = dir.filePath(QStringLiteral("berater"));
        dialogs.answer(profile);
        evaluate(QStringLiteral(
            "_vlapp.executeApplication('save-consultant', {data: {name: 'Berater', portalpassword: 'pw1'}})"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("save-consultant"))),
                 json(QVariantMap{{"saved", true}, {"filename", QString(profile + ".bd")}}));
        QCOMPARE(dialogs.questions.last().caption, QStringLiteral("Beraterdaten speichern"));
        QCOMPARE(platform::openProgramSettings()->value(QStringLiteral("consultantProfile")).toString(),
                 profile + ".bd");

        // A new window reads the profile from the program settings and loads it without asking.
        window.reset();
        init();
        evaluate(QStringLiteral("_vlapp.executeApplication('load-consultant', 'ja')"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-consultant"))),
                 json(QVariantMap{{"loaded", true},
                                  {"filename", QString(profile + ".bd")},
                                  {"data", QVariantMap{{"name", "Berater"}, {"portalpassword", "pw1"}}}}));

        // A deleted profile: the error names it and the stored value stays.
        QFile::remove(profile + ".bd");
        evaluate(QStringLiteral("_vlapp.executeApplication('load-consultant', false)"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("load-consultant"))),
                 json(QVariantMap{
                     {"loaded", false}, {"filename", QString(profile + ".bd")}, {"error", "fileDoesNotExist"}}));
        QCOMPARE(platform::openProgramSettings()->value(QStringLiteral("consultantProfile")).toString(),
                 profile + ".bd");
    }

    void unwritableSettingsAreReported()
    {
        // A folder where the settings file belongs: nothing can be written there, not even by root.
        const QString settingsFile = platform::openProgramSettings()->fileName();
        QFile::remove(settingsFile);
        QVERIFY(QDir().mkpath(settingsFile));
        QTemporaryDir dir;
        ScriptedDialogs::install().answer(dir.filePath(QStringLiteral("berater")));
        LogCapture log;
        evaluate(QStringLiteral("_vlapp.executeApplication('save-consultant', {data: {name: 'Berater'}})"));
        QCOMPARE(takeSingleEvent(QStringLiteral("save-consultant")).value("saved"), QVariant(true));
        QVERIFY2(
            log.contains(
                QStringLiteral("Could not store the consultant profile path: \"no access to %1\"").arg(settingsFile)),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(QDir(settingsFile).removeRecursively());
    }

    void probeThatCannotBeRemovedIsReported()
    {
        HttpsServer server;
        server.routes().Post("/fill", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("%PDF-1.4 filled", "application/pdf");
        });
        QVERIFY(server.start());
        QTemporaryDir dir;
        // A file mounted over the probe's name cannot be removed, by root neither.
        const QString probe = dir.filePath(QStringLiteral("_vlapp_writable"));
        QVERIFY(writeFile(probe, QByteArray()));
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("--bind"), probe, probe}) != 0)
            QSKIP("needs the right to mount");
        LogCapture log;
        evaluate(QStringLiteral("_vlapp.filloutPdf({templates: ['beratung'], fields: {}, noprompt: true, noopen: true,"
                                " folder: '%1', generate_url: '%2'}, 'onProgress')")
                     .arg(dir.path(), server.url(QStringLiteral("/fill")).toString()));
        QTRY_VERIFY(evaluate(QStringLiteral("reports.length > 0 && reports[reports.length - 1][0] === 100")).toBool());
        QProcess::execute(QStringLiteral("umount"), {probe});
        const QStringList lines = log.lines();
        const QString reported = QStringLiteral("Could not remove the probe file \"%1\" :").arg(probe);
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(reported); }),
            qPrintable(lines.join(QLatin1Char('\n'))));
    }

    void selectFolder()
    {
        ScriptedDialogs &dialogs = ScriptedDialogs::install();
        dialogs.answer(QStringLiteral("/daten/kunden"));
        evaluate(QStringLiteral("_vlapp.executeApplication('select-customerdata-folder', '/start')"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("select-customerdata-folder"))),
                 json(QVariantMap{{"selected", true}, {"folder", "/daten/kunden"}}));
        QCOMPARE(dialogs.questions.last().caption, QStringLiteral("Ordner für Kundendaten auswählen"));
        QCOMPARE(dialogs.questions.last().start, QStringLiteral("/start"));
        evaluate(QStringLiteral("_vlapp.executeApplication('select-customerdata-folder')"));
        QCOMPARE(json(takeSingleEvent(QStringLiteral("select-customerdata-folder"))),
                 json(QVariantMap{{"selected", false}, {"error", "userCancelled"}}));
    }
};

QTEST_MAIN(TestBridge)
#include "tst_bridge.moc"
