/*
 * Runs updater::run against ScriptedSystem, which answers from the test's script and appends one
 * text line per call to calls, so each data row compares the whole call order with an expected
 * list. The rows set how many polls still find vlapp running and which start fails. The expected
 * lists say that the launcher first sleeps 1000 ms, then alternates polls with 100 ms sleeps, runs
 * the installer, removes its files and starts the new vlapp, and that run returns 0 in every row.
 */
#include "updater/updater.h"

#include <QtTest>

// The launcher's sequence against a system that answers from the test's script and
// writes down every call: the waiting schedule, and what is removed before a message,
// which may stay open for a long time.
class ScriptedSystem : public updater::System
{
public:
    int runningPolls = 0;             // how many polls still find vlapp running
    unsigned long installerError = 0; // non-zero: the installer cannot be started
    unsigned long vlappError = 0;     // non-zero: the new vlapp cannot be started
    // Every override appends here in call order, and sequence compares this list with the row's
    // expected one.
    QStringList calls;

    void sleep(unsigned milliseconds) override { calls << QStringLiteral("sleep %1").arg(milliseconds); }
    bool isVlappRunning() override
    {
        // The post-decrement means that with 30, polls 1 to 30 answer running and the 31st answers
        // ended; once below zero it keeps answering ended.
        const bool running = runningPolls-- > 0;
        calls << (running ? QStringLiteral("poll: running") : QStringLiteral("poll: ended"));
        return running;
    }
    // Records the program and its arguments joined by blanks and always reports a zero exit, so
    // only installerError decides whether the installer counts as run.
    bool runToEnd(const std::string &program, const std::vector<std::string> &arguments, bool &exitedWithZero,
                  unsigned long &error) override
    {
        QStringList line{QStringLiteral("run"), QString::fromStdString(program)};
        for (const std::string &argument : arguments)
            line << QString::fromStdString(argument);
        calls << line.join(QLatin1Char(' '));
        error = installerError;
        exitedWithZero = true;
        return installerError == 0;
    }
    bool start(const std::string &program, unsigned long &error) override
    {
        calls << QStringLiteral("start ") + QString::fromStdString(program);
        error = vlappError;
        return vlappError == 0;
    }
    // Always answers that the file exists, so no row reaches a case where the new vlapp is
    // missing.
    bool fileExists(const std::string &path) override
    {
        calls << QStringLiteral("exists ") + QString::fromStdString(path);
        return true;
    }
    void removeFile(const std::string &path) override
    {
        calls << QStringLiteral("remove ") + QString::fromStdString(path);
    }
    // The launcher's own path, which the expected lists show removed as /tmp/updater.
    std::string ownPath() override { return "/tmp/updater"; }
    // Gives the text the expected messages end in; for example, installerError 2 yields error 2.
    std::string errorText(unsigned long error) override { return "error " + std::to_string(error); }
    void showMessage(const std::string &text, const std::string &caption) override
    {
        calls << QStringLiteral("message %1: %2").arg(QString::fromStdString(caption), QString::fromStdString(text));
    }
};

class TestUpdaterSequence : public QObject
{
    Q_OBJECT

private:
    // Builds the poll and sleep pairs for count running polls; for example, 2 gives poll: running,
    // sleep 100, poll: running, sleep 100.
    static QStringList pollsWhileRunning(int count)
    {
        QStringList calls;
        for (int i = 0; i < count; ++i)
            calls << QStringLiteral("poll: running") << QStringLiteral("sleep 100");
        return calls;
    }

private slots:
    void sequence_data()
    {
        QTest::addColumn<int>("runningPolls");
        QTest::addColumn<unsigned long>("installerError");
        QTest::addColumn<unsigned long>("vlappError");
        QTest::addColumn<QStringList>("expected");

        // The installer call the launcher must make: setup with /SILENT and the answer file taken
        // from updater::run's arguments.
        const QString run = QStringLiteral("run /tmp/setup /SILENT /LOADINF=/tmp/answer.ini");
        const QStringList removeAll{QStringLiteral("remove /tmp/updater"), QStringLiteral("remove /tmp/setup"),
                                    QStringLiteral("remove /tmp/answer.ini")};
        // A successful install removes the setup and answer files after the installer, then checks
        // for and starts vlapp in the folder passed as the third argument.
        const QStringList installed{run, QStringLiteral("remove /tmp/setup"), QStringLiteral("remove /tmp/answer.ini"),
                                    QStringLiteral("exists /opt/talvo/vlapp"),
                                    QStringLiteral("start /opt/talvo/vlapp")};

        // The installer starts at the first poll that finds vlapp gone.
        QTest::newRow("vlapp ends during the wait") << 30 << 0ul << 0ul
                                                    << QStringList{QStringLiteral("sleep 1000")} + pollsWhileRunning(30)
                + QStringList{QStringLiteral("poll: ended")} + installed
                + QStringList{QStringLiteral("remove /tmp/updater")};
        // runningPolls is far above what the launcher waits for: the expected list has it stop
        // after 100 running polls, about 10 s after the first 1000 ms sleep, without running the
        // installer.
        QTest::newRow("vlapp does not end") << 1000 << 0ul << 0ul
                                            << QStringList{QStringLiteral("sleep 1000")} + pollsWhileRunning(100)
                + removeAll + QStringList{QStringLiteral("message Fehler: Talvo Brevane wurde nicht beendet.")};
        // With runningPolls 0 the first poll already finds vlapp ended, and the failed installer
        // start leads to all three removals and a message carrying errorText's text.
        QTest::newRow("installer cannot be started")
            << 0 << 2ul << 0ul
            << QStringList{QStringLiteral("sleep 1000"), QStringLiteral("poll: ended"), run} + removeAll
                + QStringList{QStringLiteral("message Fehler beim Starten des Programms: error 2")};
        // Here the install itself succeeded, so the message about the new version comes before the
        // launcher's own file is removed.
        QTest::newRow("new vlapp cannot be started")
            << 0 << 0ul << 13ul
            << QStringList{QStringLiteral("sleep 1000"), QStringLiteral("poll: ended")} + installed
                + QStringList{QStringLiteral("message Fehler beim Starten der neuen Version: error 13"),
                              QStringLiteral("remove /tmp/updater")};
    }

    void sequence()
    {
        QFETCH(int, runningPolls);
        QFETCH(unsigned long, installerError);
        QFETCH(unsigned long, vlappError);
        QFETCH(QStringList, expected);

        ScriptedSystem system;
        system.runningPolls = runningPolls;
        system.installerError = installerError;
        system.vlappError = vlappError;
        // The three arguments are the installer, its answer file and the program folder; run
        // returns 0 even in the failing rows, so only the call list tells the rows apart.
        QCOMPARE(updater::run({"/tmp/setup", "/tmp/answer.ini", "/opt/talvo"}, system), 0);
        QCOMPARE(system.calls, expected);
    }
};

QTEST_GUILESS_MAIN(TestUpdaterSequence)
#include "tst_updater_sequence.moc"
