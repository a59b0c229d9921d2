// The module registry on arbitrary descriptors: a folder of "<id>.manifest.js" files whose
// "<id>.settings.js" descriptors are the input, read by readModuleFolder, and a
// "global.settings.js" read by readGlobalSettings and asked for its hidden menu entries.
//
// The input is a list of records, each a byte that picks a module id (ids that are examples,
// that differ only in case, that hold a dot) and whether its descriptor exists, then the
// descriptor's text up to the next "\n====\n"; the last record's text is the global settings.
//
// Beyond not crashing: only declared modules with a descriptor come back, each once, none
// an example, each with the id its file names, sorted by priority and title.

#include "shell/mainwindow.h"
#include "shell/modules.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString moduleIds[] = {QStringLiteral("kunden"),  QStringLiteral("Kunden"),         QStringLiteral("beratung"),
                             QStringLiteral("example"), QStringLiteral("example.kunden"), QStringLiteral("a.b")};

void require(bool condition, const char *what)
{
    if (!condition) {
        // Qt's messages are dropped below.
        std::fprintf(stderr, "fuzz_modules: %s\n", what);
        std::abort();
    }
}

// The registry logs every module it reads or skips.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size(),
            "a module file cannot be written");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    require(folder.isValid(), "no folder for the modules");
    QDir dir(folder.path());
    for (const QString &name : dir.entryList(QDir::Files))
        require(dir.remove(name), "an earlier module file cannot be removed");

    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(qMin<size_t>(size, 1 << 16)));
    QList<QByteArray> records;
    int start = 0;
    for (int end; (end = input.indexOf("\n====\n", start)) >= 0; start = end + 6)
        records.append(input.mid(start, end - start));
    records.append(input.mid(start));

    QSet<QString> readable;
    for (int i = 0; i + 1 < records.size(); ++i) {
        const QByteArray &record = records.at(i);
        const auto pick = static_cast<uchar>(record.isEmpty() ? 0 : record.at(0));
        const QString id = moduleIds[pick % std::size(moduleIds)];
        writeFile(dir.filePath(id + QStringLiteral(".manifest.js")), QByteArray());
        if (pick & 0x80) {
            writeFile(dir.filePath(id + QStringLiteral(".settings.js")), record.mid(1));
            readable.insert(id);
        }
    }
    const QString globalPath = dir.filePath(QStringLiteral("global.settings.js"));
    writeFile(globalPath, records.last());

    const QList<VLAppModule *> modules = readModuleFolder(dir.path(), nullptr);
    QSet<QString> seen;
    for (int i = 0; i < modules.size(); ++i) {
        const VLAppModule *module = modules.at(i);
        require(readable.contains(module->id()), "a module came back without its descriptor");
        require(!seen.contains(module->id()), "a module came back twice");
        seen.insert(module->id());
        require(module->id() != QLatin1String("example") && !module->id().contains(QLatin1String("example.")),
                "an example module came back");
        require(module->entry().value(QStringLiteral("id")) == module->id(), "a module's entry names another id");
        require(i == 0 || !moduleLessThan(module, modules.at(i - 1)), "the modules are not sorted");
    }
    qDeleteAll(modules);

    hiddenMenuEntries(readGlobalSettings(globalPath));
    return 0;
}
