// JsonText against Qt's own JSON route, reading and writing the same documents.
//
// Reading starts from the same UTF-8 bytes on both sides, so JsonText's measured path
// includes the UTF-8 decode that every caller of JsonText::read performs. Writing starts
// from the same variant tree. After the runs the ratio JsonText time / Qt time is printed
// for every document and direction (median CPU time over the repetitions).

#include "bench/benchsupport.h"
#include "json/jsontext.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// One document may come in many parts: event payloads are read and written one at a time.
struct Document
{
    // Used as the middle component of the benchmark names, which main later rebuilds to look up
    // the medians.
    const char *name;
    // The variant trees that the write benchmarks serialise, one per part.
    QVector<QVariant> values;
    // JsonText's output for each value, in the same order; both read benchmarks parse exactly
    // these bytes.
    QVector<QByteArray> texts;
};

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The number of riders cycles through 0 to 3 with the index. For index 7 it is 3 riders, and the
// contract number is "VN-2007-000007": 2000 + 7 % 25 and then the index padded to six digits.
QVariantMap contract(int index)
{
    QVariantList riders;
    for (int i = 0; i < index % 4; ++i) {
        riders.append(QVariantMap{{text("name"), QStringLiteral("Zusatzbaustein %1").arg(i)},
                                  {text("premium"), 4.5 + i},
                                  {text("active"), i % 2 == 0}});
    }
    return QVariantMap{
        {text("contractNumber"), QStringLiteral("VN-%1-%2").arg(2000 + index % 25).arg(index, 6, 10, QLatin1Char('0'))},
        {text("product"), QStringLiteral("Berufsunfähigkeitsversicherung Tarif %1").arg(index % 7)},
        {text("provider"), QStringLiteral("Versicherer Nr. %1 AG").arg(index % 13)},
        {text("monthlyPremium"), 37.25 + index * 0.13},
        {text("sumInsured"), qulonglong(100000 + 2500 * index)},
        {text("startDate"), QStringLiteral("20%1-0%2-01").arg(10 + index % 14).arg(1 + index % 9)},
        {text("status"), index % 5 == 0 ? text("gekündigt") : text("aktiv")},
        {text("notes"),
         QStringLiteral("Beratung am %1. Kunde wünscht \"Überprüfung\" der Dynamik;\nRückruf erbeten.")
             .arg(index % 28 + 1)},
        {text("riders"), riders},
        {text("adjustment"), qlonglong(-(index % 3))}};
}

// Shaped like a customer data file: personal members, an enciphered password, many contracts.
QVariantMap customerFile()
{
    QVariantList contracts;
    for (int i = 0; i < 2150; ++i)
        contracts.append(contract(i));
    QVariantList children;
    for (int i = 0; i < 3; ++i)
        children.append(QVariantMap{{text("firstName"), QStringLiteral("Kind %1").arg(i)},
                                    {text("birthDate"), text("2012-05-17")}});
    const QVariantMap person{{text("salutation"), text("Frau")},
                             {text("firstName"), text("Jördis")},
                             {text("lastName"), text("Müller-Lüdenscheidt")},
                             {text("street"), text("Große Straße 12a")},
                             {text("zip"), text("20095")},
                             {text("city"), text("Hamburg")},
                             {text("email"), text("j.mueller@mail.example")},
                             {text("phone"), text("+49 40 1234567")},
                             {text("birthDate"), text("1978-11-03")},
                             {text("income"), 5234.5},
                             {text("children"), children}};
    return QVariantMap{{text("version"), text("9.3.0")},
                       {text("customer"), person},
                       {text("password"), text("q3Vj4eUm3gEyZ1eSj7cK0iOc3sE9vBhE3oYkPmOyCdSo8oOsVsNy=")},
                       {text("contracts"), contracts},
                       {text("lastModified"), text("2024-03-18T09:41:27")}};
}

// Lists and objects in turn, each level with a few members beside its child.
QVariant deepDocument(int levels)
{
    // The innermost value is a one-member map. Each loop step wraps the current value, so levels
    // 399 down to 1 add 399 wrappers. Even levels wrap it in a map and odd levels in a list. For
    // 400 levels the outermost value, level 1, is therefore a list.
    QVariant value = QVariantMap{{text("leaf"), true}};
    for (int level = levels - 1; level > 0; --level) {
        if (level % 2 == 0)
            value = QVariantMap{
                {text("level"), level}, {text("name"), QStringLiteral("Ebene %1").arg(level)}, {text("child"), value}};
        else
            value = QVariantList{level, text("x"), value, 0.5};
    }
    return value;
}

QVariantMap eventPayload(int index)
{
    // The members vary with the index. Index 0 is "finished" with both percent (0 % 3 == 0) and
    // message (0 % 4 == 0). Index 1 is "progress" with neither. Index 12 has both again.
    QVariantMap payload{{text("type"), index % 2 ? text("progress") : text("finished")},
                        {text("id"), index},
                        {text("fileName"), QStringLiteral("Angebot_%1.pdf").arg(index)}};
    if (index % 3 == 0)
        payload.insert(text("percent"), (index % 100) * 1.0);
    if (index % 4 == 0)
        payload.insert(text("message"), text("Übertragung läuft"));
    return payload;
}

Document makeDocument(const char *name, const QVector<QVariant> &values)
{
    // texts starts empty and gains one entry per value in the loop, keeping it parallel to values.
    Document document{name, values, {}};
    for (const QVariant &value : values) {
        bool ok = false;
        // write reports failure through ok. The check below therefore covers both JsonText
        // producing output and Qt accepting that same output.
        document.texts.append(JsonText::write(value, ok));
        QJsonParseError error;
        QJsonDocument::fromJson(document.texts.constLast(), &error);
        // Any part that either side cannot handle ends the program with exit code 2 before any
        // benchmark is registered. This guarantees that every timed run parses valid input on both
        // sides.
        if (!ok || error.error != QJsonParseError::NoError) {
            std::fprintf(stderr, "document %s cannot be used by both sides\n", name);
            std::exit(2);
        }
    }
    return document;
}

const QVector<Document> &documents()
{
    // The documents are built once, on the first call. They stay alive for the whole program,
    // because the registered benchmarks hold pointers into this vector and the summary loop reads
    // it again after the runs.
    static const QVector<Document> all = [] {
        QVector<QVariant> events;
        for (int i = 0; i < 10000; ++i)
            events.append(eventPayload(i));
        return QVector<Document>{makeDocument("customer", {customerFile()}), makeDocument("deep", {deepDocument(400)}),
                                 makeDocument("events", events)};
    }();
    return all;
}

void readJsonText(benchmark::State &state, const Document *document)
{
    // Each timed iteration reads every part of the document once, so the events document's 10000
    // payloads count as one iteration.
    for (auto _ : state) {
        for (const QByteArray &bytes : document->texts) {
            bool ok = false;
            // The UTF-8 decode sits inside the timed loop on purpose, so JsonText pays for it just
            // as its callers do.
            QVariant value = JsonText::read(QString::fromUtf8(bytes), ok);
            benchmark::DoNotOptimize(value);
        }
    }
}

void readQt(benchmark::State &state, const Document *document)
{
    for (auto _ : state) {
        for (const QByteArray &bytes : document->texts) {
            // Qt parses the bytes directly and then converts to a variant tree, so both read sides
            // end with a QVariant.
            QVariant value = QJsonDocument::fromJson(bytes).toVariant();
            benchmark::DoNotOptimize(value);
        }
    }
}

void writeJsonText(benchmark::State &state, const Document *document)
{
    for (auto _ : state) {
        for (const QVariant &value : document->values) {
            QByteArray bytes = JsonText::write(value);
            benchmark::DoNotOptimize(bytes);
        }
    }
}

void writeQt(benchmark::State &state, const Document *document)
{
    for (auto _ : state) {
        for (const QVariant &value : document->values) {
            // Compact output leaves out the indentation and line breaks that toJson adds by
            // default.
            QByteArray bytes = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
            benchmark::DoNotOptimize(bytes);
        }
    }
}

std::string benchmarkName(const char *direction, const char *document, const char *side)
{
    // Builds names such as "read/customer/JsonText". Registration and the ratio lookup both call
    // this, so the two always agree.
    return std::string(direction) + '/' + document + '/' + side;
}

} // namespace

int main(int argc, char **argv)
{
    struct Side
    {
        const char *direction;
        const char *name;
        void (*function)(benchmark::State &, const Document *);
    };
    // Four sides for each of the three documents give twelve registered benchmarks.
    const Side sides[] = {{"read", "JsonText", readJsonText},
                          {"read", "Qt", readQt},
                          {"write", "JsonText", writeJsonText},
                          {"write", "Qt", writeQt}};
    for (const Document &document : documents()) {
        for (const Side &side : sides) {
            // Five repetitions are run, and only their aggregates are reported. The medians later
            // taken from the reporter come from those five.
            benchmark::RegisterBenchmark(benchmarkName(side.direction, document.name, side.name).c_str(), side.function,
                                         &document)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
    }

    benchmark::Initialize(&argc, argv);
    // Arguments that the benchmark library does not recognise end the program with exit code 1,
    // before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nJsonText time / Qt time (median CPU time; target <= 1.00)\n");
    std::printf("%-10s %6s %10s %8s %8s\n", "document", "parts", "bytes", "read", "write");
    bool met = true;
    for (const Document &document : documents()) {
        // Sums the sizes of all parts, so the bytes column for events is the total over all 10000
        // payloads.
        qsizetype bytes = 0;
        for (const QByteArray &part : document.texts)
            bytes += part.size();
        std::printf("%-10s %6d %10lld", document.name, document.texts.size(), static_cast<long long>(bytes));
        for (const char *direction : {"read", "write"}) {
            const double ours =
                reporter.median(benchmarkName(direction, document.name, "JsonText"), MedianReporter::Clock::Cpu);
            const double peer =
                reporter.median(benchmarkName(direction, document.name, "Qt"), MedianReporter::Clock::Cpu);
            // A side with a non-positive median is printed as a dash. It is also left out of the
            // verdict, so an absent run cannot turn a miss into a pass.
            if (ours <= 0 || peer <= 0) {
                std::printf(" %8s", "-");
                continue;
            }
            // A ratio below 1 means JsonText was faster. For example, 12 ms against 10 ms gives
            // 1.20, which is printed and counts as missed.
            const double ratio = ours / peer;
            // A single ratio above 1.0, in any document and either direction, marks the whole
            // target as missed.
            met = met && ratio <= 1.0;
            std::printf(" %8.2f", ratio);
        }
        std::printf("\n");
    }
    std::printf("target %s\n", met ? "met" : "missed");
    // The exit code stays 0 whether the target was met or missed; only the printed verdict reports
    // the outcome.
    return 0;
}
