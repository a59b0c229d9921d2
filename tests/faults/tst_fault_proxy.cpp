/*
 * Each row starts a fresh squid proxy that takes only the right login, points http_proxy at it,
 * and rewrites the settings with an optional stored login enciphered under the test key. It then
 * snapshots the settings file and sends one request through a NetworkManager built with that key.
 * The dialog runner installed once for the whole case counts each login prompt and cancels it.
 * Besides the reply's error and finish count, the check compares the snapshot and scans the
 * captured log for either password.
 */
#include "cipher/datacipher.h"
#include "network/networkmanager.h"
#include "network/proxyauthdialog.h"
#include "platform/programsettings.h"
#include "tests/network/testproxy.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QDialogButtonBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The key enciphers the stored password at 257, and the manager at 266 gets the same key, so it
// can decipher it.
const QByteArray testKey = QByteArray::fromHex("0f1e2d3c4b5a6978");
const QString proxyUser = QStringLiteral("anna");
// Only this password opens the proxy; the wrong one is stored to be refused, and neither may
// appear in the log.
const QString rightPassword = QStringLiteral("Prx7Geheim");
const QString wrongPassword = QStringLiteral("Falsch3Wort");

enum Fault {
    Refuses,     // the proxy refuses the login it is given, or gets none
    GoneBetween, // the proxy ends after a request went through, before the next one
};

} // namespace

// Both network managers against a real proxy (squid) that refuses the login, whose login the
// user cancels, or that goes away: the request fails with its error, exactly once, and the
// settings file stays as it was, byte for byte.
class TestProxyFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir workFolder;
    HttpsServer web;
    // Reset before each row's request and raised by the runner once per prompt shown.
    int dialogs = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(workFolder.isValid());
        web.routes().Get("/", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("through", "text/plain");
        });
        QVERIFY(web.start());
        // The user cancels every login the interactive manager asks for.
        ProxyAuthDialog::setRunner([this](ProxyAuthDialog &dialog) {
            ++dialogs;
            dialog.open();
            dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                ->button(QDialogButtonBox::Cancel)
                ->click();
            return dialog.result();
        });
    }

    // Clears the runner so that nothing calls the lambda after this object is gone.
    void cleanupTestCase() { ProxyAuthDialog::setRunner({}); }

    void failsCleanly_data()
    {
        QTest::addColumn<bool>("quiet");
        // A null QString (none) is told apart from a stored value by isNull at 255.
        QTest::addColumn<QString>("stored"); // the stored password; null: no login stored
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("expectedDialogs");
        QTest::addColumn<int>("expectedError");

        const QString none;
        const int refused = QNetworkReply::ProxyAuthenticationRequiredError;
        QTest::newRow("interactive: nothing stored, the user cancels") << false << none << int(Refuses) << 1 << refused;
        QTest::newRow("interactive: stored login refused, the user cancels")
            << false << wrongPassword << int(Refuses) << 1 << refused;
        QTest::newRow("quiet: nothing stored") << true << none << int(Refuses) << 0 << refused;
        QTest::newRow("quiet: stored login refused") << true << wrongPassword << int(Refuses) << 0 << refused;
        // These rows store the right login, so no prompt appears; the request fails only because
        // the proxy has stopped.
        for (const bool quiet : {false, true}) {
            QTest::addRow("%s: the proxy goes away between requests", quiet ? "quiet" : "interactive")
                << quiet << rightPassword << int(GoneBetween) << 0 << int(QNetworkReply::ConnectionRefusedError);
        }
    }

    void failsCleanly()
    {
        QFETCH(bool, quiet);
        QFETCH(QString, stored);
        QFETCH(int, fault);
        QFETCH(int, expectedDialogs);
        QFETCH(int, expectedError);

        TestProxy proxy(workFolder.path(), proxyUser, rightPassword);
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        qputenv("http_proxy", proxy.address());
        {
            // The scope ends the QSettings object, which writes the values to disk before the file
            // is read at 262.
            const std::unique_ptr<QSettings> settings = platform::openProgramSettings();
            // Clearing drops logins left by earlier rows, so the "nothing stored" rows really have
            // none.
            settings->clear();
            settings->setValue(QStringLiteral("consultantProfile"), QStringLiteral("/daten/berater.bd"));
            if (!stored.isNull()) {
                settings->setValue(QStringLiteral("proxyAuthUsername"), proxyUser);
                settings->setValue(QStringLiteral("proxyAuthPassword"),
                                   DataCipher::fromKeyBytes(testKey).encipherText(stored));
            }
        }
        const QString settingsFile = platform::openProgramSettings()->fileName();
        const QByteArray settingsBefore = readFile(settingsFile);
        // A non-empty snapshot keeps the byte comparison at 282 from passing on a missing file.
        QVERIFY(!settingsBefore.isEmpty());
        dialogs = 0;

        NetworkManager manager(quiet, testKey);
        LogCapture log;
        // The first request proves the stored login gets through; stopping the proxy afterwards
        // makes the next connection be refused.
        if (fault == GoneBetween) {
            std::unique_ptr<QNetworkReply> first(manager.get(QNetworkRequest(web.url())));
            QVERIFY(QSignalSpy(first.get(), &QNetworkReply::finished).wait(30000));
            QCOMPARE(first->error(), QNetworkReply::NoError);
            proxy.stop();
        }
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(web.url())));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));

        QCOMPARE(int(reply->error()), expectedError);
        QVERIFY(!reply->errorString().isEmpty());
        QCOMPARE(dialogs, expectedDialogs);
        // One finished signal means the failure was reported once, not again after a retry or a
        // cancel.
        QCOMPARE(finished.size(), 1);
        // Neither a refusal nor a cancel may write or erase the stored login.
        QCOMPARE(readFile(settingsFile), settingsBefore);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(rightPassword) && !line.contains(wrongPassword), qPrintable(line));
        qunsetenv("http_proxy");
    }
};

QTEST_MAIN(TestProxyFaults)
#include "tst_fault_proxy.moc"
