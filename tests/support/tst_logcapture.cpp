#include "tests/support/logcapture.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

// The log capture of the tests themselves: Qt's network and web engine threads write debug
// output while a test reads what was captured.
class TestLogCapture : public QObject
{
    Q_OBJECT

private slots:
    void linesFromOtherThreads()
    {
        constexpr int threads = 4;
        constexpr int linesEach = 50000;
        LogCapture log;
        std::vector<std::unique_ptr<QThread>> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back(QThread::create([t] {
                for (int i = 0; i < linesEach; ++i)
                    qDebug("thread %d line %d", t, i);
            }));
            writers.back()->start();
        }
        // Reading while they write.
        while (std::any_of(writers.begin(), writers.end(), [](const auto &writer) { return writer->isRunning(); }))
            log.linesStartingWith(QStringLiteral("thread"));
        for (const auto &writer : writers)
            QVERIFY(writer->wait());
        const QStringList lines = log.lines();
        QCOMPARE(lines.size(), threads * linesEach);
        for (int t = 0; t < threads; ++t)
            QCOMPARE(log.linesStartingWith(QStringLiteral("thread %1 ").arg(t)).size(), linesEach);
    }
};

QTEST_GUILESS_MAIN(TestLogCapture)
#include "tst_logcapture.moc"
