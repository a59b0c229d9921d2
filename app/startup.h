#pragma once

#include <QDir>
#include <QString>

// Registers every TrueType file (suffix exactly "ttf") below a folder, depth first in
// listing order. Folders named "eggs" or "software" are not entered, nor is a folder
// reached a second time through a link.
void loadApplicationFonts(const QDir &dir);

// The application style sheet from the resources; empty when it is missing.
QString applicationStyleSheet();
