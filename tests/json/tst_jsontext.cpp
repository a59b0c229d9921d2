/*
 * Qt Test suite that pins down JsonText's lenient reader and its writer. read_data and read check
 * which syntax JsonText::read accepts, what value a failed read leaves behind, and whether each
 * number comes back unsigned, signed or as a double. write_data and write check the exact bytes of
 * JsonText::write and of its overload without a flag, and check that appendTo adds the same text.
 * They also check that any successful output parses under QJsonDocument. Further tests cover
 * escapes at every position, byte-for-byte agreement with Qt's double formatting and parsing, hash
 * order, round trips, and strict readability of written strings. The helpers build inputs and
 * render results as type-strict text for comparison.
 */
#include "json/jsontext.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Builds a string from raw UTF-16 code units, one QChar each, so rows can hold NUL, lone
// surrogates and other units a literal can't show plainly; units({0xD83D, 0xDE00}) is two units
// forming one surrogate pair.
QString units(std::initializer_list<ushort> codeUnits)
{
    QString text;
    for (const ushort unit : codeUnits)
        text.append(QChar(unit));
    return text;
}

QString quotedForDisplay(const QString &text)
{
    QString shown = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != QLatin1Char('\\') && c != QLatin1Char('"'))
            shown.append(c);
        else
            shown.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
    }
    return shown + QLatin1Char('"');
}

// A type-strict rendering of a read value: QVariant's own == converts between number
// types, and the type is exactly what the reader promises.
QString shape(const QVariant &value)
{
    // Each accepted type has its own prefix or syntax, so 1, -1 and 1.0 render as u1, i-1 and d1
    // and never compare equal; any other type, such as int or QStringList, renders as a message
    // naming it and so fails the comparison.
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("null");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::ULongLong:
        return QLatin1String("u") + QString::number(value.toULongLong());
    case QMetaType::LongLong:
        return QLatin1String("i") + QString::number(value.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits are enough to tell any two distinct doubles apart, so a
        // value that is off by one step still shows a difference.
        return QLatin1String("d") + QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QString:
        return quotedForDisplay(value.toString());
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items.append(shape(item));
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        // QVariantMap iterates in key order, so two equal maps render the same whatever order
        // their entries were inserted in.
        QStringList entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            entries.append(quotedForDisplay(it.key()) + QLatin1Char(':') + shape(it.value()));
        return QLatin1Char('{') + entries.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    default:
        return QLatin1String("unexpected type ") + QLatin1String(value.typeName());
    }
}

// Wraps innermost in depth - 1 further lists, so the innermost container counts as one level:
// depth 3 gives [[[]]], and depth 1 returns innermost itself.
QVariant nestedLists(int depth, const QVariant &innermost = QVariantList())
{
    QVariant value = innermost;
    for (int i = 1; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

// Same counting as nestedLists, with each outer level a map whose only member is "a": depth 2
// gives {"a":{}}.
QVariant nestedMaps(int depth)
{
    QVariant value = QVariantMap();
    for (int i = 1; i < depth; ++i)
        value = QVariantMap{{QStringLiteral("a"), value}};
    return value;
}

QString repeated(const char *piece, int count)
{
    return QString::fromLatin1(piece).repeated(count);
}

// Qt's strict reader takes only arrays and objects at the top.
QJsonParseError::ParseError strictParseError(const QByteArray &json)
{
    QJsonParseError error;
    QJsonDocument::fromJson('[' + json + ']', &error);
    return error.error;
}

} // namespace

// Qt Test runs each private slot as one test, and runs a slot that has a _data partner once per
// row added there.
class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readNullText();
    void write_data();
    void write();
    void writeHashInItsOwnOrder();
    void escapesAtEveryPosition();
    void doublesAsQtFormatsThem();
    void decimalsAsQtReadsThem();
    void roundTrip_data();
    void roundTrip();
    void writtenStringsReadStrictly_data();
    void writtenStringsReadStrictly();
};

void TestJsonText::read_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("expected");

    // A failed read gives an invalid value when it fails before any container opens; once a
    // container has opened, it gives an empty container of the outermost kind, dropping any items
    // already read.
    const QVariant failed;
    const QVariant failedList = QVariantList();
    const QVariant failedMap = QVariantMap();
    // These fix the QVariant type exactly, ULongLong for u and LongLong for i, which shape keeps
    // apart.
    const auto u = [](qulonglong n) { return QVariant(n); };
    const auto i = [](qlonglong n) { return QVariant(n); };

    // Lenient syntax
    QTest::newRow("doubled and trailing commas in a list")
        << QStringLiteral("[1,,2,]") << true << QVariant(QVariantList{u(1), u(2)});
    // Whitespace alone separates items and members, and commas that separate nothing are skipped.
    QTest::newRow("list without commas") << QStringLiteral("[1 2]") << true << QVariant(QVariantList{u(1), u(2)});
    QTest::newRow("object without commas")
        << QStringLiteral("{\"a\":1 \"b\":2}") << true << QVariant(QVariantMap{{"a", u(1)}, {"b", u(2)}});
    QTest::newRow("leading and doubled commas in an object")
        << QStringLiteral("{,\"a\":1,,}") << true << QVariant(QVariantMap{{"a", u(1)}});
    // Reading stops after the first complete value and reports success, so anything after it is
    // never looked at.
    QTest::newRow("text after the value ignored")
        << QStringLiteral("{\"a\":1}garbage") << true << QVariant(QVariantMap{{"a", u(1)}});
    QTest::newRow("extra closer ignored") << QStringLiteral("[1]]") << true << QVariant(QVariantList{u(1)});
    QTest::newRow("the four whitespace characters") << QStringLiteral(" \t\r\n[ \t\r\n1 \t\r\n, \"x\" ]") << true
                                                    << QVariant(QVariantList{u(1), QStringLiteral("x")});
    QTest::newRow("whitespace inside an object")
        << QStringLiteral("{ \"a\" :\n 1 }") << true << QVariant(QVariantMap{{"a", u(1)}});
    // Members go into a QVariantMap, so a repeated name keeps only its last value.
    QTest::newRow("later duplicate member wins")
        << QStringLiteral("{\"b\":1,\"a\":2,\"b\":3}") << true << QVariant(QVariantMap{{"a", u(2)}, {"b", u(3)}});
    // Whatever stands where a member name's opening quote belongs is not compared with a quote:
    // ':', '1', '[' and 't' all pass here, while 'x' fails in a row below. The name runs to the
    // next quote, so t followed by rue" gives the name "rue".
    QTest::newRow("member name opening quote unexamined")
        << QStringLiteral("{:a\":1,1b\":2,[c\":3,true\":4}") << true
        << QVariant(QVariantMap{{"a", u(1)}, {"b", u(2)}, {"c", u(3)}, {"rue", u(4)}});
    QTest::newRow("member name with escapes")
        << QStringLiteral("{\"a\\\"b\\n\":true}") << true << QVariant(QVariantMap{{QStringLiteral("a\"b\n"), true}});
    // Keywords are matched by their letters alone, with no check on what follows, so "truefalse"
    // is two items.
    QTest::newRow("keyword followed by text") << QStringLiteral("truex") << true << QVariant(true);
    QTest::newRow("keywords run together")
        << QStringLiteral("[truefalse null]") << true << QVariant(QVariantList{true, false, QVariant()});
    QTest::newRow("nested containers") << QStringLiteral("{\"l\":[{\"m\":[]},{}],\"e\":{}}") << true
                                       << QVariant(QVariantMap{
                                              {"l", QVariantList{QVariantMap{{"m", QVariantList()}}, QVariantMap()}},
                                              {"e", QVariantMap()}});

    // Failures, with the value they leave behind
    QTest::newRow("empty text") << QStringLiteral("") << false << failed;
    QTest::newRow("only whitespace") << QStringLiteral(" \n") << false << failed;
    // Only space, tab, CR and LF count as whitespace; form feed or U+00A0 before the value makes
    // the read fail with nothing built.
    QTest::newRow("form feed is no whitespace") << QStringLiteral("\f[1]") << false << failed;
    QTest::newRow("no-break space is no whitespace") << (QChar(0xA0) + QStringLiteral("[1]")) << false << failed;
    // 0x015B and 0x0122 share their low byte with '[' (0x5B) and '"' (0x22), so these rows require
    // the whole 16-bit code unit to be compared.
    QTest::newRow("U+015B is not a list opener") << (QChar(0x015B) + QStringLiteral("1]")) << false << failed;
    QTest::newRow("U+0122 is not a quote") << (QChar(0x0122) + QStringLiteral("a\"")) << false << failed;
    // Every failure once a list has opened leaves an empty list, even when items were read first,
    // as in "[1".
    QTest::newRow("unclosed list") << QStringLiteral("[") << false << failedList;
    QTest::newRow("list ends after item") << QStringLiteral("[1") << false << failedList;
    QTest::newRow("list with object closer") << QStringLiteral("[1,}") << false << failedList;
    QTest::newRow("list with colon") << QStringLiteral("[1:2]") << false << failedList;
    QTest::newRow("unclosed object") << QStringLiteral("{") << false << failedMap;
    QTest::newRow("member without colon") << QStringLiteral("{\"a\" 1}") << false << failedMap;
    QTest::newRow("member value is a closer") << QStringLiteral("{\"a\":}") << false << failedMap;
    QTest::newRow("member name starts with no token") << QStringLiteral("{xa\":1}") << false << failedMap;
    QTest::newRow("member name unterminated") << QStringLiteral("{\"a") << false << failedMap;
    QTest::newRow("member name is the last character") << QStringLiteral("{\"a\":1,x") << false << failedMap;
    QTest::newRow("member without value") << QStringLiteral("{\"a\":1,\"b\"}") << false << failedMap;
    // The outermost container decides the kind of empty value left behind, wherever in the nesting
    // the failure happens.
    QTest::newRow("object fails inside list") << QStringLiteral("[1,{\"a\"}]") << false << failedList;
    QTest::newRow("list fails inside object") << QStringLiteral("{\"a\":[1,2}") << false << failedMap;
    // A closer or a comma where a value should begin fails before any container exists, so the
    // value stays invalid.
    QTest::newRow("closer first") << QStringLiteral("]") << false << failed;
    QTest::newRow("comma first") << QStringLiteral(",1") << false << failed;
    // Neither '+' nor '.' can start a number.
    QTest::newRow("plus sign") << QStringLiteral("+1") << false << failed;
    QTest::newRow("leading point") << QStringLiteral(".5") << false << failed;
    QTest::newRow("truncated null") << QStringLiteral("nul") << false << failed;
    QTest::newRow("truncated true") << QStringLiteral("tru") << false << failed;
    QTest::newRow("keywords are case-sensitive") << QStringLiteral("True") << false << failed;

    // Strings and escapes
    QTest::newRow("unterminated string") << QStringLiteral("\"ab") << false << failed;
    QTest::newRow("backslash at the end") << QStringLiteral("\"a\\") << false << failed;
    QTest::newRow("short unicode escape") << QStringLiteral("\"\\u12\"") << false << failed;
    QTest::newRow("unicode escape at the end") << QStringLiteral("\"\\u") << false << failed;
    QTest::newRow("the escape table") << QStringLiteral("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"") << true
                                      << QVariant(QStringLiteral("\"\\/\b\f\n\r\t"));
    // An unknown escape drops both the backslash and its letter, so "a\qb" reads as "ab".
    QTest::newRow("unknown escape dropped") << QStringLiteral("\"a\\qb\"") << true << QVariant(QStringLiteral("ab"));
    QTest::newRow("unknown escape alone") << QStringLiteral("\"\\q\"") << true << QVariant(QString());
    QTest::newRow("unicode escape") << QStringLiteral("\"\\u0041\"") << true << QVariant(QStringLiteral("A"));
    QTest::newRow("unicode escape in both cases")
        << QStringLiteral("\"\\u00e9\\u00C9\"") << true << QVariant(units({0xE9, 0xC9}));
    QTest::newRow("unconvertible unicode escape")
        << QStringLiteral("\"\\uzzzzb\"") << true << QVariant(units({0, 'b'}));
    // Escaped surrogates are kept as separate code units without pairing checks, so a lone high
    // surrogate survives next to 'x'.
    QTest::newRow("surrogate pair escape")
        << QStringLiteral("\"\\ud83d\\ude00\"") << true << QVariant(units({0xD83D, 0xDE00}));
    QTest::newRow("unpaired surrogate kept")
        << QStringLiteral("\"\\ud800x\"") << true << QVariant(units({0xD800, 'x'}));
    // Raw control characters, NUL included, are accepted inside strings as they stand.
    QTest::newRow("control characters as they are")
        << (QStringLiteral("\"a\tb") + units({1, 0x1F, 0}) + QStringLiteral("\"")) << true
        << QVariant(QStringLiteral("a\tb") + units({1, 0x1F, 0}));
    QTest::newRow("non-ASCII as it is") << (QStringLiteral("\"") + units({0xE4, 0x20AC, 0xD83D, 0xDE00, 0x2028})
                                            + QStringLiteral("\""))
                                        << true << QVariant(units({0xE4, 0x20AC, 0xD83D, 0xDE00, 0x2028}));
    QTest::newRow("whitespace before a string") << QStringLiteral(" \"a\" ") << true << QVariant(QStringLiteral("a"));

    // Numbers and their types
    QTest::newRow("unsigned") << QStringLiteral("12") << true << u(12);
    QTest::newRow("leading zeros") << QStringLiteral("0012") << true << u(12);
    QTest::newRow("largest unsigned") << QStringLiteral("18446744073709551615") << true
                                      << u(std::numeric_limits<qulonglong>::max());
    // A value past 2^64 - 1 reads as 0 while the read still succeeds: 1844674407370955161 times 10
    // plus 6 is already one too many.
    QTest::newRow("unsigned overflow") << QStringLiteral("18446744073709551616") << true << u(0);
    QTest::newRow("unsigned overflow in the last digit") << QStringLiteral("18446744073709551619") << true << u(0);
    QTest::newRow("unsigned overflow by many digits")
        << QStringLiteral("[184467440737095516150000,1]") << true << QVariant(QVariantList{u(0), u(1)});
    QTest::newRow("many leading zeros") << QStringLiteral("000000000000000000000000000042") << true << u(42);
    // 2^63 is beyond the signed range but fits the unsigned type, so it keeps its value.
    QTest::newRow("past the signed range is unsigned")
        << QStringLiteral("9223372036854775808") << true << u(9223372036854775808ULL);
    // A leading minus makes the number signed, even for -0.
    QTest::newRow("signed") << QStringLiteral("-12") << true << i(-12);
    QTest::newRow("minus zero is signed") << QStringLiteral("-0") << true << i(0);
    QTest::newRow("smallest signed") << QStringLiteral("-9223372036854775808") << true
                                     << i(std::numeric_limits<qlonglong>::min());
    // One below the smallest signed value reads as signed 0.
    QTest::newRow("signed overflow") << QStringLiteral("-9223372036854775809") << true << i(0);
    QTest::newRow("signed with many leading zeros")
        << QStringLiteral("-000000000000000000000000000042") << true << i(-42);
    // The number's text takes in the later minus, the whole text fails to convert, and the leading
    // minus still makes the 0 signed.
    QTest::newRow("overflow before other text") << QStringLiteral("-99999999999999999999-1") << true << i(0);
    QTest::newRow("lone minus") << QStringLiteral("[-]") << true << QVariant(QVariantList{i(0)});
    // A point or an exponent makes the number a double.
    QTest::newRow("double") << QStringLiteral("1.5") << true << QVariant(1.5);
    QTest::newRow("negative double") << QStringLiteral("-0.25") << true << QVariant(-0.25);
    QTest::newRow("double with exponent") << QStringLiteral("1.5e3") << true << QVariant(1500.0);
    QTest::newRow("double with signed exponent") << QStringLiteral("2.5E-1") << true << QVariant(0.25);
    QTest::newRow("trailing point") << QStringLiteral("1.") << true << QVariant(1.0);
    QTest::newRow("exponent without point") << QStringLiteral("1e5") << true << QVariant(100000.0);
    QTest::newRow("capital exponent") << QStringLiteral("1E22") << true << QVariant(1e22);
    QTest::newRow("exponent after several digits") << QStringLiteral("20e1") << true << QVariant(200.0);
    QTest::newRow("negative exponent without point") << QStringLiteral("-2e3") << true << QVariant(-2000.0);
    QTest::newRow("negative power without point") << QStringLiteral("1e-5") << true << QVariant(1e-5);
    QTest::newRow("exponent as the writer writes it") << QStringLiteral("1e+21") << true << QVariant(1e21);
    QTest::newRow("exponents beside integers")
        << QStringLiteral("[1e2,100,-1e2,-100]") << true << QVariant(QVariantList{100.0, u(100), -100.0, i(-100)});
    // The exponent letter alone makes the type double, even when the text then fails to convert
    // and gives 0.0.
    QTest::newRow("exponent without digits") << QStringLiteral("[1e,1e+]") << true << QVariant(QVariantList{0.0, 0.0});
    QTest::newRow("two exponents") << QStringLiteral("1e5e5") << true << QVariant(0.0);
    // With an exponent letter present, the result is double 0.0 rather than signed, although the
    // text starts with a minus.
    QTest::newRow("minus before the exponent") << QStringLiteral("-e5") << true << QVariant(0.0);
    // Values out of a double's range give 0.0 rather than infinity or a tiny number, as in
    // decimalsAsQtReadsThem, where text Qt rejects counts as 0.
    QTest::newRow("overflowing exponent") << QStringLiteral("1e400") << true << QVariant(0.0);
    QTest::newRow("underflowing exponent") << QStringLiteral("-1e-400") << true << QVariant(0.0);
    // A minus after digits joins the number's text, so "1-2" fails to convert and, having no
    // leading minus, gives unsigned 0.
    QTest::newRow("minus inside") << QStringLiteral("1-2") << true << u(0);
    QTest::newRow("two points") << QStringLiteral("1.5.5") << true << QVariant(0.0);
    QTest::newRow("overflowing double") << QStringLiteral("1.0e999") << true << QVariant(0.0);
    QTest::newRow("underflowing double") << QStringLiteral("1.0e-999") << true << QVariant(0.0);
    // The number ends at the first character that cannot belong to it, and success stands.
    QTest::newRow("number ends at other text") << QStringLiteral("12abc") << true << u(12);
    QTest::newRow("number types in a list")
        << QStringLiteral("[1,-1,1.0]") << true << QVariant(QVariantList{u(1), i(-1), 1.0});

    // Keywords
    QTest::newRow("true") << QStringLiteral("true") << true << QVariant(true);
    QTest::newRow("false") << QStringLiteral("false") << true << QVariant(false);
    QTest::newRow("null") << QStringLiteral("null") << true << QVariant();
    QTest::newRow("null member") << QStringLiteral("{\"a\":null}") << true << QVariant(QVariantMap{{"a", QVariant()}});

    // Nesting: the deepest allowed, one more, and far more than the stack would take
    const int max = JsonText::maximumDepth;
    QTest::newRow("deepest lists") << (repeated("[", max) + repeated("]", max)) << true << nestedLists(max);
    QTest::newRow("lists one too deep") << (repeated("[", max + 1) + repeated("]", max + 1)) << false << failedList;
    QTest::newRow("100000 open lists") << repeated("[", 100000) << false << failedList;
    QTest::newRow("100000 closed lists") << (repeated("[", 100000) + repeated("]", 100000)) << false << failedList;
    // max - 1 openings of {"a": plus the innermost {} give max levels, the same as
    // nestedMaps(max).
    QTest::newRow("deepest objects") << (repeated("{\"a\":", max - 1) + QStringLiteral("{}") + repeated("}", max - 1))
                                     << true << nestedMaps(max);
    QTest::newRow("objects one too deep")
        << (repeated("{\"a\":", max) + QStringLiteral("{}") + repeated("}", max)) << false << failedMap;
    QTest::newRow("100000 open objects") << repeated("{\"a\":", 100000) << false << failedMap;
    QTest::newRow("deep lists inside an object")
        << (QStringLiteral("{\"a\":1,\"b\":") + repeated("[", 100000)) << false << failedMap;
    // 50000 repeats give 100000 levels that alternate between list and object, with a list
    // outermost.
    QTest::newRow("100000 alternating") << repeated("[{\"a\":", 50000) << false << failedList;
}

void TestJsonText::read()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QVariant, expected);

    bool readOk = !ok; // the flag is set at the start, whatever it held
    const QVariant value = JsonText::read(text, readOk);
    QCOMPARE(readOk, ok);
    // The shape is compared for failures too, so the partial value a failed read leaves is fixed
    // by these rows.
    QCOMPARE(shape(value), shape(expected));
}

// A null QString reads as a successful null, unlike the empty but non-null text in read_data,
// which fails.
void TestJsonText::readNullText()
{
    bool ok = false;
    QVERIFY(!JsonText::read(QString(), ok).isValid());
    QVERIFY(ok);
}

void TestJsonText::write_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected"); // null: the write fails

    const QByteArray failed;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    // Layout
    QTest::newRow("invalid") << QVariant() << QByteArray("null");
    // Items are separated by ", " and brackets get one space inside on each side, so an empty
    // container is written with two spaces between its brackets.
    QTest::newRow("list") << QVariant(QVariantList{true, QVariant()}) << QByteArray("[ true, null ]");
    QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[  ]");
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QByteArray("{  }");
    QTest::newRow("empty hash") << QVariant(QVariantHash()) << QByteArray("{  }");
    // QVariantMap entries come out in key order, and name and value are separated by " : ".
    QTest::newRow("map in key order") << QVariant(QVariantMap{{"b", 1}, {"a", QVariantList{true, QVariant()}}})
                                      << QByteArray("{ \"a\" : [ true, null ], \"b\" : 1 }");
    // Key order compares UTF-16 code units, so 'B' (0x42) precedes 'a' (0x61), which precedes 'b'
    // (0x62), which precedes 0xE4; non-ASCII is written as raw UTF-8.
    QTest::newRow("keys by UTF-16 code unit") << QVariant(QVariantMap{{"b", 1}, {"B", 2}, {"a", 3}, {units({0xE4}), 4}})
                                              << QByteArray("{ \"B\" : 2, \"a\" : 3, \"b\" : 1, \"\xc3\xa4\" : 4 }");
    QTest::newRow("one-entry hash") << QVariant(QVariantHash{{"k", "v"}}) << QByteArray("{ \"k\" : \"v\" }");
    QTest::newRow("hash in map in list") << QVariant(
        QVariantList{QVariantMap{{"m", QVariantHash{{"h", QVariantList()}}}}})
                                         << QByteArray("[ { \"m\" : { \"h\" : [  ] } } ]");
    // A QStringList is written as a list of strings, each escaped like any other string.
    QTest::newRow("string list") << QVariant(QStringList{"x", "y\"z"}) << QByteArray("[ \"x\", \"y\\\"z\" ]");
    QTest::newRow("empty string list") << QVariant(QStringList()) << QByteArray("[  ]");

    // Strings
    QTest::newRow("quote and line feed") << QVariant(QStringLiteral("say \"hi\"\n"))
                                         << QByteArray("\"say \\\"hi\\\"\\n\"");
    // Each character in the escape table gets its short escape, except '/', which is written as it
    // is.
    QTest::newRow("escape table, slash as it is")
        << QVariant(QStringLiteral("\\ \" \b \f \n \r \t /")) << QByteArray("\"\\\\ \\\" \\b \\f \\n \\r \\t /\"");
    QTest::newRow("other control characters")
        << QVariant(units({0, 1, 0x0B, 0x1B, 0x1F})) << QByteArray("\"\\u0000\\u0001\\u000b\\u001b\\u001f\"");
    // U+2028 and U+2029 are escaped, even though strict JSON accepts them raw.
    QTest::newRow("line and paragraph separators")
        << QVariant(units({'a', 0x2028, 'b', 0x2029})) << QByteArray("\"a\\u2028b\\u2029\"");
    QTest::newRow("DEL and non-ASCII as they are") << QVariant(units({0x7F, 0xE4, 0x20AC, 0xD83D, 0xDE00}))
                                                   << QByteArray("\"\x7f\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"");
    QTest::newRow("null string") << QVariant(QString()) << QByteArray("\"\"");
    // Only a high surrogate directly followed by a low one is written as UTF-8. Every other
    // surrogate is escaped on its own: the first of two 0xD83D, the 0xDE00 after the completed
    // pair, and 0xD83D before 0xDBFF.
    QTest::newRow("unpaired surrogates escaped")
        << QVariant(units({0xD800, 'a', 0xDC00, 0xD83D, 0xD83D, 0xDE00, 0xDE00, 0xD83D, 0xDBFF}))
        << QByteArray("\"\\ud800a\\udc00\\ud83d\xf0\x9f\x98\x80\\ude00\\ud83d\\udbff\"");
    // A QByteArray is written as a string of its UTF-8 text; a byte that is not valid UTF-8 is
    // replaced, so the output stays UTF-8.
    QTest::newRow("byte array") << QVariant(QByteArray("a\"\xc3\xa4")) << QByteArray("\"a\\\"\xc3\xa4\"");
    QTest::newRow("byte array not UTF-8") << QVariant(QByteArray("\xff")) << QByteArray("\"\xef\xbf\xbd\"");

    // Numbers
    QTest::newRow("integral double") << QVariant(2.0) << QByteArray("2.0");
    QTest::newRow("negative integral double") << QVariant(-3.0) << QByteArray("-3.0");
    // The sign of negative zero is dropped.
    QTest::newRow("minus zero double") << QVariant(-0.0) << QByteArray("0.0");
    QTest::newRow("largest exact integral double below 2^53")
        << QVariant(9007199254740991.0) << QByteArray("9007199254740991.0");
    QTest::newRow("2^53 through the general form") << QVariant(9007199254740992.0) << QByteArray("9007199254740992.0");
    QTest::newRow("negative 2^53 + 2") << QVariant(-9007199254740994.0) << QByteArray("-9007199254740994.0");
    QTest::newRow("double") << QVariant(-1.5) << QByteArray("-1.5");
    // Doubles are written with 20 significant digits, so 0.1 shows digits past its nearest
    // 17-digit form.
    QTest::newRow("double with 20 digits") << QVariant(0.1) << QByteArray("0.10000000000000000555");
    // 1e19 has exponent 19, below the 20-digit precision, so it takes plain form plus ".0"; 1e21
    // exceeds it, takes exponent form, and gets no ".0" because it holds an 'e'.
    QTest::newRow("largest double with a point suffix") << QVariant(1e19) << QByteArray("10000000000000000000.0");
    QTest::newRow("double in exponent form") << QVariant(1e21) << QByteArray("1e+21");
    // Exponents below -4 switch to exponent form with at least two exponent digits.
    QTest::newRow("small double") << QVariant(1e-5) << QByteArray("1.0000000000000000818e-05");
    // 2^-20 steps end exactly in a 5 as the 21st digit: such a tie rounds away from zero.
    QTest::newRow("tie rounded up") << QVariant(1048577.0 / 1048576.0) << QByteArray("1.0000009536743164063");
    // The tie rounds away from zero here as well, so the digits match the positive case and only
    // the sign differs.
    QTest::newRow("negative tie rounded down")
        << QVariant(-1048577.0 / 1048576.0) << QByteArray("-1.0000009536743164063");
    QTest::newRow("tie below 0.001") << QVariant(std::ldexp(1.0, -30)) << QByteArray("9.3132257461547851563e-10");
    QTest::newRow("amount") << QVariant(1234.56) << QByteArray("1234.5599999999999454");
    // At exponent -3, plain form is kept, and the leading zeros do not count toward the 20 digits.
    QTest::newRow("0.001") << QVariant(0.001) << QByteArray("0.0010000000000000000208");
    QTest::newRow("just below 0.001") << QVariant(std::nextafter(0.001, 0.0))
                                      << QByteArray("0.00099999999999999980398");
    QTest::newRow("rounds up to a power of ten")
        << QVariant(std::nextafter(100.0, 0.0)) << QByteArray("99.999999999999985789");
    QTest::newRow("largest double") << QVariant(std::numeric_limits<double>::max())
                                    << QByteArray("1.7976931348623157081e+308");
    QTest::newRow("smallest subnormal") << QVariant(std::numeric_limits<double>::denorm_min())
                                        << QByteArray("4.9406564584124654418e-324");
    // NaN and both infinities are written as null, and the write still succeeds.
    QTest::newRow("NaN") << QVariant(nan) << QByteArray("null");
    QTest::newRow("infinity") << QVariant(infinity) << QByteArray("null");
    QTest::newRow("negative infinity in a list")
        << QVariant(QVariantList{-infinity, 1.0}) << QByteArray("[ null, 1.0 ]");
    QTest::newRow("float NaN") << QVariant(std::numeric_limits<float>::quiet_NaN()) << QByteArray("null");
    QTest::newRow("float infinity") << QVariant(std::numeric_limits<float>::infinity()) << QByteArray("null");
    // A float is written as a rounded integer, unlike a double: 2.75f becomes 3.
    QTest::newRow("float as an integer") << QVariant(2.75f) << QByteArray("3");
    QTest::newRow("int") << QVariant(2) << QByteArray("2");
    QTest::newRow("negative int") << QVariant(-7) << QByteArray("-7");
    QTest::newRow("unsigned int") << QVariant(4294967295u) << QByteArray("4294967295");
    QTest::newRow("long") << QVariant::fromValue(-5L) << QByteArray("-5");
    QTest::newRow("short") << QVariant::fromValue<short>(-300) << QByteArray("-300");
    QTest::newRow("largest unsigned 64-bit")
        << QVariant(std::numeric_limits<qulonglong>::max()) << QByteArray("18446744073709551615");
    QTest::newRow("smallest signed 64-bit")
        << QVariant(std::numeric_limits<qlonglong>::min()) << QByteArray("-9223372036854775808");
    // char and QChar are written as their numeric code: 'A' becomes 65.
    QTest::newRow("char") << QVariant::fromValue('A') << QByteArray("65");
    QTest::newRow("unsigned char") << QVariant::fromValue<uchar>(200) << QByteArray("200");
    QTest::newRow("QChar") << QVariant(QChar('A')) << QByteArray("65");
    QTest::newRow("true") << QVariant(true) << QByteArray("true");
    QTest::newRow("false") << QVariant(false) << QByteArray("false");

    // Values written through their text
    QTest::newRow("date") << QVariant(QDate(2024, 1, 2)) << QByteArray("\"2024-01-02\"");
    QTest::newRow("date and time") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC))
                                   << QByteArray("\"2024-01-02T03:04:05.000Z\"");
    QTest::newRow("URL") << QVariant(QUrl(QStringLiteral("https://host.example/a?b=\"c\"")))
                         << QByteArray("\"https://host.example/a?b=%22c%22\"");

    // Unsupported types fail the whole write
    QTest::newRow("point") << QVariant(QPoint(1, 2)) << failed;
    QTest::newRow("point after good items") << QVariant(QVariantList{1, "x", QPoint(1, 2)}) << failed;
    QTest::newRow("size in a map") << QVariant(QVariantMap{{"a", 1}, {"b", QSize(1, 2)}}) << failed;
    QTest::newRow("rectangle deep inside")
        << QVariant(QVariantHash{{"h", QVariantList{QVariantMap{{"r", QRectF()}}}}}) << failed;

    // Nesting: the deepest allowed and one more
    const int max = JsonText::maximumDepth;
    QTest::newRow("deepest lists") << nestedLists(
        max) << (QByteArray("[ ").repeated(max - 1) + "[  ]" + QByteArray(" ]").repeated(max - 1));
    QTest::newRow("lists one too deep") << nestedLists(max + 1) << failed;
    QTest::newRow("maps one too deep") << nestedMaps(max + 1) << failed;
    QTest::newRow("string list as deepest")
        << nestedLists(max, QStringList{"s"})
        << (QByteArray("[ ").repeated(max - 1) + "[ \"s\" ]" + QByteArray(" ]").repeated(max - 1));
    QTest::newRow("string list one too deep") << nestedLists(max + 1, QStringList{"s"}) << failed;
    QTest::newRow("hash one too deep") << nestedLists(max, QVariantHash{{"h", QVariantHash()}}) << failed;
}

void TestJsonText::write()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);

    bool ok = expected.isNull(); // the flag is set at the start, whatever it held
    const QByteArray written = JsonText::write(value, ok);
    // QByteArray's == treats null and empty alike, so nullness is compared on its own, since a
    // null result is what marks failure.
    QCOMPARE(ok, !expected.isNull());
    QCOMPARE(written, expected);
    QCOMPARE(written.isNull(), expected.isNull());
    // The overload without a flag must give the same bytes and the same nullness.
    QCOMPARE(JsonText::write(value), written);
    QCOMPARE(JsonText::write(value).isNull(), expected.isNull());
    // Successful output must pass Qt's strict parser once wrapped in brackets.
    if (ok)
        QCOMPARE(strictParseError(written), QJsonParseError::NoError);

    // The same text straight into a script's text, which a failed write leaves as it was.
    QString script = QStringLiteral("f(");
    // On failure the expected text is just "f(", because a null QByteArray converts to an empty
    // string, so appendTo must not leave partial text behind.
    QCOMPARE(JsonText::appendTo(script, value), ok);
    QCOMPARE(script, QStringLiteral("f(") + QString::fromUtf8(expected));
}

// Plain text passes in blocks: whatever needs more than a copy must be found wherever it
// stands, at a block's edges and in a short last piece alike.
void TestJsonText::escapesAtEveryPosition()
{
    // Each pair holds the input text and the bytes expected for it; the surrogate pair takes two
    // code units and comes out as UTF-8.
    const QList<QPair<QString, QByteArray>> specials{
        {QStringLiteral("\""), "\\\""}, {QStringLiteral("\n"), "\\n"},
        {QStringLiteral("\\"), "\\\\"}, {units({0x1F}), "\\u001f"},
        {units({0x2029}), "\\u2029"},   {units({0xDC00}), "\\udc00"},
        {units({0xD800}), "\\ud800"},   {units({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"}};
    // Alone, and followed by a second one at the end, where the last block reaches back.
    for (const auto &special : specials) {
        // The first pass adds nothing at the end; the second repeats the special as the text's
        // last unit.
        for (const auto &last : {qMakePair(QString(), QByteArray()), special}) {
            for (int length = 1; length <= 25; ++length) {
                for (int at = 0; at < length; ++at) {
                    const QString text = QString(at, QLatin1Char('a')) + special.first
                        + QString(length - at - 1, QLatin1Char('b')) + last.first;
                    const QByteArray expected = '"' + QByteArray(at, 'a') + special.second
                        + QByteArray(length - at - 1, 'b') + last.second + '"';
                    QCOMPARE(JsonText::write(text), expected);
                    QString script;
                    QVERIFY(JsonText::appendTo(script, text));
                    QCOMPARE(script, QString::fromUtf8(expected));
                }
            }
        }
    }
}

// Earlier releases wrote doubles with Qt's own conversion, and stored files hold its text: the
// writer gives the same text, byte for byte, for any double.
void TestJsonText::doublesAsQtFormatsThem()
{
    // The fixed seed makes every run test the same values.
    std::mt19937_64 random(20240611);
    QVector<double> values;
    for (int i = 0; i < 40000; ++i) {
        const quint64 bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Each round adds four kinds: raw bits (NaN, infinities and subnormals included), 53-bit
        // mantissas scaled by 2^-110 to 2^49, mantissas of 4 to 53 bits scaled down by up to
        // 2^-69, and cent amounts within plus or minus ten million.
        values.append(value);                                                         // any bit pattern
        values.append(std::ldexp(double(random() >> 11), int(random() % 160) - 110)); // around the usual range
        values.append(std::ldexp(double(random() >> (11 + random() % 50)), -int(random() % 70))); // few bits: many ties
        values.append(double(qint64(random() % 2000000000) - 1000000000) / 100.0);                // amounts
    }
    int compared = 0;
    for (const double value : qAsConst(values)) {
        // Non-finite values and zeros are skipped here, since write_data covers them as null and
        // "0.0".
        if (!std::isfinite(value) || value == 0)
            continue;
        // The reference text is Qt's 'g' formatting with 20 digits, plus ".0" when neither a point
        // nor an exponent appears.
        QByteArray expected = QByteArray::number(value, 'g', 20);
        if (!expected.contains('.') && !expected.contains('e'))
            expected.append(".0");
        const QByteArray written = JsonText::write(value);
        if (written != expected)
            QFAIL(qPrintable(QStringLiteral("%1 written as %2, Qt: %3")
                                 .arg(value, 0, 'g', 17)
                                 .arg(QString::fromLatin1(written), QString::fromLatin1(expected))));
        ++compared;
    }
    // 160000 values are generated, and few raw bit patterns are non-finite or zero, so this bound
    // checks that nearly all of them were compared.
    QVERIFY(compared > 150000);
}

// Plain decimals are converted without Qt's help; every number text with a point or an
// exponent must still read as Qt's conversion gives it, bit for bit, and text it rejects as 0.
void TestJsonText::decimalsAsQtReadsThem()
{
    // The fixed texts cover leading zeros, bare points, several points, exponents, 15 to 17 digit
    // boundaries, the ends of the double range, and malformed tails.
    QStringList texts{"0.0",
                      "-0.0",
                      "00.5",
                      "-01.25",
                      "1.",
                      "-.5",
                      "1.5.2",
                      "1.5e3",
                      "0.1e-2",
                      "123456789012345.6",
                      "1234567890123456.7",
                      "0.0000000000000000000001",
                      "0.00000000000000000000001",
                      "9007199254740993.0",
                      "0.30000000000000004",
                      "-99999999999999.9",
                      "1.7976931348623157",
                      "1-2.5",
                      "1e5",
                      "-2E3",
                      "1e+21",
                      "1.7976931348623157e308",
                      "1.8e308",
                      "5e-324",
                      "2e-324",
                      "1e",
                      "-1e-",
                      "1e5-"};
    std::mt19937_64 random(20261213);
    const auto digits = [&random](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text.append(QLatin1Char(char('0' + random() % 10)));
        return text;
    };
    for (int i = 0; i < 100000; ++i) {
        // The integer part is "0" a quarter of the time, otherwise 1 to 17 random digits, which
        // may start with zeros; the fraction has 1 to 24 digits, and a minus is added half the
        // time.
        const QString integer = random() % 4 == 0 ? QStringLiteral("0") : digits(1 + int(random() % 17));
        texts.append((random() % 2 ? QString() : QStringLiteral("-")) + integer + QLatin1Char('.')
                     + digits(1 + int(random() % 24)));
    }
    for (const QString &text : qAsConst(texts)) {
        bool converted = false;
        double expected = text.toDouble(&converted);
        if (!converted)
            expected = 0.0;
        bool ok = false;
        // The brackets end the number at ']'; if the list comes back empty, value(0) is invalid
        // and the type check fails.
        const QVariant value = JsonText::read(QLatin1Char('[') + text + QLatin1Char(']'), ok).toList().value(0);
        QVERIFY(ok);
        QCOMPARE(value.userType(), int(QMetaType::Double));
        const double read = value.toDouble();
        // Comparing bits rather than values keeps -0.0 and 0.0 apart, which == would treat as
        // equal.
        if (std::memcmp(&read, &expected, sizeof read) != 0)
            QFAIL(qPrintable(
                QStringLiteral("%1 read as %2, Qt: %3").arg(text).arg(read, 0, 'g', 17).arg(expected, 0, 'g', 17)));
    }
}

// The expected text is built by iterating the same hash, so the writer must keep QHash's own order
// rather than sort the keys as it does for QVariantMap.
void TestJsonText::writeHashInItsOwnOrder()
{
    QVariantHash hash;
    for (const char *key : {"e", "d", "c", "b", "a", "ab", "ba"})
        hash.insert(QLatin1String(key), QLatin1String(key));
    QByteArrayList pairs;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        pairs.append('"' + it.key().toUtf8() + "\" : \"" + it.value().toByteArray() + '"');

    QCOMPARE(JsonText::write(hash), "{ " + pairs.join(", ") + " }");
}

// Each value is written and read back; expected is what reading can return, so ints come back as
// 64-bit unsigned or signed, hashes as maps, string lists as lists and NaN as null.
void TestJsonText::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");

    // Holds all 32 control characters, from 0 to 0x1F, as one string.
    const QString everyControlCharacter = [] {
        QString text;
        for (ushort c = 0; c < 0x20; ++c)
            text.append(QChar(c));
        return text;
    }();
    const QVariantMap everyType{{"s", "x"},
                                {"u", QVariant(qulonglong(5))},
                                {"i", QVariant(qlonglong(-5))},
                                {"d", 2.5},
                                {"t", true},
                                {"f", false},
                                {"n", QVariant()},
                                {"l", QVariantList{QVariantList(), QVariantMap()}},
                                {"m", QVariantMap{{"k", "v"}}}};

    QTest::newRow("map with every type") << QVariant(everyType) << QVariant(everyType);
    QTest::newRow("every control character") << QVariant(everyControlCharacter) << QVariant(everyControlCharacter);
    QTest::newRow("escapes, separators, non-ASCII")
        << QVariant(QStringLiteral("\\\"/") + units({0x2028, 0x2029, 0x7F, 0xE4, 0xFFFF, 0xD83D, 0xDE00}))
        << QVariant(QStringLiteral("\\\"/") + units({0x2028, 0x2029, 0x7F, 0xE4, 0xFFFF, 0xD83D, 0xDE00}));
    QTest::newRow("member names escaped")
        << QVariant(QVariantMap{{units({'"', 0x1F, 0x2028}), 1}})
        << QVariant(QVariantMap{{units({'"', 0x1F, 0x2028}), QVariant(qulonglong(1))}});
    QTest::newRow("int comes back unsigned") << QVariant(7) << QVariant(qulonglong(7));
    QTest::newRow("negative int comes back signed") << QVariant(-7) << QVariant(qlonglong(-7));
    QTest::newRow("largest unsigned 64-bit")
        << QVariant(std::numeric_limits<qulonglong>::max()) << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("smallest signed 64-bit")
        << QVariant(std::numeric_limits<qlonglong>::min()) << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("integral double") << QVariant(3.0) << QVariant(3.0);
    QTest::newRow("double with 20 digits") << QVariant(0.1) << QVariant(0.1);
    QTest::newRow("largest double") << QVariant(std::numeric_limits<double>::max())
                                    << QVariant(std::numeric_limits<double>::max());
    QTest::newRow("smallest subnormal double")
        << QVariant(std::numeric_limits<double>::denorm_min()) << QVariant(std::numeric_limits<double>::denorm_min());
    QTest::newRow("double in exponent form") << QVariant(1e21) << QVariant(1e21);
    QTest::newRow("negative double in exponent form") << QVariant(-1e21) << QVariant(-1e21);
    QTest::newRow("unpaired surrogates") << QVariant(units({0xD800, 'a', 0xDC00, 0xDBFF}))
                                         << QVariant(units({0xD800, 'a', 0xDC00, 0xDBFF}));
    // The two names differ only in a lone surrogate; each is escaped and read back as its own code
    // unit, so the map keeps both members.
    QTest::newRow("member names apart by an unpaired surrogate")
        << QVariant(QVariantMap{{units({'a', 0xD800}), 1}, {units({'a', 0xDC00}), 2}})
        << QVariant(QVariantMap{{units({'a', 0xD800}), QVariant(qulonglong(1))},
                                {units({'a', 0xDC00}), QVariant(qulonglong(2))}});
    QTest::newRow("NaN reads as null") << QVariant(QVariantList{std::nan("")}) << QVariant(QVariantList{QVariant()});
    QTest::newRow("string list reads as list") << QVariant(QStringList{"a", "b"}) << QVariant(QVariantList{"a", "b"});
    QTest::newRow("hash reads as map") << QVariant(QVariantHash{{"b", "x"}, {"a", true}})
                                       << QVariant(QVariantMap{{"a", true}, {"b", "x"}});
    QTest::newRow("deepest lists") << nestedLists(JsonText::maximumDepth) << nestedLists(JsonText::maximumDepth);
}

void TestJsonText::roundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);

    bool ok = false;
    const QByteArray written = JsonText::write(value, ok);
    QVERIFY(ok);
    // Lone surrogates survive the UTF-8 conversion because the writer escapes them rather than
    // encoding them.
    const QVariant readBack = JsonText::read(QString::fromUtf8(written), ok);
    QVERIFY(ok);
    QCOMPARE(shape(readBack), shape(expected));
    // Writing both sides again gives a second comparison that does not depend on shape.
    QCOMPARE(JsonText::write(readBack), JsonText::write(expected));
}

void TestJsonText::writtenStringsReadStrictly_data()
{
    QTest::addColumn<QString>("text");

    // Every control character gets its own row, named by its code in hex, such as U+001F.
    for (ushort c = 0; c < 0x20; ++c)
        QTest::addRow("U+%04X", c) << QString(QChar(c));
    for (const ushort c :
         {ushort('"'), ushort('\\'), ushort('/'), ushort(0x7F), ushort(0x2028), ushort(0x2029), ushort(0xFFFF)})
        QTest::addRow("U+%04X", c) << QString(QChar(c));
    QTest::newRow("surrogate pair") << units({0xD83D, 0xDE00});
    QTest::newRow("unpaired high surrogate") << units({0xD83D, 'a'});
    QTest::newRow("unpaired low surrogate") << units({'a', 0xDE00});
    QTest::newRow("surrogates in reverse order") << units({0xDE00, 0xD83D});
    QTest::newRow("mixed") << (QStringLiteral("a\"b\\c\nd") + units({0x01, 0x2028, 0xE4}));
}

// Page scripts and other programs read what the writer produces with strict parsers.
void TestJsonText::writtenStringsReadStrictly()
{
    QFETCH(QString, text);

    // The text appears as a list item, as a member name and as a member value, so every place a
    // string can take is checked.
    const QByteArray written = JsonText::write(QVariantList{text, QVariantMap{{text, text}}});
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(written, &error);
    // Comparing error strings with a default error's shows Qt's message in the failure output.
    QCOMPARE(error.errorString(), QJsonParseError().errorString());
    const QJsonArray array = document.array();
    QCOMPARE(array.size(), 2);
    // Qt's strict reading must return exactly the original code units, lone surrogates included.
    QCOMPARE(array.at(0).toString(), text);
    QCOMPARE(array.at(1).toObject().value(text).toString(), text);
}

// Supplies a main that runs the tests without a GUI application; the moc include is needed because
// the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestJsonText)
#include "tst_jsontext.moc"
