#include "cipher/datacipher.h"
#include "network/downloader.h"
#include "network/fillout.h"
#include "network/filloutcallback.h"
#include "network/networkmanager.h"
#include "network/proxyauthdialog.h"
#include "network/xmlrpcclient.h"
#include "platform/programsettings.h"
#include "platform/updatefolder.h"
#include "tests/network/testproxy.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/httpsserver.h"
#include "update/updatechecker.h"
#include "update/updatedownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

// The faults of the network in the middle of a transfer, for every client of the program: the
// real clients against a loopback server that breaks the answer on purpose, or through a real
// proxy (squid) that goes away while it forwards the answer.

namespace {

const QByteArray document = [] {
    QByteArray bytes(200000, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}();

const QByteArray updateOffer = "[update]\nversion=9.4.0\ninformations=Neu\nurl=https://dl.example/setup.exe\n"
                               "checksum=0123456789abcdef0123456789abcdef\n";

const QByteArray xmlRpcAnswer = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct><member>"
                                "<name>status</name><value><int>0</int></value></member></struct></value></param>"
                                "</params></methodResponse>";

// The deployment's key of the stored proxy password, and the login the test proxy takes.
const QByteArray proxyPasswordKey = QByteArray::fromHex("0123456789abcdef");
const QString proxyUser = QStringLiteral("anna");
const QString proxyPassword = QStringLiteral("Prx7Geheim");

// What the server does with an answer.
enum class Fault { None, Dropped, Stalled, HalfHeld };

// One client of the program as the matrix drives it: a request to the test server, and what
// the client reported about it.
class Client
{
public:
    virtual ~Client() = default;
    // Sends one request to the server; false when nothing went out.
    virtual bool start(const HttpsServer &server) = 0;
    // The folder where the client writes, or empty for a client that writes no file.
    virtual QString folder() const { return QString(); }
    // The files it left there.
    virtual QStringList files() const
    {
        return folder().isEmpty() ? QStringList() : QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    }

    QStringList errors;
    int successes = 0;
    int reports() const { return errors.size() + successes; }
};

class DocumentDownloadClient : public Client
{
public:
    explicit DocumentDownloadClient(QNetworkAccessManager *manager) : downloader(manager)
    {
        QObject::connect(&downloader, &Downloader::downloadFinished, [this] { ++successes; });
        QObject::connect(&downloader, &Downloader::downloadError,
                         [this](DownloadReceiver *, DownloadReceiver::DownloadError, const QString &message) {
                             errors.append(message);
                         });
    }
    bool start(const HttpsServer &server) override
    {
        return downloader.download(server.url(QStringLiteral("/report.pdf")),
                                   DownloadSettings{target.filePath(QStringLiteral("report.pdf")), false, false});
    }
    QString folder() const override { return target.path(); }

private:
    Downloader downloader;
    QTemporaryDir target;
};

class FilloutClient : public Client, public FilloutCallback
{
public:
    explicit FilloutClient(QNetworkAccessManager *manager) : server(this, manager) {}
    bool start(const HttpsServer &to) override
    {
        auto *request = new FilloutRequest;
        request->filename = target.filePath(QStringLiteral("beratung.pdf"));
        request->url = to.url(QStringLiteral("/fill")).toString();
        request->templates = {QStringLiteral("beratung")};
        request->fields = {{QStringLiteral("name"), QStringLiteral("Meier")}};
        request->noopen = true;
        server.fillout(request);
        return true;
    }
    QString folder() const override { return target.path(); }

    void filloutCallback(const QVariant &, double, const QString &msgid, const QString &filename) override
    {
        filloutCallback(QVariant(), 0, msgid, filename, QString());
    }
    void filloutCallback(const QVariant &, double, const QString &msgid, const QString &, const QString &error) override
    {
        if (msgid == QLatin1String("finished"))
            ++successes;
        else if (msgid == QLatin1String("error"))
            errors.append(error);
    }

private:
    FilloutServer server;
    QTemporaryDir target;
};

class UpdateDownloadClient : public Client
{
public:
    UpdateDownloadClient(QNetworkAccessManager *manager, int transferTimeoutMs) : download(manager)
    {
        download.setTransferTimeout(transferTimeoutMs);
        QObject::connect(&download, &UpdateDownload::failed, [this](const QString &text) { errors.append(text); });
        QObject::connect(&download, &UpdateDownload::verified, [this](const QString &installer) {
            // The installer is the receiver's: this one only counts it.
            if (QFile::remove(installer))
                ++successes;
        });
    }
    bool start(const HttpsServer &server) override
    {
        QString errorString;
        const QString checksum =
            QString::fromLatin1(QCryptographicHash::hash(document, QCryptographicHash::Md5).toHex());
        if (download.start(server.url(QStringLiteral("/setup.exe")), checksum, QString(), errorString))
            return true;
        qWarning() << "update download refused:" << errorString;
        return false;
    }
    QString folder() const override { return platform::updateFolder(); }
    QStringList files() const override
    {
        return QDir(folder()).entryList({QStringLiteral("vlapp-update*")}, QDir::Files | QDir::Hidden);
    }

private:
    UpdateDownload download;
};

class UpdateCheckClient : public Client
{
public:
    explicit UpdateCheckClient(int transferTimeoutMs)
    {
        checker.setTransferTimeout(transferTimeoutMs);
        QObject::connect(&checker, &UpdateChecker::updateCheckFinished, [this] { ++successes; });
        QObject::connect(&checker, &UpdateChecker::updateCheckError,
                         [this](QNetworkReply::NetworkError, const QString &text) { errors.append(text); });
    }
    // The address is the deployment's, which names the test server.
    bool start(const HttpsServer &) override { return checker.check(QStringLiteral("9.3.0"), true); }

private:
    UpdateChecker checker;
};

// What the video service does with a call: a failed reply or an answer that does not parse is
// its error.
class XmlRpcCallClient : public Client
{
public:
    explicit XmlRpcCallClient(int timeoutMs) : client(nullptr, QStringLiteral("key"), timeoutMs) {}
    bool start(const HttpsServer &server) override
    {
        QNetworkReply *reply =
            client.call(server.url(QStringLiteral("/RPC2")), QStringLiteral("vidora.login.login"), {});
        if (!reply)
            return false;
        QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
            reply->deleteLater();
            QString error;
            if (reply->error() != QNetworkReply::NoError)
                errors.append(reply->errorString());
            else if (XmlRpcClient::parseResponse(QString::fromUtf8(reply->readAll()), &error), !error.isEmpty())
                errors.append(error);
            else
                ++successes;
        });
        return true;
    }

private:
    XmlRpcClient client;
};

} // namespace

class TestFaultTransfers : public QObject
{
    Q_OBJECT

private:
    HttpsServer server;
    QNetworkAccessManager manager;
    std::atomic<Fault> fault{Fault::None};
    // Stalled and half-held answers hold their server thread until the epoch moves on.
    std::atomic<int> epoch{0};
    std::atomic<int> stalledAnswers{0};
    // The proxy logins the program asked the user for (each is cancelled).
    int proxyDialogs = 0;

    void answer(const httplib::Request &request, httplib::Response &response)
    {
        const bool check = request.path == "/brevane";
        const bool call = request.path == "/RPC2";
        const auto body = std::make_shared<QByteArray>(check ? updateOffer : call ? xmlRpcAnswer : document);
        const char *type = check ? "text/plain" : call ? "text/xml" : "application/pdf";
        switch (fault.load()) {
        case Fault::None:
            response.set_content(body->constData(), size_t(body->size()), type);
            return;
        case Fault::Dropped:
            // Announces the whole answer and closes the connection after half of it.
            response.set_content_provider(size_t(body->size()), type,
                                          [body](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (offset > 0)
                                                  return false;
                                              sink.write(body->constData(), size_t(body->size() / 2));
                                              return true;
                                          });
            return;
        case Fault::Stalled:
        case Fault::HalfHeld:
            // The headers go out before the provider is asked for the first bytes; a half-held
            // answer sends half of the body before it holds the rest.
            response.set_content_provider(size_t(body->size()), type,
                                          [this, body, half = fault == Fault::HalfHeld,
                                           held = epoch.load()](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (half && offset == 0) {
                                                  sink.write(body->constData(), size_t(body->size() / 2));
                                                  return true;
                                              }
                                              ++stalledAnswers;
                                              while (epoch == held)
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                              return false;
                                          });
            return;
        }
    }

    // The clients that are handed a network manager get the given one; the others use the
    // program's own.
    std::unique_ptr<Client> makeClient(const QString &component, int timeoutMs, QNetworkAccessManager *through)
    {
        if (component == QLatin1String("document download"))
            return std::make_unique<DocumentDownloadClient>(through);
        if (component == QLatin1String("fill-out"))
            return std::make_unique<FilloutClient>(through);
        if (component == QLatin1String("update download"))
            return std::make_unique<UpdateDownloadClient>(through, timeoutMs);
        if (component == QLatin1String("update check"))
            return std::make_unique<UpdateCheckClient>(timeoutMs);
        return std::make_unique<XmlRpcCallClient>(timeoutMs);
    }

    // The requests still open: a client's reply goes only after its last report.
    QList<QNetworkReply *> openReplies() const
    {
        return manager.findChildren<QNetworkReply *>()
            + NetworkManager::instance(false)->findChildren<QNetworkReply *>()
            + NetworkManager::instance(true)->findChildren<QNetworkReply *>();
    }

    // Waits for the client's first report and for its request to be released: a second
    // report could come only until then.
    static bool settled(Client &client, const std::function<QList<QNetworkReply *>()> &replies)
    {
        return QTest::qWaitFor([&] { return client.reports() > 0; }, 20000)
            && QTest::qWaitFor(
                   [&] {
                       QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                       return replies().isEmpty();
                   },
                   20000);
    }

    // After a fault: exactly one error report, with a reason, and no file left.
    void verifyOneErrorAndNoFile(Client &client)
    {
        QVERIFY(settled(client, [this] { return openReplies(); }));
        QCOMPARE(client.successes, 0);
        QCOMPARE(client.errors.size(), 1);
        QVERIFY(!client.errors.first().isEmpty());
        QCOMPARE(client.files(), QStringList());
    }

    void components()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("timeoutError"); // empty: the client has no time-out of its own
        const QString updateTimeout = QStringLiteral("Der Server hat zu lange nicht geantwortet.");
        QTest::newRow("document download") << "document download" << QString();
        QTest::newRow("fill-out") << "fill-out" << QString();
        QTest::newRow("update download") << "update download" << updateTimeout;
        QTest::newRow("update check") << "update check" << updateTimeout;
        QTest::newRow("XML-RPC") << "XML-RPC" << QStringLiteral("Operation canceled");
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        const auto handler = [this](const httplib::Request &request, httplib::Response &response) {
            answer(request, response);
        };
        server.routes().Get(".*", handler);
        server.routes().Post(".*", handler);
        QVERIFY(server.start());
        ProxyAuthDialog::setRunner([this](ProxyAuthDialog &) {
            ++proxyDialogs;
            return int(QDialog::Rejected);
        });
        // The update check's address is a deployment value, read once per process.
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"),
                                      "[keys]\nproxyPassword=" + proxyPasswordKey.toHex() + "\n[services]\nupdateCheck="
                                          + server.url(QStringLiteral("/brevane")).toEncoded() + "\n"));
    }

    void cleanupTestCase()
    {
        removeBesideExecutable(QStringLiteral("deployment.ini"));
        ProxyAuthDialog::setRunner({});
    }

    void cleanup()
    {
        fault = Fault::None;
        ++epoch;
        qunsetenv("http_proxy");
    }

    // The server drops the connection in the middle of the body, on every connection: exactly
    // one error report, no partial file, and the next request of the same client works.
    void droppedConnection_data() { components(); }

    void droppedConnection()
    {
        QFETCH(QString, component);
        const std::unique_ptr<Client> client = makeClient(component, 20000, &manager);
        fault = Fault::Dropped;
        QVERIFY(client->start(server));
        verifyOneErrorAndNoFile(*client);
        if (QTest::currentTestFailed())
            return;

        fault = Fault::None;
        QVERIFY(client->start(server));
        QVERIFY(settled(*client, [this] { return openReplies(); }));
        QCOMPARE(client->errors.size(), 1);
        QCOMPARE(client->successes, 1);
    }

    // The server sends the headers and then nothing: a client with a time-out ends with it,
    // the others keep waiting until they are cancelled; either way no file is left.
    void stalledServer_data() { components(); }

    void stalledServer()
    {
        QFETCH(QString, component);
        QFETCH(QString, timeoutError);
        const std::unique_ptr<Client> client = makeClient(component, 300, &manager);
        fault = Fault::Stalled;
        stalledAnswers = 0;
        QVERIFY(client->start(server));
        QTRY_COMPARE(stalledAnswers.load(), 1);
        if (timeoutError.isEmpty()) {
            // Their one way to end: the request is aborted.
            QTRY_VERIFY(!openReplies().isEmpty());
            QCOMPARE(client->reports(), 0);
            for (QNetworkReply *reply : openReplies())
                reply->abort();
        }
        QVERIFY(settled(*client, [this] { return openReplies(); }));
        QCOMPARE(client->successes, 0);
        QCOMPARE(client->errors.size(), 1);
        if (!timeoutError.isEmpty())
            QCOMPARE(client->errors.first(), timeoutError);
        QCOMPARE(client->files(), QStringList());
    }

    // The proxy forwards the headers and part of the body and then goes away, closing both of
    // its connections: exactly one error report, no partial file, and once the proxy is back
    // at its address the next request of the same client goes through it.
    void proxyGoneMidBody_data() { components(); }

    void proxyGoneMidBody()
    {
        QFETCH(QString, component);
        QTemporaryDir proxyFolder;
        QVERIFY(proxyFolder.isValid());
        TestProxy proxy(proxyFolder.path(), proxyUser, proxyPassword);
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        const QByteArray proxyAddress = proxy.address();
        qputenv("http_proxy", proxyAddress);
        // The program's managers answer the proxy with the stored login; the user is never asked.
        {
            const std::unique_ptr<QSettings> settings = platform::openProgramSettings();
            settings->setValue(QStringLiteral("proxyAuthUsername"), proxyUser);
            settings->setValue(QStringLiteral("proxyAuthPassword"),
                               DataCipher::fromKeyBytes(proxyPasswordKey).encipherText(proxyPassword));
        }
        proxyDialogs = 0;

        // The clients as the program makes them, on its interactive manager.
        const std::unique_ptr<Client> client = makeClient(component, 20000, NetworkManager::instance(false));
        fault = Fault::HalfHeld;
        stalledAnswers = 0;
        QVERIFY(client->start(server));
        const QList<QNetworkReply *> replies = openReplies();
        QCOMPARE(replies.size(), 1);
        // Qt holds back the progress signal of a burst; the body's first bytes are read at once.
        QSignalSpy bodyRead(replies.first(), &QNetworkReply::readyRead);
        QTRY_COMPARE_WITH_TIMEOUT(stalledAnswers.load(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!bodyRead.isEmpty(), 20000);
        QCOMPARE(client->reports(), 0);
        proxy.stop();
        ++epoch;
        verifyOneErrorAndNoFile(*client);
        if (QTest::currentTestFailed())
            return;

        fault = Fault::None;
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        QCOMPARE(proxy.address(), proxyAddress);
        QVERIFY(client->start(server));
        QVERIFY(settled(*client, [this] { return openReplies(); }));
        QCOMPARE(client->errors.size(), 1);
        QCOMPARE(client->successes, 1);
        QCOMPARE(proxyDialogs, 0);
    }
};

QTEST_MAIN(TestFaultTransfers)
#include "tst_fault_transfers.moc"
