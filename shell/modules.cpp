/*
 * Turns a folder of module manifests into VLAppModule objects. readModuleFolder lists the
 * "*.manifest.js" files and hands each to readModule. readModule derives the matching
 * "<id>.settings.js" path, reads it as JSON and keeps only an object whose "id" equals the
 * manifest's name and is not an example module. The modules that pass are sorted with
 * moduleLessThan, and entry() builds the map the pages see of each one.
 */
#include "shell/modules.h"

#include "json/filetext.h"

#include <QDebug>
#include <QDir>

#include <algorithm>

namespace {

// One length cuts the suffix from both the full path and the bare file name, so the two always
// agree.
const int manifestSuffixLength = 12; // ".manifest.js"

VLAppModule *readModule(const QFileInfo &manifest, MainWindow *owner)
{
    const QString manifestPath = manifest.absoluteFilePath();
    // Example: "/gui/modules/crm.manifest.js" loses its last 12 characters and becomes
    // "/gui/modules/crm.settings.js".
    const QString path = manifestPath.left(manifestPath.size() - manifestSuffixLength) + QStringLiteral(".settings.js");

    const JsonFile file = readJsonFile(path);
    if (file.status == JsonFile::CannotOpen) {
        qDebug() << "File does not exist:" << path;
        return nullptr;
    }
    if (file.status == JsonFile::CannotParse) {
        qDebug() << "Could not parse module file" << path;
        return nullptr;
    }
    const QVariant &value = file.value;
    // A descriptor that parses but is an array, string or number is rejected here; only a JSON
    // object yields a module.
    if (value.userType() != QMetaType::QVariantMap) {
        qDebug() << "Could not load module from" << path << " " << value;
        return nullptr;
    }
    const QVariantMap descriptor = value.toMap();
    // For "crm.manifest.js" this is "crm", so a descriptor that declares any other id is dropped.
    const QString expectedId = manifest.fileName().chopped(manifestSuffixLength);
    const QString id = descriptor.value(QStringLiteral("id")).toString();
    if (id != expectedId) {
        qDebug() << "Module id doesn't match in" << path << " " << id << expectedId;
        return nullptr;
    }
    // Matches "example" itself and any id containing "example.", such as "example.crm" or
    // "my.example.tool".
    if (id.contains(QLatin1String("example.")) || id == QLatin1String("example")) {
        qDebug() << "Skipping example module in" << path << " " << id << expectedId;
        return nullptr;
    }

    bool isInteger = false;
    // A priority that does not convert to an int falls back to 0, which places the module among
    // those that give no priority.
    int priority = descriptor.value(QStringLiteral("priority")).toInt(&isInteger);
    if (!isInteger)
        priority = 0;
    const QVariant settings = descriptor.value(QStringLiteral("settings"));
    const QString caption = descriptor.value(QStringLiteral("caption")).toString();
    // A "settings" value that is not an object becomes an empty map, so entry() always carries a
    // map.
    auto *module = new VLAppModule(owner, id, descriptor.value(QStringLiteral("title")).toString(), caption, priority,
                                   settings.userType() == QMetaType::QVariantMap ? settings.toMap() : QVariantMap());
    qDebug() << "Loaded module" << id << "from" << path << "with priority" << priority << "for caption" << caption;
    return module;
}

} // namespace

VLAppModule::VLAppModule(MainWindow *owner, const QString &id, const QString &title, const QString &caption,
                         int priority, const QVariantMap &settings)
    : m_owner(owner), m_id(id), m_title(title), m_caption(caption), m_priority(priority), m_settings(settings)
{
}

QVariantMap VLAppModule::entry() const
{
    return QVariantMap{{QStringLiteral("id"), m_id},
                       {QStringLiteral("name"), m_title},
                       {QStringLiteral("caption"), m_caption},
                       {QStringLiteral("priority"), m_priority},
                       {QStringLiteral("settings"), m_settings}};
}

bool moduleLessThan(const VLAppModule *a, const VLAppModule *b)
{
    if (a->priority() != b->priority())
        return a->priority() < b->priority();
    // Within one priority, titles decide regardless of case: "alpha" sorts before "Beta". Equal
    // titles give false both ways, and std::sort does not keep their read order.
    return QString::compare(a->title(), b->title(), Qt::CaseInsensitive) < 0;
}

QList<VLAppModule *> readModuleFolder(const QString &folder, MainWindow *owner)
{
    QList<VLAppModule *> modules;
    const QString absoluteFolder = QFileInfo(folder).absoluteFilePath();
    const QDir dir(absoluteFolder);
    // A missing folder yields an empty list, not an error.
    if (!dir.exists()) {
        qDebug() << "Modules directory not found at:" << absoluteFolder;
        return modules;
    }
    const QFileInfoList manifests = dir.entryInfoList({QStringLiteral("*.manifest.js")});
    qDebug() << "Loading" << manifests.size() << "modules from:" << dir.absolutePath();
    for (const QFileInfo &manifest : manifests) {
        if (VLAppModule *module = readModule(manifest, owner))
            modules.append(module);
    }
    // The list is sorted once, after every manifest has been read, so failed modules leave no
    // gaps.
    std::sort(modules.begin(), modules.end(), moduleLessThan);
    return modules;
}
