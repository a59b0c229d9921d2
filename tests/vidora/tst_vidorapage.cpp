/*
 * Drives the video service commands from a test page inside a real MainWindow. initTestCase writes
 * the deployment settings, a start module and the event-recording page beside the executable,
 * starts the VidoraReference server with one user and waits for the page. Each test calls
 * _vlapp.executeApplication through evaluate, then checks the URLs the DesktopOpener captured, the
 * events the page recorded and, through statusOf, whether the reference service accepts the opened
 * address. init clears both records before each test.
 */
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/desktopopener.h"
#include "tests/support/logcapture.h"
#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/vidorareference.h"
#include "tests/support/windowpage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QtTest>

namespace {

// A page that records every application event it receives.
const QByteArray testPage = eventRecordingPage();

// Quotes, the ampersand, angle brackets and ]]> need escaping in JavaScript, URLs and XML; login
// checks that such a password works and never reaches the log.
const QString password = QStringLiteral("Pa55'&<wort>\"]]>");

} // namespace

// The video service's commands as a page sends them, through the dispatcher and the main
// window, with the deployment settings beside the executable.
class TestVidoraPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> window;
    VidoraReference reference;
    DesktopOpener opener;

    // Runs the script in the window's page and returns its value.
    QVariant evaluate(const QString &script) const { return evaluateInPage(*window, script); }

    QString events() const { return evaluate(QStringLiteral("JSON.stringify(events)")).toString(); }

    // A JavaScript string literal of the text.
    static QString literal(const QString &text)
    {
        // Serializes a one-element JSON array such as ["a'b"] and cuts off the brackets, leaving a
        // quoted and escaped string that JavaScript reads as the same text.
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }

    static int statusOf(const QUrl &url)
    {
        QNetworkAccessManager browser;
        // The unique_ptr deletes the reply on return; a reply that does not finish within 10 s
        // gives status 0.
        std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(url)));
        QSignalSpy(reply.get(), &QNetworkReply::finished).wait(10000);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private slots:
    void initTestCase()
    {
        // The reference server runs locally, so proxy variables from the environment must not
        // redirect requests to it.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        const QString deploymentFile = ProgramFolder::buildProgramDir() + QStringLiteral("/deployment.ini");
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"), readFile(deploymentFile)));
        QVERIFY(writeModuleBesideExecutable(QStringLiteral("start"), 0));
        QVERIFY(writeBesideExecutable(QStringLiteral("vlgui/app.html"), testPage));
        // The reference reads the same deployment file and knows one user, anna, with the test
        // password.
        QVERIFY2(reference.start(deploymentFile, {QStringLiteral("anna:") + password}),
                 qPrintable(reference.errorString()));
        window = std::make_unique<MainWindow>();
        QVERIFY(waitForPageReady(*window));
    }

    void cleanupTestCase()
    {
        // The window goes first, before the files beside the executable are removed.
        window.reset();
        removeBesideExecutable(QStringLiteral("vlgui"));
        removeBesideExecutable(QStringLiteral("deployment.ini"));
    }

    void init()
    {
        evaluate(QStringLiteral("events = []"));
        opener.openedUrls.clear();
    }

    void login()
    {
        LogCapture log;
        // literal embeds the password as a JavaScript string, and the XML-RPC address points at
        // the reference server.
        evaluate(QStringLiteral("_vlapp.executeApplication('vidora-login', {url: 'https://vidora.test/login',"
                                " data: {username: 'anna', password: %1, xmlrpc: '%2/RPC2'}})")
                     .arg(literal(password), reference.baseUrl()));
        // The login finishes asynchronously, so the test waits up to 10 s for the browser to be
        // opened.
        QTRY_COMPARE_WITH_TIMEOUT(opener.openedUrls.size(), 1, 10000);
        QTRY_COMPARE(events(),
                     QStringLiteral("[{\"name\":\"vidora-login\",\"data\":{\"type\":\"start\"}},"
                                    "{\"name\":\"vidora-login\",\"data\":{\"type\":\"finished\"}}]"));
        const QUrl opened = opener.openedUrls.first();
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery), QUrl(reference.baseUrl() + QStringLiteral("/acc/ts")));
        // t carries the ticket and must not be empty.
        const QString ticket = QUrlQuery(opened).queryItemValue(QStringLiteral("t"));
        QVERIFY(!ticket.isEmpty());
        const auto encoded = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
        // The logged URL shows the ticket as *** and carries e and u, percent-encoded, pointing at
        // /acc/enter/login and /app/my.
        QVERIFY(log.contains(QStringLiteral("Opening url QUrl(\"%1/acc/ts?e=%2&t=***&u=%3\")")
                                 .arg(reference.baseUrl(),
                                      encoded(reference.baseUrl() + QStringLiteral("/acc/enter/login")),
                                      encoded(reference.baseUrl() + QStringLiteral("/app/my")))));
        // Neither the password nor the ticket may appear in any captured log line.
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(password), qPrintable(line));
            QVERIFY2(!line.contains(ticket), qPrintable(line));
        }
        // The reference service accepts the opened address with its ticket.
        QCOMPARE(statusOf(opened), 200);
    }

    void registration()
    {
        evaluate(QStringLiteral("_vlapp.executeApplication('vidora-register', {url: '%1/register',"
                                " data: {email: 'anna@example.test', swidt: '1'}})")
                     .arg(reference.baseUrl()));
        // Registration opens the browser before executeApplication returns, so no waiting is
        // needed.
        QCOMPARE(opener.openedUrls.size(), 1);
        const QUrlQuery query(opener.openedUrls.first());
        QCOMPARE(query.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded),
                 QStringLiteral("anna@example.test"));
        QCOMPARE(query.queryItemValue(QStringLiteral("swid")), QStringLiteral("brevane"));
        // The page's swidt of 1 must not reach the opened URL unchanged.
        QVERIFY(query.queryItemValue(QStringLiteral("swidt")) != QLatin1String("1"));
        // Signed with the deployment's shared key: the service accepts it.
        QCOMPARE(statusOf(opener.openedUrls.first()), 200);
        // A short wait lets any late event arrive, and a successful registration must report none.
        QTest::qWait(50);
        QCOMPARE(events(), QStringLiteral("[]"));
    }

    // A desktop without a browser: the page hears it instead of nothing at all.
    void registrationWithoutBrowser()
    {
        // Switched off again right after the call, so later tests open normally.
        opener.setBrowserMissing(true);
        evaluate(QStringLiteral("_vlapp.executeApplication('vidora-register', {url: '%1/register', data: {}})")
                     .arg(reference.baseUrl()));
        opener.setBrowserMissing(false);
        QTRY_COMPARE(events(),
                     QStringLiteral("[{\"name\":\"vidora-register\",\"data\":{\"error\":"
                                    "\"Der Browser konnte nicht geöffnet werden.\",\"type\":\"error\"}}]"));
        // Nothing counts as opened when the browser fails.
        QVERIFY(opener.openedUrls.isEmpty());
    }
};

QTEST_MAIN(TestVidoraPage)
#include "tst_vidorapage.moc"
