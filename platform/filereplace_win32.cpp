#include "platform/win32.h"

#include <windows.h>
#include <io.h>

namespace platform::win32 {

unsigned long replaceFile(const std::wstring &source, const std::wstring &target)
{
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return GetLastError();
}

unsigned long flushFile(int descriptor)
{
    // A descriptor that is not open would reach the runtime's invalid parameter handler.
    if (descriptor < 0)
        return ERROR_INVALID_HANDLE;
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1)
        return ERROR_INVALID_HANDLE;
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(handle)))
        return 0;
    return GetLastError();
}

} // namespace platform::win32
