#include "updater/system_win32.h"

#include "platform/runningmarker.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace updater {

namespace {

// Starts the program through the shell, as a user's double click would, so that an
// installer that asks for elevation gets the system's prompt. The shell shows no error
// box of its own: the failure is this program's to report, and after the shell's box
// the last error would describe the box instead of the start.
bool shellStart(const String &program, const String &parameters, HANDLE &process, unsigned long &error)
{
    // The shell's handlers for a file may be COM objects, which ShellExecuteEx needs COM for.
    // Once for the thread; a failure leaves the start to the shell's own fallback.
    static const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    static_cast<void>(com);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        error = GetLastError();
        return false;
    }
    // Null when the shell handed the file to a program that was already running.
    process = info.hProcess;
    return true;
}

} // namespace

void Win32System::sleep(unsigned milliseconds)
{
    Sleep(milliseconds);
}

bool Win32System::isVlappRunning()
{
    return platform::isRunningMarkerHeld();
}

bool Win32System::runToEnd(const String &program, const std::vector<String> &arguments, bool &exitedWithZero,
                           unsigned long &error)
{
    String parameters;
    for (const String &argument : arguments)
        parameters += (parameters.empty() ? L"" : L" ") + argument;
    HANDLE process = nullptr;
    if (!shellStart(program, parameters, process, error))
        return false;
    // Without a process there is no exit code to read, and no restart.
    exitedWithZero = false;
    if (process) {
        DWORD exitCode = 1;
        exitedWithZero = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0
            && GetExitCodeProcess(process, &exitCode) && exitCode == 0;
        CloseHandle(process);
    }
    return true;
}

bool Win32System::start(const String &program, unsigned long &error)
{
    HANDLE process = nullptr;
    if (!shellStart(program, String(), process, error))
        return false;
    if (process)
        CloseHandle(process);
    return true;
}

bool Win32System::fileExists(const String &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Win32System::removeFile(const String &path)
{
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    // A file in use, this program's own above all, cannot be deleted now. Removal at the
    // next start needs rights that an ordinary user may lack; the file then stays.
    if (!DeleteFileW(path.c_str()))
        MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

String Win32System::ownPath()
{
    String path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return String();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

String Win32System::errorText(unsigned long error)
{
    // Messages may hold inserts such as "%1", for which there are no values here.
    wchar_t *buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    String text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text;
}

void Win32System::showMessage(const String &text, const String &caption)
{
    // Without a window of its own, the box would open behind whatever the user looks at.
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

std::vector<String> commandLineArguments()
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<String> arguments;
    for (int i = 1; argv && i < count; ++i)
        arguments.emplace_back(argv[i]);
    LocalFree(argv);
    return arguments;
}

} // namespace updater
