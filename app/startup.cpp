/*
 * Start-up helpers for main: a recursive walk that registers bundled fonts, the style sheet read
 * from the resources, two translators for Qt's and the web engine's texts, and log masking wrapped
 * around Qt's earlier message handler. maskedOutput calls through the handler pointer that
 * installLogMasking stores, so it may only run after that call.
 */
#include "app/startup.h"

#include "json/filetext.h"
#include "network/loggedurl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

namespace {

// visited holds canonical paths, so a folder reached again through a link is skipped, which stops
// loops; a path that no longer exists has an empty canonical path and is skipped too.
void loadFontsBelow(const QDir &dir, QSet<QString> &visited)
{
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited.insert(canonical);

    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            // "." and ".." have an empty base name and are skipped this way, and so is any hidden
            // folder such as ".fonts", whose base name is empty as well.
            if (entry.baseName().isEmpty() || entry.fileName() == QLatin1String("eggs")
                || entry.fileName() == QLatin1String("software"))
                continue;
            loadFontsBelow(QDir(entry.absoluteFilePath()), visited);
        } else if (entry.suffix() == QLatin1String("ttf")) {
            qDebug() << "Loading font" << entry.absoluteFilePath();
            // The id that Qt returns is not kept, so a file that fails to load is passed over
            // without a message.
            QFontDatabase::addApplicationFont(entry.absoluteFilePath());
        }
    }
}

} // namespace

void loadApplicationFonts(const QDir &dir)
{
    QSet<QString> visited;
    loadFontsBelow(dir, visited);
}

QString applicationStyleSheet()
{
    QFile file(QStringLiteral(":/vlapp.css"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return decodeFileText(file.readAll());
}

namespace {

// The web engine's texts that a page's context menu shows (it has one only with the developer
// tools on): Qt's translations do not carry them.
class WebEngineTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // Reports itself as holding texts although no translation file is loaded into it.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        static const QHash<QLatin1String, QString> german{
            {QLatin1String("Inspect"), QStringLiteral("Element untersuchen")},
            {QLatin1String("Web Inspector - %2"), QStringLiteral("Web-Inspektor - %2")},
            {QLatin1String("Go Back"), QStringLiteral("Zurück")},
            {QLatin1String("Go Forward"), QStringLiteral("Vor")},
            {QLatin1String("Stop"), QStringLiteral("Abbrechen")},
            {QLatin1String("Reload"), QStringLiteral("Neu laden")},
            {QLatin1String("Copy"), QStringLiteral("Kopieren")},
            {QLatin1String("Cut"), QStringLiteral("Ausschneiden")},
            {QLatin1String("Paste"), QStringLiteral("Einfügen")},
            {QLatin1String("Select All"), QStringLiteral("Alles auswählen")},
            {QLatin1String("Open Link"), QStringLiteral("Link öffnen")},
            {QLatin1String("Open in New Window"), QStringLiteral("In neuem Fenster öffnen")},
            {QLatin1String("Save Link..."), QStringLiteral("Ziel speichern unter...")},
            {QLatin1String("Copy Link"), QStringLiteral("Link-Adresse kopieren")},
            {QLatin1String("Open Image"), QStringLiteral("Grafik in neuem Fenster öffnen")},
            {QLatin1String("Save Image"), QStringLiteral("Grafik speichern")},
            {QLatin1String("Copy Image"), QStringLiteral("Grafik kopieren")},
            {QLatin1String("Copy Image Address"), QStringLiteral("Grafikadresse kopieren")},
            {QLatin1String("Open Frame"), QStringLiteral("Frame in neuem Fenster öffnen")},
        };
        // Any other context, or a null source, gives a null QString; Qt then asks the next
        // translator.
        if (qstrcmp(context, "QWebPage") != 0 || !sourceText)
            return QString();
        // An unknown text gives a null QString, so the English stays: "Copy" becomes "Kopieren",
        // "Print" stays "Print".
        return german.value(QLatin1String(sourceText));
    }
};

} // namespace

bool installQtTranslation(QCoreApplication &application)
{
    // Installed first; Qt asks the most recently installed translator first, so qtbase_de, when
    // found, is asked before this one.
    application.installTranslator(new WebEngineTranslator(&application));
    const QString name = QStringLiteral("qtbase_de");
    // Parented to the application, so once installed it lives as long as the application.
    auto *translator = new QTranslator(&application);
    const QString folders[] = {QCoreApplication::applicationDirPath(),
                               QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    // The program folder is tried first; the first folder that loads wins.
    for (const QString &folder : folders) {
        if (translator->load(name, folder))
            return application.installTranslator(translator);
    }
    qDebug() << "Qt translation" << name << "not found";
    // Freed now, not kept by its parent until the application ends.
    delete translator;
    return false;
}

namespace {

QtMessageHandler qtOutput = nullptr;

void maskedOutput(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    qtOutput(type, context, withAddressesMasked(message));
}

} // namespace

void installLogMasking()
{
    // Keeps the replaced handler, so masked lines still reach the output Qt used before.
    qtOutput = qInstallMessageHandler(maskedOutput);
}
