// DataCipher against the floor of the same work done by Qt alone: enciphering against
// qCompress at level 9 plus qChecksum, deciphering against qUncompress plus qChecksum.
// The ratios are printed after the run; the target is at most 1.1 at 10 KB and 1 MB.

#include "cipher/datacipher.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

const quint64 benchKey = Q_UINT64_C(0x0123456789abcdef);
const int sizes[] = {100, 10 * 1024, 1024 * 1024};

// Text made of words, so that it compresses about as well as real data files do.
QByteArray sampleText(int size)
{
    static const char *const words[] = {"Kunde",  "Berater", "Passwort", "Vertrag", "Depot", "Konto",
                                        "Anlage", "Risiko",  "Profil",   "Termin",  "2024",  "Talvo"};
    QRandomGenerator random(size);
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random.bounded(int(sizeof words / sizeof *words))];
        text += random.bounded(8) == 0 ? '\n' : ' ';
    }
    text.truncate(size);
    return text;
}

void encipher(benchmark::State &state)
{
    const QByteArray text = sampleText(int(state.range(0)));
    DataCipher cipher(benchKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.encipher(text));
}

void compressFloor(benchmark::State &state)
{
    const QByteArray text = sampleText(int(state.range(0)));
    for (auto _ : state) {
        const QByteArray compressed = qCompress(text, 9);
        benchmark::DoNotOptimize(qChecksum(compressed.constData(), uint(compressed.size()), Qt::ChecksumIso3309));
        benchmark::DoNotOptimize(compressed);
    }
}

void decipher(benchmark::State &state)
{
    DataCipher cipher(benchKey);
    const QByteArray form = cipher.encipher(sampleText(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.decipher(form));
}

void uncompressFloor(benchmark::State &state)
{
    const QByteArray compressed = qCompress(sampleText(int(state.range(0))), 9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qChecksum(compressed.constData(), uint(compressed.size()), Qt::ChecksumIso3309));
        benchmark::DoNotOptimize(qUncompress(compressed));
    }
}

// Keeps the median CPU time of every benchmark while printing as usual; CPU time is
// steadier than wall time on a machine that others share.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
        }
    }

    void printRatios() const
    {
        std::printf("\n%-10s %-9s %12s %12s %7s\n", "size", "operation", "DataCipher", "Qt floor", "ratio");
        for (const int size : sizes) {
            printRatio(size, "encipher", "encipher", "compressFloor");
            printRatio(size, "decipher", "decipher", "uncompressFloor");
        }
    }

private:
    void printRatio(int size, const char *label, const std::string &ours, const std::string &floor) const
    {
        const std::string args = std::to_string(size);
        const auto own = medians.find(ours + "/" + args);
        const auto peer = medians.find(floor + "/" + args);
        if (own == medians.end() || peer == medians.end())
            return;
        std::printf("%-10d %-9s %12.1f %12.1f %7.3f\n", size, label, own->second, peer->second,
                    own->second / peer->second);
    }

    std::map<std::string, double> medians;
};

// Each operation runs right beside its floor at the same size, so both meet the same
// allocator and cache state.
void registerAll()
{
    for (const int size : sizes) {
        for (const auto &entry :
             {std::make_pair("encipher", &encipher), std::make_pair("compressFloor", &compressFloor),
              std::make_pair("decipher", &decipher), std::make_pair("uncompressFloor", &uncompressFloor)}) {
            benchmark::RegisterBenchmark(entry.first, entry.second)
                ->Arg(size)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // glibc moves its mmap threshold up after the first large block is freed; doing that
    // once up front keeps zlib's large work areas from being mapped afresh in the first
    // benchmarks only, which would favour whichever side runs later.
    benchmark::DoNotOptimize(qCompress(sampleText(sizes[2]), 9));
    registerAll();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
