/*
 * Builds the Debian package with CPack once, unpacks it with dpkg-deb into a temporary root, and
 * records the files it carries. The test functions then check that file list, the control fields,
 * and the verdicts of desktop-file-validate, appstreamcli and lintian. They also start the
 * unpacked program, alone and under an Xvfb server. The unpacked web UI is replaced by a small
 * page only after the file list is taken, so the list still reflects the package. Helpers run
 * external programs to completion, read desktop entry keys, snapshot a folder, and read WM_CLASS
 * of mapped windows through xcb.
 */
#include "tests/support/programfolder.h"
#include "tests/support/testfiles.h"
#include "tests/support/vlappprocess.h"
#include "tests/support/xserver.h"

#include <QDirIterator>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// Paths relative to the unpacked root, with no leading slash, so they serve both for the carried
// list and for root.filePath; the Exec check adds the slash itself.
const QString programDir = QStringLiteral("opt/talvo-brevane");
const QString desktopEntry = QStringLiteral("usr/share/applications/talvo-brevane.desktop");
const QString metainfo = QStringLiteral("usr/share/metainfo/example.talvo.brevane.metainfo.xml");

struct ProgramRun
{
    // Stays -1 when the program times out or does not exit normally, so a check for exit code 0
    // fails in both cases.
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end, with standard error merged into its output.
ProgramRun runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun result;
    // On timeout the process is killed and reaped, so no child outlives the test; the output then
    // starts with a marker so the failure message tells a hang from an error.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.output = "did not finish: " + process.readAll();
        return result;
    }
    result.output = process.readAll();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// A key's value in the group [Desktop Entry] of a desktop entry file.
QString desktopEntryValue(const QString &path, const QString &key)
{
    // Only keys inside [Desktop Entry] count; any other group header turns matching off until that
    // group header appears again.
    bool inGroup = false;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1Char('[')))
            inGroup = text == QLatin1String("[Desktop Entry]");
        else if (inGroup && text.startsWith(key + QLatin1Char('=')))
            return text.mid(key.size() + 1);
    }
    // An empty string means the key or the group is absent; callers compare against it or check
    // isEmpty.
    return QString();
}

// Every entry below a folder with its size and modification time.
QStringList snapshot(const QString &folder)
{
    // Size and modification time make any write, truncation or touch visible, not just new or
    // deleted entries.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.append(QStringLiteral("%1 %2 %3")
                           .arg(info.filePath())
                           .arg(info.size())
                           .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    // Sorting makes two snapshots comparable regardless of the order in which the directory
    // iterator returns entries.
    entries.sort();
    return entries;
}

// xcb replies are allocated with malloc and must be released with free; this alias ties each reply
// to std::free.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// WM_CLASS of every top-level window shown on the X display, as "instance / class".
QStringList shownWindowClasses(const QByteArray &display)
{
    QStringList classes;
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    // On a failed connection no windows are listed and the connection is still passed to
    // xcb_disconnect.
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &std::free);
        const xcb_window_t *children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
            const XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]),
                                                nullptr),
                &std::free);
            // Only windows that are mapped and viewable count, so hidden or unmapped helper
            // windows do not show up in the list.
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const XcbReply<xcb_get_property_reply_t> property(
                xcb_get_property_reply(
                    connection,
                    xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr),
                &std::free);
            if (!property)
                continue;
            // Two texts, each ended by a zero byte.
            QByteArray value(static_cast<const char *>(xcb_get_property_value(property.get())),
                             xcb_get_property_value_length(property.get()));
            // Dropping the final zero byte before replacing the inner one turns "vlapp\0Name\0"
            // into "vlapp / Name".
            value.chop(1);
            classes.append(QString::fromUtf8(value.replace('\0', " / ")));
        }
    }
    xcb_disconnect(connection);
    return classes;
}

} // namespace

// The Debian package made by CPack from this build: what it carries, that the Debian and
// desktop tools accept it, and that the program unpacked from it starts as installed.
class TestPackage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir output;
    QString package;
    // Its lifetime matches the test object, so the unpacked tree stays in place across all test
    // functions.
    ProgramFolder root;  // the package unpacked, as the installed system's root
    // Sorted paths such as "opt/talvo-brevane/vlapp", taken before layOutTestWebUi changes the
    // tree.
    QStringList carried; // its files, relative to the root
    QString program() const { return root.filePath(programDir); }

    // A page that reports ready at once and asks for no update, in place of the package's
    // web UI, if it carries one: the test reaches no address but loopback.
    void layOutTestWebUi()
    {
        // The packaged web UI and its settings are removed first, so only the files written below
        // are found at start.
        QVERIFY(QDir(program() + QStringLiteral("/vlgui")).removeRecursively());
        QFile::remove(program() + QStringLiteral("/settings.json"));
        const QString vlgui = programDir + QStringLiteral("/vlgui/");
        QVERIFY(root.writeFile(vlgui + QStringLiteral("modules/global.settings.js"), "{\"hide_app_menus\": []}"));
        QVERIFY(root.writeFile(vlgui + QStringLiteral("modules/start.manifest.js"), ""));
        QVERIFY(root.writeFile(vlgui + QStringLiteral("modules/start.settings.js"), "{\"id\": \"start\"}"));
        QVERIFY(root.writeFile(
            vlgui + QStringLiteral("app.html"),
            "<html><head><title>Startseite</title><script>"
            "var vlapp = { loadModule: function() {} };"
            "function triggerApplicationEvent() {}"
            "window.onload = function() { _vlapp.executeApplication('ready', {disable_update_check: true}); };"
            "</script></head><body></body></html>"));
    }

    // Starts the unpacked vlapp and waits until its page is ready; it must have found its
    // files beside itself.
    void startUntilReady(VlappProcess &vlapp)
    {
        // Any QVERIFY failure here returns only from this helper, so callers must check
        // QTest::currentTestFailed before they continue.
        QVERIFY(vlapp.startInPlace(programDir + QStringLiteral("/vlapp")));
        QVERIFY2(vlapp.waitForLine(QStringLiteral("Application ready")), qPrintable(vlapp.lines().join('\n')));
        const QStringList lines = vlapp.lines();
        // The path of the global settings file proves that vlapp resolved its files relative to
        // the unpacked folder and not to a build or source tree.
        QVERIFY2(
            lines.contains(
                QStringLiteral("Loaded global settings from \"%1/vlgui/modules/global.settings.js\"").arg(program())),
            qPrintable(lines.join('\n')));
        QVERIFY2(lines.filter(QStringLiteral("Deployment settings not found")).isEmpty(), qPrintable(lines.join('\n')));
    }

    // The files the package must carry beside those of the web UI it was configured with.
    static QStringList programFiles()
    {
        // Nine fixed files plus one PNG for each of the eight icon sizes, 17 in all.
        QStringList files{programDir + QStringLiteral("/vlapp"),
                          programDir + QStringLiteral("/SetupBeacon.so"),
                          programDir + QStringLiteral("/deployment.ini"),
                          desktopEntry,
                          metainfo,
                          QStringLiteral("usr/share/icons/hicolor/scalable/apps/talvo-brevane.svg"),
                          QStringLiteral("usr/share/doc/vlapp/copyright"),
                          QStringLiteral("usr/share/doc/vlapp/changelog.gz"),
                          QStringLiteral("usr/share/lintian/overrides/vlapp")};
        for (const int size : iconSizes())
            files.append(iconPath(size));
        return files;
    }

    static QList<int> iconSizes() { return {16, 22, 24, 32, 48, 64, 128, 256}; }
    static QString iconPath(int size)
    {
        return QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/talvo-brevane.png").arg(size);
    }

private slots:
    void initTestCase()
    {
        QStringList missing;
        const QStringList tools{QStringLiteral("dpkg-deb"), QStringLiteral("dpkg-shlibdeps"), QStringLiteral("lintian"),
                                QStringLiteral("desktop-file-validate"), QStringLiteral("appstreamcli")};
        for (const QString &tool : tools) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                missing.append(tool);
        }
        // QSKIP in initTestCase skips every test function, since none can run without the built
        // package.
        if (!missing.isEmpty())
            QSKIP(qPrintable(QStringLiteral("The packaging tools %1 are missing (Debian packages dpkg-dev, lintian, "
                                            "desktop-file-utils, appstream; tools/dev.sh setup installs them)")
                                 .arg(missing.join(QStringLiteral(", ")))));

        QVERIFY(output.isValid());
        QVERIFY(root.isValid());
        // CPack gets ten minutes, because building the package can take far longer than the
        // default two.
        const ProgramRun cpack = runProgram(
            QStringLiteral(CPACK_COMMAND),
            {QStringLiteral("--config"), QStringLiteral(CPACK_CONFIG), QStringLiteral("-B"), output.path()}, 600000);
        QVERIFY2(cpack.exitCode == 0, cpack.output.constData());
        package = output.filePath(QStringLiteral("vlapp_" PACKAGE_VERSION "_amd64.deb"));
        QVERIFY2(QFile::exists(package), cpack.output.constData());
        const ProgramRun unpack = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package, root.path()});
        QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
        // Cutting the root path and its slash turns "/tmp/x/opt/talvo-brevane/vlapp" into
        // "opt/talvo-brevane/vlapp".
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            carried.append(it.next().mid(root.path().size() + 1));
        carried.sort();
        // This runs after the file list is taken, so the replaced web UI does not appear in
        // carried.
        layOutTestWebUi();
    }

    void carriesTheProgramAndItsDesktopFiles()
    {
        QStringList expected = programFiles();
        const QString webUi = QStringLiteral(PACKAGED_WEB_UI);
        if (!webUi.isEmpty()) {
            for (const QString &part :
                 {QStringLiteral("vlgui"), QStringLiteral("fonts"), QStringLiteral("settings.json")}) {
                // The iterator returns paths such as webUi + "/vlgui/app.html", and cutting webUi
                // from them keeps "/vlgui/app.html" to append to programDir.
                QDirIterator it(webUi + QLatin1Char('/') + part, QDir::Files, QDirIterator::Subdirectories);
                while (it.hasNext())
                    expected.append(programDir + it.next().mid(webUi.size()));
                // A plain file such as settings.json yields nothing from the directory iterator,
                // so it is added here directly.
                if (QFileInfo(webUi + QLatin1Char('/') + part).isFile())
                    expected.append(programDir + QLatin1Char('/') + part);
            }
        }
        expected.sort();
        QCOMPARE(carried, expected);

        QVERIFY(QFileInfo(root.filePath(programDir + QStringLiteral("/vlapp"))).isExecutable());
        // The plugin must carry no execute bit, while the program must carry one.
        QVERIFY(!QFileInfo(root.filePath(programDir + QStringLiteral("/SetupBeacon.so"))).isExecutable());
        // The release's deployment settings, never the development update server of this build.
        QCOMPARE(readFile(root.filePath(programDir + QStringLiteral("/deployment.ini"))),
                 readFile(QStringLiteral(SOURCE_DIR "/config/deployment.ini")));
        // Each PNG must have the pixel size its folder name states, e.g. 48x48 under
        // hicolor/48x48.
        for (const int size : iconSizes())
            QCOMPARE(QImageReader(root.filePath(iconPath(size))).size(), QSize(size, size));
        QCOMPARE(desktopEntryValue(root.filePath(desktopEntry), QStringLiteral("Exec")),
                 QStringLiteral("/") + programDir + QStringLiteral("/vlapp"));
        QCOMPARE(desktopEntryValue(root.filePath(desktopEntry), QStringLiteral("Icon")),
                 QStringLiteral("talvo-brevane"));
    }

    void dependenciesComeFromTheBinaries()
    {
        const ProgramRun fields = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), package});
        QVERIFY2(fields.exitCode == 0, fields.output.constData());
        QVERIFY2(fields.output.contains("Package: vlapp\n"), fields.output.constData());
        QVERIFY2(fields.output.contains("Version: " PACKAGE_VERSION "\n"), fields.output.constData());
        QVERIFY2(fields.output.contains("Architecture: amd64\n"), fields.output.constData());
        // The leading newline makes this match only a field that starts a line, so "Pre-Depends: "
        // is not taken for it.
        const int depends = fields.output.indexOf("\nDepends: ");
        QVERIFY2(depends >= 0, fields.output.constData());
        // The slice runs from the field name through its line's newline.
        const QByteArray dependencies =
            fields.output.mid(depends + 1, fields.output.indexOf('\n', depends + 1) - depends);
        // vlapp's web engine, and the libcurl that only SetupBeacon.so links.
        QVERIFY2(dependencies.contains("libqt5webkit5 "), dependencies.constData());
        QVERIFY2(dependencies.contains("libcurl4 "), dependencies.constData());
    }

    void toolsAcceptIt_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("file"); // below the unpacked root; empty: the package

        QTest::newRow("desktop entry") << QStringLiteral("desktop-file-validate") << QStringList() << desktopEntry;
        QTest::newRow("AppStream metainfo")
            << QStringLiteral("appstreamcli") << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net")}
            << metainfo;
        // It fails on errors alone; its warnings are printed.
        QTest::newRow("lintian") << QStringLiteral("lintian") << QStringList() << QString();
    }

    void toolsAcceptIt()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, options);
        QFETCH(QString, file);

        // QFETCH gives a local copy, so appending the file path does not alter the data row; an
        // empty file column means the .deb itself.
        const ProgramRun run = runProgram(tool, options << (file.isEmpty() ? package : root.filePath(file)));
        // The tool's output is printed even on success, so lintian warnings remain visible.
        if (!run.output.trimmed().isEmpty())
            qInfo().noquote() << run.output.trimmed();
        QVERIFY2(run.exitCode == 0, run.output.constData());
    }

    // As installed below /opt, owned by root: the program writes nothing into its folder.
    void unpackedProgramStarts()
    {
        const QStringList before = snapshot(program());
        VlappProcess vlapp(root);
        startUntilReady(vlapp);
        if (QTest::currentTestFailed())
            return;
        // The process is stopped before the second snapshot, so writes made at shutdown are also
        // caught.
        vlapp.stop();
        QCOMPARE(snapshot(program()), before);
    }

    // Under a real X server: the desktop finds a window's entry by the window's class.
    void windowClassIsTheDesktopEntrys()
    {
        // The expected class is read from the packaged desktop entry, so a change to the entry
        // alone makes this test fail.
        const QString windowClass = desktopEntryValue(root.filePath(desktopEntry), QStringLiteral("StartupWMClass"));
        QVERIFY(!windowClass.isEmpty());
        XServer server;
        QVERIFY2(server.start(), "Xvfb did not start");
        VlappProcess vlapp(root);
        QProcessEnvironment environment = vlapp.process().processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
        // The environment must be set before startUntilReady launches the process, or the program
        // would not use the Xvfb display.
        vlapp.process().setProcessEnvironment(environment);
        startUntilReady(vlapp);
        if (QTest::currentTestFailed())
            return;
        // The page has set its title by now; the class stays the one of the program.
        const QStringList expected{QStringLiteral("vlapp / ") + windowClass};
        // QTRY_COMPARE polls until the window is mapped or the timeout ends; exactly one viewable
        // top-level window is expected, with instance "vlapp".
        QTRY_COMPARE(shownWindowClasses(server.display()), expected);
    }
};

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
