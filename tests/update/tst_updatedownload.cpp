/*
 * Tests the update download in two layers. InstallerWriter and small helpers for the gzip header
 * length, checksum and signature text, Content-Range and the progress clock are called directly.
 * UpdateDownload runs against a local HTTP server and a TLS server whose routes each provoke one
 * behaviour, and run collects its signals into an Outcome. A generated installer and its gzip
 * package are shared by all tests, and the resume tests also use a separate update server process
 * and a key pair made with runUpdateSign. cleanup checks after every test that no update file was
 * left behind.
 */
#include "network/redirectpolicy.h"
#include "network/unbufferedtemporaryfile.h"
#include "platform/updatefolder.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/httpsserver.h"
#include "tests/support/logcapture.h"
#include "tests/support/syncrecorder.h"
#include "tests/support/testfiles.h"
#include "tests/support/updateserverprocess.h"
#include "tests/update/gzip.h"
#include "update/installerwriter.h"
#include "update/updatedownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// An installer that compresses well and has no repeating period that a bug could hide behind.
const QByteArray installer = [] {
    // A linear congruential generator with fixed seed 1 gives the same 300000 bytes on every run.
    // Taking bits 16 and up modulo 16 yields the letters a to p, which compresses well.
    QByteArray bytes;
    quint32 state = 1;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.append(static_cast<char>((state >> 16) % 16 + 'a'));
    }
    return bytes;
}();
// The package is built once for all tests; its name field makes every gzip download parse a
// 20-byte header.
const QByteArray packed = gzipped(installer, "setup.exe");
// 16 MiB of zeros in a few kilobytes.
const QByteArray bomb = gzipped(QByteArray(16 << 20, '\0'));
// Error text expected both from InstallerWriter in sizeLimits and from the download in
// oversizedPackages when a size limit is crossed.
const QString fileTooLarge = QStringLiteral("Die Updatedatei ist größer als erlaubt.");

// Lower-case hex digest, the form in which most tests pass a checksum.
QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Serves the bytes in pieces of 16 KiB; with a pause after the first cut bytes, and with or
// without a length.
void serve(httplib::Server &server, const char *path, const QByteArray &body, bool announceLength, int cut = 0,
           const char *encoding = nullptr)
{
    // The handler captures body, cut and encoding by value, because it runs long after serve has
    // returned.
    server.Get(path, [=](const httplib::Request &, httplib::Response &response) {
        if (encoding)
            response.set_header("Content-Encoding", encoding);
        // With cut 5, the first write is 5 bytes. At offset 5 the provider pauses 200 ms, then
        // goes on in 16384-byte pieces.
        const auto piece = [body, cut](size_t offset) {
            if (cut > 0 && offset == 0)
                return size_t(cut);
            if (cut > 0 && offset == size_t(cut))
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The last piece is whatever remains: for 300000 bytes without a cut, 18 full pieces
            // and then 300000 - 294912 = 5088 bytes.
            return std::min<size_t>(16384, size_t(body.size()) - offset);
        };
        if (announceLength) {
            // With a length, httplib calls the provider with increasing offsets until the
            // announced size has been written.
            response.set_content_provider(size_t(body.size()), "application/octet-stream",
                                          [body, piece](size_t offset, size_t, httplib::DataSink &sink) {
                                              sink.write(body.constData() + offset, piece(offset));
                                              return true;
                                          });
        } else {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [body, piece](size_t offset, httplib::DataSink &sink) {
                                                      const size_t size = piece(offset);
                                                      sink.write(body.constData() + offset, size);
                                                      // A chunked body ends only when done is called after
                                                      // the last byte.
                                                      if (offset + size == size_t(body.size()))
                                                          sink.done();
                                                      return true;
                                                  });
        }
    });
}

// started separates a start that was refused from a download that began; installers holds the
// paths passed by verified.
struct Outcome
{
    bool started = false;
    QList<QStringList> progress; // current, total, bandwidth
    QStringList errors;
    QStringList installers;
};

// The update files that the downloads left in the update folder.
QStringList updateFiles()
{
    // Matches only files named with the update prefix, so other files in the folder do not fail
    // cleanup.
    return QDir(platform::updateFolder()).entryList({QStringLiteral("vlapp-update-*")}, QDir::Files);
}

// Mask of the nine owner, group and other bits, so comparisons ignore every other flag; ownerOnly
// is what the update folder and files must end up with.
constexpr QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir workFolder;
    std::unique_ptr<TestCertificates> certificates;
    // Needed only for the redirect from HTTPS to HTTP and for the download over TLS.
    std::unique_ptr<HttpsServer> tlsServer;
    HttpsServer server;

    // The release's signing key pair of the test, and the installer as a file.
    QString secretKeyFile;
    // 32 raw bytes decoded from the hex that runUpdateSign prints for keygen; passed as the
    // signing key in resumes.
    QByteArray publicKey;
    QString installerFile;

    static Outcome run(const QUrl &url, const QString &checksum, int transferTimeoutMs = 0,
                       qint64 maximumSize = maximumInstallerSize, const QString &signature = QString(),
                       const std::optional<QByteArray> &signingKey = std::nullopt)
    {
        Outcome outcome;
        UpdateDownload download;
        // 0 keeps the download's own transfer timeout.
        if (transferTimeoutMs > 0)
            download.setTransferTimeout(transferTimeoutMs);
        download.setMaximumInstallerSize(maximumSize);
        download.setSigningKey(signingKey);
        connect(&download, &UpdateDownload::progress, [&](qint64 current, qint64 total, qint64 bandwidth) {
            outcome.progress.append({QString::number(current), QString::number(total), QString::number(bandwidth)});
        });
        connect(&download, &UpdateDownload::failed, [&](const QString &text) { outcome.errors.append(text); });
        connect(&download, &UpdateDownload::verified, [&](const QString &path) { outcome.installers.append(path); });
        QString errorString;
        // A refused start returns at once with its error text and started left false; no signal is
        // awaited.
        if (!download.start(url, checksum, signature, errorString)) {
            outcome.errors.append(errorString);
            return outcome;
        }
        outcome.started = true;
        // Waits up to 30 s, and records a timeout as an error text so that the comparisons fail
        // visibly. The connections need no removal, because download is destroyed on return.
        if (!QTest::qWaitFor([&] { return !download.isRunning(); }, 30000))
            outcome.errors.append(QStringLiteral("timed out"));
        return outcome;
    }

    // Feeds the package to an InstallerWriter in the given pieces; the file's content, or
    // the error text.
    static QByteArray written(const QList<QByteArray> &pieces, QByteArray *digest = nullptr,
                              qint64 maximumSize = maximumInstallerSize, qint64 announcedSize = -1)
    {
        QTemporaryFile file;
        if (!file.open())
            return "cannot open";
        InstallerWriter writer(&file, maximumSize);
        // A negative announcedSize means no package size was announced, so only the file limit
        // applies.
        if (announcedSize >= 0)
            writer.limitPackageSize(announcedSize);
        for (const QByteArray &piece : pieces) {
            // Any result other than Written stops feeding and returns the error text in place of
            // the content, which is how tests compare errors.
            if (writer.write(piece) != InstallerWriter::Written)
                return writer.errorString().toUtf8();
        }
        if (writer.finish() != InstallerWriter::Written)
            return writer.errorString().toUtf8();
        if (digest)
            *digest = writer.digest();
        // Writing left the file position at the end, so the content is read from offset 0.
        file.seek(0);
        return file.readAll();
    }

private slots:
    void initTestCase()
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            qunsetenv(name);
        // This deployment file names no update endpoint; every download here gets its URL passed
        // directly.
        QVERIFY(writeBesideExecutable(QStringLiteral("deployment.ini"), "[keys]\nproxyPassword=0123456789abcdef\n"));
        QVERIFY(!packed.isEmpty());

        // Routes: plain bytes with a length; the package with and without a gzip Content-Encoding;
        // the package split after 5 bytes, inside the 10-byte fixed header; the installer chunked
        // with a pause after the first piece; and a package that inflates to 16 MiB.
        serve(server.routes(), "/plain", installer, true);
        serve(server.routes(), "/gzip", packed, true, 0, "gzip");
        serve(server.routes(), "/gzip-bare", packed, true);
        serve(server.routes(), "/gzip-split", packed, false, 5, "gzip");
        serve(server.routes(), "/chunked", installer, false, 16384);
        serve(server.routes(), "/bomb", bomb, true, 0, "gzip");
        // A length and a chunked body: the network stack reads the chunks to their end.
        server.routes().Get("/lying-length", [](const httplib::Request &, httplib::Response &response) {
            // Announces 1000 bytes but sends all 300000 bytes as chunks.
            response.set_header("Content-Length", "1000");
            response.set_chunked_content_provider(
                "application/octet-stream", [](size_t offset, httplib::DataSink &sink) {
                    const size_t size = std::min<size_t>(16384, size_t(installer.size()) - offset);
                    sink.write(installer.constData() + offset, size);
                    if (offset + size == size_t(installer.size()))
                        sink.done();
                    return true;
                });
        });
        server.routes().Get(
            "/moved", [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/gzip"); });
        server.routes().Get(
            "/loop", [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/loop"); });
        server.routes().Get("/nocontent",
                            [](const httplib::Request &, httplib::Response &response) { response.status = 204; });
        server.routes().Get("/missing",
                            [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
        server.routes().Get("/broken", [](const httplib::Request &, httplib::Response &response) {
            // The first 20 bytes of packed are exactly its header with the name, and the 0xff
            // bytes after them are invalid deflate data.
            response.set_content(packed.left(20).toStdString() + std::string(100, '\xff'), "application/octet-stream");
        });
        server.routes().Get("/drop", [](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(size_t(installer.size()), "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink &sink) {
                                              // Returning false after the first 16384 bytes ends
                                              // the connection short of the announced length.
                                              if (offset > 0)
                                                  return false; // the connection ends here
                                              sink.write(installer.constData(), 16384);
                                              return true;
                                          });
        });
        server.routes().Get("/stall", [](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(size_t(installer.size()), "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink &sink) {
                                              // Each piece after the first waits 2 s, longer than
                                              // the 300 ms timeout used in stalledServer.
                                              if (offset > 0)
                                                  std::this_thread::sleep_for(std::chrono::seconds(2));
                                              sink.write(installer.constData() + offset, 16384);
                                              return true;
                                          });
        });
        // Every request goes through eight redirections (seven the first time), and every
        // answer breaks off: only the count over the whole download ends it.
        auto lastServed = std::make_shared<std::atomic<int>>(-1);
        // The counter is shared so that every copy of the handler sees the same value, and it is
        // atomic because requests can be handled concurrently.
        server.routes().Get(R"(/again/(\d+))",
                            [lastServed](const httplib::Request &request, httplib::Response &response) {
                                const int hop = std::stoi(request.matches[1]);
                                // Content is served only at hops ending in 7, and only the first
                                // time that hop is reached. A repeated request for a hop that was
                                // just served is sent on, so each later round needs eight
                                // redirections to the next such hop, for example from 7 to 15.
                                if (hop % 8 != 7 || lastServed->exchange(hop) == hop) {
                                    response.set_redirect("/again/" + std::to_string(hop + 1));
                                    return;
                                }
                                response.set_content_provider(size_t(installer.size()), "application/octet-stream",
                                                              [](size_t offset, size_t, httplib::DataSink &sink) {
                                                                  if (offset > 0)
                                                                      return false;
                                                                  sink.write(installer.constData(), 16384);
                                                                  return true;
                                                              });
                            });
        QVERIFY(server.start());

        QVERIFY(workFolder.isValid());
        secretKeyFile = workFolder.filePath(QStringLiteral("release.key"));
        // keygen writes the secret key to the file and prints the public key as hex.
        publicKey = QByteArray::fromHex(runUpdateSign({QStringLiteral("keygen"), secretKeyFile}).toLatin1());
        QCOMPARE(publicKey.size(), 32);
        installerFile = workFolder.filePath(QStringLiteral("setup"));
        QVERIFY(writeFile(installerFile, installer));
        certificates = std::make_unique<TestCertificates>(workFolder.path());
        const TestCertificates::Files files =
            certificates->issue(QStringLiteral("download"), QStringLiteral("127.0.0.1"));
        QVERIFY2(files.isValid(), qPrintable(certificates->errorString()));
        QVERIFY(certificates->trustAuthority());
        tlsServer = std::make_unique<HttpsServer>(files.certificate, files.key);
        const std::string plainUrl = server.url(QStringLiteral("/plain")).toString().toStdString();
        // Redirects from HTTPS to the plain server's /plain, which the download has to refuse.
        tlsServer->routes().Get("/insecure", [plainUrl](const httplib::Request &, httplib::Response &response) {
            response.set_redirect(plainUrl);
        });
        serve(tlsServer->routes(), "/gzip", packed, true, 0, "gzip");
        QVERIFY(tlsServer->start());
    }

    void cleanupTestCase() { removeBesideExecutable(QStringLiteral("deployment.ini")); }

    // Runs after every test function, so a test that leaves an update file fails here even if its
    // own checks passed.
    void cleanup() { QCOMPARE(updateFiles(), QStringList()); }

    void gzipHeader_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<int>("expectedLength");

        // The fixed part is 10 bytes. A name adds its bytes and a zero (setup.exe: 10+10 = 20),
        // and the comment adds 11+1 for 22. The extra field adds a 2-byte length plus 6 bytes for
        // 18. With every field: 10 + 2+4 + 2 + 2 + 2 for the header CRC = 22.
        QTest::newRow("fixed part only") << gzipped("x") << 10;
        QTest::newRow("name") << gzipped("x", "setup.exe") << 20;
        QTest::newRow("comment") << gzipped("x", QByteArray(), "Version 9.4") << 22;
        QTest::newRow("extra field") << gzipped("x", QByteArray(), QByteArray(), QByteArray("AB\x02\x00xy", 6)) << 18;
        QTest::newRow("every field") << gzipped("x", "a", "b", QByteArray("AB\x00\x00", 4), true) << 22;
    }

    void gzipHeader()
    {
        QFETCH(QByteArray, package);
        QFETCH(int, expectedLength);

        QCOMPARE(gzipHeaderLength(package), expectedLength);
        // Every header cut short is incomplete, never a wrong length.
        for (int size = 0; size < expectedLength; ++size)
            QCOMPARE(gzipHeaderLength(package.left(size)), -1);
    }

    // However the network cuts the package, the file holds the installer and the digest is its MD5.
    void anyCutOfThePackage_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("gzip with a name") << gzipped(installer, "setup.exe") << installer;
        QTest::newRow("gzip with every header field")
            << gzipped(installer, "s", "c", QByteArray("AB\x01\x00z", 5), true) << installer;
        QTest::newRow("plain") << installer << installer;
        // Many whole 64 KiB buffers from a few input bytes.
        QTest::newRow("compresses to almost nothing")
            << gzipped(QByteArray(16 * 65536, 'z')) << QByteArray(16 * 65536, 'z');
        QTest::newRow("empty gzip") << gzipped(QByteArray()) << QByteArray();
        // Only the magic followed by the deflate method counts as gzip; with another method byte
        // the bytes are written unchanged.
        QTest::newRow("gzip magic with another method is plain")
            << QByteArray("\x1f\x8b\x07rest") << QByteArray("\x1f\x8b\x07rest");
        // The two magic bytes with nothing after them are kept as plain content.
        QTest::newRow("two bytes") << QByteArray("\x1f\x8b") << QByteArray("\x1f\x8b");
        QTest::newRow("nothing") << QByteArray() << QByteArray();
    }

    void anyCutOfThePackage()
    {
        QFETCH(QByteArray, package);
        QFETCH(QByteArray, content);

        const QByteArray expectedDigest = QCryptographicHash::hash(content, QCryptographicHash::Md5);
        // Three pieces per cut: the first cut bytes, then 7 more, then the rest. Cut 12, for
        // example, gives 12, 7 and size-19 bytes, so piece boundaries fall at every place within
        // the header and just past it.
        for (int cut = 0; cut <= qMin(40, package.size()); ++cut) {
            QByteArray digest;
            const QByteArray file = written({package.left(cut), package.mid(cut, 7), package.mid(cut + 7)}, &digest);
            QVERIFY2(file == content,
                     qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(QString::fromUtf8(file.left(80)))));
            QCOMPARE(digest, expectedDigest);
        }
        // Byte by byte through the first kilobyte.
        QList<QByteArray> pieces;
        for (int i = 0; i < qMin(1024, package.size()); ++i)
            pieces.append(package.mid(i, 1));
        // For packages shorter than 1024 bytes this last piece is empty, and the writer has to
        // accept it.
        pieces.append(package.mid(1024));
        QVERIFY(written(pieces) == content);
    }

    void brokenPackages_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("expectedError");

        QTest::newRow("bad deflate data")
            << packed.left(20) + QByteArray(100, '\xff')
            << QStringLiteral("Die Datei konnte nicht dekomprimiert werden: data error (-3)");
        // The name never ends within 2 MiB, and this has to give the same data error as bad
        // deflate data.
        QTest::newRow("endless header name")
            << QByteArray("\x1f\x8b\x08\x08\0\0\0\0\0\x03") + QByteArray(2 << 20, 'n')
            << QStringLiteral("Die Datei konnte nicht dekomprimiert werden: data error (-3)");
    }

    void brokenPackages()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, expectedError);

        // The split at 20 falls right after packed's header in the first row, so the error there
        // comes from the deflate data.
        QCOMPARE(QString::fromUtf8(written({package.left(20), package.mid(20)})), expectedError);
    }

    void fullDiskForTheWriter()
    {
        UnbufferedTemporaryFile file;
        QVERIFY(file.openUnbuffered());
        InstallerWriter writer(&file);
        // The file size is capped at 1000 bytes, so the 300000-byte write fails with EFBIG, and
        // the writer reports strerror's text.
        FileSizeLimit fullDisk(1000);
        QCOMPARE(writer.write(installer), InstallerWriter::WriteFailed);
        QCOMPARE(writer.errorString(),
                 QStringLiteral("Die Updatedatei konnte nicht gespeichert werden: ")
                     + QString::fromLocal8Bit(std::strerror(EFBIG)));
    }

    // The file never grows beyond the maximum, nor the package beyond its announced size.
    void sizeLimits_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<qint64>("maximumSize");
        QTest::addColumn<qint64>("announcedSize"); // -1: none
        QTest::addColumn<bool>("accepted");

        const qint64 size = installer.size();
        // The maximum limits the inflated file: exactly the installer's size passes and one byte
        // less fails, for plain and gzip alike.
        QTest::newRow("plain at the maximum") << installer << size << qint64(-1) << true;
        QTest::newRow("plain one byte beyond") << installer << size - 1 << qint64(-1) << false;
        QTest::newRow("gzip at the maximum") << packed << size << qint64(-1) << true;
        QTest::newRow("gzip one byte beyond") << packed << size - 1 << qint64(-1) << false;
        // Inflates to 16 MiB against a 1 MiB limit.
        QTest::newRow("gzip bomb") << bomb << qint64(1 << 20) << qint64(-1) << false;
        // announcedSize limits the package bytes instead: packed.size() passes and one byte less
        // fails.
        QTest::newRow("package as announced") << packed << maximumInstallerSize << qint64(packed.size()) << true;
        QTest::newRow("package beyond its announced size")
            << packed << maximumInstallerSize << qint64(packed.size() - 1) << false;
    }

    void sizeLimits()
    {
        QFETCH(QByteArray, package);
        QFETCH(qint64, maximumSize);
        QFETCH(qint64, announcedSize);
        QFETCH(bool, accepted);

        QList<QByteArray> pieces;
        // 4096-byte pieces make the limit be crossed partway through a sequence of writes.
        for (int offset = 0; offset < package.size(); offset += 4096)
            pieces.append(package.mid(offset, 4096));
        const QByteArray file = written(pieces, nullptr, maximumSize, announcedSize);
        if (accepted)
            QVERIFY(file == installer);
        else
            QCOMPARE(QString::fromUtf8(file), fileTooLarge);
    }

    void progressClock_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QList<qint64>>("bytes");
        QTest::addColumn<QList<qint64>>("expectedBandwidths"); // -1: no report

        // The first call reports 0 at once, and calls less than a second after the last report
        // give none (-1). Bandwidth is the byte count divided by whole seconds since the first
        // call: 9000 bytes after 2000 ms give 4500.
        QTest::newRow("first at once, then once a second")
            << QList<qint64>{1000000, 1000200, 1000400, 1000999, 1001000, 1001200, 1002000}
            << QList<qint64>{100, 200, 300, 400, 5000, 6000, 9000} << QList<qint64>{0, -1, -1, -1, 5000, -1, 4500};
        // Elapsed time is cut to whole seconds: 4500 bytes after 2500 ms count as 2 s, giving
        // 2250, and 9000 after 4999 ms count as 4 s, again 2250.
        QTest::newRow("whole seconds only") << QList<qint64>{5000, 6000, 7500, 9999}
                                            << QList<qint64>{0, 3000, 4500, 9000} << QList<qint64>{0, 3000, 2250, 2250};
    }

    void progressClock()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(QList<qint64>, bytes);
        QFETCH(QList<qint64>, expectedBandwidths);

        ProgressClock clock;
        QList<qint64> bandwidths;
        for (int i = 0; i < times.size(); ++i)
            bandwidths.append(progressBandwidth(clock, times.at(i), bytes.at(i)).value_or(-1));
        QCOMPARE(bandwidths, expectedBandwidths);
    }

    void checksumText_data()
    {
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<bool>("valid");

        QTest::newRow("lower case") << md5("x") << true;
        // Only exactly 32 hex digits, in either case, are valid.
        QTest::newRow("capitals") << md5("x").toUpper() << true;
        QTest::newRow("31 digits") << md5("x").left(31) << false;
        QTest::newRow("33 digits") << md5("x") + QLatin1Char('0') << false;
        QTest::newRow("other characters between") << md5("x").insert(4, QLatin1Char('-')) << false;
        QTest::newRow("blank at the end") << md5("x") + QLatin1Char(' ') << false;
        QTest::newRow("empty") << QString() << false;
    }

    void checksumText()
    {
        QFETCH(QString, checksum);
        QFETCH(bool, valid);

        // A valid text gives the 16 raw digest bytes; anything else gives an empty array, never a
        // partial digest.
        const QByteArray digest = expectedDigest(checksum);
        QCOMPARE(digest == QCryptographicHash::hash("x", QCryptographicHash::Md5), valid);
        QCOMPARE(digest.isEmpty(), !valid);
    }

    void downloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("expectedTotal");

        const QString total = QString::number(installer.size());
        const QString packedTotal = QString::number(packed.size());
        QTest::newRow("plain") << "/plain" << md5(installer) << total;
        // The total reported is the size of the package as sent, not the inflated size, with or
        // without Content-Encoding.
        QTest::newRow("gzip with Content-Encoding") << "/gzip" << md5(installer) << packedTotal;
        QTest::newRow("gzip without Content-Encoding") << "/gzip-bare" << md5(installer) << packedTotal;
        // Sent chunked without a length, so the first report has total -1.
        QTest::newRow("gzip header split by a pause") << "/gzip-split" << md5(installer) << QStringLiteral("-1");
        QTest::newRow("checksum in capitals") << "/plain" << md5(installer).toUpper() << total;
        QTest::newRow("no length") << "/chunked" << md5(installer) << QStringLiteral("-1");
        QTest::newRow("redirect") << "/moved" << md5(installer) << packedTotal;
    }

    void downloads()
    {
        QFETCH(QString, path);
        QFETCH(QString, checksum);
        QFETCH(QString, expectedTotal);

        const Outcome outcome = run(server.url(path), checksum);
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.installers.size(), 1);
        const QString file = outcome.installers.first();
        // The installer lands in the update folder under a six-character suffix, and both the
        // folder and the file keep owner-only permissions.
        QCOMPARE(QFileInfo(file).absolutePath(), platform::updateFolder());
        QCOMPARE(QFile::permissions(platform::updateFolder()) & everyone, ownerOnly);
        QVERIFY2(
            QFileInfo(file).fileName().contains(QRegularExpression(QStringLiteral("^vlapp-update-[A-Za-z0-9]{6}$"))),
            qPrintable(file));
        QVERIFY(readFile(file) == installer);
        QCOMPARE(QFile::permissions(file) & everyone, ownerOnly);
        QVERIFY(QFile::remove(file));

        QVERIFY(!outcome.progress.isEmpty());
        QCOMPARE(outcome.progress.first().at(1), expectedTotal);
        // The first progress report carries bandwidth 0, matching progressClock's first report.
        QCOMPARE(outcome.progress.first().at(2), QStringLiteral("0"));
    }

    void failures_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<QString>("expectedError"); // empty: the network stack's text, not checked

        const QString defect = QStringLiteral("Die heruntergeladene Datei ist defekt.");
        QTest::newRow("wrong checksum") << server.url(QStringLiteral("/gzip")) << md5("other") << defect;
        // The checksum covers the inflated installer, so the MD5 of the packed bytes is refused as
        // defective.
        QTest::newRow("checksum of the packed bytes") << server.url(QStringLiteral("/gzip")) << md5(packed) << defect;
        QTest::newRow("broken deflate data")
            << server.url(QStringLiteral("/broken")) << md5(installer)
            << QStringLiteral("Die Datei konnte nicht dekomprimiert werden: data error (-3)");
        QTest::newRow("connection dropped") << server.url(QStringLiteral("/drop")) << md5(installer) << QString();
        QTest::newRow("not found") << server.url(QStringLiteral("/missing")) << md5(installer) << QString();
        // Even with the MD5 of empty content, a 204 answer fails with a text naming the status.
        QTest::newRow("no content") << server.url(QStringLiteral("/nocontent")) << md5(QByteArray())
                                    << QStringLiteral("Der Server hat mit dem Status 204 geantwortet.");
        // The texts for these two come from the network stack and are only required to be
        // non-empty.
        QTest::newRow("redirect loop") << server.url(QStringLiteral("/loop")) << md5(installer) << QString();
        QTest::newRow("https to http") << tlsServer->url(QStringLiteral("/insecure")) << md5(installer) << QString();
    }

    void failures()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, checksum);
        QFETCH(QString, expectedError);

        const Outcome outcome = run(url, checksum);
        QCOMPARE(outcome.installers, QStringList());
        QCOMPARE(outcome.errors.size(), 1);
        if (expectedError.isEmpty())
            QVERIFY(!outcome.errors.first().isEmpty());
        else
            QCOMPARE(outcome.errors.first(), expectedError);
    }

    // A checksum that no download can match is refused before anything is fetched.
    void refusedBeforeFetching_data()
    {
        QTest::addColumn<QString>("checksum");
        QTest::newRow("too short") << md5(installer).left(31);
        QTest::newRow("too long") << md5(installer) + QLatin1Char('0');
        // The right length, but the last character is not a hex digit.
        QTest::newRow("another character") << md5(installer).left(31) + QLatin1Char('x');
        QTest::newRow("empty") << QString();
    }

    void refusedBeforeFetching()
    {
        QFETCH(QString, checksum);

        const Outcome outcome = run(server.url(QStringLiteral("/plain")), checksum);
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.errors, QStringList{QStringLiteral("Die Prüfsumme des Updates ist ungültig.")});
    }

    // What earlier runs left in the update folder goes with the next download; the folder is
    // the user's alone again, and other files stay.
    void startClearsTheUpdateFolder()
    {
        const QDir folder(platform::updateFolder());
        QVERIFY(QDir().mkpath(folder.path()));
        // Group and others get read and search access, so the test can see the download restore
        // owner-only permissions.
        QVERIFY(QFile::setPermissions(
            folder.path(), ownerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        // Three left-over files with update names, plus notes.txt, which the download has to leave
        // in place.
        const QStringList left{QStringLiteral("vlapp-update-k1lled"), QStringLiteral("vlapp-update-k1lled.ini"),
                               QStringLiteral("vlapp-updater-k1lled")};
        for (const QString &name : left + QStringList{QStringLiteral("notes.txt")})
            QVERIFY(writeFile(folder.filePath(name), "left"));

        const Outcome outcome = run(server.url(QStringLiteral("/plain")), md5(installer));
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.installers.size(), 1);
        for (const QString &name : left)
            QVERIFY2(!folder.exists(name), qPrintable(name));
        QVERIFY(folder.exists(QStringLiteral("notes.txt")));
        QCOMPARE(QFile::permissions(folder.path()) & everyone, ownerOnly);
        QVERIFY(QFile::remove(outcome.installers.first()));
        // notes.txt is removed as well, so later tests do not find it in the update folder.
        QVERIFY(QFile::remove(folder.filePath(QStringLiteral("notes.txt"))));
    }

    void overTls()
    {
        const Outcome outcome = run(tlsServer->url(QStringLiteral("/gzip")), md5(installer));
        QCOMPARE(outcome.errors, QStringList());
        QCOMPARE(outcome.installers.size(), 1);
        QVERIFY(readFile(outcome.installers.first()) == installer);
        QVERIFY(QFile::remove(outcome.installers.first()));
    }

    // A short write would leave a truncated installer whose digest still matched the bytes
    // handed over: the download fails and the file goes.
    void fullDisk()
    {
        Outcome outcome;
        {
            // The limit is far below the installer's 300000 bytes, so writing fails partway; the
            // limit ends with the block, before the comparisons.
            FileSizeLimit fullDisk(30000);
            outcome = run(server.url(QStringLiteral("/gzip")), md5(installer));
        }
        QCOMPARE(outcome.installers, QStringList());
        QCOMPARE(outcome.errors,
                 QStringList{"Die Updatedatei konnte nicht gespeichert werden: "
                             + QString::fromLocal8Bit(std::strerror(EFBIG))});
    }

    // A small package must not fill the disk: the download stops at the limit, and the file goes.
    void oversizedPackages_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<qint64>("maximumSize");

        // The checksum matches the real inflated content, so only the 1 MiB limit can stop this
        // download.
        QTest::newRow("gzip bomb") << "/bomb" << md5(QByteArray(16 << 20, '\0')) << qint64(1 << 20);
        // The chunks go past the 1000 announced bytes, and the package limit taken from that
        // length ends the download.
        QTest::newRow("more than the Content-Length") << "/lying-length" << md5(installer) << maximumInstallerSize;
    }

    void oversizedPackages()
    {
        QFETCH(QString, path);
        QFETCH(QString, checksum);
        QFETCH(qint64, maximumSize);

        const Outcome outcome = run(server.url(path), checksum, 0, maximumSize);
        QCOMPARE(outcome.installers, QStringList());
        QCOMPARE(outcome.errors, QStringList{fileTooLarge});
    }

    // A server that stops sending must not keep the download, and so the window, open.
    void stalledServer()
    {
        // /stall sends 16384 bytes and then waits 2 s before each further piece, so the 300 ms
        // transfer timeout ends the download.
        const Outcome outcome = run(server.url(QStringLiteral("/stall")), md5(installer), 300);
        QCOMPARE(outcome.errors, QStringList{"Der Server hat zu lange nicht geantwortet."});
        QCOMPARE(outcome.installers, QStringList());
    }

    // The launcher runs the installer once the program has quit: it is on the disk by then,
    // and a disk that cannot take it ends the download.
    void installerReachesTheDisk()
    {
        SyncRecorder syncs;
        const Outcome outcome = run(server.url(QStringLiteral("/gzip")), md5(installer));
        QCOMPARE(outcome.installers.size(), 1);
        // The order is fixed: first the file's data, then the folder entry that names it.
        QCOMPARE(syncs.callsIn(platform::updateFolder()),
                 (QStringList{QStringLiteral("fsync ") + outcome.installers.first(),
                              QStringLiteral("fsync ") + platform::updateFolder()}));
        QVERIFY(QFile::remove(outcome.installers.first()));

        // With file syncs failing, the download has to fail with the save error and leave no
        // installer.
        syncs.failFileSyncs();
        const Outcome failed = run(server.url(QStringLiteral("/gzip")), md5(installer));
        QCOMPARE(failed.installers, QStringList());
        QCOMPARE(failed.errors.size(), 1);
        QVERIFY2(failed.errors.first().startsWith(QStringLiteral("Die Updatedatei konnte nicht gespeichert werden: ")),
                 qPrintable(failed.errors.first()));
    }

    void noTemporaryFile()
    {
        const QString notAFolder = workFolder.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(writeFile(notAFolder, "x"));
        const QByteArray cacheFolder = qgetenv("XDG_CACHE_HOME");
        // XDG_CACHE_HOME names a file, so the temporary download file cannot be created and start
        // refuses.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(notAFolder));
        const Outcome outcome = run(server.url(QStringLiteral("/plain")), md5(installer));
        // Restored before any comparison can return early.
        qputenv("XDG_CACHE_HOME", cacheFolder);
        QVERIFY(!outcome.started);
        QCOMPARE(outcome.errors, QStringList{"Es konnte keine temporäre Downloaddatei angelegt werden."});
    }

    void signatureText_data()
    {
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("valid");

        // 64 bytes give 128 hex digits; only exactly that many, in either case, decode, and
        // anything else gives an empty array.
        const QString signature = QString::fromLatin1(QByteArray(64, '\xa5').toHex());
        QTest::newRow("lower case") << signature << true;
        QTest::newRow("capitals") << signature.toUpper() << true;
        QTest::newRow("127 digits") << signature.left(127) << false;
        QTest::newRow("129 digits") << signature + QLatin1Char('0') << false;
        QTest::newRow("not hexadecimal") << signature.left(126) + QStringLiteral("zz") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void signatureText()
    {
        QFETCH(QString, signature);
        QFETCH(bool, valid);

        QCOMPARE(expectedSignature(signature) == QByteArray(64, '\xa5'), valid);
        QCOMPARE(expectedSignature(signature).isEmpty(), !valid);
    }

    void contentRange_data()
    {
        QTest::addColumn<QByteArray>("contentRange");
        QTest::addColumn<qint64>("knownSize");
        QTest::addColumn<qint64>("expectedSize"); // -1: none

        // For a resume at offset 100, the range has to start at 100, end at the last byte, and
        // name a total that matches the known size, or any total when none is known; the result is
        // that total.
        QTest::newRow("the rest") << QByteArray("bytes 100-999/1000") << qint64(1000) << qint64(1000);
        QTest::newRow("the rest of a package of unknown size")
            << QByteArray("bytes 100-999/1000") << qint64(-1) << qint64(1000);
        QTest::newRow("another start") << QByteArray("bytes 0-999/1000") << qint64(1000) << qint64(-1);
        // Ending at 998 leaves out the last byte, so no size results.
        QTest::newRow("not to the end") << QByteArray("bytes 100-998/1000") << qint64(1000) << qint64(-1);
        QTest::newRow("another size") << QByteArray("bytes 100-1099/1100") << qint64(1000) << qint64(-1);
        // A total given as * gives no size, even without a known size.
        QTest::newRow("unknown size") << QByteArray("bytes 100-999/*") << qint64(-1) << qint64(-1);
        QTest::newRow("other unit") << QByteArray("items 100-999/1000") << qint64(1000) << qint64(-1);
        QTest::newRow("none") << QByteArray() << qint64(1000) << qint64(-1);
    }

    void contentRange()
    {
        QFETCH(QByteArray, contentRange);
        QFETCH(qint64, knownSize);
        QFETCH(qint64, expectedSize);

        QCOMPARE(continuedPackageSize(contentRange, 100, knownSize).value_or(-1), expectedSize);
    }

    // A connection that breaks off costs a pause and the rest of the package: the download
    // asks for the rest where the server can tell that its file is the same, and starts
    // over where it cannot. The installer arrives whole, and its digest and signature hold.
    // (The network stack may send a request again by itself when a connection closes early,
    // which hides a drop now and then: the server's answers are not counted exactly.)
    void resumes_data()
    {
        QTest::addColumn<QStringList>("serverOptions");
        QTest::addColumn<bool>("continued"); // the rest came as a 206, not the whole package again
        QTest::addColumn<bool>("installed");

        const QString dropAfter = QStringLiteral("--drop-after");
        QTest::newRow("drop at 10 %") << QStringList{dropAfter, QStringLiteral("10%")} << true << true;
        QTest::newRow("drop at 50 %") << QStringList{dropAfter, QStringLiteral("50%")} << true << true;
        QTest::newRow("drop at 99 %") << QStringList{dropAfter, QStringLiteral("99%")} << true << true;
        QTest::newRow("three drops") << QStringList{dropAfter, QStringLiteral("10%"), QStringLiteral("--drops"),
                                                    QStringLiteral("3")}
                                     << true << true;
        // In these two rows the server answers with the whole package again rather than a 206.
        QTest::newRow("server ignores the range")
            << QStringList{dropAfter, QStringLiteral("50%"), QStringLiteral("--ignore-range")} << false << true;
        QTest::newRow("ETag changed") << QStringList{dropAfter, QStringLiteral("50%"),
                                                     QStringLiteral("--etag-per-answer")}
                                      << false << true;
        // Every answer breaks off: the fourth drop in a row ends the download.
        QTest::newRow("four drops in a row")
            << QStringList{dropAfter, QStringLiteral("10%"), QStringLiteral("--drops"), QStringLiteral("100")} << true
            << false;
    }

    void resumes()
    {
        QFETCH(QStringList, serverOptions);
        QFETCH(bool, continued);
        QFETCH(bool, installed);

        UpdateServerProcess updateServer;
        const QUrl base = updateServer.start(
            serverOptions + QStringList{QStringLiteral("0"), QStringLiteral("9.4.0"), installerFile});
        QVERIFY(base.isValid());
        // The signature is made with the secret key and checked by the download against publicKey.
        const QString signature = runUpdateSign({QStringLiteral("sign"), secretKeyFile, installerFile});
        LogCapture log;
        const Outcome outcome = run(base.resolved(QUrl(QStringLiteral("/installer/9.4.0"))), md5(installer), 0,
                                    maximumInstallerSize, signature, publicKey);
        const QStringList resumes = log.linesStartingWith(QStringLiteral("Update download broke off after "));
        if (installed) {
            QCOMPARE(outcome.errors, QStringList());
            QCOMPARE(outcome.installers.size(), 1);
            QVERIFY(readFile(outcome.installers.first()) == installer);
            QVERIFY(QFile::remove(outcome.installers.first()));
            // At least one resume happened, and no more than maximumResumes.
            QVERIFY2(!resumes.isEmpty() && resumes.size() <= maximumResumes,
                     qPrintable(log.lines().join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(outcome.installers, QStringList());
            QCOMPARE(outcome.errors.size(), 1);
            QVERIFY(!outcome.errors.first().isEmpty());
            // A failed download used up exactly maximumResumes before ending.
            QCOMPARE(resumes.size(), maximumResumes);
        }

        // Each request for the rest named the bytes that had arrived; the server continued
        // there, or sent the whole package again.
        const QStringList answers = updateServer.lines().filter(QStringLiteral(" /installer/"));
        for (const QString &resume : resumes) {
            // Word 5 of the log line, counting from 0 and split at spaces, is the byte count that
            // had arrived: N in "Update download broke off after N".
            const QString received = resume.section(QLatin1Char(' '), 5, 5);
            // A server line for a 206 starting exactly at that count shows the request went on
            // where the received bytes ended.
            const bool answered =
                !answers.filter(QStringLiteral(" 206: gzip-encoded, bytes ") + received + QLatin1Char('-')).isEmpty();
            QVERIFY2(answered == continued, qPrintable(answers.join(QLatin1Char('\n'))));
        }
        if (!continued)
            QVERIFY2(answers.filter(QStringLiteral(" 206: ")).isEmpty(), qPrintable(answers.join(QLatin1Char('\n'))));

        // The page hears of the whole package: a continuation only ever moves on.
        qint64 current = 0;
        // The total stays that of the first report throughout. With continuations the current
        // count never goes back, while after a restart from the beginning it may.
        for (const QStringList &report : outcome.progress) {
            if (continued)
                QVERIFY(report.at(0).toLongLong() >= current);
            current = report.at(0).toLongLong();
            QCOMPARE(report.at(1), outcome.progress.first().at(1));
        }
    }

    // Redirections count over the whole download: requests for the rest that are sent
    // through redirections again and again end at the program's limit.
    void redirectsCountOverResumes()
    {
        LogCapture log;
        const Outcome outcome = run(server.url(QStringLiteral("/again/0")), md5(installer));
        QCOMPARE(outcome.installers, QStringList());
        QCOMPARE(outcome.errors.size(), 1);
        // The redirect limit, not the resume limit, ends this download: it is reached during the
        // third round of redirections, after two drops.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Redirect download to")).size(), maximumRedirects);
        QCOMPARE(log.linesStartingWith(QStringLiteral("Update download broke off")).size(), 2);
    }

    void redirectIsLogged()
    {
        LogCapture log;
        const Outcome outcome = run(server.url(QStringLiteral("/moved")), md5(installer));
        QCOMPARE(outcome.installers.size(), 1);
        QVERIFY(QFile::remove(outcome.installers.first()));
        // Logged once, with the target resolved to a full URL.
        QCOMPARE(log.linesStartingWith(QStringLiteral("Redirect download to")),
                 QStringList{"Redirect download to QUrl(\"" + server.url(QStringLiteral("/gzip")).toString() + "\")"});
    }
};

QTEST_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
