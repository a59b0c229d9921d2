#include "platform/networksettings.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <QStandardPaths>
#endif

namespace platform {

#ifdef Q_OS_WIN

std::optional<ProgramCommand> networkSettingsCommand()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    GetSystemDirectoryW(buffer, MAX_PATH + 1);
    const QString systemFolder = QString::fromWCharArray(buffer);
    return ProgramCommand{systemFolder + QStringLiteral("\\rundll32.exe"),
                          {systemFolder + QStringLiteral("\\shell32.dll,Control_RunDLL"),
                           systemFolder + QStringLiteral("\\inetcpl.cpl,,4")}};
}

#else

std::optional<ProgramCommand> networkSettingsCommand()
{
    // The proxy settings of the common desktops, most specific first.
    const ProgramCommand candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("network")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_proxy")}},
        {QStringLiteral("systemsettings5"), {QStringLiteral("proxy")}},
        {QStringLiteral("nm-connection-editor"), {}},
    };
    for (const ProgramCommand &candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty())
            return ProgramCommand{path, candidate.arguments};
    }
    return std::nullopt;
}

#endif

} // namespace platform
