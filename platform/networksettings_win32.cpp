/*
 * Builds the rundll32 command for the Internet Options connections page from the system folder.
 */
#include "platform/win32.h"

#include <windows.h>

namespace platform::win32 {

std::wstring systemFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
    // A length above MAX_PATH means the buffer was too small. That case, like the zero that
    // reports a failure, yields an empty string.
    return std::wstring(buffer, length <= MAX_PATH ? length : 0);
}

Command networkSettingsCommand(const std::wstring &systemFolder)
{
    return Command{systemFolder + L"\\rundll32.exe",
                   {systemFolder + L"\\shell32.dll,Control_RunDLL", systemFolder + L"\\inetcpl.cpl,,4"}};
}

} // namespace platform::win32
