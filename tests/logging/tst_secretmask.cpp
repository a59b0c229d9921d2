/*
 * Data-driven tests for isSecretKey and maskSecrets: each _data slot fills a table, and its paired
 * slot fetches one row at a time and compares the function's result with the expected column. The
 * key rows require names holding parts such as password, passwd, pw, token, ticket, secret, api
 * key, private key, credentials, authorization or oauth to count as secret in any case and with
 * any separator, and ordinary names and the empty key not to. The masking rows require a map
 * member with a secret key to get "***" in place of its whole value at any depth, lists included,
 * while other values pass unchanged.
 */
#include "logging/secretmask.h"

#include <QTest>
#include <QVariantList>
#include <QVariantMap>

class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void secretKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("secret");

        const bool secret = true;
        const bool plain = false;
        for (const char *key : {"password", "Passwort", "user_passwd", "field_w_pw", "PWD", "client_secret",
                                "api_token", "accessToken", "TICKET", "apikey", "X_API_KEY", "Api-Key", "privateKey",
                                "private_key", "credentials", "Authorization", "oauth"})
            QTest::newRow(key) << QString::fromLatin1(key) << secret;
        // A lone lower-case "t" must be secret, while "T" and "tt" among the plain rows must not.
        QTest::newRow("ticket key of the video login") << "t" << secret;
        // The "plain" prefix gives every row a distinct, non-empty name, the empty key included.
        for (const char *key : {"T", "tt", "type", "name", "url", "vlwebservice_url", "version", ""})
            QTest::newRow(qPrintable(QStringLiteral("plain \"%1\"").arg(QLatin1String(key))))
                << QString::fromLatin1(key) << plain;
    }

    void secretKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, secret);
        QCOMPARE(isSecretKey(key), secret);
    }

    void maskSecrets_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("masked");

        const QString mask = QStringLiteral("***");
        // Only map keys decide: a bare string that reads "password" stays as it is.
        QTest::newRow("not a container") << QVariant(QStringLiteral("password"))
                                         << QVariant(QStringLiteral("password"));
        QTest::newRow("invalid") << QVariant() << QVariant();
        // "pin_token" is masked though its value is the integer 4711, while the list element
        // "token" stays because list elements have no key.
        QTest::newRow("members at any depth, in lists too")
            << QVariant(
                   QVariantMap{{"name", "Anna"},
                               {"login", QVariantMap{{"user", "anna"}, {"Password", "geheim"}}},
                               {"accounts", QVariantList{QVariantMap{{"iban", "DE1"}, {"pin_token", 4711}}, "token"}}})
            << QVariant(
                   QVariantMap{{"name", "Anna"},
                               {"login", QVariantMap{{"user", "anna"}, {"Password", mask}}},
                               {"accounts", QVariantList{QVariantMap{{"iban", "DE1"}, {"pin_token", mask}}, "token"}}});
        // The mask replaces the value without descending into it, so maps, lists and an invalid
        // QVariant all become "***".
        QTest::newRow("a secret's whole value, containers included")
            << QVariant(QVariantMap{{"credentials", QVariantMap{{"user", "anna"}}},
                                    {"tokens", QVariantList{"a", "b"}},
                                    {"secret", QVariant()}})
            << QVariant(QVariantMap{{"credentials", mask}, {"tokens", mask}, {"secret", mask}});
    }

    void maskSecrets()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, masked);
        // The leading "::" reaches the free function, which the slot of the same name hides inside
        // the class.
        QCOMPARE(::maskSecrets(value), masked);
    }
};

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
