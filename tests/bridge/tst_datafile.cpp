#include "bridge/cipher/datacipher.h"
#include "bridge/datafile.h"
#include "json/jsontext.h"

#include <QtTest>

namespace {

const quint64 testKey = 0x0123456789abcdefULL;
const int testOffset = 0x2a;

QByteArray legacyBytes(const QString &text, int offset = testOffset)
{
    QByteArray bytes = text.toLatin1();
    for (char &byte : bytes)
        byte = static_cast<char>(static_cast<quint8>(byte) + offset);
    return bytes;
}

} // namespace

class TestDataFile : public QObject
{
    Q_OBJECT

private slots:
    void passwordMembers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enciphered");

        QTest::newRow("password") << "password" << QVariant("geheim") << true;
        QTest::newRow("userpassword") << "userpassword" << QVariant("geheim") << true;
        QTest::newRow("password2") << "password2" << QVariant("geheim") << true;
        QTest::newRow("capital P stays plain") << "Password" << QVariant("geheim") << false;
        QTest::newRow("empty password stays") << "password" << QVariant("") << false;
        QTest::newRow("number stays") << "password" << QVariant(1234.0) << false;
        QTest::newRow("other member") << "name" << QVariant("Meier") << false;
    }

    void passwordMembers()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(bool, enciphered);

        DataCipher cipher(testKey);
        const QVariantMap data{{name, value}, {"nested", QVariantMap{{"password", "innen"}}}};
        const EncodedDataFile encoded = encodeDataFile(data, cipher);
        QVERIFY(!encoded.passwordUnprotected);

        bool ok = false;
        const QVariantMap stored = JsonText::read(QString::fromUtf8(encoded.bytes), ok).toMap();
        QVERIFY(ok);
        QCOMPARE(stored.value(name) != value, enciphered);
        QCOMPARE(stored.value("nested"), data.value("nested")); // nested members are not looked into
        if (enciphered) {
            QVERIFY(!encoded.bytes.contains(value.toString().toUtf8()));
            QCOMPARE(cipher.decipherText(stored.value(name).toString()), value.toString());
        }

        const DecodedDataFile decoded = decodeDataFile(encoded.bytes, cipher, testOffset);
        QVERIFY(decoded.valid);
        QCOMPARE(decoded.data, JsonText::read(QString::fromUtf8(JsonText::write(data)), ok).toMap());
    }

    void passwordWithoutKeyIsNeverWrittenInTheClear()
    {
        DataCipher noKey;
        const EncodedDataFile encoded = encodeDataFile({{"password", "geheim"}, {"name", "Meier"}}, noKey);
        QVERIFY(encoded.passwordUnprotected);
        QVERIFY(encoded.bytes.isEmpty());
        // Without a password member there is nothing to protect.
        QVERIFY(!encodeDataFile({{"name", "Meier"}}, noKey).bytes.isEmpty());
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QVariantMap>("data");

        QTest::newRow("json") << QByteArray("{ \"name\" : \"Meier\", \"age\" : 42 }") << true
                              << QVariantMap{{"name", "Meier"}, {"age", 42ULL}};
        QTest::newRow("json with trailing white space") << QByteArray("{\"a\":true}\r\n ") << true
                                                        << QVariantMap{{"a", true}};
        QTest::newRow("damaged json") << QByteArray("{\"name\": \"Mei}") << false << QVariantMap();
        QTest::newRow("password that is no cipher text stays")
            << QByteArray("{\"password\":\"plain\"}") << true << QVariantMap{{"password", "plain"}};
        // Each byte less the offset, one record without "=": meaningless key and value.
        const QString meaningless = QString::fromLatin1("\xf6Q\xf8" "7\xf8\x10\x07S");
        QTest::newRow("leading space is read as legacy data")
            << QByteArray(" {\"a\":1}") << true << QVariantMap{{meaningless, meaningless}};
        QTest::newRow("legacy records")
            << legacyBytes(QStringLiteral("name=Meier|\u00b0|flag=true|\u00b0||\u00b0|list=a|#|b|\u00b0|x=a|~|b|#|c|\u00b0|solo|\u00b0|eq=a=b"))
            << true
            << QVariantMap{{"name", "Meier"},
                           {"flag", true},
                           {"list", QVariantList{"a", "b"}},
                           {"x", QVariantList{"a", QVariantList{"b", "c"}}},
                           {"solo", "solo"},
                           {"eq", "a=b"}};
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QVariantMap, data);

        DataCipher cipher(testKey);
        const DecodedDataFile decoded = decodeDataFile(bytes, cipher, testOffset);
        QCOMPARE(decoded.valid, valid);
        QCOMPARE(decoded.data, data);
    }

    void legacyValues_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QVariant>("converted");

        QTest::newRow("text") << "Meier" << QVariant("Meier");
        QTest::newRow("true") << "true" << QVariant(true);
        QTest::newRow("false") << "false" << QVariant(false);
        QTest::newRow("True stays text") << "True" << QVariant("True");
        QTest::newRow("innermost") << QStringLiteral("1|\u00b2|2") << QVariant(QVariantList{"1", "2"});
        QTest::newRow("empty parts count") << "|#|" << QVariant(QVariantList{"", ""});
        QTest::newRow("three levels")
            << QStringLiteral("a|#|b|\u00b2|true|~|c")
            << QVariant(QVariantList{QVariantList{"a", QVariantList{"b", true}}, "c"});
    }

    void legacyValues()
    {
        QFETCH(QString, value);
        QFETCH(QVariant, converted);
        QCOMPARE(convertLegacyValue(value), converted);
    }
};

QTEST_GUILESS_MAIN(TestDataFile)
#include "tst_datafile.moc"
