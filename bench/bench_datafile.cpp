// Saving and loading a customer data file of about 5 MB with 1,000 password members, against
// the same map written and read with QJsonDocument and no cipher.
//
// Both sides include the file: the data file is written the way the bridge writes it (encoded,
// then one unbuffered write into a QSaveFile in a temporary folder and commit, which syncs the
// new file to disk before it replaces the old one) and read with QFile; the floor writes its
// compact JSON with a plain QFile and reads it back with QFile. The same work without the file
// ("encode", "decode") is measured as well, so the printed ratios show how much of the
// difference is the text and cipher work and how much the safe replacement of the file.
// Ratios are data file time / QJsonDocument time, of the medians in wall time (the sync to disk
// waits without using the CPU) and in CPU time; the cipher and compression of the passwords
// are expected to cost.

#include "bench/benchdata.h"
#include "bench/benchsupport.h"
#include "bridge/datafile.h"
#include "cipher/datacipher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Any key does: the work does not depend on its value.
const quint64 benchKey = Q_UINT64_C(0x0123456789abcdef);
const int legacyByteOffset = 0x2a;
const int passwordMembers = 1000;

struct Fixture
{
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/vlapp-bench-datafile-XXXXXX")};
    QVariantMap customer = benchdata::customer(5 * 1024 * 1024, passwordMembers);
    QString dataFilePath = folder.filePath(QStringLiteral("Kunde.kd"));
    QString jsonPath = folder.filePath(QStringLiteral("Kunde.json"));
};

const Fixture &fixture()
{
    static const Fixture instance;
    return instance;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray encodeDataFileBytes()
{
    DataCipher cipher(benchKey);
    return encodeDataFile(fixture().customer, cipher).bytes;
}

QByteArray encodeJsonBytes()
{
    return QJsonDocument::fromVariant(fixture().customer).toJson(QJsonDocument::Compact);
}

bool saveDataFile()
{
    const QByteArray bytes = encodeDataFileBytes();
    QSaveFile file(fixture().dataFilePath);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        && file.write(bytes) == bytes.size() && file.commit();
}

bool saveJson()
{
    const QByteArray bytes = encodeJsonBytes();
    QFile file(fixture().jsonPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QVariantMap decodeDataFileBytes(const QByteArray &bytes)
{
    DataCipher cipher(benchKey);
    return decodeDataFile(bytes, cipher, legacyByteOffset).data;
}

QVariantMap decodeJsonBytes(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).toVariant().toMap();
}

void saveDataFileBenchmark(benchmark::State &state)
{
    for (auto _ : state) {
        if (!saveDataFile())
            state.SkipWithError("the data file could not be saved");
    }
}

void saveJsonBenchmark(benchmark::State &state)
{
    for (auto _ : state) {
        if (!saveJson())
            state.SkipWithError("the JSON file could not be saved");
    }
}

void loadDataFileBenchmark(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeDataFileBytes(readAll(fixture().dataFilePath)));
}

void loadJsonBenchmark(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJsonBytes(readAll(fixture().jsonPath)));
}

void encodeDataFileBenchmark(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeDataFileBytes());
}

void encodeJsonBenchmark(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJsonBytes());
}

void decodeDataFileBenchmark(benchmark::State &state)
{
    const QByteArray bytes = encodeDataFileBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeDataFileBytes(bytes));
}

void decodeJsonBenchmark(benchmark::State &state)
{
    const QByteArray bytes = encodeJsonBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeJsonBytes(bytes));
}

// Both files must exist and give the map back before anything is timed.
bool prepare()
{
    if (!fixture().folder.isValid() || !saveDataFile() || !saveJson()) {
        std::fprintf(stderr, "cannot write the files into the temporary folder\n");
        return false;
    }
    const QVariantMap fromDataFile = decodeDataFileBytes(readAll(fixture().dataFilePath));
    if (fromDataFile != fixture().customer) {
        std::fprintf(stderr, "the data file does not give the customer map back\n");
        return false;
    }
    const QByteArray stored = readAll(fixture().dataFilePath);
    if (stored.contains("Kw!7919-tZ1#q")) {
        std::fprintf(stderr, "a password member was stored in the clear\n");
        return false;
    }
    if (decodeJsonBytes(readAll(fixture().jsonPath)).size() != fixture().customer.size()) {
        std::fprintf(stderr, "the JSON file does not give the customer map back\n");
        return false;
    }
    return true;
}

void printRatio(const MedianReporter &reporter, const char *operation, MedianReporter::Clock clock)
{
    const double ours = reporter.median(std::string(operation) + "/dataFile", clock);
    const double floor = reporter.median(std::string(operation) + "/QJsonDocument", clock);
    if (ours <= 0 || floor <= 0)
        return;
    std::printf("%-8s %12.2f %14.2f %8.2f\n", operation, ours, floor, ours / floor);
}

} // namespace

int main(int argc, char **argv)
{
    if (!prepare())
        return 1;
    struct Side
    {
        const char *name;
        void (*function)(benchmark::State &);
    };
    const Side sides[] = {{"save/dataFile", saveDataFileBenchmark},     {"save/QJsonDocument", saveJsonBenchmark},
                          {"load/dataFile", loadDataFileBenchmark},     {"load/QJsonDocument", loadJsonBenchmark},
                          {"encode/dataFile", encodeDataFileBenchmark}, {"encode/QJsonDocument", encodeJsonBenchmark},
                          {"decode/dataFile", decodeDataFileBenchmark}, {"decode/QJsonDocument", decodeJsonBenchmark}};
    for (const Side &side : sides)
        benchmark::RegisterBenchmark(side.name, side.function)
            ->Unit(benchmark::kMillisecond)
            ->ReportAggregatesOnly(true);

    // The repetitions in random order, so that a change in the machine's load meets both sides.
    if (!initializeBenchmarks(argc, argv, {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"}))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nData file / QJsonDocument, %lld bytes of data file, %d password members (median ms)\n",
                static_cast<long long>(QFileInfo(fixture().dataFilePath).size()), passwordMembers);
    for (const auto &clock : {std::make_pair("wall time", MedianReporter::Clock::Real),
                              std::make_pair("CPU time", MedianReporter::Clock::Cpu)}) {
        std::printf("%s:\n%-8s %12s %14s %8s\n", clock.first, "", "data file", "QJsonDocument", "ratio");
        for (const char *operation : {"save", "load", "encode", "decode"})
            printRatio(reporter, operation, clock.second);
    }
    return 0;
}
