// The update launcher on Windows: a GUI program without a window of its own, which
// talks to the user only through message boxes.

#include "updater/system_win32.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    updater::Win32System system;
    return updater::run(updater::commandLineArguments(), system);
}
