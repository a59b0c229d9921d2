#include "tests/support/testfiles.h"
#include "tools/updateserver/updateoffer.h"
#include "update/updateinformation.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <zlib.h>

namespace {

const QByteArray installerFile = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(5000, 'x');

// Reads a check answer the way vlapp does.
UpdateInformation readAnswer(const QByteArray &body)
{
    UpdateInformation update;
    QTemporaryFile file;
    if (!file.open() || file.write(body) != body.size())
        return update;
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    update.parse(settings);
    return update;
}

QByteArray gunzip(const QByteArray &packed)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return QByteArray();
    QByteArray output(1 << 20, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_FINISH);
    output.resize(int(stream.total_out));
    inflateEnd(&stream);
    return result == Z_STREAM_END ? output : QByteArray("not gzip");
}

// Starts the server with the arguments and waits for its address; invalid if it did not start.
QUrl startServer(QProcess &server, const QStringList &arguments)
{
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral(VLUPDATESERVER_PATH), arguments);
    if (!server.waitForStarted())
        return QUrl();
    QByteArray output;
    QRegularExpressionMatch listening;
    const bool started = QTest::qWaitFor([&] {
        server.waitForReadyRead(100);
        output += server.readAllStandardError();
        listening = QRegularExpression(QStringLiteral("listening on (http://[^ ]+)")).match(QString::fromUtf8(output));
        return listening.hasMatch() || server.state() == QProcess::NotRunning;
    }, 10000);
    return started && listening.hasMatch() ? QUrl(listening.captured(1)) : QUrl();
}

} // namespace

class TestUpdateServer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QProcess server;
    QUrl base;
    QNetworkAccessManager manager;

    QNetworkReply *get(const QString &pathAndQuery, const QByteArray &acceptEncoding = QByteArray())
    {
        return get(base.resolved(QUrl(pathAndQuery)), acceptEncoding);
    }

    QNetworkReply *get(const QUrl &url, const QByteArray &acceptEncoding = QByteArray())
    {
        QNetworkRequest request(url);
        if (!acceptEncoding.isNull())
            request.setRawHeader("Accept-Encoding", acceptEncoding);
        QNetworkReply *reply = manager.get(request);
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
        reply->deleteLater();
        return reply;
    }

private slots:
    void initTestCase()
    {
        manager.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(writeFile(work.filePath(QStringLiteral("setup")), installerFile));
        base = startServer(server, {QStringLiteral("--minimum"), QStringLiteral("9.0"), QStringLiteral("--notify-url"),
                                    QStringLiteral("https://n.example/?a=1,2"), QStringLiteral("0"), QStringLiteral("9.4.0"),
                                    work.filePath(QStringLiteral("setup")), QStringLiteral("Schneller, besser"),
                                    QStringLiteral("Mit \"Zitat\" und \u00dcmlaut")});
        QVERIFY(base.isValid());
    }

    void cleanupTestCase()
    {
        server.terminate();
        server.waitForFinished();
    }

    void versions_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("expected");

        QTest::newRow("equal") << "9.3.0" << "9.3.0" << 0;
        QTest::newRow("missing part is zero") << "9.3" << "9.3.0" << 0;
        QTest::newRow("numbers, not text") << "9.10.0" << "9.9.0" << 1;
        QTest::newRow("older") << "9.3.0" << "9.4.0" << -1;
        QTest::newRow("not a number counts as zero") << "9.x" << "9.0" << 0;
    }

    void versions()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, expected);

        const int result = compareVersions(left.toStdString(), right.toStdString());
        QCOMPARE((result > 0) - (result < 0), expected);
    }

    void checks_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expectedStatus");

        QTest::newRow("older") << "9.3.0" << int(UpdateInformation::Available);
        QTest::newRow("same") << "9.4.0" << int(UpdateInformation::NoUpdate);
        QTest::newRow("newer") << "10.0" << int(UpdateInformation::NoUpdate);
        QTest::newRow("below the minimum") << "8.9.9" << int(UpdateInformation::TooOld);
    }

    void checks()
    {
        QFETCH(QString, version);
        QFETCH(int, expectedStatus);

        QNetworkReply *reply = get(QStringLiteral("/brevane?v=") + version);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(reply->rawHeader("Content-Type").startsWith("text/plain"));
        const UpdateInformation update = readAnswer(reply->readAll());
        QCOMPARE(update.status, expectedStatus);
        if (expectedStatus != UpdateInformation::Available)
            return;
        QCOMPARE(update.version, QStringLiteral("9.4.0"));
        QCOMPARE(update.information, QStringLiteral("Schneller, besser\nMit \"Zitat\" und \u00dcmlaut"));
        QCOMPARE(update.url, base.resolved(QUrl(QStringLiteral("/installer/9.4.0"))).toString());
        QCOMPARE(update.checksum, QString::fromLatin1(QCryptographicHash::hash(installerFile, QCryptographicHash::Md5).toHex()));
        QCOMPARE(update.notifyUrl, QStringLiteral("https://n.example/?a=1,2"));
    }

    void checkWithoutVersion()
    {
        QCOMPARE(get(QStringLiteral("/brevane"))->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
    }

    void installerDownload_data()
    {
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::addColumn<bool>("expectedGzip");

        QTest::newRow("gzip") << QByteArray("gzip") << true;
        QTest::newRow("identity") << QByteArray("identity") << false;
    }

    void installerDownload()
    {
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(bool, expectedGzip);

        QNetworkReply *reply = get(QStringLiteral("/installer/9.4.0"), acceptEncoding);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->rawHeader("Content-Encoding") == "gzip", expectedGzip);
        const QByteArray body = reply->readAll();
        QVERIFY((expectedGzip ? gunzip(body) : body) == installerFile);
    }

    // Whatever the version holds, the installer lies at the offered address and nowhere else.
    void offeredVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("otherPath"); // a path that must not serve it

        QTest::newRow("build metadata") << "9.4.0+1" << "/installer/9.4.01";
        QTest::newRow("parenthesis") << "9.4(" << "/installer/9.4";
        QTest::newRow("pattern characters") << "9.4.*" << "/installer/9.4.0";
        QTest::newRow("blank, slash, query and fragment") << "9.4 beta/2?x#y" << "/installer/9.4%20beta/2";
    }

    void offeredVersions()
    {
        QFETCH(QString, version);
        QFETCH(QString, otherPath);

        QProcess versionServer;
        const QUrl address = startServer(versionServer, {QStringLiteral("0"), version, work.filePath(QStringLiteral("setup"))});
        QVERIFY(address.isValid());
        manager.clearConnectionCache();
        QNetworkReply *check = get(address.resolved(QUrl(QStringLiteral("/brevane?v=1.0"))));
        QCOMPARE(check->error(), QNetworkReply::NoError);
        const UpdateInformation update = readAnswer(check->readAll());
        QCOMPARE(update.version, version);
        QNetworkReply *download = get(QUrl(update.url), "identity");
        QCOMPARE(download->error(), QNetworkReply::NoError);
        QVERIFY(download->readAll() == installerFile);
        QCOMPARE(get(address.resolved(QUrl(otherPath)))->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        QCOMPARE(versionServer.state(), QProcess::Running);
        versionServer.terminate();
        QVERIFY(versionServer.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestUpdateServer)
#include "tst_updateserver.moc"
