#pragma once

#include <QSettings>

#include <memory>

namespace platform {

// The program settings key "mavrik AG"/"Talvo Brevane" in the native format: the
// registry key on Windows, ~/.config/mavrik AG/Talvo Brevane.conf on Linux.
std::unique_ptr<QSettings> openProgramSettings();

} // namespace platform
