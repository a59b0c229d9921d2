#include "tests/support/desktopopener.h"

#include <QDesktopServices>

namespace {

const QStringList schemes{QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")};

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

void DesktopOpener::open(const QUrl &url)
{
    if (url.isLocalFile()) {
        openedFiles.append(url.toLocalFile());
        return;
    }
    openedUrls.append(url);
    emit urlOpened(url);
}
