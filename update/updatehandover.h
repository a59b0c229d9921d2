#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The installer's answer file: Latin-1 text of the two lines "[Setup]" and Dir="<folder>",
// each ended by CR LF, the folder in native separators. Empty when the folder's path has a
// character that the file cannot carry exactly (outside Latin-1, a double quote or a
// control character): the installer would install somewhere else.
QByteArray answerFileContent(const QString &programFolder);

// The launcher's command line: installer, answer file and program folder in native
// separators, then the notify URL unchanged when there is one.
QStringList launcherArguments(const QString &installer, const QString &answerFile, const QString &programFolder,
                              const QString &notifyUrl);

// Why an update of the program in programFolder cannot be handed over to the launcher now,
// as the text for the page; empty when it can. The answer file must carry the folder
// exactly. The launcher waits until the running marker is free: without a marker of this
// process it could not tell when this program has ended, and while another vlapp holds
// the marker it would wait for that one too and give up.
QString handOverRefusal(const QString &programFolder);

// The folder for the update's files (platform::updateFolder), made if missing and open to
// its owner alone; empty, with errorString for the log, when that fails.
QString privateUpdateFolder(QString &errorString);

// Readies the update folder for a new download: private to the user, without the files that
// earlier runs left there (a program killed during a download, a launcher killed while it
// waited), and a place where programs may run. The folder, or empty with the page's text
// in errorString.
QString prepareUpdateFolder(QString &errorString);

// The launcher that the program carries.
extern const QString launcherResource; // ":/updater.exe"

// Hands a verified installer to the update launcher: writes the launcher (a resource) and
// the answer file into the update folder and starts the launcher
// detached. True when it runs; the caller must then quit, which the launcher waits for.
// On failure nothing is started, the launcher's files and the installer are removed, and
// errorString says why.
[[nodiscard]] bool handOverUpdate(const QString &installer, const QString &programFolder, const QString &notifyUrl,
                                  QString &errorString, const QString &launcher = launcherResource);
