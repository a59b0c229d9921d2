#include "network/loggedurl.h"

#include <QtTest>

// Lines that the program does not write itself: every address in them is masked.
class TestLoggedUrl : public QObject
{
    Q_OBJECT

private slots:
    void addressesInLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");

        QTest::newRow("no address") << "Nothing to open"
                                    << "Nothing to open";
        QTest::newRow("address without secrets") << "Unable to open 'https://host.example/a.pdf?x=1'."
                                                 << "Unable to open 'https://host.example/a.pdf?x=1'.";
        QTest::newRow("ticket in a quoted address")
            << "does not support openUrl() for 'http://127.0.0.1:5/acc/ts?e=x&t=T1CKET&u=y'."
            << "does not support openUrl() for 'http://127.0.0.1:5/acc/ts?e=x&t=***&u=y'.";
        QTest::newRow("two addresses, password and fragment")
            << "from https://a.example/?token=abc to ftp://anna:pw1@b.example/x#Passwort=z end"
            << "from https://a.example/?token=*** to ftp://anna@b.example/x#Passwort=*** end";
    }

    void addressesInLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        QCOMPARE(withAddressesMasked(line), logged);
    }
};

QTEST_GUILESS_MAIN(TestLoggedUrl)
#include "tst_loggedurl.moc"
