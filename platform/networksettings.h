#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

struct ProgramCommand
{
    QString program;
    QStringList arguments;
};

// The command that opens the system's network (proxy) settings: the connections page of
// the Internet Options on Windows, the desktop's own settings tool elsewhere. Empty when
// the desktop has none.
std::optional<ProgramCommand> networkSettingsCommand();

} // namespace platform
