// Start-up of the real vlapp, from the start of its process to the demo web user interface's
// first "ready", against bare_webview: QApplication and a QWebView that show the same
// "vlgui/app.html" and nothing else, until the page's load event. Target: the median of vlapp's
// runs is at most 1.1 times that of bare_webview's.
//
// Both programs start from one temporary program folder: a copy of the built one (vlapp, the
// demo web user interface, fonts, settings) with bare_webview added and every web address of
// the deployment settings pointed at a closed loopback port. They run offscreen, with home,
// XDG and temporary folders of their own. The time ends when the program's line arrives on
// standard error: vlapp's "Application ready", written while the page's "ready" command runs,
// and bare_webview's "ready", written at the page's load event (bare_webview.cpp says why
// there); then the program is killed. bare_webview's earlier "loaded", QWebView's end of the
// load before the page's module script has run, is timed in the same runs and compared too.
// Each program runs 30 times (--benchmark_repetitions changes that), the runs of both in
// random order, after one run each that is not timed (it fills the file cache); the medians
// are compared, and the spread of each program's runs (quartiles, least and most) is printed
// beside them, since other work on the machine lengthens single runs.

#include "bench/benchsupport.h"
#include "bench/isolatedhome.h"
#include "tests/support/testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int timeoutMs = 30000;

struct Program
{
    const char *name;
    QString executable;                       // in the program folder
    QByteArray readyLine;                     // the start of the line that ends the time
    QByteArray earlierLine;                   // the start of a line timed on the way, if any
    mutable std::vector<double> milliseconds; // of the timed runs
    mutable std::vector<double> earlierMilliseconds;
};

struct Fixture
{
    IsolatedHome home;
    QString folder = home.path("program");
    Program vlapp{"vlapp", folder + QStringLiteral("/vlapp"), "Application ready", {}, {}, {}};
    Program bare{"bare_webview", folder + QStringLiteral("/bare_webview"), "ready", "loaded", {}, {}};
};

Fixture *fixture = nullptr;

// Nothing leaves the machine: the update check that the first "ready" starts meets a closed port.
bool layOutProgramFolder(const Fixture &bench)
{
    if (!bench.home.isValid() || !copyRecursively(QStringLiteral(VLAPP_PROGRAM_DIR), bench.folder)
        || !copyRecursively(QStringLiteral(BARE_WEBVIEW_PATH), bench.bare.executable))
        return false;
    QFile deployment(bench.folder + QStringLiteral("/deployment.ini"));
    if (!deployment.open(QIODevice::ReadWrite))
        return false;
    QString settings = QString::fromUtf8(deployment.readAll());
    settings.replace(QRegularExpression(QStringLiteral("=https?://[^/\\s]+")), QStringLiteral("=http://127.0.0.1:9"));
    const QByteArray bytes = settings.toUtf8();
    return deployment.resize(0) && deployment.seek(0) && deployment.write(bytes) == bytes.size();
}

struct Times
{
    double ready = -1;   // negative if the line did not come
    double earlier = -1; // negative if the line did not come or the program has none
};

bool startsWith(const char *line, const QByteArray &start)
{
    return !start.isEmpty() && std::strncmp(line, start.constData(), size_t(start.size())) == 0;
}

// Milliseconds from the start of the program to the start of its ready line and of its
// earlier line.
Times timeToReady(const Program &program)
{
    QProcess process;
    process.setProcessEnvironment([] {
        QProcessEnvironment environment = fixture->home.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Lines start with the message itself, whatever pattern the caller's environment sets.
        environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
        return environment;
    }());
    process.setWorkingDirectory(fixture->folder);
    process.setStandardOutputFile(QProcess::nullDevice());
    // waitForReadyRead() waits for the channel that is read.
    process.setReadChannel(QProcess::StandardError);
    QByteArray pending;
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer timer;
    timer.start();
    process.start(program.executable, QStringList());
    Times times;
    while (times.ready < 0 && !deadline.hasExpired()
           && process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
        pending += process.readAllStandardError();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        for (int start = 0, end; times.ready < 0 && (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            const char *line = pending.constData() + start;
            if (times.earlier < 0 && startsWith(line, program.earlierLine))
                times.earlier = elapsed;
            if (startsWith(line, program.readyLine))
                times.ready = elapsed;
        }
        pending.remove(0, pending.lastIndexOf('\n') + 1);
    }
    process.kill();
    process.waitForFinished(timeoutMs);
    return times;
}

void startUp(benchmark::State &state, const Program *program)
{
    for (auto _ : state) {
        const Times times = timeToReady(*program);
        if (times.ready < 0) {
            state.SkipWithError("the program did not report ready");
            return;
        }
        state.SetIterationTime(times.ready / 1000.0);
        program->milliseconds.push_back(times.ready);
        if (times.earlier >= 0)
            program->earlierMilliseconds.push_back(times.earlier);
    }
}

// The value below which the given share of the sorted runs lies, interpolated.
double quantile(const std::vector<double> &sorted, double share)
{
    const double position = share * double(sorted.size() - 1);
    const size_t below = size_t(position);
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (position - double(below));
}

// The median of the runs, printed with their spread.
double printRuns(const char *name, const std::vector<double> &milliseconds)
{
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    const double median = quantile(sorted, 0.5);
    std::printf("%-22s %5zu %8.1f %8.1f %8.1f %8.1f %8.1f\n", name, sorted.size(), sorted.front(),
                quantile(sorted, 0.25), median, quantile(sorted, 0.75), sorted.back());
    return median;
}

} // namespace

int main(int argc, char **argv)
{
    Fixture bench;
    fixture = &bench;
    if (!layOutProgramFolder(bench)) {
        std::fprintf(stderr, "cannot lay out the program folder in %s\n", qPrintable(bench.folder));
        return 1;
    }
    for (const Program *program : {&bench.vlapp, &bench.bare}) {
        if (timeToReady(*program).ready < 0) {
            std::fprintf(stderr, "%s did not report ready\n", program->name);
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("startup/") + program->name).c_str(), startUp, program)
            ->UseManualTime()
            ->Iterations(1)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }

    // The runs of both programs in random order, so that a change in the machine's load
    // meets both alike.
    if (!initializeBenchmarks(argc, argv,
                              {"--benchmark_repetitions=30", "--benchmark_enable_random_interleaving=true"}))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (bench.vlapp.milliseconds.empty() || bench.bare.milliseconds.empty())
        return 1;
    std::printf("\nStart-up to the first \"ready\" (ms)\n%-22s %5s %8s %8s %8s %8s %8s\n", "program", "runs", "least",
                "quartile", "median", "quartile", "most");
    const double ours = printRuns("vlapp", bench.vlapp.milliseconds);
    const double floor = printRuns("bare_webview", bench.bare.milliseconds);
    const bool earlier = !bench.bare.earlierMilliseconds.empty();
    const double earlierFloor = earlier ? printRuns("bare_webview (loaded)", bench.bare.earlierMilliseconds) : 0;
    std::printf("ratio of the medians %.2f; target (<= 1.10) %s\n", ours / floor,
                ours / floor <= 1.1 ? "met" : "missed");
    if (earlier)
        std::printf("against bare_webview's \"loaded\", before the page's module script has run: %.2f\n",
                    ours / earlierFloor);
    return 0;
}
