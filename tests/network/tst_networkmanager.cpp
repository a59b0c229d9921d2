#include "network/networkmanager.h"
#include "network/systemproxyfactory.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"

#include <QDesktopServices>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <mutex>

namespace {

const QByteArray testKey = QByteArray::fromHex("0123456789abcdef");

// The debug stream's form of a value, as it stands in a log line.
template <typename T>
QString logged(const T &value)
{
    QString text;
    QDebug(&text) << value;
    return text.trimmed();
}

QNetworkReply *finished(QNetworkReply *reply)
{
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(20000);
    return reply;
}

} // namespace

class TestNetworkManager : public QObject
{
    Q_OBJECT

public slots:
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private:
    QList<QUrl> openedUrls;
    QTemporaryDir workFolder;
    std::unique_ptr<TestCertificates> certificates;

    // The base64 SHA-256 digest of the certificate's public key, computed by openssl alone.
    static QString opensslPin(const QString &certificateFile)
    {
        QProcess shell;
        shell.start(QStringLiteral("sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("openssl x509 -in \"$0\" -pubkey -noout | openssl pkey -pubin "
                                    "-outform DER | openssl dgst -sha256 -binary | base64"),
                     certificateFile});
        shell.waitForFinished(30000);
        return QString::fromLatin1(shell.readAllStandardOutput().trimmed());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        QVERIFY(workFolder.isValid());
        certificates = std::make_unique<TestCertificates>(workFolder.path());
        // The servers' certificates are issued by the test authority; only this process trusts it.
        QVERIFY2(certificates->trustAuthority(), qPrintable(certificates->errorString()));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void init() { openedUrls.clear(); }

    void twoInstances()
    {
        NetworkManager *interactive = NetworkManager::instance(false);
        NetworkManager *quiet = NetworkManager::instance(true);
        QVERIFY(interactive);
        QVERIFY(quiet);
        QCOMPARE(NetworkManager::instance(false), interactive);
        QCOMPARE(NetworkManager::instance(true), quiet);
        QVERIFY(interactive != quiet);
        QVERIFY(dynamic_cast<SystemProxyFactory *>(interactive->proxyFactory()));
        QVERIFY(dynamic_cast<SystemProxyFactory *>(quiet->proxyFactory()));
        QVERIFY(interactive->proxyFactory() != quiet->proxyFactory());
        QVERIFY(!interactive->parent());
        QVERIFY(!quiet->parent());
    }

    void userAgentReachesServer()
    {
        HttpsServer server;
        std::mutex lock;
        QList<QByteArray> agents;
        server.routes().Get("/", [&](const httplib::Request &request, httplib::Response &response) {
            const std::lock_guard<std::mutex> guard(lock);
            agents.append(QByteArray::fromStdString(request.get_header_value("User-Agent")));
            response.set_content("ok", "text/plain");
        });
        QVERIFY(server.start());

        NetworkManager manager(false, testKey);
        QNetworkRequest stamped(server.url());
        NetworkManager::applyUserAgent(stamped);
        QCOMPARE(finished(manager.get(stamped))->error(), QNetworkReply::NoError);
        QNetworkRequest plain(server.url());
        QCOMPARE(finished(manager.get(plain))->error(), QNetworkReply::NoError);

        const std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(agents.size(), 2);
        QCOMPARE(agents.at(0), QByteArray("vlapp/9.3.0"));
        QVERIFY(agents.at(1) != "vlapp/9.3.0");
    }

    void openExternalUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("old query dropped")
            << "https://www.talvo.example/path?old=1#top" << QVariantMap() << "https://www.talvo.example/path#top"
            << R"(Opening url QUrl("https://www.talvo.example/path#top"))";
        QTest::newRow("keys ascending, values as text")
            << "https://www.talvo.example/" << QVariantMap{{"b", 2}, {"a", "x"}} << "https://www.talvo.example/?a=x&b=2"
            << R"(Opening url QUrl("https://www.talvo.example/?a=x&b=2"))";
        QTest::newRow("web login form: password masked")
            << "https://vidora.example/login"
            << QVariantMap{{"field_w_un", "anna"}, {"field_w_pw", "geheim42"}, {"came_from", "/my"}}
            << "https://vidora.example/login?came_from=%2Fmy&field_w_pw=geheim42&field_w_un=anna"
            << R"(Opening url QUrl("https://vidora.example/login?came_from=%2Fmy&field_w_pw=***&field_w_un=anna"))";
        QTest::newRow("ticket login: ticket masked")
            << "https://acc.vidora.example/ts"
            << QVariantMap{{"e", "https://acc.vidora.example/enter/login"},
                           {"t", "TICKET-7f3a"},
                           {"u", "https://app.vidora.example/my"}}
            << "https://acc.vidora.example/ts?e=https%3A%2F%2Facc.vidora.example%2Fenter%2Flogin&t=TICKET-7f3a"
               "&u=https%3A%2F%2Fapp.vidora.example%2Fmy"
            << "Opening url QUrl(\"https://acc.vidora.example/ts?e=https%3A%2F%2Facc.vidora.example%2Fenter%2Flogin&t=***"
               "&u=https%3A%2F%2Fapp.vidora.example%2Fmy\")";
        // Only RFC 3986's unreserved characters stay as they are: a server reads "+" as a
        // blank and "%41" as "A".
        QTest::newRow("every other character encoded")
            << "https://www.talvo.example/" << QVariantMap{{"a b+", "x+y%41z&=#?/ ä-._~"}}
            << "https://www.talvo.example/?a%20b%2B=x%2By%2541z%26%3D%23%3F%2F%20%C3%A4-._~"
            << "Opening url QUrl(\"https://www.talvo.example/?a b%2B=x%2By%2541z%26%3D%23%3F%2F ä-._~\")";
        QTest::newRow("secret keys in any case, other keys kept")
            << "https://www.talvo.example/"
            << QVariantMap{{"Password", "p1"}, {"userPW", "p2"}, {"type", "t3"}, {"tt", "t4"}}
            << "https://www.talvo.example/?Password=p1&tt=t4&type=t3&userPW=p2"
            << R"(Opening url QUrl("https://www.talvo.example/?Password=***&tt=t4&type=t3&userPW=***"))";
    }

    void openExternalUrl()
    {
        QFETCH(QString, url);
        QFETCH(QVariantMap, parameters);
        QFETCH(QString, opened);
        QFETCH(QString, logLine);

        LogCapture log;
        QVERIFY(NetworkManager::openExternalUrl(QUrl(url), parameters));
        QCOMPARE(openedUrls.size(), 1);
        QCOMPARE(openedUrls.first().toString(QUrl::FullyEncoded), QUrl(opened).toString(QUrl::FullyEncoded));
        QCOMPARE(log.lines(), QStringList{logLine});
    }

    // Without a browser (the offscreen platform opens nothing on its own) the caller hears
    // it, and the log says so with the ticket masked.
    void openExternalUrlWithoutBrowser()
    {
        LogCapture log;
        QVERIFY(!NetworkManager::openExternalUrl(QUrl(QStringLiteral("http://acc.vidora.example/ts")),
                                                 {{QStringLiteral("t"), QStringLiteral("TICKET-7f3a")}}));
        QVERIFY(openedUrls.isEmpty());
        QVERIFY2(log.contains(QStringLiteral("Could not open url QUrl(\"http://acc.vidora.example/ts?t=***\")")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A page names the addresses of the video service: one that is no web or mail address
    // would reach a program (a file, a share).
    void openExternalUrlOpensOnlyWebAndMailAddresses()
    {
        for (const char *scheme : {"file", "smb", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
        LogCapture log;
        for (const char *address : {"file:///bin/sh", "smb://server.example/share/run.exe"})
            QVERIFY(!NetworkManager::openExternalUrl(QUrl(QLatin1String(address)), {}));
        QVERIFY(NetworkManager::openExternalUrl(QUrl(QStringLiteral("mailto:info@talvo.example")), {}));
        for (const char *scheme : {"file", "smb", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        QCOMPARE(openedUrls, QList<QUrl>{QUrl(QStringLiteral("mailto:info@talvo.example"))});
        const QStringList refusals{
            "Not opening QUrl(\"file:///bin/sh\") : only web and mail addresses go to the browser",
            "Not opening QUrl(\"smb://server.example/share/run.exe\") : only web and mail addresses go to the browser"};
        QCOMPARE(log.linesStartingWith(QStringLiteral("Not opening")), refusals);
    }

    void openExternalUrlKeepsValuesIntact_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("reserved characters") << "a&b=c;d#e?f/g";
        QTest::newRow("percent and space") << "50% off";
        QTest::newRow("non-ASCII") << "Grüße €";
        QTest::newRow("plus and percent escape") << "a+b%41c%2B==";
    }

    void openExternalUrlKeepsValuesIntact()
    {
        QFETCH(QString, value);
        LogCapture log;
        NetworkManager::openExternalUrl(QUrl(QStringLiteral("https://www.talvo.example/")),
                                        {{QStringLiteral("field_w_pw"), value}, {QStringLiteral("v"), value}});
        QCOMPARE(openedUrls.size(), 1);
        const QUrlQuery query(openedUrls.first());
        QCOMPARE(query.queryItemValue(QStringLiteral("field_w_pw"), QUrl::FullyDecoded), value);
        QCOMPARE(query.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), value);
        QCOMPARE(log.lines().size(), 1);
        const QUrlQuery loggedQuery(QUrl(log.lines().first().section(QLatin1Char('"'), 1, -2)));
        QCOMPARE(loggedQuery.queryItemValue(QStringLiteral("field_w_pw")), QStringLiteral("***"));
        QCOMPARE(loggedQuery.queryItemValue(QStringLiteral("v"), QUrl::FullyDecoded), value);
    }

    void logSslErrorsWithoutCertificate_data()
    {
        QTest::addColumn<QList<QSslError>>("errors");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty list") << QList<QSslError>() << QStringList{"SSL error doesn't contain any errors"};
        QTest::newRow("errors without certificate")
            << QList<QSslError>{QSslError(QSslError::NoPeerCertificate), QSslError(QSslError::UnspecifiedError)}
            << QStringList{R"(SSL error "The peer did not present any certificate" for unknown certificate)",
                           R"(SSL error "Unknown error" for unknown certificate)"};
    }

    void logSslErrorsWithoutCertificate()
    {
        QFETCH(QList<QSslError>, errors);
        QFETCH(QStringList, lines);
        LogCapture log;
        NetworkManager::logSslErrors(errors);
        QCOMPARE(log.lines(), lines);
    }

    void untrustedCertificateFailsAndIsLogged()
    {
        const TestCertificates::Files files =
            certificates->selfSigned(QStringLiteral("untrusted"), QStringLiteral("untrusted.example"));
        QVERIFY2(files.isValid(), qPrintable(certificates->errorString()));
        HttpsServer server(files.certificate, files.key);
        server.routes().Get("/", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("secret", "text/plain");
        });
        QVERIFY(server.start());

        NetworkManager manager(false, testKey);
        LogCapture log;
        QNetworkReply *reply = finished(manager.get(QNetworkRequest(server.url())));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(reply->readAll().isEmpty());

        const QString pemLine = logged(QSslCertificate::fromPath(files.certificate).value(0).toPem());
        QCOMPARE(log.lines(),
                 (QStringList{logged("No proxy required for") + QLatin1Char(' ') + logged(server.url()),
                              "SSL error \"The host name did not match any of the valid hosts for this certificate\" "
                              "for (\"untrusted.example\")",
                              pemLine,
                              R"(SSL error "The certificate is self-signed, and untrusted" for ("untrusted.example"))",
                              pemLine}));
    }

    void pinningHook_data()
    {
        QTest::addColumn<QString>("commonName");
        QTest::addColumn<int>("keyType");
        QTest::newRow("common name: accepted without a word") << "127.0.0.1" << int(TestCertificates::Ec);
        QTest::newRow("no common name, EC key") << "" << int(TestCertificates::Ec);
        QTest::newRow("no common name, RSA key") << "" << int(TestCertificates::Rsa);
    }

    void pinningHook()
    {
        QFETCH(QString, commonName);
        QFETCH(int, keyType);
        const TestCertificates::Files files =
            certificates->issue(QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' ')), commonName,
                                TestCertificates::KeyType(keyType));
        QVERIFY2(files.isValid(), qPrintable(certificates->errorString()));
        HttpsServer server(files.certificate, files.key);
        server.routes().Get("/", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("hello", "text/plain");
        });
        QVERIFY(server.start());

        NetworkManager manager(false, testKey);
        LogCapture log;
        QNetworkReply *reply = finished(manager.get(QNetworkRequest(server.url())));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("hello"));

        QStringList expected{logged("No proxy required for") + QLatin1Char(' ') + logged(server.url())};
        if (commonName.isEmpty()) {
            const QString pin = opensslPin(files.certificate);
            QVERIFY(!pin.isEmpty());
            expected << QStringLiteral(R"(Checking hash "%1" for "")").arg(pin)
                     << QStringLiteral("No public key pins defined, accepting.");
        }
        QCOMPARE(log.lines(), expected);
    }

    void noHostIsProtected_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << "";
        QTest::newRow("update host") << "update.talvo.example";
        QTest::newRow("loopback") << "127.0.0.1";
    }

    void noHostIsProtected()
    {
        QFETCH(QString, host);
        QVERIFY(!NetworkManager::isProtectedHost(host));
    }
};

QTEST_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
