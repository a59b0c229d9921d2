#include "tools/filloutservice/formfiller.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <vector>

namespace {

std::string radioState(const std::string &text)
{
    return text.empty() || text == "Off" ? "/Off" : "/" + text;
}

// Pushbuttons and signature fields hold no value that a request could set.
bool setField(QPDFFormFieldObjectHelper &field, const FieldValue &value)
{
    if (field.isCheckbox()) {
        // qpdf puts the checkbox's own on state (from its appearances) for any name but /Off.
        field.setV(QPDFObjectHandle::newName(value.checked ? "/Yes" : "/Off"));
        return true;
    }
    if (field.isRadioButton()) {
        field.setV(QPDFObjectHandle::newName(radioState(value.text)));
        return true;
    }
    if (field.isText() || field.isChoice()) {
        field.setV(value.text);
        return true;
    }
    return false;
}

int fillForm(QPDF &pdf, const FillRequest &request, std::set<std::string> &matchedNames)
{
    QPDFAcroFormDocumentHelper form(pdf);
    if (!form.hasAcroForm())
        return 0;
    int fieldsSet = 0;
    for (QPDFFormFieldObjectHelper &field : form.getFormFields()) {
        const auto value = request.fields.find(field.getFullyQualifiedName());
        if (value == request.fields.end() || !setField(field, value->second))
            continue;
        matchedNames.insert(value->first);
        ++fieldsSet;
    }
    // Viewers that do not build appearances themselves show what is generated here.
    form.generateAppearancesIfNeeded();
    return fieldsSet;
}

// A template document, read from its file or from the bytes it holds itself.
struct Template
{
    std::string bytes;
    QPDF pdf;
};

std::unique_ptr<Template> newTemplate()
{
    auto result = std::make_unique<Template>();
    // Damaged templates are read as far as qpdf can recover them; its warnings would only
    // interleave with the request log.
    result->pdf.setSuppressWarnings(true);
    return result;
}

std::unique_ptr<Template> openTemplate(const std::filesystem::path &path, const std::string &fileName)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error(fileName + ": cannot be opened");
    auto result = newTemplate();
    // The file name, not its path, names the template in qpdf's messages, which reach the client.
    result->pdf.processFile(fileName.c_str(), file, true);
    return result;
}

std::string written(QPDF &pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

// qpdf fills a generated appearance stream in while the document is written, and pages
// copied into another document take their streams without that: a filled template is
// written and read back before its pages are added elsewhere.
std::unique_ptr<Template> materialized(QPDF &filled, const std::string &fileName)
{
    auto result = newTemplate();
    result->bytes = written(filled);
    result->pdf.processMemoryFile(fileName.c_str(), result->bytes.data(), result->bytes.size());
    return result;
}

void appendTemplate(QPDF &target, QPDF &source)
{
    QPDFPageDocumentHelper targetPages(target);
    QPDFAcroFormDocumentHelper targetForm(target);
    QPDFAcroFormDocumentHelper sourceForm(source);
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(source).getAllPages()) {
        targetPages.addPage(page, false);
        if (sourceForm.hasAcroForm())
            targetForm.fixCopiedAnnotations(targetPages.getAllPages().back().getObjectHandle(), page.getObjectHandle(),
                                            sourceForm);
    }
}

} // namespace

bool fillTemplates(const std::filesystem::path &folder, const FillRequest &request, FilledDocument &document,
                   RequestError &error)
{
    for (const std::string &fileName : request.templateFiles) {
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(folder / fileName, ignored)) {
            error = {404, "unknown template \"" + fileName + "\""};
            return false;
        }
    }

    // Pages copied from a source document read their streams from it when the result is
    // written, so every source lives until then.
    std::vector<std::unique_ptr<Template>> templates;
    std::set<std::string> matchedNames;
    document = {};
    for (const std::string &fileName : request.templateFiles) {
        try {
            templates.push_back(openTemplate(folder / fileName, fileName));
        } catch (const std::exception &e) {
            error = {500, "template \"" + fileName + "\" cannot be read: " + e.what()};
            return false;
        }
        try {
            document.fieldsSet += fillForm(templates.back()->pdf, request, matchedNames);
            // The first template receives the pages of the others and is written as it is.
            if (templates.size() > 1)
                templates.back() = materialized(templates.back()->pdf, fileName);
        } catch (const std::exception &e) {
            error = {500, "template \"" + fileName + "\" cannot be filled out: " + e.what()};
            return false;
        }
    }
    document.namesUnmatched = static_cast<int>(request.fields.size() - matchedNames.size());

    try {
        QPDF &joined = templates.front()->pdf;
        for (std::size_t i = 1; i < templates.size(); ++i)
            appendTemplate(joined, templates[i]->pdf);
        document.pdf = written(joined);
    } catch (const std::exception &e) {
        error = {500, std::string("the filled templates cannot be joined: ") + e.what()};
        return false;
    }
    return true;
}
