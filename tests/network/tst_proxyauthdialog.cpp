/*
 * Tests ProxyAuthDialog through its public calls and its child widgets, which it finds by object
 * name: the layout and texts of a new dialog, what askCredentials shows for a realm and a stored
 * user name, and what username() and password() return after a login or a refusal. Each question
 * runs through the ask helper. It queues the simulated user on a zero-delay timer, so the action
 * runs inside the dialog's own modal loop once the window is shown. Renaming a child widget in the
 * dialog breaks these lookups.
 */
#include "network/proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// The dialog as the user meets it: run with its real modal loop, answered from a timer.
class TestProxyAuthDialog : public QObject
{
    Q_OBJECT

private:
    // Finds a child of type T by object name and returns null when there is none; layoutAndTexts
    // checks for null, and the other tests use the pointer directly.
    template <typename T>
    static T *part(const ProxyAuthDialog &dialog, const char *name)
    {
        return dialog.findChild<T *>(QString::fromLatin1(name));
    }

    // Runs askCredentials with the real exec(); the user acts once the dialog is shown. A
    // dialog that is still open after ten seconds is rejected, so that a fault cannot hang the run.
    static int ask(ProxyAuthDialog &dialog, const QString &realm, const std::function<void()> &user)
    {
        // This zero-delay timer fires only after askCredentials has entered its loop, and
        // QTRY_VERIFY then processes events until the window shows. A failed check returns from
        // this lambda alone, so the user action is skipped and the watchdog has to end the dialog.
        QTimer::singleShot(0, &dialog, [&] {
            QTRY_VERIFY(dialog.isVisible());
            user();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // done(-1) yields a result that is neither 0 nor 1, so a case that hangs fails its result
        // comparison instead of passing as a refusal.
        connect(&watchdog, &QTimer::timeout, &dialog, [&] {
            if (dialog.isVisible())
                dialog.done(-1);
        });
        // The watchdog is a local timer, so it stops when ask returns and cannot touch a later
        // test's dialog.
        watchdog.start(10000);
        // The tests read 1 from this as a login and 0 as a refusal.
        return dialog.askCredentials(realm);
    }

private slots:
    void layoutAndTexts()
    {
        ProxyAuthDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Authentifizierung erforderlich"));
        QVERIFY(dialog.isModal());
        QVERIFY(!dialog.parentWidget());

        auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
        QVERIFY(grid);
        // Each entry gives a child's name and its expected row, column, row span and column span;
        // infoLabel and buttonBox span both columns.
        const struct
        {
            const char *name;
            int row, column, rowSpan, columnSpan;
        } cells[] = {{"infoLabel", 0, 0, 1, 2},     {"usernameLabel", 1, 0, 1, 1}, {"usernameEdit", 1, 1, 1, 1},
                     {"passwordLabel", 2, 0, 1, 1}, {"passwordEdit", 2, 1, 1, 1},  {"buttonBox", 3, 0, 1, 2}};
        // Six items and six cells: any extra item in the grid fails here, before the cell loop.
        QCOMPARE(grid->count(), int(std::size(cells)));
        for (const auto &cell : cells) {
            auto *widget = part<QWidget>(dialog, cell.name);
            QVERIFY2(widget, cell.name);
            QCOMPARE(widget->parentWidget(), &dialog);
            // The -1 start values match no expected cell, so a position that is never filled in
            // cannot pass.
            int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
            grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
            QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}),
                     QList<int>({cell.row, cell.column, cell.rowSpan, cell.columnSpan}));
        }

        auto *info = part<QLabel>(dialog, "infoLabel");
        QVERIFY(info->wordWrap());
        QCOMPARE(info->textFormat(), Qt::PlainText);
        // Equal minimum and maximum widths fix the label at 385 pixels, so with word wrap a long
        // realm text grows the label in height, not in width.
        QCOMPARE(info->minimumWidth(), 385);
        QCOMPARE(info->maximumWidth(), 385);

        auto *usernameLabel = part<QLabel>(dialog, "usernameLabel");
        auto *passwordLabel = part<QLabel>(dialog, "passwordLabel");
        QCOMPARE(usernameLabel->text(), QStringLiteral("Benutzername"));
        QCOMPARE(passwordLabel->text(), QStringLiteral("Passwort"));
        QCOMPARE(usernameLabel->buddy(), part<QLineEdit>(dialog, "usernameEdit"));
        QCOMPARE(passwordLabel->buddy(), part<QLineEdit>(dialog, "passwordEdit"));
        QCOMPARE(part<QLineEdit>(dialog, "usernameEdit")->echoMode(), QLineEdit::Normal);
        QCOMPARE(part<QLineEdit>(dialog, "passwordEdit")->echoMode(), QLineEdit::Password);

        auto *buttons = part<QDialogButtonBox>(dialog, "buttonBox");
        QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Anmelden"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    }

    // With a realm, the info text names it in quotes; without one, that part is left out. Focus
    // goes to the empty user name field, or to the password field when a name is stored.
    void filledInForTheQuestion_data()
    {
        QTest::addColumn<QString>("realm");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("focus");

        QTest::newRow("realm, nothing stored")
            << "Firmenproxy"
            << ""
            << "Für den Proxy \"Firmenproxy\" sind ein Nutzername und ein Passwort erforderlich."
            << "usernameEdit";
        QTest::newRow("no realm, stored user name")
            << ""
            << "anna"
            << "Für den Proxy sind ein Nutzername und ein Passwort erforderlich."
            << "passwordEdit";
    }

    void filledInForTheQuestion()
    {
        QFETCH(QString, realm);
        QFETCH(QString, username);
        QFETCH(QString, info);
        QFETCH(QString, focus);

        ProxyAuthDialog dialog;
        // A password left from the last question must not be offered again.
        part<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("left over"));
        // This stands for the name kept from an earlier login, which the dialog must show again.
        dialog.setUsername(username);
        const int result = ask(dialog, realm, [&] {
            QCOMPARE(part<QLabel>(dialog, "infoLabel")->text(), info);
            QCOMPARE(part<QLineEdit>(dialog, "usernameEdit")->text(), username);
            QCOMPARE(part<QLineEdit>(dialog, "passwordEdit")->text(), QString());
            QCOMPARE(dialog.focusWidget()->objectName(), focus);
            // Escape refuses the dialog, which is why the result below is 0.
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
        });
        QCOMPARE(result, 0);
    }

    // The entries come back unchanged, spaces included; the field is cleared first because
    // setUsername has already filled it.
    void loginTakesTheEntriesAsTyped()
    {
        ProxyAuthDialog dialog;
        dialog.setUsername(QStringLiteral("anna"));
        const int result = ask(dialog, QStringLiteral("Firmenproxy"), [&] {
            auto *usernameEdit = part<QLineEdit>(dialog, "usernameEdit");
            usernameEdit->clear();
            QTest::keyClicks(usernameEdit, QStringLiteral(" bernd "));
            QTest::keyClicks(part<QLineEdit>(dialog, "passwordEdit"), QStringLiteral(" geheim "));
            part<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(result, 1);
        QCOMPARE(dialog.username(), QStringLiteral(" bernd "));
        QCOMPARE(dialog.password(), QStringLiteral(" geheim "));
        QVERIFY(!dialog.isVisible());
    }

    // OK with nothing typed still counts as a login (result 1), and both getters give empty
    // strings.
    void emptyEntriesAreAccepted()
    {
        ProxyAuthDialog dialog;
        const int result = ask(dialog, QString(), [&] {
            part<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(result, 1);
        QCOMPARE(dialog.username(), QString());
        QCOMPARE(dialog.password(), QString());
    }

    // Each row is one way of refusing: 0 clicks Cancel, 1 sends Escape to the dialog, 2 closes the
    // window.
    void refusalKeepsTheLastLogin_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("cancel button") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("window closed") << 2;
    }

    // Whichever way the user refuses, the name set before stays and the password typed during the
    // question is not returned.
    void refusalKeepsTheLastLogin()
    {
        QFETCH(int, way);
        ProxyAuthDialog dialog;
        dialog.setUsername(QStringLiteral("anna"));
        const int result = ask(dialog, QString(), [&] {
            QTest::keyClicks(part<QLineEdit>(dialog, "passwordEdit"), QStringLiteral("geheim"));
            if (way == 0)
                part<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Cancel)->click();
            else if (way == 1)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.close();
        });
        QCOMPARE(result, 0);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.username(), QStringLiteral("anna"));
        QCOMPARE(dialog.password(), QString());
    }
};

QTEST_MAIN(TestProxyAuthDialog)
#include "tst_proxyauthdialog.moc"
