#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary program folder for one test: the place where the executable lies and where
// vlapp looks for "deployment.ini", "settings.json", "vlgui" and fonts.
class ProgramFolder
{
public:
    ProgramFolder();

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &relative) const { return dir.filePath(relative); }

    // Writes a file below the folder, creating the folders on the way.
    bool writeFile(const QString &relative, const QByteArray &content) const;
    // Copies a file or a whole folder of the built program folder (VLAPP_PROGRAM_DIR).
    bool copyFromBuild(const QString &relative) const;
    // Lays out the built deployment settings and a web UI of one module, "start", whose
    // page "vlgui/app.html" is the given text.
    bool layOutWebUi(const QByteArray &page) const;

    // The built program folder that CTest names in VLAPP_PROGRAM_DIR.
    static QString buildProgramDir();

private:
    QTemporaryDir dir;
};
