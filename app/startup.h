#pragma once

#include <QDir>
#include <QString>

class QCoreApplication;

// Registers every TrueType file (suffix exactly "ttf") below a folder, depth first in
// listing order. Folders named "eggs" or "software" are not entered, nor is a folder
// reached a second time through a link.
void loadApplicationFonts(const QDir &dir);

// The application style sheet from the resources; empty when it is missing.
QString applicationStyleSheet();

// Installs Qt's German translation, so that Qt's own texts (file dialogs, standard buttons)
// are German like every text of vlapp: "qtbase_de.qm" from the program folder, where a
// Windows release ships it, else from Qt's translations folder. False, with a debug line,
// when neither has it; Qt's texts then stay English. The web engine's context menu, which
// Qt's translations lack, gets German texts of the program's own in any case.
bool installQtTranslation(QCoreApplication &application);

// Routes every debug, warning and error line through the address masking before Qt's own
// output: Qt's warnings name the addresses they could not open, with their queries.
void installLogMasking();
