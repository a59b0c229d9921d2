/*
 * Builds the command that opens the network settings. On Windows it converts the win32 helper's
 * wide strings to QString. Elsewhere it takes the first tool in a fixed list that
 * QStandardPaths::findExecutable finds on the PATH, and returns it with its full path and its
 * arguments.
 */
#include "platform/networksettings.h"

#ifdef Q_OS_WIN
#include "platform/win32.h"
#else
#include <QStandardPaths>
#endif

namespace platform {

std::optional<ProgramCommand> networkSettingsCommand()
{
#ifdef Q_OS_WIN
    const win32::Command command = win32::networkSettingsCommand(win32::systemFolder());
    ProgramCommand result{QString::fromStdWString(command.program), {}};
    for (const std::wstring &argument : command.arguments)
        result.arguments.append(QString::fromStdWString(argument));
    return result;
#else
    // The proxy settings of the common desktops, most specific first.
    const ProgramCommand candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("network")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_proxy")}},
        {QStringLiteral("systemsettings5"), {QStringLiteral("proxy")}},
        {QStringLiteral("nm-connection-editor"), {}},
    };
    // Stops at the first tool found, so an earlier entry wins when several are installed.
    for (const ProgramCommand &candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty())
            return ProgramCommand{path, candidate.arguments};
    }
    return std::nullopt;
#endif
}

} // namespace platform
