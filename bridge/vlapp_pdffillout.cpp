// VLApp's filloutPdf: from the page's parameters to a fill-out request.

#include "bridge/dialogs.h"
#include "bridge/pagevalues.h"
#include "bridge/vlapp.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The test ignores case, so "Report.PDF" stays as it is and "report" becomes "report.pdf". An
// empty name would become ".pdf", which is why filloutPdf substitutes a default file name before
// calling this.
QString withPdfSuffix(const QString &name)
{
    return name.toLower().endsWith(QLatin1String(".pdf")) ? name : name + QStringLiteral(".pdf");
}

// The folder with forward slashes and a trailing one.
QString normalisedFolder(QString folder)
{
    // An empty folder falls back to the user's documents folder. Backslashes then become slashes
    // and one slash is appended, so "C:\Docs" gives "C:/Docs/" and a file name can be concatenated
    // to it directly.
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Whether a file can be created in the folder: the probe is created and removed again.
bool isWritableFolder(const QString &folder)
{
    // Opening in ReadWrite mode creates the file when it is absent, so a successful open shows
    // that the folder accepts new files.
    QFile probe(folder + QStringLiteral("/_vlapp_writable"));
    if (!probe.open(QIODevice::ReadWrite)) {
        qDebug() << "Cannot create a file in" << folder << ":" << probe.errorString();
        return false;
    }
    probe.close();
    // A virus scanner or an indexer may hold the new file for a moment.
    if (!probe.remove() && !probe.remove())
        qDebug() << "Could not remove the probe file" << probe.fileName() << ":" << probe.errorString();
    // A probe that cannot be removed is only logged; the folder still counts as writable.
    return true;
}

} // namespace

// Each shorter overload forwards with an empty value for the next missing argument, so every call
// ends in the map form below.
void VLApp::filloutPdf(QVariantList varTemplates, QVariantMap varFields)
{
    filloutPdf(varTemplates, varFields, QVariantList());
}

void VLApp::filloutPdf(QVariantList varTemplates, QVariantMap varFields, QVariantList varDiagramXML)
{
    filloutPdf(varTemplates, varFields, varDiagramXML, QVariantList());
}

void VLApp::filloutPdf(QVariantList varTemplates, QVariantMap varFields, QVariantList varDiagramXML,
                       QVariantList varOverlays)
{
    filloutPdf(varTemplates, varFields, varDiagramXML, varOverlays, QVariant());
}

void VLApp::filloutPdf(QVariantList varTemplates, QVariantMap varFields, QVariantList varDiagramXML,
                       QVariantList varOverlays, QVariant varCallbackName)
{
    // The positional arguments become the same keys a page would put in the map. filename, folder
    // and the flags stay absent, so the defaults below apply.
    filloutPdf(QVariantMap{{QStringLiteral("templates"), varTemplates},
                           {QStringLiteral("fields"), varFields},
                           {QStringLiteral("diagrams"), varDiagramXML},
                           {QStringLiteral("overlays"), varOverlays}},
               varCallbackName);
}

void VLApp::filloutPdf(QVariantMap varParameters, QVariant varCallbackName)
{
    // The parameters go through fromPage before any key is read.
    varParameters = fromPage(varParameters).toMap();
    const QVariantList templates = varParameters.value(QStringLiteral("templates")).toList();
    if (templates.isEmpty()) {
        qDebug() << "No templates passed";
        return;
    }
    QString fileName = varParameters.value(QStringLiteral("filename")).toString();
    // With no filename the default name is used; a given name gets the suffix if it lacks one.
    fileName = fileName.isEmpty() ? QStringLiteral("document.pdf") : withPdfSuffix(fileName);
    const QString folder = normalisedFolder(varParameters.value(QStringLiteral("folder")).toString());

    QString path = folder + fileName;
    // Unless noprompt is true, the save dialog opens with the proposed path. An empty answer is
    // reported to the callback with status "cancelled" and progress 0.
    if (!varParameters.value(QStringLiteral("noprompt")).toBool()) {
        path = Dialogs::current().saveFileName(this, tr("PDF Dokument speichern..."), path,
                                               tr("PDF Dokumente (*.pdf);;Alle Dateien (*)"));
        if (path.isEmpty()) {
            filloutCallback(varCallbackName, 0, QStringLiteral("cancelled"), QString());
            return;
        }
    }
    // A path chosen in the dialog may lack the suffix, so the suffix is checked again here.
    path = withPdfSuffix(path);

    // The probe runs on the folder of the final path, which after the dialog can differ from the
    // proposed folder.
    const QString targetFolder = QFileInfo(path).path();
    qDebug() << "Check if folder" << targetFolder << "is writable";
    if (!isWritableFolder(targetFolder)) {
        filloutCallback(varCallbackName, 0, QStringLiteral("error"), targetFolder, QStringLiteral("errorNotWritable"));
        return;
    }

    auto request = std::make_unique<FilloutRequest>();
    request->filename = path;
    request->url = varParameters.value(QStringLiteral("generate_url")).toString();
    request->templates = templates;
    request->fields = varParameters.value(QStringLiteral("fields")).toMap();
    request->diagrams = varParameters.value(QStringLiteral("diagrams")).toList();
    request->overlays = varParameters.value(QStringLiteral("overlays")).toList();
    request->callbackName = varCallbackName;
    request->noopen = varParameters.value(QStringLiteral("noopen")).toBool();
    request->barcodes = varParameters.value(QStringLiteral("barcodes")).toBool();

    // Only the presence of generate_url is checked, so an empty value still reaches the server. A
    // missing one ends in an error callback after the dialog and the probe have already run, and
    // the unique_ptr frees the request on this return.
    if (!varParameters.contains(QStringLiteral("generate_url"))) {
        qDebug() << "Can't genereate PDF without server.";
        filloutCallback(varCallbackName, 100, QStringLiteral("error"), path, QStringLiteral("errorInternal"));
        return;
    }
    // release() passes ownership of the request to the fill-out server.
    m_filloutServer->fillout(request.release());
}
