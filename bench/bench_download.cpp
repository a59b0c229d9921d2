// The Downloader and the fill-out client against curl fetching the same URL into the same
// folder, from a loopback server that runs as a child process (bench_server), so that the
// server's buffers never count towards this process's resident memory. vlapp's clients write
// the file through to the disk before it takes its name; so does the durable peer, curl
// followed by an fsync of the file and its folder, timed together. Each round runs curl, the
// durable peer and vlapp's client, in an order that turns from round to round; the summary
// prints the median throughput of each with its spread (least and most), the ratios against
// both peers and the growth of this process's peak resident memory during one transfer
// (median and worst round). Targets: at least the durable peer's throughput on a
// 1 GiB download and on a 200 MB fill-out answer, and less than 16 MiB of growth on each.
//
// The update download (inflating, MD5, the signature's SHA-512, writing) of a signed 200 MB
// installer served gzip-encoded by the reference update server, also a child process,
// against the pipeline `curl -s URL | gzip -dc | tee FILE | md5sum` on the same data, and
// against the verifying pipeline, which does the same work as the update download: it also
// takes the installer's SHA-512 (`sha512sum` beside `md5sum`) and syncs the file and its
// folder. Targets: at least the verifying pipeline's throughput and less than 16 MiB of
// growth. Then the same download from a server that drops the connection once at 50 %: the
// time it loses against the download without a drop is at most the pause before asking again
// plus one round trip.

#include "network/downloader.h"
#include "network/fillout.h"
#include "update/updatedownload.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr qint64 downloadSize = qint64(1) << 30;
constexpr qint64 filloutSize = 200 * 1000 * 1000;
constexpr qint64 updateSize = 200 * 1000 * 1000;
constexpr qint64 warmUpSize = 65536;
// The disk's write-back, shared with the machine's other work, makes single transfers vary
// by a factor of two and more: the medians of several rounds are compared.
constexpr int rounds = 7;
constexpr int updateRounds = 5;
constexpr int runTimeoutMs = 120000;
// Against the durable peer; the ratio against plain curl is shown beside it.
constexpr double throughputTarget = 1.0;
constexpr double updateThroughputTarget = 1.0;
constexpr double growthTargetMiB = 16;
// One round trip of a request on loopback is far below this; the target allows for it.
constexpr double roundTripAllowanceSeconds = 0.05;
// bench_server's bodies: byte k is k % 251.
constexpr qint64 bodyPeriod = 251;

const char *const templatesJson = R"(["beratung"])";
const char *const fieldsJson = R"({"name":"Meier"})";

// This process's resident memory and its high-water mark, in KiB, from /proc/self/status.
struct Memory
{
    qint64 residentKiB = -1;
    qint64 peakKiB = -1;
};

Memory readMemory()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    const auto kibibytes = [](const QByteArray &line) {
        return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    };
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            memory.residentKiB = kibibytes(line);
        else if (line.startsWith("VmHWM:"))
            memory.peakKiB = kibibytes(line);
    }
    return memory;
}

// The growth of the peak resident memory from construction on. Writing 5 to clear_refs sets
// the high-water mark back to the current resident size, so earlier peaks do not count.
class PeakGrowth
{
public:
    PeakGrowth()
    {
        // Heap that an earlier transfer freed but the allocator kept would take this one's
        // allocations without raising the mark: hand it back first.
        malloc_trim(0);
        const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
        reset = fd >= 0 && ::write(fd, "5", 1) == 1;
        if (fd >= 0)
            ::close(fd);
        start = readMemory().residentKiB;
    }

    // NaN where the mark could not be set back.
    double mebibytes() const
    {
        const Memory now = readMemory();
        return reset && start >= 0 && now.peakKiB >= 0 ? double(now.peakKiB - start) / 1024.0 : std::nan("");
    }

private:
    bool reset = false;
    qint64 start = -1;
};

// Empty when the file holds the server's body of the given size, checked at a few places.
QString checkBody(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open ") + path;
    if (file.size() != size)
        return QStringLiteral("%1 has %2 bytes, expected %3").arg(path).arg(file.size()).arg(size);
    for (const qint64 offset : {qint64(0), size / 3, size / 2 + 7, size - 1}) {
        char byte = 0;
        if (!file.seek(offset) || !file.getChar(&byte) || static_cast<unsigned char>(byte) != offset % bodyPeriod)
            return QStringLiteral("%1 holds a wrong byte at %2").arg(path).arg(offset);
    }
    return QString();
}

// The outcome of one transfer.
struct Run
{
    QString error;
    double seconds = 0;
    double growthMiB = std::nan("");
};

// Writes a file that another process wrote through to the disk, and the folder entry that
// names it, as vlapp's clients do before they report a file as stored.
QString syncToDisk(const QString &path)
{
    for (const QString &name : {path, QFileInfo(path).absolutePath()}) {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced)
            return QStringLiteral("cannot sync ") + name;
    }
    return QString();
}

// Runs curl to its exit (-q first: no curlrc of the user's changes the request); then, when
// one is named, syncs the file it wrote, in the same time.
Run runCurl(const QStringList &arguments, const QString &syncedFile = QString())
{
    Run run;
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-q")} + arguments, QIODevice::ReadOnly);
    if (!curl.waitForFinished(runTimeoutMs)) {
        run.error = QStringLiteral("curl: ") + curl.errorString();
        curl.kill();
        curl.waitForFinished();
        return run;
    }
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        run.error = QStringLiteral("curl exited with %1").arg(curl.exitCode());
    else if (!syncedFile.isEmpty())
        run.error = syncToDisk(syncedFile);
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

// Runs the event loop until finish() is called or the time limit passes.
class Wait
{
public:
    Wait()
    {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [this] { finish(QStringLiteral("timed out")); });
    }

    void finish(const QString &failure = QString())
    {
        error = failure;
        loop.quit();
    }

    QString exec()
    {
        limit.start(runTimeoutMs);
        loop.exec();
        limit.stop();
        return error;
    }

private:
    QEventLoop loop;
    QTimer limit;
    QString error;
};

class FinalReport : public FilloutCallback
{
public:
    explicit FinalReport(Wait &waitForIt) : wait(waitForIt) {}

    void filloutCallback(const QVariant &, double percentage, const QString &msgid, const QString &) override
    {
        if (percentage >= 100 && msgid == QLatin1String("finished"))
            wait.finish();
    }

    void filloutCallback(const QVariant &, double, const QString &msgid, const QString &, const QString &error) override
    {
        wait.finish(msgid + QLatin1Char(' ') + error);
    }

private:
    Wait &wait;
};

// The loopback server, the folder both sides write into and vlapp's clients.
class Setup
{
public:
    QString start()
    {
        if (!folder.isValid())
            return QStringLiteral("cannot make a folder in ") + QDir::tempPath();
        const QStorageInfo disk(folder.path());
        std::printf("Writing into %s on %s (%s), %.1f GiB free\n", qPrintable(folder.path()), disk.device().constData(),
                    disk.fileSystemType().constData(), double(disk.bytesAvailable()) / double(1 << 30));
        if (disk.fileSystemType() == "tmpfs")
            std::printf("Warning: the folder is in memory, not on a disk; set TMPDIR to a disk folder\n");
        // One file lies there at a time, and the disk must keep some room.
        if (disk.bytesAvailable() < 2 * downloadSize)
            return QStringLiteral("less than 2 GiB free in ") + folder.path();

        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_server"), QStringList());
        QByteArray line;
        while (!line.endsWith('\n') && server.waitForReadyRead(10000))
            line += server.readLine();
        if (!line.startsWith("port "))
            return QStringLiteral("bench_server did not start: ") + server.errorString();
        port = line.mid(5).trimmed().toUShort();

        // The first request starts the manager's network thread and the first exec of curl
        // loads it from disk: once per process, not part of any transfer measured.
        for (const auto &warmUp :
             {downloadCurl(warmUpSize), downloadVlapp(warmUpSize), filloutCurl(warmUpSize), filloutVlapp(warmUpSize)}) {
            if (!warmUp.error.isEmpty())
                return QStringLiteral("warm-up: ") + warmUp.error;
        }
        return startUpdateServer();
    }

    void stop()
    {
        if (server.state() != QProcess::NotRunning) {
            server.closeWriteChannel();
            if (!server.waitForFinished(10000)) {
                server.kill();
                server.waitForFinished();
            }
        }
        for (QProcess *process : {&updateServer, &droppingServer}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(10000);
            }
        }
    }

    // An installer of updateSize bytes that compresses about as well as a program does, and
    // the reference update server that serves it.
    QString startUpdateServer()
    {
        const QString installer = path("installer");
        QFile file(installer);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + installer;
        QCryptographicHash md5(QCryptographicHash::Md5);
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint32 state = 1;
        for (qint64 written = 0; written < updateSize; written += block.size()) {
            block.resize(int(std::min<qint64>(1 << 20, updateSize - written)));
            for (char &byte : block) {
                state = state * 1103515245u + 12345u;
                byte = static_cast<char>((state >> 16) % 64 + 32);
            }
            md5.addData(block);
            if (file.write(block) != block.size())
                return QStringLiteral("cannot write ") + installer;
        }
        file.close();
        installerDigest = md5.result();

        // Signed as a release signs it; the second server drops each download's connection
        // once, at half the package.
        const QString secretKey = path("signing.key");
        QString publicKeyText;
        if (!runSign({QStringLiteral("keygen"), secretKey}, publicKeyText)
            || !runSign({QStringLiteral("sign"), secretKey, installer}, installerSignature))
            return QStringLiteral("vlupdatesign failed");
        signingKey = QByteArray::fromHex(publicKeyText.toLatin1());
        const QStringList offer{QStringLiteral("--sign-key"), secretKey, QStringLiteral("0"), QStringLiteral("9.4.0"),
                                installer};
        QString failure = startServer(updateServer, offer, installerUrl);
        if (failure.isEmpty())
            failure = startServer(droppingServer,
                                  QStringList{QStringLiteral("--drop-after"), QStringLiteral("50%"),
                                              QStringLiteral("--drops"), QString::number(updateRounds)}
                                      + offer,
                                  droppingUrl);
        QFile::remove(installer);
        QFile::remove(secretKey);
        return failure;
    }

    static bool runSign(const QStringList &arguments, QString &output)
    {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral(VLUPDATESIGN_PATH), arguments);
        if (!tool.waitForFinished(runTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return false;
        output = QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
        return true;
    }

    // Starts the reference update server; the installer's address, or the reason it failed.
    static QString startServer(QProcess &server, const QStringList &arguments, QUrl &url)
    {
        server.setProcessChannelMode(QProcess::SeparateChannels);
        // The server says where it listens on its standard error.
        server.setReadChannel(QProcess::StandardError);
        server.start(QStringLiteral(VLUPDATESERVER_PATH), arguments);
        QByteArray output;
        QRegularExpressionMatch listening;
        while (!listening.hasMatch() && server.waitForReadyRead(120000)) {
            output += server.readAllStandardError();
            listening =
                QRegularExpression(QStringLiteral("listening on (http://[^ ]+)")).match(QString::fromUtf8(output));
        }
        if (!listening.hasMatch())
            return QStringLiteral("vlupdateserver did not start: ") + QString::fromUtf8(output);
        url = QUrl(listening.captured(1)).resolved(QUrl(QStringLiteral("installer/9.4.0")));
        return QString();
    }

    Run updatePipeline(qint64) { return pipeline(false); }
    Run updateVerifyingPipeline(qint64) { return pipeline(true); }

    // verifying: the pipeline also does the rest of the update download's work, the SHA-512 of
    // the installer that its signature (Ed25519ph) is made over and the sync of the file and its
    // folder, timed together.
    Run pipeline(bool verifying)
    {
        const QString target = path("pipeline.exe");
        const QString hashed = path("pipeline.fifo");
        const QString fetch = QStringLiteral("curl -q -s -H 'Accept-Encoding: gzip' \"$1\" | gzip -dc ");
        const QString script = verifying
            ? QString(QStringLiteral("rm -f \"$3\" && mkfifo \"$3\" && { sha512sum < \"$3\" > /dev/null & ") + fetch
                      + QStringLiteral("| tee \"$2\" \"$3\" | md5sum; wait; rm -f \"$3\"; }"))
            : QString(fetch + QStringLiteral("| tee \"$2\" | md5sum"));
        return measured(target, installerDigest, [&] {
            Run run;
            QProcess shell;
            shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QElapsedTimer timer;
            timer.start();
            shell.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"), script, QStringLiteral("sh"), installerUrl.toString(), target, hashed});
            if (!shell.waitForFinished(runTimeoutMs)) {
                shell.kill();
                shell.waitForFinished();
                run.error = QStringLiteral("the pipeline timed out");
                return run;
            }
            if (verifying)
                run.error = syncToDisk(target);
            run.seconds = double(timer.nsecsElapsed()) / 1e9;
            if (run.error.isEmpty() && shell.readAllStandardOutput().left(32) != installerDigest.toHex())
                run.error = QStringLiteral("the pipeline's digest differs");
            return run;
        });
    }

    Run updateVlapp(qint64) { return update(installerUrl); }
    Run updateVlappDropped(qint64) { return update(droppingUrl); }

    Run update(const QUrl &url)
    {
        QString installer;
        ::sync();
        Run run = timedInProcess([&] {
            Wait wait;
            UpdateDownload download(&manager);
            download.setSigningKey(signingKey);
            QObject::connect(&download, &UpdateDownload::verified, [&](const QString &file) {
                installer = file;
                wait.finish();
            });
            QObject::connect(&download, &UpdateDownload::failed, [&](const QString &message) { wait.finish(message); });
            QString error;
            return download.start(url, QString::fromLatin1(installerDigest.toHex()), installerSignature, error)
                ? wait.exec()
                : error;
        });
        if (run.error.isEmpty())
            run.error = checkDigest(installer, installerDigest);
        QFile::remove(installer);
        return run;
    }

    Run downloadCurl(qint64 size) { return curlDownload(size, false); }
    Run downloadDurableCurl(qint64 size) { return curlDownload(size, true); }

    Run downloadVlapp(qint64 size)
    {
        const QString target = path("downloader.bin");
        return measured(target, size, [&] {
            Wait wait;
            Downloader downloader(&manager);
            QObject::connect(&downloader, &Downloader::downloadFinished, [&wait] { wait.finish(); });
            QObject::connect(&downloader, &Downloader::downloadError,
                             [&wait](DownloadReceiver *, DownloadReceiver::DownloadError, const QString &message) {
                                 wait.finish(message.isEmpty() ? QStringLiteral("download error") : message);
                             });
            return timedInProcess([&] {
                DownloadSettings settings;
                settings.filename = target;
                return downloader.download(url("data", size), settings) ? wait.exec()
                                                                        : QStringLiteral("download did not start");
            });
        });
    }

    Run filloutCurl(qint64 size) { return curlFillout(size, false); }
    Run filloutDurableCurl(qint64 size) { return curlFillout(size, true); }

    Run filloutVlapp(qint64 size)
    {
        const QString target = path("fillout.pdf");
        return measured(target, size, [&] {
            Wait wait;
            FinalReport callback(wait);
            FilloutServer filloutServer(&callback, &manager);
            return timedInProcess([&] {
                auto *request = new FilloutRequest;
                request->filename = target;
                request->url = url("fill", size).toString();
                request->templates = {QStringLiteral("beratung")};
                request->fields = {{QStringLiteral("name"), QStringLiteral("Meier")}};
                request->callbackName = QStringLiteral("onProgress");
                request->noopen = true;
                filloutServer.fillout(request);
                return wait.exec();
            });
        });
    }

private:
    QString path(const char *name) const { return folder.filePath(QLatin1String(name)); }

    // durable: the file is synced after curl has written it.
    Run curlDownload(qint64 size, bool durable)
    {
        const QString target = path("curl.bin");
        return measured(target, size, [&] {
            return runCurl({QStringLiteral("-s"), QStringLiteral("-o"), target, url("data", size).toString()},
                           durable ? target : QString());
        });
    }

    Run curlFillout(qint64 size, bool durable)
    {
        const QString target = path("curl.pdf");
        return measured(target, size, [&] {
            return runCurl({QStringLiteral("-s"), QStringLiteral("-o"), target, QStringLiteral("-F"),
                            QStringLiteral("templates=") + QLatin1String(templatesJson), QStringLiteral("-F"),
                            QStringLiteral("fields=") + QLatin1String(fieldsJson), url("fill", size).toString()},
                           durable ? target : QString());
        });
    }

    QUrl url(const char *route, qint64 size) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(port).arg(QLatin1String(route)).arg(size));
    }

    // One transfer from a settled disk; the file is checked and removed after it.
    static Run measured(const QString &target, qint64 size, const std::function<Run()> &transfer)
    {
        return measured(target, transfer, [&] { return checkBody(target, size); });
    }

    static Run measured(const QString &target, const QByteArray &md5, const std::function<Run()> &transfer)
    {
        return measured(target, transfer, [&] { return checkDigest(target, md5); });
    }

    static Run measured(const QString &target, const std::function<Run()> &transfer,
                        const std::function<QString()> &check)
    {
        // Dirty pages of an earlier run must not be written back during this one.
        ::sync();
        Run run = transfer();
        if (run.error.isEmpty())
            run.error = check();
        QFile::remove(target);
        return run;
    }

    static QString checkDigest(const QString &path, const QByteArray &md5)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return QStringLiteral("cannot read ") + path;
        return hash.result() == md5 ? QString() : path + QStringLiteral(" holds other bytes");
    }

    // Times an in-process transfer and the growth of the peak resident memory during it.
    static Run timedInProcess(const std::function<QString()> &transfer)
    {
        Run run;
        const PeakGrowth growth;
        QElapsedTimer timer;
        timer.start();
        run.error = transfer();
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
        run.growthMiB = growth.mebibytes();
        return run;
    }

    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/bench_download.XXXXXX")};
    QProcess server;
    quint16 port = 0;
    QNetworkAccessManager manager;
    QProcess updateServer;
    QProcess droppingServer;
    QUrl installerUrl;
    QUrl droppingUrl;
    QByteArray installerDigest;
    QString installerSignature;
    QByteArray signingKey;
};

Setup *setup = nullptr;
bool anyRunFailed = false;
std::map<std::string, std::vector<Run>> results;

void registerTransfer(const std::string &name, qint64 size, Run (Setup::*transfer)(qint64))
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [name, size, transfer](benchmark::State &state) {
                                     for (auto _ : state) {
                                         const Run run = (setup->*transfer)(size);
                                         if (!run.error.isEmpty()) {
                                             anyRunFailed = true;
                                             state.SkipWithError(qPrintable(run.error));
                                             break;
                                         }
                                         state.SetIterationTime(run.seconds);
                                         results[name].push_back(run);
                                         if (!std::isnan(run.growthMiB))
                                             state.counters["rss_growth_MiB"] = run.growthMiB;
                                     }
                                     state.SetBytesProcessed(size);
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

double medianThroughput(const std::vector<Run> &runs, qint64 size)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(double(size) / run.seconds / double(1 << 20));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The least and the most throughput of the rounds.
std::pair<double, double> throughputSpread(const std::vector<Run> &runs, qint64 size)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(double(size) / run.seconds / double(1 << 20));
    std::sort(values.begin(), values.end());
    return {values.front(), values.back()};
}

// The median and the worst growth of the rounds.
std::pair<double, double> growthOf(const std::vector<Run> &runs)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.growthMiB);
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// target: the least ratio of the throughputs; 0 for none.
void printSummary(const char *label, const std::string &peer, const std::string &ours, qint64 size, double target)
{
    const auto peerRuns = results.find(peer);
    const auto ownRuns = results.find(ours);
    if (peerRuns == results.end() || ownRuns == results.end())
        return;
    const double peerSpeed = medianThroughput(peerRuns->second, size);
    const double ownSpeed = medianThroughput(ownRuns->second, size);
    const double ratio = ownSpeed / peerSpeed;
    const auto [typicalGrowth, worstGrowth] = growthOf(ownRuns->second);
    const auto [peerLeast, peerMost] = throughputSpread(peerRuns->second, size);
    const auto [ownLeast, ownMost] = throughputSpread(ownRuns->second, size);
    std::printf("%-28s %10.0f %11.0f %7.3f %7.1f %7.1f %9.0f-%-5.0f %9.0f-%-5.0f", label, peerSpeed, ownSpeed, ratio,
                typicalGrowth, worstGrowth, peerLeast, peerMost, ownLeast, ownMost);
    if (target > 0)
        std::printf("   ratio >= %.2f: %s,", target, verdict(ratio >= target));
    std::printf("   worst growth < %.0f MiB: %s\n", growthTargetMiB, verdict(worstGrowth < growthTargetMiB));
}

using Transfer = Run (Setup::*)(qint64);

// Each round runs the sides in another order, so that no side always follows the same one
// (whose pages the disk may still be writing).
void registerRounds(int count, qint64 size, const std::vector<std::pair<std::string, Transfer>> &sides)
{
    for (int round = 0; round < count; ++round) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const auto &[name, transfer] = sides[(i + std::size_t(round)) % sides.size()];
            registerTransfer(name, size, transfer);
        }
    }
}

void registerAll()
{
    registerRounds(rounds, downloadSize,
                   {{"download_1GiB/curl", &Setup::downloadCurl},
                    {"download_1GiB/curl+fsync", &Setup::downloadDurableCurl},
                    {"download_1GiB/Downloader", &Setup::downloadVlapp}});
    registerRounds(rounds, filloutSize,
                   {{"fillout_200MB/curl", &Setup::filloutCurl},
                    {"fillout_200MB/curl+fsync", &Setup::filloutDurableCurl},
                    {"fillout_200MB/FilloutServer", &Setup::filloutVlapp}});
    registerRounds(updateRounds, updateSize,
                   {{"update_200MB/pipeline", &Setup::updatePipeline},
                    {"update_200MB/pipeline+sha512+fsync", &Setup::updateVerifyingPipeline},
                    {"update_200MB/UpdateDownload", &Setup::updateVlapp},
                    {"update_200MB/UpdateDownload_drop50", &Setup::updateVlappDropped}});
}

double medianSeconds(const std::vector<Run> &runs)
{
    std::vector<double> values;
    for (const Run &run : runs)
        values.push_back(run.seconds);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The time a dropped connection costs the update download.
void printDropSummary()
{
    const auto whole = results.find("update_200MB/UpdateDownload");
    const auto dropped = results.find("update_200MB/UpdateDownload_drop50");
    if (whole == results.end() || dropped == results.end())
        return;
    const double lost = medianSeconds(dropped->second) - medianSeconds(whole->second);
    const double target = resumePauseMs / 1000.0 + roundTripAllowanceSeconds;
    const auto [typicalGrowth, worstGrowth] = growthOf(dropped->second);
    std::printf(
        "update 200 MB, one drop at 50 %%: %.2f s against %.2f s without, %.2f s lost (growth %.1f, worst %.1f MiB)"
        "   lost <= pause + round trip (%.2f s): %s,   worst growth < %.0f MiB: %s\n",
        medianSeconds(dropped->second), medianSeconds(whole->second), lost, typicalGrowth, worstGrowth, target,
        verdict(lost <= target), growthTargetMiB, verdict(worstGrowth < growthTargetMiB));
}

// The clients' debug lines (one for each percent) would only fill the output.
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Both sides go straight to the loopback server, never through a proxy.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(quietDebug);

    Setup benchSetup;
    setup = &benchSetup;
    const QString failure = benchSetup.start();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "bench_download: %s\n", qPrintable(failure));
        benchSetup.stop();
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchSetup.stop();

    std::printf("\nThroughput: median of %d rounds (the update: %d); spread: the least and the most of the rounds,\n"
                "in MiB/s. Growth: of this process's peak resident memory during one transfer, in MiB, median\n"
                "and worst round. curl+fsync: curl, then the file and its folder synced. verifying: the update\n"
                "pipeline with the SHA-512 of the signature beside the MD5, then the file and its folder synced.\n"
                "%-28s %10s %11s %7s %7s %7s %15s %15s\n",
                rounds, updateRounds, "transfer / peer", "peer MiB/s", "vlapp MiB/s", "ratio", "median", "worst",
                "peer spread", "vlapp spread");
    printSummary("download 1 GiB / curl", "download_1GiB/curl", "download_1GiB/Downloader", downloadSize, 0);
    printSummary("download 1 GiB / curl+fsync", "download_1GiB/curl+fsync", "download_1GiB/Downloader", downloadSize,
                 throughputTarget);
    printSummary("fill-out 200 MB / curl", "fillout_200MB/curl", "fillout_200MB/FilloutServer", filloutSize, 0);
    printSummary("fill-out 200 MB / curl+fsync", "fillout_200MB/curl+fsync", "fillout_200MB/FilloutServer", filloutSize,
                 throughputTarget);
    printSummary("update 200 MB / pipeline", "update_200MB/pipeline", "update_200MB/UpdateDownload", updateSize, 0);
    printSummary("update 200 MB / verifying", "update_200MB/pipeline+sha512+fsync", "update_200MB/UpdateDownload",
                 updateSize, updateThroughputTarget);
    printDropSummary();
    return anyRunFailed ? 1 : 0;
}
