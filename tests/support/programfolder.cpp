/*
 * Builds a program folder inside a QTemporaryDir, writing files into it and copying parts of the
 * folder named by VLAPP_PROGRAM_DIR; the folder is removed with the object.
 */
#include "tests/support/programfolder.h"

#include "tests/support/testfiles.h"

#include <QDir>

// QTemporaryDir replaces XXXXXX with random characters, so each instance gets its own folder.
ProgramFolder::ProgramFolder() : dir(QDir::tempPath() + QStringLiteral("/program-XXXXXX")) {}

bool ProgramFolder::writeFile(const QString &relative, const QByteArray &content) const
{
    // The leading :: picks the free function from testfiles, not this member of the same name.
    return ::writeFile(filePath(relative), content);
}

bool ProgramFolder::copyFromBuild(const QString &relative) const
{
    return copyRecursively(buildProgramDir() + QLatin1Char('/') + relative, filePath(relative));
}

bool ProgramFolder::layOutWebUi(const QByteArray &page) const
{
    // Stops at the first step that fails, so a false result may leave a partly laid out folder.
    return copyFromBuild(QStringLiteral("deployment.ini"))
        && writeFile(QStringLiteral("vlgui/modules/start.manifest.js"), "")
        && writeFile(QStringLiteral("vlgui/modules/start.settings.js"),
                     "{\"id\": \"start\", \"title\": \"Start\", \"caption\": \"Navigation\"}")
        && writeFile(QStringLiteral("vlgui/app.html"), page);
}

QString ProgramFolder::buildProgramDir()
{
    return qEnvironmentVariable("VLAPP_PROGRAM_DIR");
}
