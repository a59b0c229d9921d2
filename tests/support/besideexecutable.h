#pragma once

#include <QByteArray>
#include <QString>

// vlapp reads "vlgui", "settings.json" and "deployment.ini" beside its executable. In-process
// tests lay them out beside the test's own executable, which only the test itself uses.
QString fileBesideExecutable(const QString &relative);
bool writeBesideExecutable(const QString &relative, const QByteArray &content);
void removeBesideExecutable(const QString &relative);

// Writes a module ("<id>.manifest.js" and its descriptor) into "vlgui/modules".
bool writeModuleBesideExecutable(const QString &id, int priority, const QString &caption = QString());
