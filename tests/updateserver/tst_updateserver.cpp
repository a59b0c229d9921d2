/*
 * Tests the update server tool over real HTTP: an UpdateServerProcess serves a check answer and
 * the installer, and the tests read them through a QNetworkAccessManager the way vlapp would.
 * initTestCase writes a small installer into the temporary work folder and starts the shared
 * server, whose base URL the other requests resolve against. offeredVersions, signing and ranges
 * start their own servers with other options and clear the connection cache first. Check answers
 * are parsed by readAnswer into UpdateInformation, gzip bodies are unpacked by gunzip, and the
 * release signing tool is driven through runUpdateSign.
 */
#include "tests/support/testfiles.h"
#include "tests/support/updateserverprocess.h"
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

// 17 bytes of shell script plus 5000 filler bytes, 5017 in all, which leaves room for ranges and
// for a drop after 1000 bytes.
const QByteArray installerFile = QByteArray("#!/bin/sh\nexit 0\n") + QByteArray(5000, 'x');

// Reads a check answer the way vlapp does.
UpdateInformation readAnswer(const QByteArray &body)
{
    // QSettings reads INI data from a file, so the body goes through a temporary file; if it
    // cannot be written, the default UpdateInformation comes back and the comparisons fail.
    UpdateInformation update;
    QTemporaryFile file;
    if (!file.open() || file.write(body) != body.size())
        return update;
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    // The answer is read as UTF-8, which the umlaut in the information text checks.
    settings.setIniCodec("UTF-8");
    update.parse(settings);
    return update;
}

QByteArray gunzip(const QByteArray &packed)
{
    // Window bits of 15 + 16 make zlib expect a gzip header and trailer rather than a raw zlib
    // stream.
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return QByteArray();
    // There is one 1 MiB buffer and a single Z_FINISH call, so a larger output or a broken stream
    // does not reach Z_STREAM_END and yields the marker, which differs from installerFile.
    QByteArray output(1 << 20, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_FINISH);
    // Trims the buffer to what was inflated, for example 5017 bytes for the installer.
    output.resize(int(stream.total_out));
    inflateEnd(&stream);
    return result == Z_STREAM_END ? output : QByteArray("not gzip");
}

} // namespace

class TestUpdateServer : public QObject
{
    Q_OBJECT

private:
    // Holds the installer written as setup and, in signing, the key file and a changed copy.
    QTemporaryDir work;
    UpdateServerProcess server;
    QUrl base;
    QNetworkAccessManager manager;

    // A path such as /brevane?v=9.3.0 resolves against the shared server's base URL.
    QNetworkReply *get(const QString &pathAndQuery, const QByteArray &acceptEncoding = QByteArray())
    {
        return get(base.resolved(QUrl(pathAndQuery)), acceptEncoding);
    }

    // A null acceptEncoding keeps Qt's default handling. A set value replaces the header, and Qt
    // then hands back the body as sent, which is why gzip bodies are unpacked with gunzip.
    QNetworkReply *get(const QUrl &url, const QByteArray &acceptEncoding = QByteArray(),
                       const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(url);
        if (!acceptEncoding.isNull())
            request.setRawHeader("Accept-Encoding", acceptEncoding);
        for (const auto &header : headers)
            request.setRawHeader(header.first, header.second);
        QNetworkReply *reply = manager.get(request);
        // Waits up to 10 s; after a timeout the reply comes back unfinished and the checks on it
        // fail.
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(10000);
        // Deleted once an event loop runs again, so callers read the reply before their next
        // request waits.
        reply->deleteLater();
        return reply;
    }

private slots:
    void initTestCase()
    {
        // Requests to the local server must not go through a proxy.
        manager.setProxy(QNetworkProxy::NoProxy);
        QVERIFY(writeFile(work.filePath(QStringLiteral("setup")), installerFile));
        // Besides the version, the installer and two information lines, the server gets a minimum
        // version and a notify URL. The commas and quotes check that the answer keeps these values
        // whole through QSettings, which splits unquoted comma values into lists.
        base = server.start({QStringLiteral("--minimum"), QStringLiteral("9.0"), QStringLiteral("--notify-url"),
                             QStringLiteral("https://n.example/?a=1,2"), QStringLiteral("0"), QStringLiteral("9.4.0"),
                             work.filePath(QStringLiteral("setup")), QStringLiteral("Schneller, besser"),
                             QStringLiteral("Mit \"Zitat\" und \u00dcmlaut")});
        QVERIFY(base.isValid());
    }

    void versions_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("expected");

        QTest::newRow("equal") << "9.3.0"
                               << "9.3.0" << 0;
        QTest::newRow("missing part is zero") << "9.3"
                                              << "9.3.0" << 0;
        // Compared as numbers, 10 > 9, although as text 9.10.0 sorts before 9.9.0.
        QTest::newRow("numbers, not text") << "9.10.0"
                                           << "9.9.0" << 1;
        QTest::newRow("older") << "9.3.0"
                               << "9.4.0" << -1;
        // x counts as 0, so 9.x equals 9.0.
        QTest::newRow("not a number counts as zero") << "9.x"
                                                     << "9.0" << 0;
    }

    void versions()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, expected);

        const int result = compareVersions(left.toStdString(), right.toStdString());
        // Only the sign of compareVersions is checked, so any positive result maps to 1 and any
        // negative one to -1.
        QCOMPARE((result > 0) - (result < 0), expected);
    }

    void checks_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expectedStatus");

        // The shared server offers 9.4.0 with a minimum of 9.0: an update is available below
        // 9.4.0, none at or above it, and below 9.0 the client is too old.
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
        // Only an available update carries the offer's details.
        if (expectedStatus != UpdateInformation::Available)
            return;
        QCOMPARE(update.version, QStringLiteral("9.4.0"));
        // The two information arguments come back joined by a newline.
        QCOMPARE(update.information, QStringLiteral("Schneller, besser\nMit \"Zitat\" und \u00dcmlaut"));
        // The installer address resolves against the server's base, with the version as its last
        // part.
        QCOMPARE(update.url, base.resolved(QUrl(QStringLiteral("/installer/9.4.0"))).toString());
        // The checksum is the MD5 of the installer in lowercase hex.
        QCOMPARE(update.checksum,
                 QString::fromLatin1(QCryptographicHash::hash(installerFile, QCryptographicHash::Md5).toHex()));
        QCOMPARE(update.notifyUrl, QStringLiteral("https://n.example/?a=1,2"));
    }

    void checkWithoutVersion()
    {
        // A check without v is refused with status 400.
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
        // The server uses gzip only when asked for it; identity gets the file unchanged.
        QCOMPARE(reply->rawHeader("Content-Encoding") == "gzip", expectedGzip);
        const QByteArray body = reply->readAll();
        // Either way, the unpacked body must match the installer byte for byte.
        QVERIFY((expectedGzip ? gunzip(body) : body) == installerFile);
    }

    // Whatever the version holds, the installer lies at the offered address and nowhere else.
    void offeredVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("otherPath"); // a path that must not serve it

        // In each row, the address in the answer's url must serve the installer, while otherPath
        // must answer 404.
        QTest::newRow("build metadata") << "9.4.0+1"
                                        << "/installer/9.4.01";
        QTest::newRow("parenthesis") << "9.4("
                                     << "/installer/9.4";
        QTest::newRow("pattern characters") << "9.4.*"
                                            << "/installer/9.4.0";
        QTest::newRow("blank, slash, query and fragment") << "9.4 beta/2?x#y"
                                                          << "/installer/9.4%20beta/2";
    }

    void offeredVersions()
    {
        QFETCH(QString, version);
        QFETCH(QString, otherPath);

        // Each row gets its own server that offers only this version.
        UpdateServerProcess versionServer;
        const QUrl address =
            versionServer.start({QStringLiteral("0"), version, work.filePath(QStringLiteral("setup"))});
        QVERIFY(address.isValid());
        // Drops connections kept alive towards earlier servers, so the requests start fresh.
        manager.clearConnectionCache();
        QNetworkReply *check = get(address.resolved(QUrl(QStringLiteral("/brevane?v=1.0"))));
        QCOMPARE(check->error(), QNetworkReply::NoError);
        const UpdateInformation update = readAnswer(check->readAll());
        QCOMPARE(update.version, version);
        // The url from the answer must lead to the installer, not a path built here; identity
        // keeps the body comparable byte for byte.
        QNetworkReply *download = get(QUrl(update.url), "identity");
        QCOMPARE(download->error(), QNetworkReply::NoError);
        QVERIFY(download->readAll() == installerFile);
        QCOMPARE(get(address.resolved(QUrl(otherPath)))->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                 404);
        // The server process must still be running after these requests.
        QCOMPARE(versionServer.process().state(), QProcess::Running);
    }

    // The release tool: a key pair whose secret key only its owner may read and which is
    // never overwritten, signatures that verify with the public key, and an offer that
    // carries the signature.
    void signing()
    {
        const QString secretKey = work.filePath(QStringLiteral("release.key"));
        // runUpdateSign gives the tool's output, or a null string when the tool fails, as the
        // later isNull checks rely on.
        const QString publicKey = runUpdateSign({QStringLiteral("keygen"), secretKey});
        // The public key is printed as 64 lowercase hex digits.
        QVERIFY(publicKey.contains(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))));
        const QFile::Permissions ownersAndOthers = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther;
        // Of the nine permission bits, only owner read and write may be set on the secret key.
        QCOMPARE(QFile::permissions(secretKey) & ownersAndOthers, QFile::ReadOwner | QFile::WriteOwner);
        // A second keygen on the existing key file must fail rather than replace the key.
        QVERIFY(runUpdateSign({QStringLiteral("keygen"), secretKey}).isNull());
        // public derives the same public key from the secret key file.
        QCOMPARE(runUpdateSign({QStringLiteral("public"), secretKey}), publicKey);

        const QString installer = work.filePath(QStringLiteral("setup"));
        UpdateServerProcess signingServer;
        const QUrl address = signingServer.start(
            {QStringLiteral("--sign-key"), secretKey, QStringLiteral("0"), QStringLiteral("9.4.0"), installer});
        QVERIFY(address.isValid());
        manager.clearConnectionCache();
        const UpdateInformation update =
            readAnswer(get(address.resolved(QUrl(QStringLiteral("/brevane?v=1.0"))))->readAll());
        // The server signs the installer with the --sign-key key, and its signature matches the
        // tool's own sign output.
        QCOMPARE(update.signature, runUpdateSign({QStringLiteral("sign"), secretKey, installer}));
        QCOMPARE(runUpdateSign({QStringLiteral("verify"), publicKey, installer, update.signature}),
                 QStringLiteral("the signature verifies"));

        const QString other = work.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(other, installerFile + 'x'));
        // A file that differs by one appended byte must not verify with the same signature.
        QVERIFY(runUpdateSign({QStringLiteral("verify"), publicKey, other, update.signature}).isNull());
        // Nor may the signature cut to its first 126 characters.
        QVERIFY(runUpdateSign({QStringLiteral("verify"), publicKey, installer, update.signature.left(126)}).isNull());
    }

    // The installer's ranges, and answers cut short on purpose.
    void ranges_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("acceptEncoding");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QString>("ifRange"); // "same", "other" or none
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<int>("expectedFrom");   // the first byte of the representation sent
        QTest::addColumn<int>("expectedLength"); // -1: to the end

        // The plain installer has 5017 bytes, so bytes=100- means bytes 100 to 5016, answered with
        // Content-Range bytes 100-5016/5017.
        QTest::newRow("the rest") << QStringList() << QByteArray("identity") << QByteArray("bytes=100-") << QString()
                                  << 206 << 100 << -1;
        // bytes=100-199 gives 100 bytes, with Content-Range bytes 100-199/5017.
        QTest::newRow("a range") << QStringList() << QByteArray("identity") << QByteArray("bytes=100-199") << QString()
                                 << 206 << 100 << 100;
        // The installer compresses to a few dozen bytes.
        QTest::newRow("the rest of the gzip encoding")
            << QStringList() << QByteArray("gzip") << QByteArray("bytes=10-") << QString() << 206 << 10 << -1;
        // An If-Range carrying the first answer's ETag still allows the partial answer.
        QTest::newRow("same ETag") << QStringList() << QByteArray("gzip") << QByteArray("bytes=10-") << "same" << 206
                                   << 10 << -1;
        // A non-matching If-Range makes the server send the whole representation with 200.
        QTest::newRow("other ETag") << QStringList() << QByteArray("gzip") << QByteArray("bytes=10-") << "other" << 200
                                    << 0 << -1;
        // A start past the end gets 416 and an empty body.
        QTest::newRow("beyond the end") << QStringList() << QByteArray("identity") << QByteArray("bytes=999999-")
                                        << QString() << 416 << 0 << 0;
        // With --ignore-range, the server answers the Range request with the whole file.
        QTest::newRow("range ignored") << QStringList{QStringLiteral("--ignore-range")} << QByteArray("identity")
                                       << QByteArray("bytes=100-") << QString() << 200 << 0 << -1;
        // --etag-per-answer gives the second answer a new ETag, so the first one in If-Range no
        // longer matches and the whole file comes with 200.
        QTest::newRow("new ETag each time") << QStringList{QStringLiteral("--etag-per-answer")} << QByteArray("gzip")
                                            << QByteArray("bytes=10-") << "same" << 200 << 0 << -1;
        // The body stops after 1000 bytes.
        QTest::newRow("cut short") << QStringList{QStringLiteral("--drop-after"), QStringLiteral("1000")}
                                   << QByteArray("identity") << QByteArray() << QString() << 200 << 0 << 1000;
        // The expected 2508 bytes is 5017 / 2 in integer division.
        QTest::newRow("cut short in percent")
            << QStringList{QStringLiteral("--drop-after"), QStringLiteral("50%")} << QByteArray("identity")
            << QByteArray() << QString() << 200 << 0 << installerFile.size() / 2;
    }

    void ranges()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(QByteArray, range);
        QFETCH(QString, ifRange);
        QFETCH(int, expectedStatus);
        QFETCH(int, expectedFrom);
        QFETCH(int, expectedLength);

        UpdateServerProcess rangeServer;
        // The row's options come before the usual arguments.
        const QUrl address = rangeServer.start(
            options
            + QStringList{QStringLiteral("0"), QStringLiteral("9.4.0"), work.filePath(QStringLiteral("setup"))});
        QVERIFY(address.isValid());
        manager.clearConnectionCache();
        const QUrl installer = address.resolved(QUrl(QStringLiteral("/installer/9.4.0")));
        QNetworkReply *first = get(installer, acceptEncoding);
        // An answer cut short ends its connection after so many bytes: one drop, and the next
        // answer is whole.
        if (options.contains(QStringLiteral("--drop-after"))) {
            // Qt reports the drop as RemoteHostClosedError, or now and then ends the reply
            // without an error; either way the answer announced the whole installer.
            QVERIFY2(first->error() == QNetworkReply::RemoteHostClosedError || first->error() == QNetworkReply::NoError,
                     qPrintable(first->errorString()));
            // Content-Length still announces all 5017 bytes, while the body stops at
            // expectedLength.
            QCOMPARE(first->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(installerFile.size()));
            QCOMPARE(first->readAll().size(), expectedLength);
            QVERIFY(get(installer, acceptEncoding)->readAll() == installerFile);
            return;
        }
        const QByteArray etag = first->rawHeader("ETag");
        // The ETag must be quoted, with no weak prefix.
        QVERIFY(etag.startsWith('"') && etag.endsWith('"'));
        // The replies go with the next request's event loop.
        const QByteArray whole = first->readAll();
        // whole is the representation as sent, gzip or not, so the ranges below are cut from it.
        QVERIFY((acceptEncoding == "gzip" ? gunzip(whole) : whole) == installerFile);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers.append({QByteArray("Range"), range});
        if (!ifRange.isEmpty())
            headers.append({QByteArray("If-Range"), ifRange == QLatin1String("same") ? etag : QByteArray("\"other\"")});
        QNetworkReply *reply = get(installer, acceptEncoding, headers);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), expectedStatus);
        const QByteArray body = reply->readAll();
        // mid with length -1 takes the rest, so whole.mid(100, -1) is bytes 100 to 5016; the 416
        // row expects mid(0, 0), an empty body.
        const QByteArray expected = whole.mid(expectedFrom, expectedLength);
        QVERIFY(body == expected);
        if (expectedStatus == 206) {
            // Content-Range names the first and last byte sent and the full size; in the gzip
            // rows, the full size is the compressed length of whole.
            QCOMPARE(reply->rawHeader("Content-Range"),
                     "bytes " + QByteArray::number(expectedFrom) + '-'
                         + QByteArray::number(expectedFrom + expected.size() - 1) + '/'
                         + QByteArray::number(whole.size()));
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdateServer)
#include "tst_updateserver.moc"
