// VLApp's data file commands: loading and saving customer and consultant files.

#include "bridge/datafile.h"
#include "bridge/dialogs.h"
#include "bridge/eventscript.h"
#include "bridge/vlapp.h"
#include "cipher/datacipher.h"
#include "config/deployment.h"
#include "network/transfer.h"
#include "platform/programsettings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString loadedKey = QStringLiteral("loaded");
const QString savedKey = QStringLiteral("saved");
const QString filenameKey = QStringLiteral("filename");
const QString dataKey = QStringLiteral("data");
const QString errorKey = QStringLiteral("error");
const QString userCancelled = QStringLiteral("userCancelled");

DataCipher dataFileCipher()
{
    return DataCipher::fromKeyBytes(DeploymentSettings::current().dataFileKey);
}

QString folderOf(const QString &file)
{
    return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

QString withSuffix(const QString &name, const QString &suffix)
{
    return name.endsWith(suffix) ? name : name + suffix;
}

// Completes a load event with the file's data: written straight into the event's script when
// the file's text allows it, otherwise as values in the result. False, with the result's error
// set, for damaged content.
bool addFileData(const QString &event, const QByteArray &bytes, QVariantMap &result, QString &script)
{
    DataCipher cipher = dataFileCipher();
    const QVariant text = dataFileText(bytes, cipher);
    if (text.isValid()) {
        QVariantMap loaded = result;
        loaded.insert(loadedKey, true);
        loaded.insert(dataKey, text);
        QString straight;
        // The script holds about as many characters as the file has bytes.
        straight.reserve(bytes.size() + 256);
        if (appendApplicationEventScript(straight, event, loaded)) {
            script = straight;
            return true;
        }
    }
    const DecodedDataFile decoded = decodeDataFile(bytes, cipher, DeploymentSettings::current().legacyByteOffset);
    if (!decoded.valid) {
        result.insert(errorKey, QStringLiteral("invalidFileContent"));
        return false;
    }
    result.insert(loadedKey, true);
    result.insert(dataKey, decoded.data);
    return true;
}

// A save writes the new content beside the file under the file's name and six random letters
// (QSaveFile's temporary name), then renames it over the file. A process killed between the
// two leaves a whole copy of the data there, enciphered passwords and all, and nothing else
// removes it. Such a copy is older than any save takes; a younger one may be another
// window's save in progress, whose rename would then fail, and stays for a later save.
constexpr qint64 saveLeftoverAgeSeconds = 10 * 60;

void removeSaveLeftovers(const QString &fileName)
{
    const QFileInfo target(fileName);
    const QRegularExpression leftoverName(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(target.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const QDateTime savedBefore = QDateTime::currentDateTimeUtc().addSecs(-saveLeftoverAgeSeconds);
    const QFileInfoList entries = target.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (!leftoverName.match(entry.fileName()).hasMatch() || entry.lastModified() >= savedBefore)
            continue;
        QFile leftover(entry.absoluteFilePath());
        if (leftover.remove())
            qDebug() << "Removed the leftover of an interrupted save" << entry.absoluteFilePath();
        else
            qDebug() << "Could not remove the leftover of an interrupted save" << entry.absoluteFilePath()
                     << leftover.errorString();
    }
}

QVariantMap cancelled(const QString &flagKey)
{
    return QVariantMap{{flagKey, false}, {errorKey, userCancelled}};
}

} // namespace

QString VLApp::defaultLocation(const QString &knownFile) const
{
    const QString folder = folderOf(knownFile);
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : folder;
}

// Reads a data file for a load event; false with the result's error set when it cannot.
bool VLApp::loadDataFile(const QString &event, const QString &fileName, QVariantMap &result, QByteArray &bytes)
{
    result = QVariantMap{{loadedKey, false}, {filenameKey, fileName}};
    QFile file(fileName);
    if (!file.exists()) {
        result.insert(errorKey, QStringLiteral("fileDoesNotExist"));
        m_page->triggerApplicationEvent(event, result);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.insert(errorKey, QStringLiteral("couldNotOpenFile"));
        m_page->triggerApplicationEvent(event, result);
        return false;
    }
    bytes = file.readAll();
    return true;
}

// The load event: its finished script when the file's text went into it, the result otherwise.
void VLApp::sendLoadEvent(const QString &event, const QVariantMap &result, const QString &script)
{
    if (script.isNull())
        m_page->triggerApplicationEvent(event, result);
    else
        m_host->evaluateScript(script);
}

// Writes a data file in one step: the previous file stays as it was unless the new
// content has been written completely.
void VLApp::writeDataFile(const QString &fileName, const QVariantMap &content, QVariantMap &result)
{
    result = QVariantMap{{savedKey, false}, {filenameKey, fileName}};
    DataCipher cipher = dataFileCipher();
    const EncodedDataFile encoded = encodeDataFile(content, cipher);
    if (encoded.passwordUnprotected) {
        result.insert(errorKey, QStringLiteral("couldNotWriteFile"));
        return;
    }
    if (encoded.bytes.isEmpty()) {
        result.insert(errorKey, QStringLiteral("emptyDataPassed"));
        return;
    }
    removeSaveLeftovers(fileName);
    QSaveFile file(fileName);
    // Unbuffered, so that a short write (a full disk) shows in write()'s count: Qt's buffered
    // flush takes a partial write for success and commit() would then replace the old file.
    // The page learns only which step failed; the log keeps the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qDebug() << "Could not open" << fileName << "for saving:" << file.errorString();
        result.insert(errorKey, QStringLiteral("couldNotOpenFile"));
        return;
    }
    if (!writeAll(&file, encoded.bytes.constData(), encoded.bytes.size()) || !file.commit()) {
        qDebug() << "Could not save" << fileName << ":" << file.errorString();
        result.insert(errorKey, QStringLiteral("couldNotWriteFile"));
        return;
    }
    result.insert(savedKey, true);
}

void VLApp::loadCustomer(const QString &startLocation)
{
    const QString event = QStringLiteral("load-customer");
    const QString start = startLocation.isEmpty() ? defaultLocation(m_customerFile) : startLocation;
    const QString chosen = Dialogs::current().openFileName(m_ownerView, tr("Kundendaten laden"), start,
                                                           tr("Kundendaten (*.kd *.dat);;All Files (*)"));
    if (chosen.isEmpty()) {
        m_page->triggerApplicationEvent(event, cancelled(loadedKey));
        return;
    }
    const QString fileName = QDir::toNativeSeparators(QFileInfo(chosen).absoluteFilePath());
    QVariantMap result;
    QByteArray bytes;
    if (!loadDataFile(event, fileName, result, bytes))
        return;
    QString script;
    // A damaged file is not taken as the current one, so that no later save overwrites it unasked.
    if (addFileData(event, bytes, result, script))
        m_customerFile = QDir::toNativeSeparators(chosen);
    sendLoadEvent(event, result, script);
}

void VLApp::saveCustomer(const QVariantMap &content, bool saveAs, const QString &folder, const QString &filename)
{
    const QString event = QStringLiteral("save-customer");
    const QString suffix = QStringLiteral(".kd");
    if (saveAs || !m_customerFile.endsWith(suffix)) {
        QString start = filename;
        if (start.isEmpty())
            start = folder;
        if (start.isEmpty())
            start = defaultLocation(m_customerFile);
        const QString chosen = Dialogs::current().saveFileName(m_ownerView, tr("Kundendaten speichern"), start,
                                                               tr("Kundendaten (*.kd);;All Files (*)"));
        if (chosen.isEmpty()) {
            m_page->triggerApplicationEvent(event, cancelled(savedKey));
            return;
        }
        m_customerFile = QDir::toNativeSeparators(withSuffix(chosen, suffix));
    }
    QVariantMap result;
    writeDataFile(m_customerFile, content, result);
    m_page->triggerApplicationEvent(event, result);
}

void VLApp::selectCustomerDataFolder(const QString &startFolder)
{
    const QString event = QStringLiteral("select-customerdata-folder");
    const QString start = startFolder.isEmpty() ? defaultLocation(m_customerFile) : startFolder;
    const QString chosen =
        Dialogs::current().existingFolder(m_ownerView, tr("Ordner für Kundendaten auswählen"), start);
    if (chosen.isEmpty()) {
        m_page->triggerApplicationEvent(event, cancelled(QStringLiteral("selected")));
        return;
    }
    m_page->triggerApplicationEvent(
        event,
        QVariantMap{{QStringLiteral("selected"), true}, {QStringLiteral("folder"), QDir::toNativeSeparators(chosen)}});
}

void VLApp::storeConsultantProfile()
{
    QString errorString;
    if (!platform::writeProgramSettings({{QStringLiteral("consultantProfile"), m_consultantProfile}}, errorString))
        qDebug() << "Could not store the consultant profile path:" << errorString;
}

void VLApp::loadConsultant(bool ask)
{
    const QString event = QStringLiteral("load-consultant");
    QString fileName;
    if (ask) {
        const QString chosen =
            Dialogs::current().openFileName(m_ownerView, tr("Beraterdaten laden"), defaultLocation(m_consultantProfile),
                                            tr("Beraterdaten (*.bd *.ini);;All Files (*)"));
        if (chosen.isEmpty()) {
            m_page->triggerApplicationEvent(event, cancelled(loadedKey));
            return;
        }
        fileName = QDir::toNativeSeparators(chosen);
    } else {
        fileName = m_consultantProfile;
        if (fileName.isEmpty()) {
            m_page->triggerApplicationEvent(
                event, QVariantMap{{loadedKey, false}, {errorKey, QStringLiteral("noFileConfigured")}});
            return;
        }
    }
    QVariantMap result;
    QByteArray bytes;
    if (!loadDataFile(event, fileName, result, bytes))
        return;
    QString script;
    if (addFileData(event, bytes, result, script) && (ask || fileName != m_consultantProfile)) {
        m_consultantProfile = fileName;
        storeConsultantProfile();
    }
    sendLoadEvent(event, result, script);
}

void VLApp::saveConsultant(const QVariantMap &content, bool saveAs, const QString &folder)
{
    const QString event = QStringLiteral("save-consultant");
    const QString suffix = QStringLiteral(".bd");
    if (saveAs || !m_consultantProfile.endsWith(suffix)) {
        const QString start = folder.isEmpty() ? defaultLocation(m_consultantProfile) : folder;
        const QString chosen = Dialogs::current().saveFileName(m_ownerView, tr("Beraterdaten speichern"), start,
                                                               tr("Beraterdaten (*.bd);;All Files (*)"));
        if (chosen.isEmpty()) {
            m_page->triggerApplicationEvent(event, cancelled(savedKey));
            return;
        }
        m_consultantProfile = QDir::toNativeSeparators(withSuffix(chosen, suffix));
    }
    QVariantMap result;
    writeDataFile(m_consultantProfile, content, result);
    if (result.value(savedKey).toBool())
        storeConsultantProfile();
    m_page->triggerApplicationEvent(event, result);
}
