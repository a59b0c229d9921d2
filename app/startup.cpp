#include "app/startup.h"

#include "network/loggedurl.h"

#include "json/filetext.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QSet>
#include <QTranslator>

namespace {

void loadFontsBelow(const QDir &dir, QSet<QString> &visited)
{
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited.insert(canonical);

    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        if (entry.isDir()) {
            if (entry.baseName().isEmpty() || entry.fileName() == QLatin1String("eggs")
                || entry.fileName() == QLatin1String("software"))
                continue;
            loadFontsBelow(QDir(entry.absoluteFilePath()), visited);
        } else if (entry.suffix() == QLatin1String("ttf")) {
            qDebug() << "Loading font" << entry.absoluteFilePath();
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

bool installQtTranslation(QCoreApplication &application)
{
    const QString name = QStringLiteral("qtbase_de");
    auto *translator = new QTranslator(&application);
    const QString folders[] = {QCoreApplication::applicationDirPath(), QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    for (const QString &folder : folders) {
        if (translator->load(name, folder))
            return application.installTranslator(translator);
    }
    qDebug() << "Qt translation" << name << "not found";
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
    qtOutput = qInstallMessageHandler(maskedOutput);
}
