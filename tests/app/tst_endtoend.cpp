#include "platform/programsettings.h"
#include "tests/support/pagereports.h"
#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/vidorareference.h"
#include "tests/support/vlappprocess.h"

#include <QRegularExpression>
#include <QtTest>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <csignal>

namespace {

// The form fields of a PDF by name, read with qpdf.
QMap<QString, QString> pdfFields(const QString &path)
{
    QMap<QString, QString> fields;
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processFile(QFile::encodeName(path).constData());
        QPDFAcroFormDocumentHelper form(document);
        for (QPDFFormFieldObjectHelper &field : form.getFormFields())
            fields.insert(QString::fromStdString(field.getFullyQualifiedName()),
                          QString::fromStdString(field.getValueAsString()));
    } catch (const std::exception &e) {
        fields.insert(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
    return fields;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    PageReports reportServer;

    QVariant reported(const QString &name) { return reportServer.reported(name); }
    bool waitForReport(const QString &name, int timeoutMs = 20000)
    {
        return reportServer.waitForReport(name, timeoutMs);
    }

    void layOut(const ProgramFolder &folder, const QString &script, const QByteArray &settings = QByteArray())
    {
        QVERIFY(folder.layOutWebUi(reportServer.page(script)));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/kunden.manifest.js"), ""));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/kunden.settings.js"),
                                 "{\"id\": \"kunden\", \"title\": \"Kunden\", \"priority\": 5}"));
        if (!settings.isNull())
            QVERIFY(folder.writeFile(QStringLiteral("settings.json"), settings));
    }

private slots:
    void initTestCase()
    {
        // A video service whose answer is nearly right: "params" misspelled, the ticket in it.
        reportServer.routes().Get("/rpc",
                                  [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
        reportServer.routes().Post("/rpc", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("<methodResponse><parms><param><value><struct><member><name>status</name><value><int>0"
                                 "</int></value></member><member><name>ticket</name><value>GEHEIM-22</value></member>"
                                 "</struct></value></param></parms></methodResponse>",
                                 "text/xml");
        });
        QVERIFY(reportServer.start());
    }

    void init() { reportServer.clear(); }

    void pageReadsTheShell_data()
    {
        QTest::addColumn<QByteArray>("settings"); // null: no file
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<bool>("expectedCustom");

        const QString defaultUrl = QStringLiteral("https://webservice.talvo.example/vlwebservice/");
        QTest::newRow("no settings.json") << QByteArray() << defaultUrl << false;
        QTest::newRow("empty object") << QByteArray("{}") << defaultUrl << false;
        QTest::newRow("invalid url") << QByteArray("{\"vlwebservice_url\": \"http://exa mple:99999/\"}") << defaultUrl
                                     << false;
        QTest::newRow("custom url") << QByteArray("{\"vlwebservice_url\": \"http://127.0.0.1:1/ws/\"}")
                                    << QStringLiteral("http://127.0.0.1:1/ws/") << true;
    }

    void pageReadsTheShell()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, expectedUrl);
        QFETCH(bool, expectedCustom);

        ProgramFolder folder;
        layOut(
            folder,
            QStringLiteral("report('version', _vlapp.getVersion());"
                           "report('modules', _vlapp.availableModules('navigation').map(function(m) { return m.id; }));"
                           "report('config', _vlapp.getAppConfig('start'));"
                           "_vlapp.executeApplication('ready', {disable_update_check: true});"),
            settings);
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        QVERIFY2(waitForReport(QStringLiteral("event ready")), qPrintable(vlapp.lines().join('\n')));
        QCOMPARE(reported(QStringLiteral("event ready")), QVariant(true));
        QCOMPARE(reported(QStringLiteral("version")).toMap(), (QVariantMap{{"version", "9.3.0"}, {"build", "2.3.1"}}));
        QCOMPARE(reported(QStringLiteral("modules")).toList(), QVariantList{"start"});
        const QVariantMap config = reported(QStringLiteral("config")).toMap();
        QCOMPARE(config.value(QStringLiteral("vlwebservice_url")).toString(), expectedUrl);
        QCOMPARE(config.contains(QStringLiteral("custom_vlwebservice_url")), expectedCustom);
        QVERIFY(vlapp.waitForLine(QStringLiteral("Application ready")));
    }

    // Every line that a page's values reach: none holds a secret, and each was written.
    void secretsStayOutOfTheLog()
    {
        QTemporaryDir target;
        ProgramFolder folder;
        const QString server = QStringLiteral("http://127.0.0.1:%1").arg(reportServer.port());
        layOut(
            folder,
            QStringLiteral(
                "_vlapp.executeApplication('ready', {password: 'GEHEIM-1', token: 'GEHEIM-2', disable_update_check: true});"
                "_vlapp.executeApplication({apiKey: 'GEHEIM-3'}, {Credential: 'GEHEIM-4'});"
                "_vlapp.executeApplication('save-customer', {data: 5, auth: 'GEHEIM-5'});"
                "_vlapp.getAppConfig({client_secret: 'GEHEIM-6'});"
                "_vlapp.openDocument('ftp://anna:GEHEIM-7@host.example/a.pdf?ticket=GEHEIM-8');"
                "_vlapp.openDocument('http://anna:GEHEIM-9@exa mple/a.pdf?pw=GEHEIM-10');"
                "_vlapp.openDocument('%1/missing.pdf?token=GEHEIM-11');"
                "window.onFillout = function(percentage, msgid) { if (msgid === 'error') report('fillout', msgid); };"
                "_vlapp.filloutPdf({templates: ['beratung'], fields: {passwort: 'GEHEIM-12'}, folder: '%2', filename: 'f',"
                " noprompt: true, noopen: true, generate_url: 'http://anna:GEHEIM-13@127.0.0.1:%3/fill?apikey=GEHEIM-14'},"
                " 'onFillout');"
                "location.hash = 'preset=x&access_token=GEHEIM-15';"
                "_vlapp.executeApplication('vidora-login', {url: 'https://anna:GEHEIM-18@vidora.test/login?ticket=GEHEIM-19',"
                " data: 5});"
                "_vlapp.executeApplication('vidora-login', {url: 7, data: {username: 'anna',"
                " xmlrpc: 'https://anna:GEHEIM-20@vidora.test/RPC2?token=GEHEIM-21'}});"
                "_vlapp.executeApplication('vidora-login', {url: 'https://vidora.test/login',"
                " data: {username: 'anna', password: 'GEHEIM-23', xmlrpc: '%1/rpc'}});")
                .arg(server, target.path())
                .arg(reportServer.port()),
            "{\"api_token\": \"GEHEIM-16\", \"kunde\": {\"Passwort\": \"GEHEIM-17\", \"name\": \"Anna\"}}");
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        QVERIFY2(waitForReport(QStringLiteral("fillout")), qPrintable(vlapp.lines().join('\n')));
        QTRY_COMPARE(reported(QStringLiteral("event window-download.auto")).toMap().value(QStringLiteral("type")),
                     QVariant(QStringLiteral("error")));
        QVERIFY(vlapp.waitForLine(QStringLiteral("URL contains unknown module:")));
        QTRY_COMPARE(reported(QStringLiteral("event vidora-login")).toMap().value(QStringLiteral("type")),
                     QVariant(QStringLiteral("error")));
        vlapp.stop();

        const QStringList lines = vlapp.lines();
        QCOMPARE(lines.filter(QStringLiteral("GEHEIM")), QStringList());
        for (const char *start :
             {"Loaded settings {", "Application ready", "Unsupported application handler",
              "Empty/unsupported customer data", "Returning settings for", "Opening local file",
              "Url \"http://exa mple/a.pdf\" is not valid", "Downloading", "Service",
              "Error QNetworkReply::ContentNotFoundError \"Error transferring", "URL contains unknown module",
              "Empty/unsupported login options", "Could not parse response"}) {
            QVERIFY2(
                !lines.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(QLatin1String(start))))
                     .isEmpty(),
                qPrintable(QStringLiteral("no line \"%1\" in:\n").arg(QLatin1String(start)) + lines.join('\n')));
        }
    }

    // A file-size limit on vlapp (a quota, an administrator's prlimit) fails a save with the
    // ordinary error, and vlapp runs on.
    void saveBeyondTheFileSizeLimit()
    {
        // An ignored signal would be handed down to vlapp and hide the fault.
        struct sigaction inherited = {};
        QCOMPARE(sigaction(SIGXFSZ, nullptr, &inherited), 0);
        QVERIFY(inherited.sa_handler == SIG_DFL);

        QTemporaryDir target;
        const QString profile = target.filePath(QStringLiteral("berater.bd"));
        // The stored profile lets the page save without a dialog.
        platform::openProgramSettings()->setValue(QStringLiteral("consultantProfile"), profile);
        ProgramFolder folder;
        layOut(folder,
               QStringLiteral(
                   "_vlapp.executeApplication('save-consultant', {data: {notiz: new Array(200001).join('x')}});"));
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start({QStringLiteral("prlimit"), QStringLiteral("--fsize=65536"), QStringLiteral("--")}));
        QVERIFY2(waitForReport(QStringLiteral("event save-consultant")),
                 qPrintable(QStringLiteral("exit status %1, log:\n").arg(vlapp.process().exitStatus())
                            + vlapp.lines().join('\n')));
        QCOMPARE(reported(QStringLiteral("event save-consultant")).toMap(),
                 (QVariantMap{{"saved", false}, {"filename", profile}, {"error", "couldNotWriteFile"}}));
        QCOMPARE(vlapp.process().state(), QProcess::Running);
        QVERIFY(!QFile::exists(profile));
        platform::openProgramSettings()->remove(QStringLiteral("consultantProfile"));
    }

    // vlapp killed between writing a save's copy and renaming it over the file (a preloaded
    // library kills it as it renames onto the file) leaves the copy behind; the next save
    // removes such copies of that file, but nothing young enough to be another window's save
    // in progress, nor any other file.
    void interruptedSavesLeaveNoCopies()
    {
        QTemporaryDir target;
        const QDir folderOfTheFile(target.path());
        const QString profile = target.filePath(QStringLiteral("berater.bd"));
        QVERIFY(writeFile(profile, "{\"notiz\": \"alt\"}"));
        platform::openProgramSettings()->setValue(QStringLiteral("consultantProfile"), profile);
        ProgramFolder folder;
        layOut(folder, QStringLiteral("_vlapp.executeApplication('save-consultant', {data: {notiz: 'neu'}});"));
        QProcessEnvironment killOnRename = QProcessEnvironment::systemEnvironment();
        killOnRename.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_ON_RENAME_LIBRARY));
        killOnRename.insert(QStringLiteral("KILL_ON_RENAME_TO"), profile);
        // A sanitizer build wants its runtime first; the preloaded library only passes calls on.
        killOnRename.insert(QStringLiteral("ASAN_OPTIONS"),
                            qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
        for (int kill = 1; kill <= 2; ++kill) {
            VlappProcess vlapp(folder);
            vlapp.process().setProcessEnvironment(killOnRename);
            QVERIFY(vlapp.start());
            QVERIFY2(vlapp.process().waitForFinished(30000), qPrintable(vlapp.lines().join('\n')));
            QCOMPARE(readFile(profile), QByteArray("{\"notiz\": \"alt\"}"));
            QCOMPARE(folderOfTheFile.entryList({QStringLiteral("berater.bd.??????")}, QDir::Files).size(), kill);
        }
        // Copies of a save that ended long ago, and files that are no such copy.
        const QDateTime longAgo = QDateTime::currentDateTime().addSecs(-3600);
        const QStringList copies = folderOfTheFile.entryList({QStringLiteral("berater.bd.??????")}, QDir::Files);
        for (const QString &name : copies) {
            QFile copy(folderOfTheFile.filePath(name));
            QVERIFY(copy.open(QIODevice::ReadWrite));
            QVERIFY(copy.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
        const QStringList others{QStringLiteral("berater.bd.bak"), QStringLiteral("berater.bd.ab12cd"),
                                 QStringLiteral("berater.bd.abcdefg"), QStringLiteral("kunde.bd.abcdef"),
                                 QStringLiteral("berater.bdx.abcdef")};
        for (const QString &name : others) {
            QFile other(folderOfTheFile.filePath(name));
            QVERIFY(other.open(QIODevice::WriteOnly));
            QVERIFY(other.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
        const QString inProgress = folderOfTheFile.filePath(QStringLiteral("berater.bd.JetztA"));
        QVERIFY(writeFile(inProgress, "in Arbeit"));

        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        QVERIFY2(waitForReport(QStringLiteral("event save-consultant")), qPrintable(vlapp.lines().join('\n')));
        QCOMPARE(reported(QStringLiteral("event save-consultant")).toMap().value(QStringLiteral("saved")),
                 QVariant(true));
        vlapp.stop();
        QCOMPARE(readFile(profile).contains("neu"), true);
        QStringList left = folderOfTheFile.entryList(QDir::Files);
        QStringList expected = others + QStringList{QStringLiteral("berater.bd"), QStringLiteral("berater.bd.JetztA")};
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
        platform::openProgramSettings()->remove(QStringLiteral("consultantProfile"));
    }

    void pdfFromThePageToTheFile()
    {
        QProcess service;
        service.setProcessChannelMode(QProcess::SeparateChannels);
        service.start(QStringLiteral(VLFILLOUTSERVICE_PATH),
                      {QStringLiteral("0"), QStringLiteral(SAMPLE_TEMPLATES_DIR)});
        QVERIFY(service.waitForStarted());
        QRegularExpressionMatch listening;
        QVERIFY(QTest::qWaitFor(
            [&] {
                service.waitForReadyRead(100);
                listening = QRegularExpression(QStringLiteral("listening on (http://[^ ]+)"))
                                .match(QString::fromUtf8(service.peek(4096))
                                       + QString::fromUtf8(service.readAllStandardError()));
                return listening.hasMatch();
            },
            10000));

        QTemporaryDir target;
        ProgramFolder folder;
        layOut(
            folder,
            QStringLiteral(
                "window.onFillout = function(percentage, msgid, filename, error) {"
                "  if (msgid === 'finished' || msgid === 'error') report('fillout', [percentage, msgid, filename, error || '']);"
                "};"
                "_vlapp.filloutPdf({templates: ['beratung'], fields: {name: 'Meier', vorname: 'Anna', betrag: '1.250,00 \u20ac'},"
                " filename: 'protokoll', folder: '%1', noprompt: true, noopen: true, generate_url: '%2'}, 'onFillout');")
                .arg(target.path(), listening.captured(1)));
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        QVERIFY2(waitForReport(QStringLiteral("fillout")), qPrintable(vlapp.lines().join('\n')));
        const QString pdf = target.path() + QStringLiteral("/protokoll.pdf");
        QCOMPARE(reported(QStringLiteral("fillout")).toList(), (QVariantList{100, "finished", pdf, ""}));
        const QMap<QString, QString> fields = pdfFields(pdf);
        QCOMPARE(fields.value(QStringLiteral("name")), QStringLiteral("Meier"));
        QCOMPARE(fields.value(QStringLiteral("vorname")), QStringLiteral("Anna"));
        QCOMPARE(fields.value(QStringLiteral("betrag")), QStringLiteral("1.250,00 \u20ac"));
        service.terminate();
        service.waitForFinished();
    }

    // The login with the client key of the program folder's deployment settings, against
    // the reference service that Python's XML-RPC server runs.
    void videoLoginFromThePage()
    {
        VidoraReference reference;
        QVERIFY2(reference.start(ProgramFolder::buildProgramDir() + QStringLiteral("/deployment.ini"),
                                 {QStringLiteral("anna:geheim-42")}),
                 qPrintable(reference.errorString()));
        ProgramFolder folder;
        layOut(folder,
               QStringLiteral("_vlapp.executeApplication('vidora-login', {url: 'https://vidora.test/login',"
                              " data: {username: 'anna', password: 'geheim-42', xmlrpc: '%1/RPC2'}});")
                   .arg(reference.baseUrl()));
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        // The offscreen platform opens no browser: the page hears so, and never "finished".
        const QVariant noBrowser =
            QVariantMap{{"type", "error"}, {"error", QStringLiteral("Der Browser konnte nicht geöffnet werden.")}};
        QVERIFY2(QTest::qWaitFor([&] { return reported(QStringLiteral("event vidora-login")) == noBrowser; }, 20000),
                 qPrintable(vlapp.lines().join('\n')));
        const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
        const QString loggedTicketLogin =
            QStringLiteral("QUrl(\"%1/acc/ts?e=%2&t=***&u=%3\")")
                .arg(reference.baseUrl(), encoded(reference.baseUrl() + QStringLiteral("/acc/enter/login")),
                     encoded(reference.baseUrl() + QStringLiteral("/app/my")));
        QVERIFY(vlapp.waitForLine(QStringLiteral("Opening url ") + loggedTicketLogin));
        QVERIFY(vlapp.waitForLine(QStringLiteral("Could not open url ") + loggedTicketLogin));
        for (const QString &line : vlapp.lines())
            QVERIFY2(!line.contains(QLatin1String("geheim-42")), qPrintable(line));
        // Qt's own warning about the address it could not open shows the ticket masked too.
        const QStringList ticketLines = vlapp.lines().filter(QStringLiteral("/acc/ts?"));
        QVERIFY(ticketLines.size() >= 2);
        for (const QString &line : ticketLines)
            QVERIFY2(line.contains(QLatin1String("&t=***&")), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
