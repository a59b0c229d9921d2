#pragma once

#include <QByteArray>
#include <QString>

// The program's version as the window, the pages and web servers see it.
extern const QString appVersionText;    // "9.3.0"
extern const QString appBuildText;      // "2.3.1"
extern const QString userAgentText;     // "vlapp/9.3.0"
extern const QByteArray userAgentBytes; // userAgentText in Latin-1, for request headers
