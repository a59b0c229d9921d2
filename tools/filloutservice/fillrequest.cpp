#include "tools/filloutservice/fillrequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QString>

namespace {

std::string quoted(const std::string &text)
{
    return '"' + text + '"';
}

// Names from the request are quoted the way JSON would write them, so that a control
// character in a name can neither cut the answer's text nor break the log line.
std::string quoted(const QString &text)
{
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return quoted(escaped.toStdString());
}

bool readJson(const Parts &parts, const std::string &name, QJsonDocument &document, RequestError &error)
{
    QJsonParseError parseError;
    document = QJsonDocument::fromJson(QByteArray::fromStdString(parts.at(name)), &parseError);
    if (parseError.error == QJsonParseError::NoError)
        return true;
    error = {400,
             "part " + quoted(name) + " is not valid JSON: " + parseError.errorString().toStdString() + " at offset "
                 + std::to_string(parseError.offset)};
    return false;
}

// A number becomes the shortest text that reads back as the same double, without an
// exponent: the client's JSON writer prints up to 20 significant digits and ".0" on whole
// numbers ("0.10000000000000000555", "100.0"), and a form wants "0.1" and "100".
std::string numberText(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest).toStdString();
}

bool isOffText(const QString &text)
{
    return text.isEmpty() || text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0");
}

bool readFieldValue(const QJsonValue &json, FieldValue &value)
{
    switch (json.type()) {
    case QJsonValue::String:
        value = {json.toString().toStdString(), !isOffText(json.toString())};
        return true;
    case QJsonValue::Double:
        value = {numberText(json.toDouble()), json.toDouble() != 0};
        return true;
    case QJsonValue::Bool:
        value = {json.toBool() ? "true" : "false", json.toBool()};
        return true;
    case QJsonValue::Null:
        value = {};
        return true;
    default:
        return false;
    }
}

bool readTemplates(const Parts &parts, FillRequest &request, RequestError &error)
{
    if (parts.count("templates") == 0) {
        error = {400, "missing part \"templates\""};
        return false;
    }
    QJsonDocument document;
    if (!readJson(parts, "templates", document, error))
        return false;
    if (!document.isArray()) {
        error = {400, "part \"templates\" must be a JSON array of template names"};
        return false;
    }
    const QJsonArray entries = document.array();
    if (entries.isEmpty()) {
        error = {400, "part \"templates\" names no template"};
        return false;
    }
    for (int i = 0; i < entries.size(); ++i) {
        // An entry is a name, or an object that carries the name and may carry more.
        const QJsonValue entry = entries.at(i);
        const QJsonValue name = entry.isObject() ? entry.toObject().value(QLatin1String("name")) : entry;
        if (!name.isString()) {
            error = {400,
                     "entry " + std::to_string(i + 1)
                         + " of \"templates\" is neither a template name nor an object with a \"name\""};
            return false;
        }
        const std::string fileName = templateFileName(name.toString().toStdString());
        if (fileName.empty()) {
            error = {400,
                     "template name " + quoted(name.toString())
                         + " is not allowed: it must be a plain file name in the template folder"};
            return false;
        }
        request.templateFiles.push_back(fileName);
    }
    return true;
}

bool readFields(const Parts &parts, FillRequest &request, RequestError &error)
{
    if (parts.count("fields") == 0)
        return true;
    QJsonDocument document;
    if (!readJson(parts, "fields", document, error))
        return false;
    if (!document.isObject()) {
        error = {400, "part \"fields\" must be a JSON object of field names and values"};
        return false;
    }
    const QJsonObject fields = document.object();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        FieldValue value;
        if (!readFieldValue(it.value(), value)) {
            error = {400, "field " + quoted(it.key()) + " must be text, a number, true, false or null"};
            return false;
        }
        request.fields[it.key().toStdString()] = value;
    }
    return true;
}

// Lists that this service receives but does not use; they must still be well-formed, so
// that a broken client shows up here and not only at a service that draws them.
bool countList(const Parts &parts, const std::string &name, int &count, RequestError &error)
{
    if (parts.count(name) == 0)
        return true;
    QJsonDocument document;
    if (!readJson(parts, name, document, error))
        return false;
    if (!document.isArray()) {
        error = {400, "part " + quoted(name) + " must be a JSON array"};
        return false;
    }
    count = document.array().size();
    return true;
}

} // namespace

bool parseFillRequest(const Parts &parts, FillRequest &request, RequestError &error)
{
    return readTemplates(parts, request, error) && readFields(parts, request, error)
        && countList(parts, "diagrams", request.diagrams, error)
        && countList(parts, "overlays", request.overlays, error);
}

std::string templateFileName(const std::string &name)
{
    if (name.empty() || name.front() == '.')
        return {};
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
            return {};
    }
    const QString text = QString::fromStdString(name);
    if (text.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return name;
    return name + ".pdf";
}
