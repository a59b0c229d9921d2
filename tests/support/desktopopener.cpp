/*
 * While the object lives, it is QDesktopServices' handler for file, http and https. Every URL the
 * program opens therefore lands in open(), which records local paths in openedFiles and web
 * addresses in openedUrls, signalling each address.
 */
#include "tests/support/desktopopener.h"

#include <QDesktopServices>

namespace {

// Only these schemes are toggled by setBrowserMissing, so the file handler stays in place
// throughout.
const QStringList webSchemes{QStringLiteral("http"), QStringLiteral("https")};
const QStringList schemes = QStringList{QStringLiteral("file")} + webSchemes;

} // namespace

DesktopOpener::DesktopOpener()
{
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

DesktopOpener::~DesktopOpener()
{
    for (const QString &scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopOpener::setBrowserMissing(bool missing)
{
    for (const QString &scheme : webSchemes) {
        if (missing)
            QDesktopServices::unsetUrlHandler(scheme);
        else
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

void DesktopOpener::open(const QUrl &url)
{
    // Local files are recorded as paths and emit no signal.
    if (url.isLocalFile()) {
        openedFiles.append(url.toLocalFile());
        return;
    }
    openedUrls.append(url);
    emit urlOpened(url);
}
