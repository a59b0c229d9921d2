#include "tests/support/desktopopener.h"

#include <QDesktopServices>

DesktopOpener::DesktopOpener()
{
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
}

DesktopOpener::~DesktopOpener()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void DesktopOpener::open(const QUrl &url)
{
    openedFiles.append(url.toLocalFile());
}
