// updater.exe as the tests under Wine run it: the real program, except that its messages
// go to standard error instead of into a message box, which would wait for a click.

#include "tests/updater/utf8_win32.h"
#include "updater/system_win32.h"

#include <windows.h>

namespace {

class MessagesOnStandardError : public updater::Win32System
{
public:
    void showMessage(const std::wstring &text, const std::wstring &caption) override
    {
        const std::string line = utf8(caption + L": " + text + L"\n");
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
};

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    MessagesOnStandardError system;
    return updater::run(updater::commandLineArguments(), system);
}
