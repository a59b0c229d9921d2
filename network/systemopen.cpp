#include "network/systemopen.h"

#include "network/loggedurl.h"

#include <QDebug>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// The one list of suffixes the desktop runs, or hands to a script host, an installer, the
// shell's shortcuts or the registry, rather than show the file: on Windows programs, scripts,
// installers, control panel and console files, shortcuts, registry and setup files; on Linux
// shell scripts, self-extracting installers, AppImages and desktop entries. One list for
// every platform: a document never needs one of these names.
const QStringList programSuffixes{
    QStringLiteral("exe"),     QStringLiteral("com"),         QStringLiteral("scr"),       QStringLiteral("pif"),
    QStringLiteral("bat"),     QStringLiteral("cmd"),         QStringLiteral("cpl"),       QStringLiteral("msi"),
    QStringLiteral("msp"),     QStringLiteral("msc"),         QStringLiteral("jar"),       QStringLiteral("js"),
    QStringLiteral("jse"),     QStringLiteral("vbs"),         QStringLiteral("vbe"),       QStringLiteral("wsf"),
    QStringLiteral("wsh"),     QStringLiteral("hta"),         QStringLiteral("ps1"),       QStringLiteral("psm1"),
    QStringLiteral("reg"),     QStringLiteral("lnk"),         QStringLiteral("url"),       QStringLiteral("scf"),
    QStringLiteral("inf"),     QStringLiteral("application"), QStringLiteral("appref-ms"), QStringLiteral("gadget"),
    QStringLiteral("desktop"), QStringLiteral("sh"),          QStringLiteral("run"),       QStringLiteral("AppImage"),
};

bool hasProgramSuffix(QString name)
{
    // Windows drops trailing dots and spaces from a name: "a.exe." is stored as "a.exe".
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && programSuffixes.contains(name.mid(dot + 1), Qt::CaseInsensitive);
}

} // namespace

bool isBrowserAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

bool openInBrowser(const QUrl &url)
{
    if (!isBrowserAddress(url)) {
        qDebug() << "Not opening" << loggedUrl(url) << ": only web and mail addresses go to the browser";
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool openLocalFile(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool runsAsProgram(const QString &fileName)
{
    // The name as the file system keeps it: the system reads a path only up to a NUL, and on
    // Windows a colon starts the name of a stream of the file before it ("a.exe::$DATA" is
    // a.exe, "a.pdf:b.exe" is run by the suffix after the colon). Every piece counts.
    QString name = fileName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    const int end = name.indexOf(QChar(0));
    if (end >= 0)
        name.truncate(end);
    const QStringList pieces = name.split(QLatin1Char(':'));
    return std::any_of(pieces.cbegin(), pieces.cend(), hasProgramSuffix);
}
