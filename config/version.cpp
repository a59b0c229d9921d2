/*
 * Builds the version texts and the user-agent string once, from the build's version macros.
 */
#include "config/version.h"

#include "config/versiondefs.h"

const QString appVersionText = QStringLiteral(VLAPP_VERSION_TEXT);
const QString appBuildText = QStringLiteral(VLAPP_BUILD_TEXT);
const QString userAgentText = QStringLiteral("vlapp/") + appVersionText;
const QByteArray userAgentBytes = userAgentText.toLatin1();
