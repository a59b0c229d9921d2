/*
 * Starts the service binary as a child process with a temporary template folder, sends it
 * multipart HTTP requests over loopback, and reads the returned PDFs with qpdf to check field
 * values, pages and appearances. initTestCase must run first: it fills the folder, starts the
 * service on port 0 and learns the real URL from the service's standard-error log. Every test then
 * posts through startPost and answerOf, parses the body into a PdfForm and checks it with
 * verifyPdf. Log lines pile up in serviceOutput and are read back through logLines and
 * waitForLogLine. cleanupTestCase stops the process.
 */
#include "json/jsontext.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

using Part = QPair<QByteArray, QByteArray>; // name, body
using Parts = QList<Part>;
// Registers Parts with Qt's meta-type system, so QTest::addColumn<Parts> and QFETCH can hold whole
// part lists in data rows.
Q_DECLARE_METATYPE(Parts)

namespace {

// The service binary, the folder of shipped sample templates and the generator script, all fixed
// at compile time and read as UTF-8; the sample folder is also the reference in
// sampleTemplatesMatchTheirGenerator.
const QString servicePath = QString::fromUtf8(VLFILLOUTSERVICE_PATH);
const QString sampleTemplates = QString::fromUtf8(SAMPLE_TEMPLATES_DIR);
const QString templateGenerator = QString::fromUtf8(TEMPLATE_GENERATOR);

// status stays 0 and body stays empty when answerOf's 20-second wait runs out, so a hung request
// fails the status comparison instead of blocking.
struct Answer
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// One form field of an answer, as a viewer meets it.
struct Field
{
    QString value;           // /V as text, or the state name of a checkbox
    int page = 0;            // 1-based page of its first widget
    QByteArray appearance;   // content of the first widget's normal appearance
    QString appearanceState; // /AS of the first widget ("" for text fields)
};

// A PDF answer read with qpdf: its pages and its form fields by fully qualified name.
class PdfForm
{
public:
    // Pages are walked in order, so for each fully qualified name the first widget met decides
    // page, value and appearance. Any qpdf exception leaves valid false, puts the message in error
    // and keeps whatever fields were read before it.
    explicit PdfForm(const QByteArray &pdf) : bytes(pdf)
    {
        try {
            // Keeps qpdf from printing warnings while it reads the answer.
            document.setSuppressWarnings(true);
            document.processMemoryFile("answer", bytes.constData(), static_cast<size_t>(bytes.size()));
            QPDFAcroFormDocumentHelper form(document);
            const auto pages = QPDFPageDocumentHelper(document).getAllPages();
            // pages is indexed with size_t below; pageCount is also what the tests compare with
            // the expected page count.
            pageCount = pages.size();
            for (size_t page = 0; page < pageCount; ++page) {
                for (QPDFAnnotationObjectHelper &widget : form.getWidgetAnnotationsForPage(pages.at(page))) {
                    QPDFFormFieldObjectHelper field = form.getFieldForAnnotation(widget);
                    const QString name = QString::fromStdString(field.getFullyQualifiedName());
                    // A field with several widgets is recorded once, from its earliest widget, so
                    // Field::page is the first page the field appears on.
                    if (fields.contains(name))
                        continue;
                    Field &entry = fields[name];
                    // Checkbox values are PDF names, and getName keeps the leading slash, which is
                    // why the rows expect "/Yes" and "/Off". Every other value is read as a
                    // string.
                    entry.value = QString::fromStdString(field.getValue().isName() ? field.getValue().getName()
                                                                                   : field.getValueAsString());
                    entry.page = static_cast<int>(page) + 1;
                    entry.appearanceState = QString::fromStdString(widget.getAppearanceState());
                    // When the normal appearance is not a stream, appearance stays empty.
                    QPDFObjectHandle appearance = widget.getAppearanceStream("/N");
                    if (appearance.isStream()) {
                        const auto data = appearance.getStreamData();
                        entry.appearance = QByteArray(reinterpret_cast<const char *>(data->getBuffer()),
                                                      static_cast<int>(data->getSize()));
                    }
                }
            }
            // Reached only if no exception was thrown, so valid means every page was read.
            valid = true;
        } catch (const std::exception &e) {
            // verifyPdf prints this text when the answer cannot be parsed.
            error = QString::fromUtf8(e.what());
        }
    }

    // document is given a pointer into bytes. bytes is declared first, so it is built before
    // document and destroyed after it.
    QByteArray bytes;
    QPDF document;
    bool valid = false;
    QString error;
    size_t pageCount = 0;
    QMap<QString, Field> fields;
};

// Requests go through the program's own JSON writer, so the service sees the same spelling the
// client produces.
QByteArray jsonText(const QVariant &value)
{
    return JsonText::write(value);
}

// Field names of a joined document may carry qpdf's "+N" suffix; the value is the base name's.
QString baseName(const QString &name)
{
    // Keeps the text before the first '+': "datum+1" gives "datum", and a name without '+' comes
    // back whole.
    return name.section(QLatin1Char('+'), 0, 0);
}

} // namespace

// Starts the real service binary on a free loopback port with a template folder of the
// test's own (the shipped samples and a damaged file) and posts multipart requests to it.
class TestFilloutService : public QObject
{
    Q_OBJECT

private:
    // Holds copies of the two samples and the damaged file. It is removed when the test object is
    // destroyed, after cleanupTestCase has stopped the service.
    QTemporaryDir templates;
    QProcess service;
    // All standard error since the service started. It is never trimmed, so the lines from
    // logLines keep growing and the newest line is last.
    QByteArray serviceOutput;
    // Set once by initTestCase to ".../fill" on the announced port; refusesBadCommandLines also
    // reads its port.
    QUrl url;
    QNetworkAccessManager network;

    // The complete lines so far: a line still being written is left for the next call.
    QStringList logLines()
    {
        // With no newline yet, lastIndexOf gives -1 and end is 0, so the list is empty. For
        // "a\nb", end is 2 and only "a" is returned; "b" waits for its newline.
        serviceOutput += service.readAllStandardError();
        const int end = serviceOutput.lastIndexOf('\n') + 1;
        return QString::fromUtf8(serviceOutput.left(end)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Polls for up to 10 seconds but checks only the newest complete line. A match followed by a
    // later line does not count, so callers look for the line their own request just caused.
    bool waitForLogLine(const QString &part)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const QStringList lines = logLines();
            if (!lines.isEmpty() && lines.last().contains(part))
                return true;
            service.waitForReadyRead(100);
        }
        return false;
    }

    // Parts as the fill-out client builds them: form data without a file name, JSON bodies.
    // The client itself sets no content type on its parts.
    QNetworkReply *startPost(const Parts &parts, bool jsonContentType = true)
    {
        auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const Part &part : parts) {
            QHttpPart httpPart;
            // The part name goes into the header unescaped and without a filename parameter, as
            // form data.
            httpPart.setHeader(QNetworkRequest::ContentDispositionHeader,
                               QByteArray("form-data; name=\"" + part.first + '"'));
            // Passing false gives parts with no content type at all, as the client sends them.
            if (jsonContentType)
                httpPart.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            httpPart.setBody(part.second);
            multiPart->append(httpPart);
        }
        QNetworkReply *reply = network.post(QNetworkRequest(url), multiPart);
        multiPart->setParent(reply);
        return reply;
    }

    static Answer answerOf(QNetworkReply *reply)
    {
        Answer answer;
        // A reply that has already finished is read at once, because its finished signal will not
        // come again. Otherwise the spy runs the event loop for up to 20 seconds.
        if (reply->isFinished() || QSignalSpy(reply, &QNetworkReply::finished).wait(20000)) {
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            answer.body = reply->readAll();
        }
        // Frees the reply, and with it the multipart body, once control returns to the event loop.
        reply->deleteLater();
        return answer;
    }

    Answer post(const Parts &parts, bool jsonContentType = true) { return answerOf(startPost(parts, jsonContentType)); }

    // Builds the two required parts in the order templates, then fields, each written by jsonText.
    static Parts request(const QVariantList &templateNames, const QVariantMap &fields)
    {
        return {{"templates", jsonText(templateNames)}, {"fields", jsonText(fields)}};
    }

    // A failing QVERIFY or QCOMPARE returns only from this helper. That is why each caller checks
    // QTest::currentTestFailed before it reads pdf.fields.
    static void verifyPdf(const Answer &answer, const PdfForm &pdf)
    {
        QVERIFY2(answer.status == 200, answer.body.left(300).constData());
        QCOMPARE(answer.contentType, QByteArrayLiteral("application/pdf"));
        QVERIFY(answer.body.startsWith("%PDF-"));
        QVERIFY2(pdf.valid, qPrintable(pdf.error));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(templates.isValid());
        // Each sample is copied under its own name, so the templates the service sees are exactly
        // the shipped files.
        for (const QString &name : {QStringLiteral("beratung.pdf"), QStringLiteral("anlage.pdf")})
            QVERIFY(QFile::copy(sampleTemplates + QLatin1Char('/') + name, templates.filePath(name)));
        QFile damaged(templates.filePath(QStringLiteral("kaputt.pdf")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // Begins with a PDF header but has no valid body; the "damaged template" row expects a 500
        // for it.
        damaged.write("%PDF-1.7\nthis is no PDF\n");
        damaged.close();

        // Requests go straight to the loopback service, whatever application proxy is set.
        network.setProxy(QNetworkProxy::NoProxy);
        // The service logs to standard error; waiting for output waits for that channel.
        service.setReadChannel(QProcess::StandardError);
        // Port "0" leaves the choice of port to the service; the test learns the bound port only
        // from the log line matched below.
        service.start(servicePath, {QStringLiteral("0"), templates.path()});
        QVERIFY2(service.waitForStarted(), qPrintable(service.errorString()));
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+/)"));
        QDeadlineTimer deadline(10000);
        while (url.isEmpty() && !deadline.hasExpired()) {
            service.waitForReadyRead(100);
            const QRegularExpressionMatch match = listening.match(logLines().join(QLatin1Char('\n')));
            if (match.hasMatch())
                url = QUrl(match.captured(1) + QStringLiteral("fill"));
        }
        // On failure, the whole collected standard error is shown to explain why the service did
        // not announce itself.
        QVERIFY2(!url.isEmpty(), serviceOutput.constData());
    }

    void cleanupTestCase()
    {
        service.terminate();
        // Waits up to 5 seconds so the process ends before the template folder is removed.
        service.waitForFinished(5000);
    }

    // Field values as the client's JSON writer writes them (space-padded, numbers with 17
    // and more digits, "\uXXXX" where another writer escapes), each into a text field or the
    // checkbox of the sample template.
    void fillsFieldValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("value");
        // For "einwilligung" rows this column is the expected /AS state; for text fields it is a
        // piece the appearance stream must contain.
        QTest::addColumn<QByteArray>("appearance"); // text in the appearance, or the checkbox state

        QTest::newRow("text") << "name" << QByteArray("\"Mustermann\"") << "Mustermann"
                              << QByteArray("(Mustermann) Tj");
        // The sample templates' font is WinAnsi encoded: ü is 0xfc, € is 0x80.
        QTest::newRow("umlaut, raw UTF-8")
            << "name" << QByteArray("\"M\xc3\xbcller\"") << QString::fromUtf8("Müller") << QByteArray("(M\xfcller) Tj");
        QTest::newRow("umlaut and euro, escaped")
            << "vorname" << QByteArray("\"J\\u00fcrgen \\u20ac\"") << QString::fromUtf8("Jürgen €")
            << QByteArray("<4afc7267656e2080> Tj");
        QTest::newRow("decimal number") << "betrag" << QByteArray("1234.5") << "1234.5" << QByteArray("(1234.5) Tj");
        // The JSON spelling "100.0" must come back as "100": a whole number shows no fraction.
        QTest::newRow("whole number") << "betrag" << QByteArray("100.0") << "100" << QByteArray("(100) Tj");
        // Twenty digits that parse to the same double as 0.1 must appear as the short form "0.1",
        // both in /V and in the drawn text.
        QTest::newRow("number in 20 digits")
            << "betrag" << QByteArray("0.10000000000000000555") << "0.1" << QByteArray("(0.1) Tj");
        QTest::newRow("million") << "betrag" << QByteArray("1000000.0") << "1000000" << QByteArray("(1000000) Tj");
        QTest::newRow("true in a text field") << "datum" << QByteArray("true") << "true" << QByteArray("(true) Tj");
        QTest::newRow("null in a text field") << "datum" << QByteArray("null") << "" << QByteArray();
        // The checkbox rows expect true, non-empty text such as "ja" and the number 1 to give
        // /Yes, while false, "Off", "0" and null give /Off.
        QTest::newRow("checkbox true") << "einwilligung" << QByteArray("true") << "/Yes" << QByteArray("/Yes");
        QTest::newRow("checkbox false") << "einwilligung" << QByteArray("false") << "/Off" << QByteArray("/Off");
        QTest::newRow("checkbox text") << "einwilligung" << QByteArray("\"ja\"") << "/Yes" << QByteArray("/Yes");
        QTest::newRow("checkbox \"Off\"") << "einwilligung" << QByteArray("\"Off\"") << "/Off" << QByteArray("/Off");
        QTest::newRow("checkbox \"0\"") << "einwilligung" << QByteArray("\"0\"") << "/Off" << QByteArray("/Off");
        QTest::newRow("checkbox 1") << "einwilligung" << QByteArray("1.0") << "/Yes" << QByteArray("/Yes");
        QTest::newRow("checkbox null") << "einwilligung" << QByteArray("null") << "/Off" << QByteArray("/Off");
    }

    void fillsFieldValues()
    {
        QFETCH(QString, field);
        QFETCH(QByteArray, json);
        QFETCH(QString, value);
        QFETCH(QByteArray, appearance);

        // The fields part is put together by hand, not by jsonText, so the exact spacing and
        // number spelling of the row reaches the service.
        const Answer answer =
            post({{"templates", "[ \"beratung\" ]"}, {"fields", "{ \"" + field.toUtf8() + "\" : " + json + " }"}});
        const PdfForm pdf(answer.body);
        verifyPdf(answer, pdf);
        // Stops here after a failed check inside verifyPdf, because a body that failed to parse
        // has no fields to compare.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pdf.pageCount, size_t(1));
        QVERIFY(pdf.fields.contains(field));
        const Field &filled = pdf.fields.value(field);
        QCOMPARE(filled.value, value);
        // A checkbox is judged by its /AS state, a text field by a substring of its appearance
        // stream such as "(Mustermann) Tj".
        if (field == QLatin1String("einwilligung"))
            QCOMPARE(filled.appearanceState.toUtf8(), appearance);
        else
            QVERIFY2(filled.appearance.contains(appearance), filled.appearance.constData());
        // The other fields stay empty.
        QCOMPARE(
            pdf.fields.value(field == QLatin1String("name") ? QStringLiteral("vorname") : QStringLiteral("name")).value,
            QString());
    }

    // A whole request as the client sends it: the program's own writer, no content type.
    void acceptsTheClientsOwnRequest()
    {
        // Tab, quotes, backslash, the line separator U+2028, a fractional number, a boolean and
        // one key the template lacks all pass through the program's writer.
        const QVariantMap fields{{QStringLiteral("name"), QStringLiteral("Zeile\t\"Anf\u00fchrung\" \\ Ende")},
                                 {QStringLiteral("vorname"), QString(QChar(0x2028) + QStringLiteral("Eva"))},
                                 {QStringLiteral("betrag"), 99.95},
                                 {QStringLiteral("einwilligung"), true},
                                 {QStringLiteral("unbekannt"), QStringLiteral("wird nicht gebraucht")}};
        // false sends the parts with no content type, as the client does.
        const Answer answer = post(request({QStringLiteral("beratung")}, fields), false);
        const PdfForm pdf(answer.body);
        verifyPdf(answer, pdf);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pdf.fields.value(QStringLiteral("name")).value, fields.value(QStringLiteral("name")).toString());
        QCOMPARE(pdf.fields.value(QStringLiteral("vorname")).value, fields.value(QStringLiteral("vorname")).toString());
        QCOMPARE(pdf.fields.value(QStringLiteral("betrag")).value, QStringLiteral("99.95"));
        QCOMPARE(pdf.fields.value(QStringLiteral("einwilligung")).value, QStringLiteral("/Yes"));
        // Five keys with one unknown give 4 set and 1 unmatched; only the newest log line is
        // compared.
        QVERIFY(waitForLogLine(QStringLiteral("4 fields set, 1 names unmatched")));
    }

    // Templates are joined in the order given; fields that two templates share get qpdf's
    // "+N" names and keep their values and generated appearances.
    void joinsTemplatesInOrder_data()
    {
        QTest::addColumn<QVariantList>("templateList");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("fieldPages"); // "<field>@<page>", all fields of the answer

        // beratung fills page 1 and anlage pages 2 and 3. The two names both templates have, name
        // and datum, get "+1" in the second template.
        const QStringList beratungThenAnlage{"name@1",   "vorname@1",   "datum@1", "betrag@1", "einwilligung@1",
                                             "name+1@2", "bemerkung@2", "ort@3",   "datum+1@3"};
        QTest::newRow("beratung, anlage") << QVariantList{"beratung", "anlage"} << 3 << beratungThenAnlage;
        QTest::newRow("anlage, beratung")
            << QVariantList{"anlage", "beratung"} << 3
            << QStringList{"name@1",    "bemerkung@1", "ort@2",    "datum@2",       "name+1@3",
                           "vorname@3", "datum+1@3",   "betrag@3", "einwilligung@3"};
        QTest::newRow("same template twice")
            << QVariantList{"beratung", "beratung"} << 2
            << QStringList{"name@1",   "vorname@1",   "datum@1",   "betrag@1",   "einwilligung@1",
                           "name+1@2", "vorname+1@2", "datum+1@2", "betrag+1@2", "einwilligung+1@2"};
        // An entry may carry ".pdf" or be an object with "name"; either form gives the same result
        // as the first row.
        QTest::newRow("file name and object entries")
            << QVariantList{"beratung.pdf", QVariantMap{{"name", "anlage"}, {"seiten", "alle"}}} << 3
            << beratungThenAnlage;
        // 2 + 1 + 2 pages makes 5, and a name's third occurrence gets "+2".
        QTest::newRow("three templates") << QVariantList{"anlage", "beratung", "anlage"} << 5
                                         << QStringList{"name@1",         "bemerkung@1", "ort@2",         "datum@2",
                                                        "name+1@3",       "vorname@3",   "datum+1@3",     "betrag@3",
                                                        "einwilligung@3", "name+2@4",    "bemerkung+1@4", "ort+1@5",
                                                        "datum+2@5"};
    }

    void joinsTemplatesInOrder()
    {
        QFETCH(QVariantList, templateList);
        QFETCH(int, pages);
        QFETCH(QStringList, fieldPages);

        const QVariantMap values{{"name", "Anna"},      {"vorname", "Bert"}, {"datum", "01.02.2025"},
                                 {"betrag", "12,50"},   {"ort", "Hamburg"},  {"bemerkung", "keine"},
                                 {"einwilligung", true}};
        // Sent with JSON content types, unlike the client-style requests that pass false.
        const Answer answer = post(request(templateList, values));
        const PdfForm pdf(answer.body);
        verifyPdf(answer, pdf);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pdf.pageCount, size_t(pages));

        // Each field becomes "<name>@<page>". Both lists are sorted, so only the set of fields and
        // their pages is compared.
        QStringList found;
        for (auto it = pdf.fields.cbegin(); it != pdf.fields.cend(); ++it)
            found << it.key() + QLatin1Char('@') + QString::number(it.value().page);
        found.sort();
        fieldPages.sort();
        QCOMPARE(found, fieldPages);

        for (auto it = pdf.fields.cbegin(); it != pdf.fields.cend(); ++it) {
            // baseName maps each "+N" copy back to its key, so every copy must carry the same
            // value as the original.
            const QVariant expected = values.value(baseName(it.key()));
            // Only the checkbox value is a bool here; it must show /Yes both as value and as
            // state.
            if (expected.type() == QVariant::Bool) {
                QCOMPARE(it.value().value, QStringLiteral("/Yes"));
                QCOMPARE(it.value().appearanceState, QStringLiteral("/Yes"));
                continue;
            }
            QCOMPARE(it.value().value, expected.toString());
            // The expected text is written unescaped inside parentheses, which works because none
            // of these values contains a parenthesis or a backslash.
            const QByteArray shown = '(' + expected.toString().toUtf8() + ") Tj";
            QVERIFY2(it.value().appearance.contains(shown),
                     qPrintable(it.key() + QStringLiteral(": ") + QString::fromLatin1(it.value().appearance)));
        }
    }

    // Diagrams and overlays are received and not drawn.
    void acceptsDiagramsAndOverlays_data()
    {
        QTest::addColumn<QByteArray>("diagrams");
        QTest::addColumn<QByteArray>("overlays");
        QTest::addColumn<QString>("logged");

        // One diagram and two overlays; the log counts them as given, and nothing drawn is checked
        // beyond the filled field.
        const QByteArray diagram = "[ { \"type\" : \"bar\", \"values\" : [ 1.0, 2.5 ], \"page\" : 1.0 } ]";
        const QByteArray overlays = "[ { \"text\" : \"Entwurf\" }, { \"image\" : \"logo.png\" } ]";
        QTest::newRow("diagrams") << diagram << QByteArray() << "1 diagrams and 0 overlays ignored";
        QTest::newRow("overlays") << QByteArray() << overlays << "0 diagrams and 2 overlays ignored";
        QTest::newRow("both") << diagram << overlays << "1 diagrams and 2 overlays ignored";
    }

    void acceptsDiagramsAndOverlays()
    {
        QFETCH(QByteArray, diagrams);
        QFETCH(QByteArray, overlays);
        QFETCH(QString, logged);

        // Optional parts are appended after the two required ones, and only when the row gives
        // them.
        Parts parts = request({"beratung"}, {{"name", "Mustermann"}});
        if (!diagrams.isEmpty())
            parts.append({"diagrams", diagrams});
        if (!overlays.isEmpty())
            parts.append({"overlays", overlays});
        const Answer answer = post(parts);
        const PdfForm pdf(answer.body);
        verifyPdf(answer, pdf);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pdf.pageCount, size_t(1));
        QCOMPARE(pdf.fields.value(QStringLiteral("name")).value, QStringLiteral("Mustermann"));
        // The rows' answers have the same size: the row's own line is the one with its counts.
        QVERIFY2(waitForLogLine(logged), qPrintable(logLines().last()));
        // The request line carries the client address, method, path, status, body size, template
        // file name with ".pdf" added and the count of fields set.
        QVERIFY(logLines().last().contains(
            QStringLiteral("127.0.0.1 POST /fill 200: %1 bytes, templates beratung.pdf; 1 fields set")
                .arg(answer.body.size())));
    }

    void rejectsRequests_data()
    {
        QTest::addColumn<Parts>("parts");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        const Part fields{"fields", "{ \"name\" : \"Mustermann\" }"};
        // Pairs a templates body with the same valid fields part; the lambda captures fields by
        // reference and is used only inside this function.
        const auto withTemplates = [&fields](const QByteArray &templateJson) {
            return Parts{{"templates", templateJson}, fields};
        };
        const QString notAllowed =
            QStringLiteral("is not allowed: it must be a plain file name in the template folder");

        // ".pdf" is added to a bare name, so "fehlt" is reported as "fehlt.pdf".
        QTest::newRow("unknown template") << withTemplates("[ \"fehlt\" ]") << 404 << "unknown template \"fehlt.pdf\"";
        // A known template before it does not hide the error for a later unknown one.
        QTest::newRow("unknown after known")
            << withTemplates("[ \"beratung\", \"fehlt.pdf\" ]") << 404 << "unknown template \"fehlt.pdf\"";
        // Names with separators, "..", a leading dot, no characters or control characters are
        // refused with 400. The message quotes the name.
        QTest::newRow("parent folder") << withTemplates("[ \"../beratung\" ]") << 400
                                       << "\"../beratung\" " + notAllowed;
        QTest::newRow("absolute path") << withTemplates("[ \"/etc/passwd\" ]") << 400
                                       << "\"/etc/passwd\" " + notAllowed;
        QTest::newRow("subfolder") << withTemplates("[ \"templates/beratung\" ]") << 400 << notAllowed;
        QTest::newRow("backslash") << withTemplates("[ \"..\\\\beratung\" ]") << 400
                                   << "\"..\\\\beratung\" " + notAllowed;
        QTest::newRow("dot dot") << withTemplates("[ \"..\" ]") << 400 << notAllowed;
        QTest::newRow("hidden file") << withTemplates("[ \".beratung\" ]") << 400 << notAllowed;
        QTest::newRow("empty name") << withTemplates("[ \"\" ]") << 400 << notAllowed;
        QTest::newRow("control character")
            << withTemplates("[ \"bera\\u0000tung\\n\" ]") << 400 << "\"bera\\u0000tung\\u000a\" " + notAllowed;
        QTest::newRow("escaped slash") << withTemplates("[ \"..\\u002fberatung\" ]") << 400 << notAllowed;
        QTest::newRow("templates not JSON")
            << withTemplates("[ \"beratung\" ") << 400 << "part \"templates\" is not valid JSON";
        QTest::newRow("templates an object")
            << withTemplates("{ \"name\" : \"beratung\" }") << 400 << "part \"templates\" must be a JSON array";
        QTest::newRow("templates empty") << withTemplates("[ ]") << 400 << "part \"templates\" names no template";
        // Entries are counted from 1, so the number in second place is "entry 2".
        QTest::newRow("template entry a number")
            << withTemplates("[ \"beratung\", 5.0 ]") << 400
            << "entry 2 of \"templates\" is neither a template name nor an object with a \"name\"";
        QTest::newRow("template object without name")
            << withTemplates("[ { \"datei\" : \"beratung\" } ]") << 400 << "entry 1 of \"templates\"";
        QTest::newRow("templates part missing") << Parts{fields} << 400 << "missing part \"templates\"";
        // A repeated part is refused instead of one copy being chosen.
        QTest::newRow("templates part twice")
            << Parts{{"templates", "[ \"beratung\" ]"}, {"templates", "[ \"anlage\" ]"}, fields} << 400
            << "part \"templates\" appears more than once";
        QTest::newRow("fields not JSON") << Parts{{"templates", "[ \"beratung\" ]"}, {"fields", "{ \"name\" : }"}}
                                         << 400 << "part \"fields\" is not valid JSON";
        // What the client sends when its writer fails.
        QTest::newRow("fields empty") << Parts{{"templates", "[ \"beratung\" ]"}, {"fields", ""}} << 400
                                      << "part \"fields\" is not valid JSON";
        QTest::newRow("fields a list") << Parts{{"templates", "[ \"beratung\" ]"}, {"fields", "[ \"name\" ]"}} << 400
                                       << "part \"fields\" must be a JSON object";
        QTest::newRow("field value an object")
            << Parts{{"templates", "[ \"beratung\" ]"}, {"fields", "{ \"name\" : { \"vor\" : \"A\" } }"}} << 400
            << "field \"name\" must be text, a number, true, false or null";
        QTest::newRow("diagrams not JSON") << (withTemplates("[ \"beratung\" ]") << Part{"diagrams", "[ { ]"}) << 400
                                           << "part \"diagrams\" is not valid JSON";
        QTest::newRow("overlays not a list") << (withTemplates("[ \"beratung\" ]") << Part{"overlays", "{ }"}) << 400
                                             << "part \"overlays\" must be a JSON array";
        QTest::newRow("damaged template") << withTemplates("[ \"beratung\", \"kaputt\" ]") << 500
                                          << "template \"kaputt.pdf\" cannot be read: kaputt.pdf";
    }

    void rejectsRequests()
    {
        QFETCH(Parts, parts);
        QFETCH(int, status);
        QFETCH(QString, message);

        const Answer answer = post(parts);
        QCOMPARE(answer.status, status);
        // Only the prefix is compared, so a charset parameter after "text/plain" is allowed.
        QVERIFY2(answer.contentType.startsWith("text/plain"), answer.contentType.constData());
        const QString text = QString::fromUtf8(answer.body);
        QVERIFY2(text.contains(message), qPrintable(text));
        // The answer never shows where the service keeps its templates.
        QVERIFY(!text.contains(templates.path()));
        // The service logs the same text it answered, trimmed, after the method, path and status.
        QVERIFY2(waitForLogLine(QStringLiteral("POST /fill %1: %2").arg(status).arg(text.trimmed())),
                 qPrintable(logLines().last()));
    }

    void explainsOtherRequests_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // Only a POST with a multipart/form-data body is accepted: GET gets 404, other POST bodies
        // get 400.
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << 404
                             << "this service answers POST requests with a multipart/form-data body";
        QTest::newRow("form-urlencoded POST") << QByteArray("POST") << QByteArray("application/x-www-form-urlencoded")
                                              << 400 << "expected a multipart/form-data body";
        QTest::newRow("JSON POST") << QByteArray("POST") << QByteArray("application/json") << 400
                                   << "expected a multipart/form-data body";
    }

    void explainsOtherRequests()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        QFETCH(QString, message);

        QNetworkRequest request(url);
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // POSTs carry a small form-encoded body; the GET is sent with none.
        const QByteArray body = method == "POST" ? QByteArray("templates=beratung") : QByteArray();
        const Answer answer = answerOf(network.sendCustomRequest(request, method, body));
        QCOMPARE(answer.status, status);
        QVERIFY2(QString::fromUtf8(answer.body).contains(message), answer.body.constData());
    }

    // Requests that arrive together are each answered with their own document.
    void answersRequestsAtTheSameTime()
    {
        // All six posts are started before any answer is read. No event loop runs until answerOf
        // waits, so the requests are sent together.
        const int count = 6;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < count; ++i)
            replies << startPost(request({"beratung", "anlage"}, {{"name", QStringLiteral("Kunde %1").arg(i)}}), false);
        for (int i = 0; i < count; ++i) {
            const Answer answer = answerOf(replies.at(i));
            const PdfForm pdf(answer.body);
            verifyPdf(answer, pdf);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(pdf.fields.value(QStringLiteral("name")).value, QStringLiteral("Kunde %1").arg(i));
            // "name+1" is anlage's copy of name in the joined document and must carry the same
            // value.
            QCOMPARE(pdf.fields.value(QStringLiteral("name+1")).value, QStringLiteral("Kunde %1").arg(i));
        }
    }

    void refusesBadCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        // Usage errors exit with code 2; only a port that cannot be bound exits with 1.
        const QString usage = QStringLiteral("usage: vlfilloutservice <port> <template-folder>");
        QTest::newRow("no arguments") << QStringList() << 2 << usage;
        QTest::newRow("port only") << QStringList{"0"} << 2 << usage;
        QTest::newRow("port not a number") << QStringList{"http", "{templates}"} << 2 << usage;
        // One above the largest 16-bit port number.
        QTest::newRow("port too large") << QStringList{"65536", "{templates}"} << 2 << usage;
        QTest::newRow("folder missing") << QStringList{"0", "{templates}/fehlt"} << 2
                                        << "the template folder \"{templates}/fehlt\" does not exist";
        // A plain file in place of the folder gets the same "does not exist" message.
        QTest::newRow("folder a file") << QStringList{"0", "{templates}/beratung.pdf"} << 2 << "does not exist";
        // Uses the running service's own port, so binding to it must fail.
        QTest::newRow("port taken") << QStringList{"{port}", "{templates}"} << 1 << "cannot listen on 127.0.0.1:{port}";
    }

    void refusesBadCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        // {templates} and {port} in arguments and message are filled with the real folder path and
        // the port the first service is using.
        const QString port = QString::number(url.port());
        for (QString &argument : arguments)
            argument.replace(QLatin1String("{templates}"), templates.path()).replace(QLatin1String("{port}"), port);
        message.replace(QLatin1String("{templates}"), templates.path()).replace(QLatin1String("{port}"), port);

        QProcess other;
        other.start(servicePath, arguments);
        // The bad command lines must make the process end by itself within 10 seconds, with a
        // normal exit and the expected code.
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), exitCode);
        const QString output = QString::fromUtf8(other.readAllStandardError());
        QVERIFY2(output.contains(message), qPrintable(output));
    }

    // The shipped templates are what their generator writes.
    void sampleTemplatesMatchTheirGenerator()
    {
        // The generator needs python3; without it the test is skipped, not failed.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QTemporaryDir output;
        QVERIFY(output.isValid());
        QProcess generator;
        // The generator writes into a fresh temporary folder, so the shipped files are not
        // touched.
        generator.start(python, {templateGenerator, output.path()});
        QVERIFY(generator.waitForFinished(30000));
        QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());
        for (const QString &name : {QStringLiteral("beratung.pdf"), QStringLiteral("anlage.pdf")}) {
            QFile shipped(sampleTemplates + QLatin1Char('/') + name);
            QFile generated(output.filePath(name));
            QVERIFY(shipped.open(QIODevice::ReadOnly));
            QVERIFY(generated.open(QIODevice::ReadOnly));
            // Compares byte for byte, so any difference in the generator's output fails here.
            QVERIFY2(shipped.readAll() == generated.readAll(),
                     qPrintable(name + QStringLiteral(" differs: run make_template.py")));
        }
    }
};

// Runs the tests under a core application without GUI, whose event loop the network and process
// waits rely on.
QTEST_GUILESS_MAIN(TestFilloutService)
#include "tst_filloutservice.moc"
