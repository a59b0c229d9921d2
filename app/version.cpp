/*
 * The program's version text and the user agent built from it: "vlapp/9.3.0".
 */
#include "version.h"

const QString appVersionText = QStringLiteral("9.3.0");
const QString userAgentText = QStringLiteral("vlapp/") + appVersionText;
const QByteArray userAgentBytes = userAgentText.toLatin1();
