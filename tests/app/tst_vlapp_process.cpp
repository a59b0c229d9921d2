#include "platform/runningmarker.h"
#include "tests/support/programfolder.h"
#include "tests/support/vlappprocess.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtTest>

// Starts the real vlapp in a temporary program folder and reads what it logs.
class TestVlappProcess : public QObject
{
    Q_OBJECT

private:
    static void layOut(const ProgramFolder &folder)
    {
        QVERIFY(folder.isValid());
        QVERIFY(folder.copyFromBuild(QStringLiteral("deployment.ini")));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/global.settings.js"), "{\"hide_app_menus\": []}"));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/start.manifest.js"), ""));
        QVERIFY(folder.writeFile(QStringLiteral("vlgui/modules/start.settings.js"), "{\"id\": \"start\"}"));
        QVERIFY(
            folder.writeFile(QStringLiteral("vlgui/app.html"), "<html><head><title>Startseite</title></head></html>"));
        QVERIFY(folder.writeFile(QStringLiteral("fonts/brand.ttf"), "not really a font"));
    }

    static int indexOfLineStartingWith(const QStringList &lines, const QString &start, int from = 0)
    {
        for (int i = from; i < lines.size(); ++i) {
            if (lines.at(i).startsWith(start))
                return i;
        }
        return -1;
    }

private slots:
    void startUpOrder()
    {
        ProgramFolder folder;
        layOut(folder);
        QVERIFY(!platform::isRunningMarkerHeld());

        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        QVERIFY2(vlapp.waitForLine(QRegularExpression(QStringLiteral("^Loaded module \"start\"$"))),
                 qPrintable(vlapp.lines().join('\n')));
        QVERIFY(platform::isRunningMarkerHeld());

        const QStringList lines = vlapp.lines();
        const QStringList inOrder{
            QStringLiteral("SSL support"),
            QStringLiteral("Loading font \"%1\"").arg(folder.filePath("fonts/brand.ttf")),
            QStringLiteral("Loaded global settings from \"%1\"")
                .arg(folder.filePath("vlgui/modules/global.settings.js")),
            QStringLiteral("Starting vlapp \"9.3.0\" build \"2.3.1\" on \""),
            QStringLiteral("Loading 1 modules from: \"%1\"").arg(folder.filePath("vlgui/modules")),
            QStringLiteral("Loaded module \"start\" from"),
            QStringLiteral("Loading module \"start\" with preset \"\" and debug flag false"),
            QStringLiteral("Loaded module \"start\""),
        };
        int previous = -1;
        for (const QString &start : inOrder) {
            const int index = indexOfLineStartingWith(lines, start, previous + 1);
            QVERIFY2(index > previous, qPrintable(start + QStringLiteral("\n--- log:\n") + lines.join('\n')));
            previous = index;
        }

        const QString startLine = lines.at(indexOfLineStartingWith(lines, QStringLiteral("Starting vlapp")));
        const QRegularExpressionMatch time = QRegularExpression(QStringLiteral("on \"([^\"]+)\"$")).match(startLine);
        QVERIFY(time.hasMatch());
        const QDateTime started = QDateTime::fromString(time.captured(1), Qt::ISODate);
        QVERIFY(started.isValid());
        QVERIFY(qAbs(started.secsTo(QDateTime::currentDateTime())) < 120);

        vlapp.stop();
        QVERIFY(!platform::isRunningMarkerHeld());
    }

    void secondInstanceStartsToo()
    {
        ProgramFolder folder;
        layOut(folder);
        VlappProcess first(folder);
        QVERIFY(first.start());
        QVERIFY(first.waitForLine(QStringLiteral("Loaded module")));

        VlappProcess second(folder);
        QVERIFY(second.start());
        QVERIFY(second.waitForLine(QStringLiteral("Loaded module")));

        first.stop();
        QVERIFY2(platform::isRunningMarkerHeld(), "the second instance still marks vlapp as running");
        second.stop();
        QVERIFY(!platform::isRunningMarkerHeld());
    }

    void runsWithoutAnyWebInterface()
    {
        ProgramFolder folder;
        VlappProcess vlapp(folder);
        QVERIFY(vlapp.start());
        QVERIFY(vlapp.waitForLine(QStringLiteral("Modules directory not found at:")));
        const QStringList lines = vlapp.lines();
        QVERIFY(
            indexOfLineStartingWith(
                lines, QStringLiteral("Could not open \"%1\"").arg(folder.filePath("vlgui/modules/global.settings.js")))
            >= 0);
        QCOMPARE(lines.filter(QStringLiteral("Deployment settings not found at")).size(), 1);
        QCOMPARE(vlapp.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestVlappProcess)
#include "tst_vlapp_process.moc"
