/*
 * Readies the update folder and hands a verified installer over to a detached launcher.
 * handOverRefusal checks beforehand whether the answer file can carry the program folder and
 * whether the running marker allows a hand-over. prepareUpdateFolder runs before a download: it
 * makes the folder private, clears files left by earlier runs and probes that programs may run
 * there. handOverUpdate then writes the launcher from its resource and the answer file into that
 * folder, starts the launcher with launcherArguments, and on any failure removes what it wrote
 * together with the installer.
 */
#include "update/updatehandover.h"

#include "platform/executablename.h"
#include "platform/runningmarker.h"
#include "platform/updatefolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

// The default resource that handOverUpdate copies out as the launcher.
const QString launcherResource = QStringLiteral(":/updater.exe");

namespace {

// Read, write and execute for the owner alone. It is used for the folder, the launcher and the
// probe file, so group and others get no rights on any of them.
constexpr QFileDevice::Permissions ownerMayRun =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Rejects characters outside Latin-1, the C0 controls, DEL with the C1 controls (0x7f to 0x9f),
// and the double quote that would end the quoted Dir value. For example, "é" (0xe9) passes and "€"
// (0x20ac) fails.
bool canCarry(const QString &path)
{
    for (const QChar c : path) {
        if (c.unicode() > 0xff || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)
            || c == QLatin1Char('"'))
            return false;
    }
    // Only reached when every character passed, and an empty path is refused here as well.
    return !path.isEmpty();
}

// Writes content into a new file of the folder that stays; its name, or empty.
QString writeKeptFile(const QString &folder, const QString &pattern, const QByteArray &content,
                      QFileDevice::Permissions permissions, QString &errorString)
{
    // QTemporaryFile replaces XXXXXX with unique characters and creates the file fresh, so an
    // existing file is never reused.
    QTemporaryFile file(folder + pattern);
    // A short write counts as a failure. Empty permissions skip setPermissions, which the answer
    // file relies on.
    if (!file.open() || file.write(content) != content.size() || !file.flush()
        || (permissions && !file.setPermissions(permissions))) {
        // On failure autoRemove is still on, so the destructor deletes the half-written file.
        errorString = file.fileName() + QStringLiteral(": ") + file.errorString();
        return QString();
    }
    const QString name = file.fileName();
    file.close();
    // Turned off only after a complete write, so the file outlives the QTemporaryFile.
    file.setAutoRemove(false);
    return name;
}

QString writeLauncher(const QString &folder, const QString &resourcePath, QString &errorString)
{
    QFile resource(resourcePath);
    if (!resource.open(QIODevice::ReadOnly)) {
        errorString = resourcePath + QStringLiteral(": ") + resource.errorString();
        return QString();
    }
    // The launcher gets the platform's executable suffix and owner-only run permission, so it can
    // be started directly.
    return writeKeptFile(folder, QStringLiteral("/vlapp-updater-XXXXXX") + platform::executableSuffix(),
                         resource.readAll(), ownerMayRun, errorString);
}

} // namespace

QString handOverRefusal(const QString &programFolder)
{
    // Checked first because handOverUpdate needs the same content and would refuse it later
    // anyway.
    if (answerFileContent(programFolder).isEmpty()) {
        qDebug() << "Refusing to install an update: the answer file cannot carry the program folder" << programFolder;
        return QCoreApplication::translate("UpdateHandOver",
                                           "Das Update kann nicht installiert werden: Der Programmordner %1 enthält "
                                           "Zeichen, die das Installationsprogramm nicht lesen kann.")
            .arg(QDir::toNativeSeparators(programFolder));
    }
    // Without a marker of its own, the launcher could not tell when this process has ended.
    if (!platform::holdsRunningMarker()) {
        qDebug() << "Refusing to install an update: this program holds no running marker (the runtime folder must "
                    "be the user's own, with mode 0700)";
        return QCoreApplication::translate("UpdateHandOver",
                                           "Das Update kann nicht installiert werden: Talvo Brevane kann dem "
                                           "Updateprogramm nicht anzeigen, wann es beendet ist.");
    }
    // Runs only after this process is known to hold a marker, so a marker held elsewhere means a
    // second running instance.
    if (platform::isRunningMarkerHeldByAnotherProcess()) {
        qDebug() << "Refusing to install an update: another vlapp is running";
        return QCoreApplication::translate("UpdateHandOver",
                                           "Bitte schließen Sie alle anderen Fenster von Talvo Brevane.");
    }
    return QString();
}

QString privateUpdateFolder(QString &errorString)
{
    const QString folder = platform::updateFolder();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        errorString = QStringLiteral("could not create ") + folder;
        return QString();
    }
    // Setting the mode fails for a folder of another account.
    QFile entry(folder);
    // On a folder the execute bit means search, so the owner keeps full access and nobody else
    // gets any.
    if (!entry.setPermissions(ownerMayRun)) {
        errorString = QStringLiteral("could not make %1 private: %2").arg(folder, entry.errorString());
        return QString();
    }
    return folder;
}

QString prepareUpdateFolder(QString &errorString)
{
    QString failure;
    // The detailed reason goes only to the log; the page gets the general text.
    const QString folder = privateUpdateFolder(failure);
    if (folder.isEmpty()) {
        qDebug() << "Could not prepare the update folder:" << failure;
        errorString =
            QCoreApplication::translate("UpdateHandOver", "Es konnte keine temporäre Downloaddatei angelegt werden.");
        return QString();
    }
    const QDir dir(folder);
    // Removal failures are only logged: a stale file does not block a new download.
    for (const QString &name : dir.entryList({QStringLiteral("vlapp-update-*"), QStringLiteral("vlapp-updater-*")},
                                             QDir::Files | QDir::System | QDir::Hidden)) {
        if (!QFile::remove(dir.filePath(name)))
            qDebug() << "Could not remove the earlier update file" << dir.filePath(name);
    }
    // A folder on a file system mounted without the right to run programs would take the
    // whole installer, and the launcher could not start.
    QTemporaryFile probe(folder + QStringLiteral("/vlapp-update-XXXXXX") + platform::executableSuffix());
    // The probe is deleted when it leaves scope, so it leaves nothing behind on any path.
    if (!probe.open() || !probe.setPermissions(ownerMayRun)) {
        qDebug() << "Could not write into the update folder" << folder << probe.errorString();
        errorString =
            QCoreApplication::translate("UpdateHandOver", "Es konnte keine temporäre Downloaddatei angelegt werden.");
        return QString();
    }
    // The execute permission was set, yet the check can still fail when the file system forbids
    // running programs, which is exactly what this probe tests.
    if (!QFileInfo(probe.fileName()).isExecutable()) {
        qDebug() << "No program may run from the update folder" << folder;
        errorString = QCoreApplication::translate("UpdateHandOver",
                                                  "Das Update kann nicht installiert werden: Im Ordner %1 dürfen keine "
                                                  "Programme ausgeführt werden.")
                          .arg(QDir::toNativeSeparators(folder));
        return QString();
    }
    return folder;
}

QByteArray answerFileContent(const QString &programFolder)
{
    const QString folder = QDir::toNativeSeparators(programFolder);
    if (!canCarry(folder))
        return QByteArray();
    // For folder C:\Apps\X this gives [Setup], CR LF, Dir="C:\Apps\X", CR LF. toLatin1 is exact
    // because canCarry admitted only Latin-1 characters.
    return QByteArrayLiteral("[Setup]\r\nDir=\"") + folder.toLatin1() + QByteArrayLiteral("\"\r\n");
}

QStringList launcherArguments(const QString &installer, const QString &answerFile, const QString &programFolder,
                              const QString &notifyUrl)
{
    // The launcher reads its arguments by position, so this order must stay fixed.
    QStringList arguments{QDir::toNativeSeparators(installer), QDir::toNativeSeparators(answerFile),
                          QDir::toNativeSeparators(programFolder)};
    if (!notifyUrl.isEmpty())
        arguments.append(notifyUrl);
    return arguments;
}

bool handOverUpdate(const QString &installer, const QString &programFolder, const QString &notifyUrl,
                    QString &errorString, const QString &launcherResourcePath)
{
    QString failure;
    QString folder;
    QString launcher;
    QString answerFile;
    // Each later step in the chain runs only when all earlier ones succeeded, and each fills
    // failure with its reason.
    const QByteArray answer = answerFileContent(programFolder);
    if (answer.isEmpty())
        failure = QStringLiteral("the program folder cannot be written into the answer file: ") + programFolder;
    else if ((folder = privateUpdateFolder(failure)).isEmpty())
        failure = QStringLiteral("could not write the launcher: ") + failure;
    else if ((launcher = writeLauncher(folder, launcherResourcePath, failure)).isEmpty())
        failure = QStringLiteral("could not write the launcher: ") + failure;
    else if ((answerFile = writeKeptFile(folder, QStringLiteral("/vlapp-update-XXXXXX.ini"), answer, {}, failure))
                 .isEmpty())
        failure = QStringLiteral("could not write the answer file: ") + failure;

    if (failure.isEmpty()) {
        // Started detached, so the launcher keeps running after this program quits.
        if (QProcess::startDetached(QDir::toNativeSeparators(launcher),
                                    launcherArguments(installer, answerFile, programFolder, notifyUrl)))
            return true;
        qDebug() << "Could not start updater";
        failure = QStringLiteral("could not start ") + launcher;
    }
    qDebug() << "Update not installed:" << failure;
    // Removes only the files that were actually written. Empty names are skipped, and the
    // installer goes too because no caller can use it after a failed hand-over.
    for (const QString &file : {launcher, answerFile, installer}) {
        if (!file.isEmpty())
            QFile::remove(file);
    }
    errorString = failure;
    return false;
}
