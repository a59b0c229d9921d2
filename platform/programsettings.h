#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <utility>

namespace platform {

// The program settings key "mavrik AG"/"Talvo Brevane" in the native format: the
// registry key on Windows, ~/.config/mavrik AG/Talvo Brevane.conf on Linux.
std::unique_ptr<QSettings> openProgramSettings();

// Writes the values to the program settings at once. On failure (a read-only or damaged
// settings file, a registry key without access), errorString says why.
[[nodiscard]] bool writeProgramSettings(std::initializer_list<std::pair<QString, QVariant>> values,
                                        QString &errorString);

} // namespace platform
