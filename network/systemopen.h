#pragma once

#include <QString>

class QUrl;

// What the program hands to the desktop to open. The desktop runs the programs and scripts it
// is handed (Windows chooses by the suffix of a name, also for a file on a share), so only web
// and mail addresses and documents go there.

// Whether an address may go to the default browser or mail program: http, https and mailto.
bool isBrowserAddress(const QUrl &url);

// Hands a web or mail address to the desktop's default program; any other address is logged
// and refused. True when the desktop took it.
bool openInBrowser(const QUrl &url);

// Opens a local file with the desktop's default application; true when the desktop took it.
bool openLocalFile(const QString &path);

// Whether the desktop would run a file of this name as a program or script instead of showing
// it: the suffix of the name as the file system keeps it, compared without case.
bool runsAsProgram(const QString &fileName);
