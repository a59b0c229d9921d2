/*
 * Runs each network client of the program against a loopback HTTPS server whose certificate is
 * either trusted or wrong in one way, and checks how each request ends. Every client is wrapped in
 * a function that takes the server's base URL, waits for the request to end and reduces the result
 * to an Outcome. initTestCase issues all certificates once, picks one port and writes that port
 * into deployment.ini, because the update check reads its address from there. Each data row pairs
 * a client with a certificate kind and the SslError its log must name. The test body starts a
 * fresh server on that port, counts the requests it serves, captures the log and judges the
 * Outcome.
 */
#include "network/downloader.h"
#include "network/fillout.h"
#include "network/xmlrpcclient.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "update/updatechecker.h"
#include "update/updatedownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <functional>

namespace {

// How one client's request ended: through, or failed with the reason it gave; and any file
// it left.
struct Outcome
{
    // True only when the client itself signalled or returned success; a client that never ends
    // leaves it false and failure empty, which the fault rows reject.
    bool through = false;
    QString failure;
    // Files still in the client's folder after the request, without the one file a successful
    // request is meant to leave; every row expects this to be empty.
    QStringList leftFiles;
};

// The body of every file route; updateDownload derives its expected checksum from it, so the
// installer served in the trusted row verifies.
const QByteArray document = "%PDF-1.4 Dokument";

bool waitFor(const std::function<bool()> &condition)
{
    // Waits up to 30 s; callers discard the result and judge by the state the signals left
    // instead.
    return QTest::qWaitFor(condition, 30000);
}

// Keeps only the terminal message of a fill-out run, so later progress messages cannot overwrite
// how it ended.
class RecordingCallback : public FilloutCallback
{
public:
    // Stays empty until "finished" or "error" arrives; fillout() waits for it to become non-empty.
    QString msgid;
    QString error;

    // This overload carries no text, so a terminal id arriving here records an empty error.
    void filloutCallback(const QVariant &, double, const QString &id, const QString &) override
    {
        record(id, QString());
    }
    void filloutCallback(const QVariant &, double, const QString &id, const QString &, const QString &text) override
    {
        record(id, text);
    }

private:
    void record(const QString &id, const QString &text)
    {
        // Any other id is a progress message and is dropped.
        if (id == QLatin1String("finished") || id == QLatin1String("error")) {
            msgid = id;
            error = text;
        }
    }
};

// Both Downloader signals set ended, but only downloadFinished sets through; if download() refuses
// at once, nothing is awaited and the Outcome stays false with no failure text.
Outcome download(const QUrl &server)
{
    QTemporaryDir folder;
    Outcome outcome;
    bool ended = false;
    Downloader downloader;
    QObject::connect(&downloader, &Downloader::downloadFinished, [&] { outcome.through = ended = true; });
    QObject::connect(&downloader, &Downloader::downloadError,
                     [&](DownloadReceiver *, DownloadReceiver::DownloadError, const QString &message) {
                         outcome.failure = message;
                         ended = true;
                     });
    if (downloader.download(server.resolved(QUrl(QStringLiteral("/doc.pdf"))),
                            DownloadSettings{folder.filePath(QStringLiteral("doc.pdf")), false, false}))
        (void)waitFor([&] { return ended; });
    // The temporary file of a failed download goes with its reply, once the loop runs again.
    const QStringList expected = outcome.through ? QStringList{QStringLiteral("doc.pdf")} : QStringList();
    (void)waitFor([&] { return QDir(folder.path()).entryList(QDir::Files) == expected; });
    // Taken after the wait above, so a file that outlived the timeout shows up here.
    outcome.leftFiles = QDir(folder.path()).entryList(QDir::Files);
    // Only the document a successful download was meant to write is removed; anything else counts
    // as left behind.
    if (outcome.through)
        outcome.leftFiles.removeOne(QStringLiteral("doc.pdf"));
    return outcome;
}

// Runs a fill-out request through FilloutServer and judges it by the last terminal message the
// callback saw.
Outcome fillout(const QUrl &server)
{
    QTemporaryDir folder;
    RecordingCallback callback;
    {
        // The client lives in its own block, so it is destroyed before the folder is listed below.
        FilloutServer client(&callback);
        // Handed to fillout() as a raw pointer and not deleted here.
        auto *request = new FilloutRequest;
        request->filename = folder.filePath(QStringLiteral("form.pdf"));
        request->url = server.resolved(QUrl(QStringLiteral("/fill"))).toString();
        request->templates = {QStringLiteral("beratung")};
        request->noopen = true;
        client.fillout(request);
        (void)waitFor([&] { return !callback.msgid.isEmpty(); });
    }
    // Success means the terminal id was "finished"; the error text comes from the five-argument
    // callback.
    Outcome outcome{callback.msgid == QLatin1String("finished"), callback.error, {}};
    outcome.leftFiles = QDir(folder.path()).entryList(QDir::Files);
    if (outcome.through)
        outcome.leftFiles.removeOne(QStringLiteral("form.pdf"));
    return outcome;
}

// The server URL is ignored: the checker reads its address from deployment.ini, which points at
// the fixed port every row's server uses.
Outcome updateCheck(const QUrl &)
{
    // The address of the check is the deployment's, written beside the executable.
    Outcome outcome;
    bool ended = false;
    UpdateChecker checker;
    QObject::connect(&checker, &UpdateChecker::updateCheckFinished, [&] { outcome.through = ended = true; });
    QObject::connect(&checker, &UpdateChecker::updateCheckError,
                     [&](QNetworkReply::NetworkError, const QString &text, bool) {
                         outcome.failure = text;
                         ended = true;
                     });
    if (checker.check(QStringLiteral("9.3.0"), true))
        (void)waitFor([&] { return ended; });
    return outcome;
}

Outcome updateDownload(const QUrl &server)
{
    Outcome outcome;
    bool ended = false;
    UpdateDownload download;
    QObject::connect(&download, &UpdateDownload::failed, [&](const QString &text) {
        outcome.failure = text;
        ended = true;
    });
    // The installer is removed on success so it does not count as a file left behind.
    QObject::connect(&download, &UpdateDownload::verified, [&](const QString &installer) {
        outcome.through = ended = true;
        QFile::remove(installer);
    });
    // MD5 in lowercase hex of the same bytes /setup.exe serves, so only the bytes of this server
    // verify.
    const QString checksum = QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Md5).toHex());
    QString refusal;
    // start() can refuse synchronously and fills refusal; that refusal becomes the failure without
    // any wait.
    if (!download.start(server.resolved(QUrl(QStringLiteral("/setup.exe"))), checksum, QString(), refusal))
        return Outcome{false, refusal, {}};
    // The path is read before the wait, so it is known even when the download fails; if the file
    // still exists afterwards it is reported as left.
    const QString installer = download.fileName();
    (void)waitFor([&] { return ended; });
    if (QFile::exists(installer))
        outcome.leftFiles.append(installer);
    return outcome;
}

// Judges an XML-RPC call by its reply's network error alone; the answer's body is not parsed.
Outcome xmlRpc(const QUrl &server)
{
    XmlRpcClient client(nullptr, QStringLiteral("key"), 10000);
    QNetworkReply *reply = client.call(server.resolved(QUrl(QStringLiteral("/RPC2"))), QStringLiteral("login"), {});
    // A call that produces no reply counts as failed, with a fixed reason.
    if (!reply)
        return Outcome{false, QStringLiteral("no call"), {}};
    (void)waitFor([&] { return reply->isFinished(); });
    const Outcome outcome{reply->error() == QNetworkReply::NoError,
                          reply->error() == QNetworkReply::NoError ? QString() : reply->errorString(),
                          {}};
    // The reply is released here, once its error has been read.
    reply->deleteLater();
    return outcome;
}

// The Linux build of the installer's statistics library: its result code is all it reports.
Outcome setupBeacon(const QUrl &server)
{
    // RTLD_NOW resolves every symbol at load, so a library that cannot be fully loaded fails here
    // with dlerror's text.
    void *library = dlopen(SETUPBEACON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return Outcome{false, QString::fromLocal8Bit(dlerror()), {}};
    using SendStatistics = int (*)(const char *);
    const auto send = reinterpret_cast<SendStatistics>(dlsym(library, "SendStatistics"));
    // -100 stands for a missing symbol, so that row fails with that code in its message.
    const int result = send ? send(server.resolved(QUrl(QStringLiteral("/beacon"))).toEncoded().constData()) : -100;
    dlclose(library);
    // Only a result of 0 counts as through; any other code becomes the failure text.
    return Outcome{result == 0, result == 0 ? QString() : QStringLiteral("SendStatistics gave %1").arg(result), {}};
}

using Client = Outcome (*)(const QUrl &);

} // namespace
// Lets the function pointer type serve as a QFETCH column.
Q_DECLARE_METATYPE(Client)

// Every client of the program against a loopback HTTPS server whose certificate is wrong in
// one way: the request fails, the reason is logged, and no request reaches the server.
class TestCertificateFaults : public QObject
{
    Q_OBJECT

private:
    // Holds the certificate files of both authorities for the whole run.
    QTemporaryDir workFolder;
    // Its keys must equal the certificate names the data rows use; an unknown name would yield a
    // default Files.
    QMap<QString, TestCertificates::Files> certificates; // by kind
    // Chosen once in initTestCase and reused by every row's server.
    quint16 port = 0;
    // Incremented by the route handlers and read by the test body, hence atomic.
    std::atomic<int> served{0};

private slots:
    void initTestCase()
    {
        // Without these, a proxy from the environment could carry the requests away from the
        // loopback server.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        QVERIFY(workFolder.isValid());
        QVERIFY(QDir(workFolder.path()).mkpath(QStringLiteral("trusted")));
        QVERIFY(QDir(workFolder.path()).mkpath(QStringLiteral("other")));
        TestCertificates trusted(workFolder.filePath(QStringLiteral("trusted")));
        TestCertificates other(workFolder.filePath(QStringLiteral("other")));
        // Only this authority is trusted; certificates from other chain to an issuer no client
        // knows, giving UnableToGetLocalIssuerCertificate.
        QVERIFY2(trusted.trustAuthority(), qPrintable(trusted.errorString()));
        certificates.insert(QStringLiteral("trusted"),
                            trusted.issue(QStringLiteral("good"), QStringLiteral("127.0.0.1")));
        certificates.insert(QStringLiteral("untrusted authority"),
                            other.issue(QStringLiteral("untrusted"), QStringLiteral("127.0.0.1")));
        certificates.insert(QStringLiteral("expired"),
                            trusted.issue(QStringLiteral("expired"), QStringLiteral("127.0.0.1"), TestCertificates::Ec,
                                          QStringLiteral("IP:127.0.0.1"), -1));
        certificates.insert(QStringLiteral("wrong host"),
                            trusted.issue(QStringLiteral("elsewhere"), QStringLiteral("elsewhere.example"),
                                          TestCertificates::Ec, QStringLiteral("DNS:elsewhere.example")));
        certificates.insert(QStringLiteral("self-signed"),
                            trusted.selfSigned(QStringLiteral("self"), QStringLiteral("127.0.0.1")));
        // Both issuers' error strings are joined, since either of them may have failed to issue.
        for (auto it = certificates.cbegin(); it != certificates.cend(); ++it)
            QVERIFY2(it->isValid(),
                     qPrintable(it.key() + QStringLiteral(": ") + trusted.errorString() + other.errorString()));

        // One port for every server, since the update check's address is read once per process.
        {
            // The probe only finds a free port and is destroyed at the end of the block, freeing
            // the port for the rows' servers.
            HttpsServer probe;
            QVERIFY(probe.start());
            port = probe.port();
        }
        // Points the update check at /brevane on that port, where the test body serves an answer.
        QVERIFY(
            writeBesideExecutable(QStringLiteral("deployment.ini"),
                                  "[keys]\nproxyPassword=0123456789abcdef\n[services]\nupdateCheck=https://127.0.0.1:"
                                      + QByteArray::number(port) + "/brevane\n"));
    }

    void cleanupTestCase() { removeBesideExecutable(QStringLiteral("deployment.ini")); }

    // Every client gets one row per faulty kind, and each logging client also gets a trusted row:
    // five clients with five rows plus SetupBeacon with four makes 29 rows.
    void failsAndSaysWhy_data()
    {
        QTest::addColumn<Client>("client");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("logs");    // whether the client writes the debug log
        QTest::addColumn<int>("sslError"); // the error the log names; NoError: the request goes through

        const QList<std::tuple<const char *, Client, bool>> clients{{"document download", &download, true},
                                                                    {"fill-out", &fillout, true},
                                                                    {"update check", &updateCheck, true},
                                                                    {"update download", &updateDownload, true},
                                                                    {"XML-RPC", &xmlRpc, true},
                                                                    {"SetupBeacon", &setupBeacon, false}};
        // The names must match the keys of certificates; each maps to the error whose text the log
        // must contain.
        const QList<std::pair<const char *, QSslError::SslError>> kinds{
            {"untrusted authority", QSslError::UnableToGetLocalIssuerCertificate},
            {"expired", QSslError::CertificateExpired},
            {"wrong host", QSslError::HostNameMismatch},
            {"self-signed", QSslError::SelfSignedCertificate}};
        for (const auto &[clientName, client, logs] : clients) {
            // The library trusts the system's authorities only, which know nothing of the test's.
            if (logs)
                QTest::addRow("%s, trusted", clientName)
                    << client << QStringLiteral("trusted") << logs << int(QSslError::NoError);
            for (const auto &[kind, error] : kinds)
                QTest::addRow("%s, %s", clientName, kind) << client << QString::fromLatin1(kind) << logs << int(error);
        }
    }

    void failsAndSaysWhy()
    {
        QFETCH(Client, client);
        QFETCH(QString, certificate);
        QFETCH(bool, logs);
        QFETCH(int, sslError);

        // The server presents the row's certificate and key.
        const TestCertificates::Files files = certificates.value(certificate);
        HttpsServer server(files.certificate, files.key);
        // Builds a handler that captures body and type by value and counts every request it
        // serves.
        const auto answer = [this](const QByteArray &body, const char *type) {
            return [this, body, type](const httplib::Request &, httplib::Response &response) {
                ++served;
                response.set_content(body.toStdString(), type);
            };
        };
        server.routes().Get("/doc.pdf", answer(document, "application/pdf"));
        server.routes().Get("/setup.exe", answer(document, "application/octet-stream"));
        server.routes().Post("/fill", answer(document, "application/pdf"));
        server.routes().Get("/brevane",
                            answer("[update]\nversion=0.0.0\ninformations=no update available.\n", "text/plain"));
        server.routes().Post("/RPC2",
                             answer("<methodResponse><params><param><value><struct><member><name>status</name>"
                                    "<value><int>0</int></value></member></struct></value></param></params>"
                                    "</methodResponse>",
                                    "text/xml"));
        server.routes().Get("/beacon", answer(QByteArray(), "text/plain"));
        // Started on the fixed port, because the update check's address in deployment.ini names
        // that port.
        QVERIFY(server.start(port));
        // Reset for each row, since the counter outlives it.
        served = 0;

        // Started before the client runs, so every log line of the request is captured.
        LogCapture log;
        const Outcome outcome = client(server.url());
        QCOMPARE(outcome.leftFiles, QStringList());
        // Trusted row: the request goes through, reaches the server and logs no SSL error.
        if (sslError == QSslError::NoError) {
            QVERIFY2(outcome.through, qPrintable(outcome.failure));
            QVERIFY(served > 0);
            QCOMPARE(log.linesStartingWith(QStringLiteral("SSL error")), QStringList());
            return;
        }
        QVERIFY(!outcome.through);
        QVERIFY(!outcome.failure.isEmpty());
        // Nothing was ignored: no request went over the connection.
        QCOMPARE(served.load(), 0);
        // The expected text is QSslError's own message for the row's code: the "expired" row, for
        // example, looks for CertificateExpired's text among the lines starting with "SSL error".
        if (logs) {
            const QString reason = QSslError(QSslError::SslError(sslError)).errorString();
            QVERIFY2(!log.linesStartingWith(QStringLiteral("SSL error")).filter(reason).isEmpty(),
                     qPrintable(QStringLiteral("no \"%1\" in:\n").arg(reason) + log.lines().join('\n')));
        }
    }
};

// Generates main(), which creates the application and runs every slot of TestCertificateFaults.
QTEST_MAIN(TestCertificateFaults)
#include "tst_fault_certificates.moc"
