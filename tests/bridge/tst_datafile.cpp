/*
 * Checks the data-file bridge. encodeDataFile turns a map into JSON bytes, with top-level password
 * members enciphered by a DataCipher. decodeDataFile reads those bytes, or older offset-shifted
 * legacy records, back into a map. dataFileText hands suitable file text to the page without
 * building values, and convertLegacyValue turns one legacy value into text, booleans or nested
 * lists. Each data function supplies rows that the slot of the same name fetches. Every test
 * builds its cipher from testKey and decodes with testOffset, the same offset legacyBytes adds, so
 * legacy rows read back.
 */
#include "bridge/datafile.h"
#include "cipher/datacipher.h"
#include "json/jsontext.h"

#include <QtTest>

namespace {

// Every keyed cipher in these tests uses this key, so a form one cipher writes can be read by
// another built from the same value.
const quint64 testKey = 0x0123456789abcdefULL;
// Offset that legacyBytes adds and decodeDataFile is given; the two must agree or legacy rows
// would read as other characters.
const int testOffset = 0x2a;

// Builds legacy file bytes by adding offset to each Latin-1 byte and wrapping modulo 256 through
// quint8. With the default offset, the separator character U+00B0 (0xB0) becomes 0xDA. Characters
// outside Latin-1 do not survive toLatin1, so rows keep to Latin-1 text.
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
    // A row is enciphered only when it is non-empty text under the exact names password,
    // userpassword or password2. Case counts, so Password stays plain. NUL characters and leading
    // U+FEFF characters must survive the round trip unchanged.
    void passwordMembers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enciphered");

        QTest::newRow("password") << "password" << QVariant("geheim") << true;
        QTest::newRow("userpassword") << "userpassword" << QVariant("geheim") << true;
        QTest::newRow("password2") << "password2" << QVariant("geheim") << true;
        QTest::newRow("password with a NUL character")
            << "password" << QVariant(QString::fromUtf8("ge\0heim", 7)) << true;
        QTest::newRow("password beginning with U+FEFF")
            << "password" << QVariant(QStringLiteral("\uFEFF\uFEFFgeheim")) << true;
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
        // With a key and a password that UTF-8 can hold, the unprotected flag must stay clear.
        QVERIFY(!encoded.passwordUnprotected);

        bool ok = false;
        // The written bytes are ordinary JSON text, so reading them shows each member exactly as
        // stored, enciphered or not.
        const QVariantMap stored = JsonText::read(QString::fromUtf8(encoded.bytes), ok).toMap();
        QVERIFY(ok);
        QCOMPARE(stored.value(name) != value, enciphered);
        QCOMPARE(stored.value("nested"), data.value("nested")); // nested members are not looked into
        if (enciphered) {
            // The password's UTF-8 must appear nowhere in the file, and deciphering the stored
            // text must give the original back.
            QVERIFY(!encoded.bytes.contains(value.toString().toUtf8()));
            QCOMPARE(cipher.decipherText(stored.value(name).toString()), value.toString());
        }

        const DecodedDataFile decoded = decodeDataFile(encoded.bytes, cipher, testOffset);
        QVERIFY(decoded.valid);
        // The expected map is the input after a JSON write and read. Only differences beyond what
        // JsonText itself does to values count, and the nested password must come back unchanged.
        QCOMPARE(decoded.data, JsonText::read(QString::fromUtf8(JsonText::write(data)), ok).toMap());
    }

    // Three cases where a password cannot be protected: no key at all, or a password that UTF-8
    // cannot hold.
    void passwordThatCannotBeEncipheredIsNeverWritten_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("password");

        QTest::newRow("no key") << false << QStringLiteral("geheim");
        // UTF-8 has no form for these: the password would open as another.
        QTest::newRow("lone low surrogate") << true << (QStringLiteral("m") + QChar(0xDDDD));
        QTest::newRow("lone high surrogate at the end") << true << (QStringLiteral("geheim") + QChar(0xD83D));
    }

    void passwordThatCannotBeEncipheredIsNeverWritten()
    {
        QFETCH(bool, withKey);
        QFETCH(QString, password);

        // A default-constructed DataCipher has no key. The surrogate rows use a keyed one, so only
        // the password text causes the refusal there.
        DataCipher cipher = withKey ? DataCipher(testKey) : DataCipher();
        const EncodedDataFile encoded = encodeDataFile({{"password", password}, {"name", "Meier"}}, cipher);
        // The whole file is refused rather than the member alone: no bytes come back, so nothing
        // that could be written holds the password in plain text.
        QVERIFY(encoded.passwordUnprotected);
        QVERIFY(encoded.bytes.isEmpty());
        // Without a password member there is nothing to protect.
        QVERIFY(!encodeDataFile({{"name", "Meier"}}, cipher).bytes.isEmpty());
    }

    // Bytes beginning with '{' are read as JSON, and damaged JSON is then invalid rather than
    // retried as legacy records. A leading space already sends the bytes to the legacy reader.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QVariantMap>("data");

        // Non-negative whole numbers come back as unsigned 64-bit values (42ULL), not as double or
        // int.
        QTest::newRow("json") << QByteArray("{ \"name\" : \"Meier\", \"age\" : 42 }") << true
                              << QVariantMap{{"name", "Meier"}, {"age", 42ULL}};
        QTest::newRow("numbers in exponent form and unpaired surrogates")
            << QByteArray("{\"a\":[1e5,1E22,20e1,-2e3,1e-5,1e+21],\"b\":\"\\ud800x\\udc00\"}") << true
            << QVariantMap{{"a", QVariantList{1e5, 1e22, 200.0, -2000.0, 1e-5, 1e21}},
                           {"b", QString(QChar(0xD800)).append(QLatin1Char('x')).append(QChar(0xDC00))}};
        // White space after the object, CR LF included, keeps the file valid.
        QTest::newRow("json with trailing white space")
            << QByteArray("{\"a\":true}\r\n ") << true << QVariantMap{{"a", true}};
        QTest::newRow("damaged json") << QByteArray("{\"name\": \"Mei}") << false << QVariantMap();
        // A password member whose text does not decipher is kept as read, and the file stays
        // valid.
        QTest::newRow("password that is no cipher text stays")
            << QByteArray("{\"password\":\"plain\"}") << true << QVariantMap{{"password", "plain"}};
        // Each byte less the offset, one record without "=": meaningless key and value.
        const QString meaningless = QString::fromLatin1("\xf6Q\xf8"
                                                        "7\xf8\x10\x07S");
        QTest::newRow("leading space is read as legacy data")
            << QByteArray(" {\"a\":1}") << true << QVariantMap{{meaningless, meaningless}};
        // Records split at |°|, and the first = splits name from value, so eq=a=b keeps a=b. A
        // record without = uses its text as both name and value, and an empty record is dropped.
        // The value true becomes a boolean, |#| splits a list, and |~| splits at the level above
        // |#|.
        QTest::newRow("legacy records") << legacyBytes(QStringLiteral(
            "name=Meier|\u00b0|flag=true|\u00b0||\u00b0|list=a|#|b|\u00b0|x=a|~|b|#|c|\u00b0|solo|\u00b0|eq=a=b"))
                                        << true << QVariantMap{{"name", "Meier"},
                                                               {"flag", true},
                                                               {"list", QVariantList{"a", "b"}},
                                                               {"x", QVariantList{"a", QVariantList{"b", "c"}}},
                                                               {"solo", "solo"},
                                                               {"eq", "a=b"}};
        // A byte equal to the offset reads as a NUL character; the records after it stay.
        QTest::newRow("legacy record with a NUL character")
            << legacyBytes(QStringLiteral("note=a").append(QChar(0)).append(QStringLiteral("b|\u00b0|name=Meier")))
            << true
            << QVariantMap{{"note", QStringLiteral("a").append(QChar(0)).append(QLatin1Char('b'))}, {"name", "Meier"}};
    }

    void decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QVariantMap, data);

        DataCipher cipher(testKey);
        // The same offset legacyBytes used. A failed decode must also leave data empty, since the
        // damaged row expects an empty map.
        const DecodedDataFile decoded = decodeDataFile(bytes, cipher, testOffset);
        QCOMPARE(decoded.valid, valid);
        QCOMPARE(decoded.data, data);
    }

    // A load event takes the file's text straight to the page when it can; the page must then
    // get what the values' way gives, byte for byte.
    void pageData_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("straight");

        DataCipher cipher(testKey);
        // The writer must reproduce this byte for byte: enciphered and non-text password members,
        // control and escape characters, a character beyond U+FFFF, empty containers, null, and
        // numbers at the edges of double and 64-bit range.
        const QVariantMap written{
            {"password", "geheim"},
            {"portalpassword", QString::fromUtf8("Kw!\"\n\u00e4\u2028\U0001F600")},
            {"password_empty", ""},
            {"password_number", 12.5},
            {"nested", QVariantMap{{"password", "innen"}, {"leer", QVariantMap()}, {"liste", QVariantList()}}},
            {"zahlen",
             QVariantList{37.379999999999995, -0.0, 1e300, 5e-324, qlonglong(-9007199254740993LL),
                          qulonglong(18446744073709551615ULL), 42}},
            {"nix", QVariant()},
            {"ja", true},
            {"text", QString::fromUtf8("Grüße \"Müller\"\t\u001f\\")}};
        QTest::newRow("as this program writes it") << encodeDataFile(written, cipher).bytes << true;
        // A QVariantMap holds its keys sorted and once each. Text with members out of that order,
        // or a name twice, therefore could not equal what the values path gives, so it must not go
        // straight.
        QTest::newRow("members out of order") << QByteArray("{ \"name\" : \"Meier\", \"age\" : 42 }") << false;
        QTest::newRow("a name twice") << QByteArray("{\"a\":1,\"a\":2}") << false;
        QTest::newRow("nested members out of order") << QByteArray("{\"a\":{\"y\":1,\"x\":2}}") << false;
        // Looser syntax may still go straight, because pageData then requires the page text to
        // equal the values path's output.
        QTest::newRow("commas left out and doubled") << QByteArray("{\"a\":1 \"b\":[1 2,,3],,}") << true;
        QTest::newRow("escapes the writer does not use") << QByteArray("{\"a\":\"\\/\\u00E4\\q\\u2028\"}") << true;
        QTest::newRow("numbers in other forms") << QByteArray(
            "{\"a\":1.50,\"b\":-0,\"c\":1e400,\"d\":99999999999999999999,\"e\":00.5,\"f\":[1e5,-2E3,1e+21,1e,-e5]}")
                                                << true;
        QTest::newRow("unpaired surrogates")
            << QByteArray("{\"a\\ud800\":\"\\udc00\",\"a\\udc00\":[\"\\ude00\\ud83d\"]}") << true;
        QTest::newRow("text after the object") << QByteArray("{\"a\":1} }") << true;
        QTest::newRow("password that is no cipher text") << QByteArray("{\"password\":\"plain\"}") << true;
        QTest::newRow("damaged") << QByteArray("{\"name\": \"Mei}") << false;
        QTest::newRow("legacy records") << legacyBytes(QStringLiteral("name=Meier|\u00b0|flag=true")) << false;
        // The event holds the data one level down: 511 levels fit there, 512 read but cannot be
        // written, 513 do not read.
        for (const int levels : {511, 512, 513}) {
            // For levels 3 this builds {"a":[[]]}: the object is one level and each bracket pair
            // is another.
            const QByteArray nested = "{\"a\":" + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + '}';
            // Wrapping in {"data": ...} adds one level, so 511 becomes 512 in the page JSON, the
            // deepest appendTo accepts here.
            QTest::addRow("%d levels", levels) << nested << (levels == 511);
        }
    }

    void pageData()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, straight);

        DataCipher cipher(testKey);
        const QVariant text = dataFileText(bytes, cipher);
        QString fromText;
        // The && stops at an invalid text, so appendTo runs only for text that dataFileText
        // accepted; fromText then stays empty.
        QCOMPARE(text.isValid() && JsonText::appendTo(fromText, QVariantMap{{"data", text}, {"loaded", true}}),
                 straight);
        if (!straight)
            return;
        // For rows that go straight, the same bytes decoded into values and written the same way
        // must give an identical string.
        const DecodedDataFile decoded = decodeDataFile(bytes, cipher, testOffset);
        QVERIFY(decoded.valid);
        QString fromValues;
        QVERIFY(JsonText::appendTo(fromValues, QVariantMap{{"data", decoded.data}, {"loaded", true}}));
        QCOMPARE(fromText, fromValues);
    }

    // List markers nest from the outermost |~| through |#| to the innermost |²|. Only lower-case
    // true and false become booleans, and empty parts between markers are kept.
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
        // |~| gives a|#|b|²|true and c; |#| splits the first into a and b|²|true; |²| splits that
        // into b and true.
        QTest::newRow("three levels") << QStringLiteral("a|#|b|\u00b2|true|~|c")
                                      << QVariant(QVariantList{QVariantList{"a", QVariantList{"b", true}}, "c"});
    }

    void legacyValues()
    {
        QFETCH(QString, value);
        QFETCH(QVariant, converted);
        QCOMPARE(convertLegacyValue(value), converted);
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication. The moc include follows because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestDataFile)
#include "tst_datafile.moc"
