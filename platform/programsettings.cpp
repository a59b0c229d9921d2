/*
 * Opens the program's user-scope settings store in the native format and writes a batch of values
 * to it, reporting failure from the store's status after a sync.
 */
#include "platform/programsettings.h"

namespace platform {

std::unique_ptr<QSettings> openProgramSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("mavrik AG"),
                                       QStringLiteral("Talvo Brevane"));
}

bool writeProgramSettings(std::initializer_list<std::pair<QString, QVariant>> values, QString &errorString)
{
    const std::unique_ptr<QSettings> settings = openProgramSettings();
    for (const auto &[key, value] : values)
        settings->setValue(key, value);
    // sync writes the values out at once, and only after it does status show whether the write
    // failed.
    settings->sync();
    switch (settings->status()) {
    case QSettings::NoError:
        return true;
    case QSettings::AccessError:
        errorString = QStringLiteral("no access to %1").arg(settings->fileName());
        return false;
    case QSettings::FormatError:
        errorString = QStringLiteral("%1 is damaged").arg(settings->fileName());
        return false;
    }
    return false;
}

} // namespace platform
