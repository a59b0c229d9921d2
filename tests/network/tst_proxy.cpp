#include "cipher/datacipher.h"
#include "network/networkmanager.h"
#include "network/proxyauthdialog.h"
#include "platform/programsettings.h"
#include "tests/network/testproxy.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"

#include <QAuthenticator>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray testKey = QByteArray::fromHex("0f1e2d3c4b5a6978");
const QByteArray otherKey = QByteArray::fromHex("8877665544332211");
const QString proxyUser = QStringLiteral("anna");
const QString rightPassword = QStringLiteral("Prx7Geheim");
const QString wrongPassword = QStringLiteral("Falsch3Wort");
const QString cancel; // an answer that cancels the dialog

QNetworkReply *finished(QNetworkReply *reply)
{
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(30000);
    return reply;
}

// What the user saw when the dialog came up.
struct Question
{
    QString info;
    QString username;
    QString password;
    QString focus;
};

} // namespace

// The proxy login against a real proxy (squid with basic authentication), with the proxy
// configured the way Qt reads the system's proxy on Linux: http_proxy and https_proxy.
class TestProxyLogin : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir workFolder;
    std::unique_ptr<TestProxy> proxy;
    std::unique_ptr<HttpsServer> web;
    std::unique_ptr<HttpsServer> secureWeb;
    QStringList answers;       // passwords the user types, in turn; a null text cancels
    QList<Question> questions; // what each dialog showed

    void answerDialog(ProxyAuthDialog &dialog)
    {
        // Shown without a loop of its own, so that a question nobody answers cannot hang the test.
        dialog.open();
        auto *usernameEdit = dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        auto *passwordEdit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        questions.append({dialog.findChild<QLabel *>(QStringLiteral("infoLabel"))->text(), usernameEdit->text(),
                          passwordEdit->text(), dialog.focusWidget() ? dialog.focusWidget()->objectName() : QString()});
        const QString answer = answers.isEmpty() ? cancel : answers.takeFirst();
        if (answer.isNull()) {
            buttons->button(QDialogButtonBox::Cancel)->click();
        } else {
            usernameEdit->setText(proxyUser);
            passwordEdit->setText(answer);
            buttons->button(QDialogButtonBox::Ok)->click();
        }
    }

    static void store(const QString &username, const QString &password, const QByteArray &key = testKey)
    {
        const std::unique_ptr<QSettings> settings = platform::openProgramSettings();
        settings->setValue(QStringLiteral("proxyAuthUsername"), username);
        settings->setValue(QStringLiteral("proxyAuthPassword"), DataCipher::fromKeyBytes(key).encipherText(password));
    }

    static QString storedValue(const QString &name) { return platform::openProgramSettings()->value(name).toString(); }

    static QString storedPassword()
    {
        return DataCipher::fromKeyBytes(testKey).decipherText(storedValue(QStringLiteral("proxyAuthPassword")));
    }

    QUrl target(const QString &scheme) const
    {
        return scheme == QLatin1String("https") ? secureWeb->url() : web->url();
    }

    static int challenges(const LogCapture &log)
    {
        return log.linesStartingWith(QStringLiteral("Proxy authentication required for ")).size();
    }

    static void verifyNoSecretLogged(const LogCapture &log)
    {
        const QStringList lines = log.lines();
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(rightPassword) && !line.contains(wrongPassword), qPrintable(line));
        }
    }

    void useProxy() const
    {
        qputenv("http_proxy", proxy->address());
        qputenv("https_proxy", proxy->address());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(workFolder.isValid());
        proxy = std::make_unique<TestProxy>(workFolder.path(), proxyUser, rightPassword);
        QVERIFY2(proxy->start(), qPrintable(proxy->errorString()));

        web = std::make_unique<HttpsServer>();
        TestCertificates certificates(workFolder.path());
        const TestCertificates::Files files = certificates.issue(QStringLiteral("web"), QStringLiteral("127.0.0.1"));
        QVERIFY2(files.isValid(), qPrintable(certificates.errorString()));
        QVERIFY2(certificates.trustAuthority(), qPrintable(certificates.errorString()));
        secureWeb = std::make_unique<HttpsServer>(files.certificate, files.key);
        for (HttpsServer *server : {web.get(), secureWeb.get()}) {
            server->routes().Get("/", [](const httplib::Request &, httplib::Response &response) {
                response.set_content("through", "text/plain");
            });
            QVERIFY(server->start());
        }
        ProxyAuthDialog::setRunner([this](ProxyAuthDialog &dialog) {
            answerDialog(dialog);
            return dialog.result();
        });
    }

    void cleanupTestCase() { ProxyAuthDialog::setRunner({}); }

    void init()
    {
        for (const char *name :
             {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY"})
            qunsetenv(name);
        platform::openProgramSettings()->clear();
        answers.clear();
        questions.clear();
    }

    void directConnection_data()
    {
        QTest::addColumn<QByteArray>("noProxy"); // null: no proxy configured at all
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no proxy configured") << QByteArray() << "/"
                                             << "/";
        QTest::newRow("loopback left out by no_proxy") << QByteArrayLiteral("localhost,127.0.0.1") << "/"
                                                       << "/";
        QTest::newRow("secrets of the query masked") << QByteArray() << "/?field_w_pw=geheim&t=TICKET&v=9.3.0"
                                                     << "/?field_w_pw=***&t=***&v=9.3.0";
    }

    void directConnection()
    {
        QFETCH(QByteArray, noProxy);
        QFETCH(QString, path);
        QFETCH(QString, logged);

        if (!noProxy.isNull()) {
            useProxy();
            qputenv("no_proxy", noProxy);
        }
        NetworkManager manager(false, testKey);
        LogCapture log;
        QNetworkReply *reply = finished(manager.get(QNetworkRequest(QUrl(web->url().toString() + path.mid(1)))));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(log.lines(),
                 QStringList{
                     QStringLiteral("No proxy required for QUrl(\"%1\")").arg(web->url().toString() + logged.mid(1))});
    }

    void interactiveLogin_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("stored");        // stored password for the user; null: nothing stored
        QTest::addColumn<QStringList>("typed");     // the user's answers; a null text cancels
        QTest::addColumn<QStringList>("prefilled"); // the user name each dialog showed
        QTest::addColumn<int>("challengeCount");
        QTest::addColumn<bool>("through");
        QTest::addColumn<QString>("storedAfter");

        const QString nothing;
        QTest::newRow("stored login, no dialog")
            << "http" << rightPassword << QStringList() << QStringList() << 1 << true << rightPassword;
        QTest::newRow("stored login, no dialog, https tunnel")
            << "https" << rightPassword << QStringList() << QStringList() << 1 << true << rightPassword;
        QTest::newRow("nothing stored: dialog")
            << "http" << nothing << QStringList{rightPassword} << QStringList{""} << 1 << true << rightPassword;
        QTest::newRow("nothing stored: dialog, https tunnel")
            << "https" << nothing << QStringList{rightPassword} << QStringList{""} << 1 << true << rightPassword;
        QTest::newRow("stored login refused: dialog") << "http" << wrongPassword << QStringList{rightPassword}
                                                      << QStringList{proxyUser} << 2 << true << rightPassword;
        QTest::newRow("typed login refused: dialog again")
            << "http" << nothing << QStringList{wrongPassword, rightPassword} << QStringList{"", proxyUser} << 2 << true
            << rightPassword;
        // Through the tunnel Qt clears the authenticator before each challenge: the stored login goes once more first.
        QTest::newRow("typed login refused: sent once more, dialog again, cancel, https tunnel")
            << "https" << nothing << QStringList{wrongPassword, cancel} << QStringList{"", proxyUser} << 3 << false
            << wrongPassword;
        QTest::newRow("cancel") << "http" << nothing << QStringList{cancel} << QStringList{""} << 1 << false << "";
        QTest::newRow("stored login refused, then cancel")
            << "https" << wrongPassword << QStringList{cancel} << QStringList{proxyUser} << 2 << false << wrongPassword;
    }

    void interactiveLogin()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, stored);
        QFETCH(QStringList, typed);
        QFETCH(QStringList, prefilled);
        QFETCH(int, challengeCount);
        QFETCH(bool, through);
        QFETCH(QString, storedAfter);

        useProxy();
        if (!stored.isNull())
            store(proxyUser, stored);
        answers = typed;
        NetworkManager manager(false, testKey);
        LogCapture log;
        QNetworkReply *reply = finished(manager.get(QNetworkRequest(target(scheme))));

        if (through) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("through"));
        } else {
            QCOMPARE(reply->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        }
        QCOMPARE(questions.size(), prefilled.size());
        for (int i = 0; i < questions.size(); ++i) {
            const Question &question = questions.at(i);
            QCOMPARE(question.info,
                     QStringLiteral("Für den Proxy \"%1\" sind ein Nutzername und ein Passwort erforderlich.")
                         .arg(TestProxy::realm()));
            QCOMPARE(question.username, prefilled.at(i));
            QCOMPARE(question.password, QString());
            QCOMPARE(question.focus,
                     prefilled.at(i).isEmpty() ? QStringLiteral("usernameEdit") : QStringLiteral("passwordEdit"));
        }
        QCOMPARE(challenges(log), challengeCount);
        QVERIFY(log.contains(QStringLiteral("Using proxy %1 to server \"127.0.0.1\" port %2 for QUrl(\"%3\")")
                                 .arg(int(QNetworkProxy::HttpProxy))
                                 .arg(proxy->port())
                                 .arg(target(scheme).toString())));
        verifyNoSecretLogged(log);

        QCOMPARE(storedValue(QStringLiteral("proxyAuthUsername")), storedAfter.isEmpty() ? QString() : proxyUser);
        QCOMPARE(storedPassword(), storedAfter);
        QVERIFY(!storedValue(QStringLiteral("proxyAuthPassword")).contains(rightPassword));
    }

    void quietManager_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("challengeCount");
        QTest::addColumn<bool>("through");
        QTest::newRow("nothing stored") << QString() << 1 << false;
        QTest::newRow("stored login refused: tried once") << wrongPassword << 2 << false;
        QTest::newRow("stored login") << rightPassword << 1 << true;
    }

    void quietManager()
    {
        QFETCH(QString, stored);
        QFETCH(int, challengeCount);
        QFETCH(bool, through);

        useProxy();
        if (!stored.isNull())
            store(proxyUser, stored);
        answers = QStringList{rightPassword};
        NetworkManager manager(true, testKey);
        LogCapture log;
        QNetworkReply *reply = finished(manager.get(QNetworkRequest(web->url())));
        QCOMPARE(reply->error(), through ? QNetworkReply::NoError : QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(questions.size(), 0);
        QCOMPARE(challenges(log), challengeCount);
        QCOMPARE(storedPassword(), stored.isNull() ? QString() : stored);
    }

    void quietManagerUsesWhatTheInteractiveOneStored()
    {
        useProxy();
        NetworkManager quiet(true, testKey);
        QCOMPARE(finished(quiet.get(QNetworkRequest(web->url())))->error(),
                 QNetworkReply::ProxyAuthenticationRequiredError);

        answers = QStringList{rightPassword};
        NetworkManager interactive(false, testKey);
        QCOMPARE(finished(interactive.get(QNetworkRequest(web->url())))->error(), QNetworkReply::NoError);
        QCOMPARE(questions.size(), 1);

        QCOMPARE(finished(quiet.get(QNetworkRequest(web->url())))->error(), QNetworkReply::NoError);
        QCOMPARE(questions.size(), 1);
    }

    void storedPasswordAfterRestart_data()
    {
        QTest::addColumn<QByteArray>("keyAfterRestart");
        QTest::addColumn<int>("questionCount");
        QTest::newRow("same key: read back, no dialog") << testKey << 1;
        QTest::newRow("other key: cannot be read, dialog") << otherKey << 2;
    }

    void storedPasswordAfterRestart()
    {
        QFETCH(QByteArray, keyAfterRestart);
        QFETCH(int, questionCount);

        useProxy();
        answers = QStringList{rightPassword, cancel};
        {
            NetworkManager manager(false, testKey);
            QCOMPARE(finished(manager.get(QNetworkRequest(web->url())))->error(), QNetworkReply::NoError);
        }
        // The settings file holds the user name as it is and the password only in its enciphered text form.
        QFile file(platform::openProgramSettings()->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.contains("proxyAuthUsername=" + proxyUser.toUtf8()));
        QVERIFY(!content.contains(rightPassword.toUtf8()));
        const QString enciphered = storedValue(QStringLiteral("proxyAuthPassword"));
        QVERIFY(content.contains("proxyAuthPassword=" + enciphered.toLatin1()));
        QVERIFY(
            QByteArray::fromBase64(enciphered.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).startsWith('\x03'));
        QCOMPARE(storedPassword(), rightPassword);

        NetworkManager restarted(false, keyAfterRestart);
        const QNetworkReply::NetworkError expected =
            questionCount == 1 ? QNetworkReply::NoError : QNetworkReply::ProxyAuthenticationRequiredError;
        QCOMPARE(finished(restarted.get(QNetworkRequest(web->url())))->error(), expected);
        QCOMPARE(questions.size(), questionCount);
    }

    void challengeWhileDialogIsOpenFails()
    {
        // Qt asks one manager's questions one after the other, so a real second challenge
        // waits for the dialog; this one comes straight from the manager's signal.
        NetworkManager manager(false, testKey);
        QAuthenticator first;
        QAuthenticator second;
        int asked = 0;
        ProxyAuthDialog::setRunner([&](ProxyAuthDialog &dialog) {
            ++asked;
            dialog.open();
            emit manager.proxyAuthenticationRequired(QNetworkProxy(), &second);
            dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(proxyUser);
            dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(rightPassword);
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            return dialog.result();
        });
        LogCapture log;
        emit manager.proxyAuthenticationRequired(QNetworkProxy(), &first);
        ProxyAuthDialog::setRunner([this](ProxyAuthDialog &dialog) {
            answerDialog(dialog);
            return dialog.result();
        });

        QCOMPARE(asked, 1);
        QCOMPARE(first.user(), proxyUser);
        QCOMPARE(first.password(), rightPassword);
        QVERIFY(second.user().isEmpty());
        QVERIFY(second.password().isEmpty());
        QCOMPARE(log.linesStartingWith(QStringLiteral("Proxy login already open")).size(), 1);
        verifyNoSecretLogged(log);
    }
};

QTEST_MAIN(TestProxyLogin)
#include "tst_proxy.moc"
