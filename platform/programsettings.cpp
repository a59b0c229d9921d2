#include "platform/programsettings.h"

namespace platform {

std::unique_ptr<QSettings> openProgramSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("mavrik AG"), QStringLiteral("Talvo Brevane"));
}

} // namespace platform
