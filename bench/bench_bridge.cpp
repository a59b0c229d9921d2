// The two ways between native code and the page, measured in one main window built in-process
// on a page that only records what arrives.
//
// Event delivery: MainView::triggerApplicationEvent against its floor, evaluating the same
// finished script text in the page's main frame directly; a batch of small payloads and one
// payload of about 1 MB. The ratio printed is rate / floor rate (target >= 0.9); beside it
// stands the time of making the script text alone, the work that the floor does not do.
//
// Bridge calls: a page script times 10,000 synchronous calls of _vlapp.getVersion() and of
// _vlapp.executeApplication() with an unknown name; its own time is the benchmark's time
// (performance.now() counts whole milliseconds in this engine: 0.1 us a call over 10,000
// calls, evened out over the many runs of which the mean is taken).
// The floor is an object with the same slots that does no work, added to the same page, so
// the ratio shows what the bridge's own work adds to QtWebKit's call. Target: < 20 us a call.
//
// Load customer: what a user waits for when opening a customer file of about 5 MB (the data
// file benchmark's customer, 1,000 password members): from the page's command "load-customer"
// (the open dialog answered at once) until the page's event handler holds the map, against
// the floor of reading the same file and handing its text to JSON.parse in the same page.
// The ratio printed is our wall time / the floor's (median; target <= 1.2).
//
// The unknown command writes one debug line a call, as it should. The bench keeps Qt's
// formatting of that line (the message pattern included) and drops it before it reaches
// standard error, whose cost depends on where that goes.

#include "bench/benchdata.h"
#include "bench/benchsupport.h"
#include "bench/isolatedhome.h"
#include "bridge/datafile.h"
#include "bridge/eventscript.h"
#include "cipher/datacipher.h"
#include "shell/mainview.h"
#include "shell/mainwindow.h"
#include "tests/support/besideexecutable.h"
#include "tests/support/scripteddialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <cstdio>
#include <memory>

namespace {

const char benchPage[] =
    "<html><head><title>Bench</title><script>"
    "var received = 0; var last = null;"
    "function triggerApplicationEvent(name, data) { ++received; last = data; }"
    "var now = window.performance && performance.now ? function () { return performance.now(); } : Date.now;"
    // One loop per call, so that every call site stays monomorphic.
    "function timeGetVersion(bridge, n) { var start = now(); for (var i = 0; i < n; ++i) bridge.getVersion(); return now() - start; }"
    "function timeUnknownCommand(bridge, n) { var start = now(); for (var i = 0; i < n; ++i) bridge.executeApplication('bench-unknown'); return now() - start; }"
    "window.pageReady = true;"
    "</script></head><body></body></html>";

const QString unknownCommandLine = QStringLiteral("Unsupported application handler");
const int callsPerRun = 10000;
const QByteArray dataFileKey = QByteArrayLiteral("0011223344556677"); // hexadecimal, as deployment.ini has it
const int customerPasswordMembers = 1000;

using benchdata::text;

// The same slots as the bridge's, doing nothing: what QtWebKit's call costs by itself.
class FloorBridge : public QObject
{
    Q_OBJECT

public slots:
    QVariantMap getVersion() { return m_version; }
    void executeApplication(QVariant) {}
    void executeApplication(QVariant, QVariant) {}
    // The file's text for the page's JSON.parse: the floor of loading a customer.
    QString readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    const QVariantMap m_version{{text("version"), text("9.3.0")}, {text("build"), text("2.3.1")}};
};

struct Event
{
    QString name;
    QVariant payload; // invalid: an event without data
    QString script;   // the finished script text, for the floor
};

Event makeEvent(const QString &name, const QVariant &payload)
{
    return Event{name, payload, applicationEventScript(name, payload)};
}

// Shaped like the events of downloads, fill-outs and updates; every fourth has no data.
QVector<Event> smallEvents()
{
    QVector<Event> events;
    for (int i = 0; i < 100; ++i) {
        if (i % 4 == 3) {
            events.append(makeEvent(text("window-updatecheck.show"), QVariant()));
            continue;
        }
        QVariantMap payload{{text("type"), i % 2 ? text("progress") : text("finished")},
                            {text("id"), i},
                            {text("fileName"), QStringLiteral("Angebot_%1.pdf").arg(i)}};
        if (i % 3 == 0)
            payload.insert(text("percent"), double(i));
        if (i % 5 == 0)
            payload.insert(text("message"), text("Übertragung läuft \"jetzt\""));
        events.append(makeEvent(i % 2 ? text("download") : text("load-customer"), payload));
    }
    return events;
}

// A loaded customer file: about 1 MB of JSON.
QVector<Event> largeEvent()
{
    const QVariantMap payload{{text("loaded"), true},
                              {text("filename"), text("/home/berater/Kunden/Müller.kd")},
                              {text("data"), benchdata::customer(1024 * 1024, 10)}};
    return {makeEvent(text("load-customer"), payload)};
}

struct Fixture
{
    IsolatedHome home;
    std::unique_ptr<MainWindow> window;
    FloorBridge floor;
    QVector<Event> small;
    QVector<Event> large;
    int droppedLines = 0;
    QString customerFile = home.path("home") + QStringLiteral("/Kunde.kd");
    int customerContracts = 0;
    ScriptedDialogs *dialogs = nullptr;

    QWebFrame *frame() const { return window->view()->webView()->page()->mainFrame(); }
    QVariant evaluate(const QString &script) const { return frame()->evaluateJavaScript(script); }
};

Fixture *fixture = nullptr;
QtMessageHandler previousHandler = nullptr;

void benchMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(unknownCommandLine)) {
        const QString line = qFormatLogMessage(type, context, message);
        benchmark::DoNotOptimize(line);
        ++fixture->droppedLines;
        return;
    }
    previousHandler(type, context, message);
}

void triggerEvents(benchmark::State &state, const QVector<Event> *events)
{
    MainView *view = fixture->window->view();
    for (auto _ : state) {
        for (const Event &event : *events)
            view->triggerApplicationEvent(event.name, event.payload);
    }
}

// Only the making of the script text: the part of the delivery that the floor does not do.
void buildScripts(benchmark::State &state, const QVector<Event> *events)
{
    for (auto _ : state) {
        for (const Event &event : *events)
            benchmark::DoNotOptimize(applicationEventScript(event.name, event.payload));
    }
}

void evaluateEvents(benchmark::State &state, const QVector<Event> *events)
{
    QWebFrame *frame = fixture->frame();
    for (auto _ : state) {
        for (const Event &event : *events)
            frame->evaluateJavaScript(event.script);
    }
}

void loadCustomer(benchmark::State &state)
{
    for (auto _ : state) {
        fixture->dialogs->answer(fixture->customerFile);
        fixture->evaluate(QStringLiteral("_vlapp.executeApplication('load-customer', '')"));
    }
}

void loadCustomerFloor(benchmark::State &state)
{
    const QString script = QStringLiteral("triggerApplicationEvent('load-customer', JSON.parse(_floor.readFile('%1')))")
                               .arg(fixture->customerFile);
    for (auto _ : state)
        fixture->evaluate(script);
}

// The customer data file, written as the bridge writes it; false when it cannot be.
bool writeCustomerFile(Fixture &bench)
{
    const QVariantMap customer = benchdata::customer(5 * 1024 * 1024, customerPasswordMembers);
    bench.customerContracts = customer.value(text("contracts")).toList().size();
    DataCipher cipher = DataCipher::fromKeyBytes(QByteArray::fromHex(dataFileKey));
    const EncodedDataFile encoded = encodeDataFile(customer, cipher);
    QFile file(bench.customerFile);
    return !encoded.bytes.isEmpty() && file.open(QIODevice::WriteOnly)
        && file.write(encoded.bytes) == encoded.bytes.size();
}

// Both ways must leave the customer's map in the page's handler before either is timed.
bool checkLoadCustomer(Fixture &bench)
{
    const QString contracts = QString::number(bench.customerContracts);
    bench.evaluate(QStringLiteral("last = null;"));
    bench.dialogs->answer(bench.customerFile);
    bench.evaluate(QStringLiteral("_vlapp.executeApplication('load-customer', '')"));
    if (!bench
             .evaluate(QStringLiteral("last !== null && last.loaded === true && last.data.contracts.length === %1"
                                      " && last.data.password_0000 === 'Kw!0-tZ0#q'")
                           .arg(contracts))
             .toBool())
        return false;
    bench.evaluate(QStringLiteral("last = null;"));
    bench.evaluate(QStringLiteral("triggerApplicationEvent('load-customer', JSON.parse(_floor.readFile('%1')))")
                       .arg(bench.customerFile));
    return bench.evaluate(QStringLiteral("last !== null && last.contracts.length === %1").arg(contracts)).toBool();
}

// The page's own measure of 10,000 calls is the iteration's time.
void timeCalls(benchmark::State &state, const char *function, const char *bridgeName)
{
    const QString script = QStringLiteral("%1(%2, %3)").arg(text(function), text(bridgeName)).arg(callsPerRun);
    for (auto _ : state) {
        const QVariant milliseconds = fixture->evaluate(script);
        if (!milliseconds.isValid()) {
            state.SkipWithError("the page did not time the calls");
            return;
        }
        state.SetIterationTime(milliseconds.toDouble() / 1000.0);
    }
}

bool prepare(Fixture &bench)
{
    if (!bench.home.isValid()
        || !writeBesideExecutable(QStringLiteral("deployment.ini"),
                                  "[keys]\ndataFile=" + dataFileKey
                                      + "\n[services]\nwebService=http://127.0.0.1:9/\n"
                                        "updateCheck=http://127.0.0.1:9/brevane\ncompanyWebSite=http://127.0.0.1:9/\n")
        || !writeModuleBesideExecutable(QStringLiteral("start"), 0)
        || !writeBesideExecutable(QStringLiteral("vlgui/app.html"), benchPage)) {
        std::fprintf(stderr, "cannot lay out the web user interface beside the executable\n");
        return false;
    }
    bench.window = std::make_unique<MainWindow>();
    QDeadlineTimer deadline(20000);
    while (!bench.evaluate(QStringLiteral("window.pageReady === true")).toBool()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the bench page did not load\n");
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    bench.frame()->addToJavaScriptWindowObject(QStringLiteral("_floor"), &bench.floor);
    bench.small = smallEvents();
    bench.large = largeEvent();

    // Both ways must deliver the same events, with their data, before either is timed.
    MainView *view = bench.window->view();
    for (const Event &event : bench.small + bench.large) {
        const QString check = QStringLiteral("JSON.stringify([received, last])");
        bench.evaluate(QStringLiteral("received = 0; last = null;"));
        view->triggerApplicationEvent(event.name, event.payload);
        const QString delivered = bench.evaluate(check).toString();
        bench.evaluate(QStringLiteral("received = 0; last = null;"));
        bench.evaluate(event.script);
        if (delivered != bench.evaluate(check).toString() || !delivered.startsWith(QLatin1String("[1,"))) {
            std::fprintf(stderr, "event %s did not arrive the same way on both sides\n", qPrintable(event.name));
            return false;
        }
    }
    if (bench.evaluate(QStringLiteral("_vlapp.getVersion().version")).toString() != QLatin1String("9.3.0")
        || bench.evaluate(QStringLiteral("_floor.getVersion().version")).toString() != QLatin1String("9.3.0")) {
        std::fprintf(stderr, "the bridges do not answer getVersion\n");
        return false;
    }
    bench.dialogs = &ScriptedDialogs::install();
    if (!writeCustomerFile(bench) || !checkLoadCustomer(bench)) {
        std::fprintf(stderr, "the customer file does not reach the page's handler both ways\n");
        return false;
    }
    return true;
}

void printEventRatio(const MedianReporter &reporter, const char *batch, const QVector<Event> &events, bool &met)
{
    const double ours =
        reporter.median(std::string("events/") + batch + "/triggerApplicationEvent", MedianReporter::Clock::Cpu);
    const double floor =
        reporter.median(std::string("events/") + batch + "/evaluateScript", MedianReporter::Clock::Cpu);
    const double scriptText =
        reporter.median(std::string("events/") + batch + "/applicationEventScript", MedianReporter::Clock::Cpu);
    if (ours <= 0 || floor <= 0)
        return;
    qsizetype bytes = 0;
    for (const Event &event : events)
        bytes += event.script.size();
    const double rate = floor / ours;
    met = met && rate >= 0.9;
    std::printf("%-6s %6d %10lld %12.1f %12.1f %8.3f %12.1f\n", batch, int(events.size()),
                static_cast<long long>(bytes), ours, floor, rate, scriptText);
}

void printCallTimes(const MedianReporter &reporter, const char *call, bool &met)
{
    // Manual time: the page's own measure.
    const double ours =
        reporter.median(std::string("calls/") + call + "/_vlapp", MedianReporter::Clock::Real) / callsPerRun;
    const double floor =
        reporter.median(std::string("calls/") + call + "/floor", MedianReporter::Clock::Real) / callsPerRun;
    if (ours <= 0 || floor <= 0)
        return;
    met = met && ours < 20.0;
    std::printf("%-20s %10.2f %10.2f %8.2f\n", call, ours, floor, ours / floor);
}

int runBenchmarks(int argc, char **argv, Fixture &bench)
{
    using EventBenchmark = void (*)(benchmark::State &, const QVector<Event> *);
    for (const auto &batch : {std::make_pair("small", &bench.small), std::make_pair("1MB", &bench.large)}) {
        for (const auto &side : {std::make_pair("triggerApplicationEvent", EventBenchmark(triggerEvents)),
                                 std::make_pair("evaluateScript", EventBenchmark(evaluateEvents)),
                                 std::make_pair("applicationEventScript", EventBenchmark(buildScripts))}) {
            benchmark::RegisterBenchmark((std::string("events/") + batch.first + '/' + side.first).c_str(), side.second,
                                         batch.second)
                ->Unit(benchmark::kMicrosecond)
                ->ReportAggregatesOnly(true);
        }
    }
    for (const auto &call :
         {std::make_pair("getVersion", "timeGetVersion"), std::make_pair("executeApplication", "timeUnknownCommand")}) {
        for (const auto &side : {std::make_pair("_vlapp", "_vlapp"), std::make_pair("floor", "_floor")}) {
            benchmark::RegisterBenchmark((std::string("calls/") + call.first + '/' + side.first).c_str(), timeCalls,
                                         call.second, side.second)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond)
                ->ReportAggregatesOnly(true);
        }
    }

    benchmark::RegisterBenchmark("load-customer/_vlapp", loadCustomer)
        ->Unit(benchmark::kMillisecond)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("load-customer/floor", loadCustomerFloor)
        ->Unit(benchmark::kMillisecond)
        ->ReportAggregatesOnly(true);

    // The repetitions of every benchmark in random order: the script engine's garbage collector
    // and the machine's load then meet each side and its floor alike.
    if (!initializeBenchmarks(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"}))
        return 1;
    MedianReporter reporter;
    previousHandler = qInstallMessageHandler(benchMessageHandler);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    qInstallMessageHandler(previousHandler);
    benchmark::Shutdown();

    bool eventsMet = true;
    std::printf("\nEvent delivery: rate of triggerApplicationEvent / rate of evaluating the finished script "
                "(median CPU time in us; target >= 0.9)\n");
    std::printf("%-6s %6s %10s %12s %12s %8s %12s\n", "batch", "events", "chars", "trigger", "evaluate", "ratio",
                "script text");
    printEventRatio(reporter, "small", bench.small, eventsMet);
    printEventRatio(reporter, "1MB", bench.large, eventsMet);
    std::printf("target %s\n", eventsMet ? "met" : "missed");

    bool callsMet = true;
    std::printf("\nBridge calls: us per synchronous call, timed by the page over %d calls (median; target < 20 us)\n",
                callsPerRun);
    std::printf("%-20s %10s %10s %8s\n", "call", "_vlapp", "floor", "ratio");
    printCallTimes(reporter, "getVersion", callsMet);
    printCallTimes(reporter, "executeApplication", callsMet);
    std::printf("target %s; debug lines formatted and dropped: %d\n", callsMet ? "met" : "missed", bench.droppedLines);

    const double ours = reporter.median("load-customer/_vlapp", MedianReporter::Clock::Real);
    const double floor = reporter.median("load-customer/floor", MedianReporter::Clock::Real);
    if (ours > 0 && floor > 0) {
        std::printf("\nLoad customer: %lld bytes of data file, command to handler / file text to JSON.parse "
                    "(median wall time in ms; target <= 1.2)\n",
                    static_cast<long long>(QFileInfo(bench.customerFile).size()));
        std::printf("%10s %10s %8s\n%10.1f %10.1f %8.2f\ntarget %s\n", "_vlapp", "floor", "ratio", ours, floor,
                    ours / floor, ours / floor <= 1.2 ? "met" : "missed");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Fixture bench;
    bench.home.applyToThisProcess();
    QStandardPaths::setTestModeEnabled(true);
    QApplication application(argc, argv);
    fixture = &bench;
    const int result = prepare(bench) ? runBenchmarks(argc, argv, bench) : 1;
    // The window goes before the application object does.
    bench.window.reset();
    removeBesideExecutable(QStringLiteral("vlgui"));
    removeBesideExecutable(QStringLiteral("deployment.ini"));
    return result;
}

#include "bench_bridge.moc"
