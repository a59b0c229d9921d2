/*
 * Checks the pure helpers of the setupbeacon core with data-driven rows. userAgent turns a
 * version-control revision keyword into a "SetupBeacon/<number>" agent string. statusNumber reads
 * a status code from text, and resultForStatus maps that number to 0 or -4. Each row in the status
 * table feeds both functions, so parsing and classification are checked together.
 */
#include "setupbeacon/beaconcore.h"

#include <QtTest>

using namespace setupbeacon;

class TestBeaconCore : public QObject
{
    Q_OBJECT

private slots:
    void userAgent_data()
    {
        QTest::addColumn<QByteArray>("revision");
        QTest::addColumn<QByteArray>("agent");
        // Ties the agent to the revision text this build carries, so an edited keyword changes the
        // expected number here.
        QTest::newRow("this revision") << QByteArray(revisionText.data(), int(revisionText.size()))
                                       << QByteArray("SetupBeacon/4597");
        QTest::newRow("longer number") << QByteArray("$Revision: 123456 $") << QByteArray("SetupBeacon/123456");
        // A keyword that version control never expanded, or no text at all.
        QTest::newRow("unexpanded") << QByteArray("$Revision$") << QByteArray("SetupBeacon/");
        QTest::newRow("empty") << QByteArray() << QByteArray("SetupBeacon/");
    }

    void userAgent()
    {
        QFETCH(QByteArray, revision);
        QFETCH(QByteArray, agent);
        QCOMPARE(QByteArray::fromStdString(
                     setupbeacon::userAgent(std::string_view(revision.constData(), size_t(revision.size())))),
                 agent);
    }

    void status_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qlonglong>("number");
        QTest::addColumn<int>("result");

        QTest::newRow("200") << QByteArray("200") << 200LL << 0;
        QTest::newRow("204") << QByteArray("204") << 204LL << 0;
        QTest::newRow("299") << QByteArray("299") << 299LL << 0;
        // Only 200 through 299 give 0; the codes on either side of that range give -4.
        QTest::newRow("199") << QByteArray("199") << 199LL << -4;
        QTest::newRow("300") << QByteArray("300") << 300LL << -4;
        QTest::newRow("404") << QByteArray("404") << 404LL << -4;
        QTest::newRow("500") << QByteArray("500") << 500LL << -4;
        // Leading blanks and tabs, leading zeros and a plus sign are all accepted before the
        // digits.
        QTest::newRow("leading blanks") << QByteArray(" \t 201") << 201LL << 0;
        QTest::newRow("leading zero") << QByteArray("0200") << 200LL << 0;
        QTest::newRow("plus sign") << QByteArray("+202") << 202LL << 0;
        QTest::newRow("minus sign") << QByteArray("-200") << -200LL << -4;
        QTest::newRow("zero") << QByteArray("0") << 0LL << 0;
        // Text that is no number reads as 0, which counts as accepted.
        QTest::newRow("empty") << QByteArray("") << 0LL << 0;
        QTest::newRow("blanks only") << QByteArray("   ") << 0LL << 0;
        QTest::newRow("sign only") << QByteArray("-") << 0LL << 0;
        QTest::newRow("letters") << QByteArray("abc") << 0LL << 0;
        // Any character after the digits, even a single blank, makes the whole text read as 0
        // rather than as its leading number.
        QTest::newRow("trailing text") << QByteArray("404 Not Found") << 0LL << 0;
        QTest::newRow("trailing blank") << QByteArray("500 ") << 0LL << 0;
        QTest::newRow("blank inside") << QByteArray("4 04") << 0LL << 0;
        // Too long for any integer type, yet never a 2xx status.
        QTest::newRow("too long") << QByteArray("99999999999999999999200") << std::numeric_limits<qlonglong>::max()
                                  << -4;
        QTest::newRow("too long negative")
            << QByteArray("-99999999999999999999200") << -std::numeric_limits<qlonglong>::max() << -4;
    }

    void status()
    {
        QFETCH(QByteArray, text);
        QFETCH(qlonglong, number);
        QFETCH(int, result);
        // The parsed number is compared first, so a row fails at parsing before classification is
        // checked.
        const long long read = statusNumber(std::string_view(text.constData(), size_t(text.size())));
        QCOMPARE(read, number);
        QCOMPARE(int(resultForStatus(read)), result);
    }
};

QTEST_GUILESS_MAIN(TestBeaconCore)
#include "tst_beaconcore.moc"
