// Runs the Win32 halves of file replacement and of the network settings command, as
// vlapp's platform layer calls them on Windows.
//
//   platform_probe replace <source> <target>   prints "replaced", or "error <code>" and exits 1
//   platform_probe hold-open <path> <seconds>  opens the file without delete sharing, prints
//                                              "open" and keeps it open for at most <seconds>
//   platform_probe flush <path>                writes "flushed data" into the file through a C runtime
//                                              descriptor and flushes it: prints "flushed", or "error <code>"
//   platform_probe flush-read-only <path>      flushes a descriptor open for reading only
//   platform_probe flush-closed                flushes a descriptor that is not open
//   platform_probe network-settings            prints the program, then each argument, one a line

#include "platform/win32.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

int usage()
{
    std::fputs("usage: platform_probe replace <source> <target> | hold-open <path> <seconds> | flush <path>"
               " | flush-read-only <path> | flush-closed | network-settings\n",
               stderr);
    return 2;
}

// Paths and commands cross as UTF-8, so the test script can compare them byte for byte.
void printLine(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    std::printf("%s\n", utf8.c_str());
    std::fflush(stdout);
}

int replace(const wchar_t *source, const wchar_t *target)
{
    const unsigned long error = platform::win32::replaceFile(source, target);
    if (error == 0) {
        std::puts("replaced");
        return 0;
    }
    std::printf("error %lu\n", error);
    return 1;
}

int holdOpen(const wchar_t *path, const wchar_t *seconds)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        return 1;
    }
    std::puts("open");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(seconds, nullptr, 10)) * 1000);
    CloseHandle(file);
    return 0;
}

int reportFlush(unsigned long error)
{
    if (error == 0) {
        std::puts("flushed");
        return 0;
    }
    std::printf("error %lu\n", error);
    return 1;
}

int flush(const wchar_t *path, bool readOnly)
{
    const int descriptor = readOnly ? _wopen(path, _O_RDONLY | _O_BINARY)
                                    : _wopen(path, _O_WRONLY | _O_BINARY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (descriptor < 0) {
        std::puts("cannot open");
        return 1;
    }
    static const char data[] = "flushed data";
    if (!readOnly && _write(descriptor, data, sizeof data - 1) != int(sizeof data - 1)) {
        std::puts("cannot write");
        return 1;
    }
    const int code = reportFlush(platform::win32::flushFile(descriptor));
    _close(descriptor);
    return code;
}

int networkSettings()
{
    const platform::win32::Command command = platform::win32::networkSettingsCommand(platform::win32::systemFolder());
    printLine(command.program);
    for (const std::wstring &argument : command.arguments)
        printLine(argument);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"replace" && argc == 4)
        return replace(argv[2], argv[3]);
    if (verb == L"hold-open" && argc == 4)
        return holdOpen(argv[2], argv[3]);
    if (verb == L"flush" && argc == 3)
        return flush(argv[2], false);
    if (verb == L"flush-read-only" && argc == 3)
        return flush(argv[2], true);
    if (verb == L"flush-closed" && argc == 2)
        return reportFlush(platform::win32::flushFile(-1));
    if (verb == L"network-settings" && argc == 2)
        return networkSettings();
    return usage();
}
