/*
 * Tests readModuleFolder against temporary folders filled with module files. Each case writes an
 * empty "<id>.manifest.js" per module, plus an optional "<id>.settings.js" descriptor, scans the
 * folder, then checks the returned ids and order, the parsed values, and the log lines.
 * Data-driven cases take their files from a QList<ModuleFile> column. The caller owns the returned
 * modules, so every test deletes them with qDeleteAll.
 */
#include "shell/modules.h"
#include "tests/support/logcapture.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// One module to write: the manifest is always created, and the descriptor only when its bytes are
// not null.
struct ModuleFile
{
    QString id;            // file name stem of the manifest
    QByteArray descriptor; // content of "<id>.settings.js"; null: no descriptor file
};

} // namespace
// Registers the list type with the meta-type system; QTest::addColumn needs this to use it as
// column data.
Q_DECLARE_METATYPE(QList<ModuleFile>)

class TestModules : public QObject
{
    Q_OBJECT

private:
    static void writeModules(const QTemporaryDir &dir, const QList<ModuleFile> &files)
    {
        for (const ModuleFile &file : files) {
            // Opening for writing creates the manifest as an empty file; the scan finds modules by
            // this file alone.
            QFile manifest(dir.filePath(file.id + QStringLiteral(".manifest.js")));
            QVERIFY(manifest.open(QIODevice::WriteOnly));
            // A null QByteArray means no descriptor file at all. An empty but non-null one still
            // writes an empty file, as the "empty descriptor" row needs.
            if (file.descriptor.isNull())
                continue;
            QFile descriptor(dir.filePath(file.id + QStringLiteral(".settings.js")));
            QVERIFY(descriptor.open(QIODevice::WriteOnly));
            descriptor.write(file.descriptor);
        }
    }

    // Collects the ids in returned order, so QCOMPARE checks sorting as well as membership.
    static QStringList ids(const QList<VLAppModule *> &modules)
    {
        QStringList result;
        for (const VLAppModule *module : modules)
            result.append(module->id());
        return result;
    }

private slots:
    void scan_data()
    {
        QTest::addColumn<QList<ModuleFile>>("files");
        QTest::addColumn<QStringList>("expectedIds");
        QTest::addColumn<QString>("expectedLine"); // "%1" stands for the descriptor path of the first file

        // Priority 0 puts "c" first; between the two priority-1 modules, "alpha" comes before
        // "Zeta" only when case is ignored.
        QTest::newRow("sorted by priority, then title ignoring case")
            << QList<ModuleFile>{{"b", R"({"id":"b","title":"Zeta","priority":1})"},
                                 {"a", R"({"id":"a","title":"alpha","priority":1})"},
                                 {"c", R"({"id":"c","title":"Omega","priority":0})"}}
            << QStringList{"c", "a", "b"}
            << QString("Loaded module \"b\" from \"%1\" with priority 1 for caption \"\"");
        // "lost" gets a manifest but no descriptor, so the expected line names the missing
        // lost.settings.js while "kept" still loads.
        QTest::newRow("descriptor missing") << QList<ModuleFile>{{"lost", QByteArray()}, {"kept", R"({"id":"kept"})"}}
                                            << QStringList{"kept"} << QString("File does not exist: \"%1\"");
        // The descriptor id "Customer" differs from the file stem "customer" only in case, and
        // that is enough to drop the module.
        QTest::newRow("id differs in case") << QList<ModuleFile>{{"customer", R"({"id":"Customer"})"}} << QStringList()
                                            << QString("Module id doesn't match in \"%1\"   \"Customer\" \"customer\"");
        // "example" and "my.example.test" are skipped, but "examples" loads, so the skip does not
        // match every name containing "example".
        QTest::newRow("example modules skipped")
            << QList<ModuleFile>{{"example", R"({"id":"example"})"},
                                 {"my.example.test", R"({"id":"my.example.test"})"},
                                 {"examples", R"({"id":"examples"})"}}
            << QStringList{"examples"} << QString("Skipping example module in \"%1\"   \"example\" \"example\"");
        QTest::newRow("descriptor is an array")
            << QList<ModuleFile>{{"list", "[1, 2]"}} << QStringList()
            << QString(
                   "Could not load module from \"%1\"   QVariant(QVariantList, (QVariant(qulonglong, 1), QVariant(qulonglong, 2)))");
        QTest::newRow("descriptor is not JSON") << QList<ModuleFile>{{"broken", "{\"id\": "}} << QStringList()
                                                << QString("Could not parse module file \"%1\"");
        QTest::newRow("empty descriptor")
            << QList<ModuleFile>{{"empty", ""}} << QStringList() << QString("Could not parse module file \"%1\"");
        // The 20-byte array is the 12-byte JSON object, a NUL byte and 7 bytes of garbage; the
        // module still loads, so parsing stops at the NUL.
        QTest::newRow("text after the NUL byte is ignored")
            << QList<ModuleFile>{{"nul", QByteArray("{\"id\":\"nul\"}\0garbage", 20)}} << QStringList{"nul"}
            << QString("Loaded module \"nul\" from \"%1\" with priority 0 for caption \"\"");
        QTest::newRow("no modules") << QList<ModuleFile>() << QStringList() << QString();
    }

    void scan()
    {
        QFETCH(QList<ModuleFile>, files);
        QFETCH(QStringList, expectedIds);
        QFETCH(QString, expectedLine);

        QTemporaryDir dir;
        writeModules(dir, files);
        LogCapture log;
        const QList<VLAppModule *> modules = readModuleFolder(dir.path(), nullptr);
        QCOMPARE(ids(modules), expectedIds);
        // The count is of manifests written, including ones later skipped or failed, so every row
        // checks this line; for "no modules" it reads 0.
        QVERIFY(log.contains(QStringLiteral("Loading %1 modules from: \"%2\"").arg(files.size()).arg(dir.path())));
        // An empty expectation means no line beyond the count is checked.
        if (!expectedLine.isEmpty()) {
            const QString path = dir.filePath(files.first().id + QStringLiteral(".settings.js"));
            // On failure, the message dumps every captured line for diagnosis.
            QVERIFY2(log.contains(expectedLine.arg(path)), qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
        qDeleteAll(modules);
    }

    void descriptorValues_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("priority");
        QTest::addColumn<QVariantMap>("settings");

        // A numeric string is converted to its number; text that does not convert gives 0, as in
        // the next row.
        QTest::newRow("priority as text") << QByteArray(R"({"id":"m","priority":"7"})") << 7 << QVariantMap();
        QTest::newRow("priority not a number") << QByteArray(R"({"id":"m","priority":"high"})") << 0 << QVariantMap();
        QTest::newRow("negative priority") << QByteArray(R"({"id":"m","priority":-3})") << -3 << QVariantMap();
        // A settings value that is not an object yields an empty map rather than the list.
        QTest::newRow("settings not an object") << QByteArray(R"({"id":"m","settings":[1,2]})") << 0 << QVariantMap();
        QTest::newRow("settings object") << QByteArray(R"({"id":"m","settings":{"color":"blue"}})") << 0
                                         << QVariantMap{{"color", QStringLiteral("blue")}};
    }

    void descriptorValues()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, priority);
        QFETCH(QVariantMap, settings);

        QTemporaryDir dir;
        writeModules(dir, {{"m", descriptor}});
        const QList<VLAppModule *> modules = readModuleFolder(dir.path(), nullptr);
        QCOMPARE(modules.size(), 1);
        QCOMPARE(modules.first()->priority(), priority);
        QCOMPARE(modules.first()->settings(), settings);
        qDeleteAll(modules);
    }

    void allValuesAreKept()
    {
        QTemporaryDir dir;
        // The unknown key "x" must not stop the module from loading.
        writeModules(dir, {{"kunden", R"({"id":"kunden","title":"Kunden","caption":"crm","priority":10,"x":1})"}});
        const QList<VLAppModule *> modules = readModuleFolder(dir.path(), nullptr);
        QCOMPARE(modules.size(), 1);
        const VLAppModule *module = modules.first();
        QCOMPARE(module->title(), QStringLiteral("Kunden"));
        QCOMPARE(module->caption(), QStringLiteral("crm"));
        // The exact class name shows a plain VLAppModule is made, not a subclass.
        QCOMPARE(module->metaObject()->className(), "VLAppModule");
        // With nullptr as the second argument the module has no parent, so the test owns it and
        // deletes it below.
        QVERIFY(!module->parent());
        qDeleteAll(modules);
    }

    void missingFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("nowhere"));
        LogCapture log;
        QVERIFY(readModuleFolder(folder, nullptr).isEmpty());
        // A missing folder gives exactly one log line and no "Loading" line.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Modules directory not found at: \"%1\"").arg(folder)});
    }
};

QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
