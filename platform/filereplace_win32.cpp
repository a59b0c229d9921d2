#include "platform/win32.h"

#include <windows.h>

namespace platform::win32 {

unsigned long replaceFile(const std::wstring &source, const std::wstring &target)
{
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError();
}

} // namespace platform::win32
