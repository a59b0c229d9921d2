// Plays the programs around the update launcher in its tests, built for the platform of
// the launcher under test:
//
//   fixture hold <seconds>   a running vlapp: holds the running marker, prints "held" and
//                            ends after <seconds>
//   fixture /SILENT ...      the installer, as the installer contract describes it
//   fixture [arguments]      the new vlapp that the launcher starts: writes "vlapp.txt"
//                            beside itself with its own name and its argument count
//
// The installer reads the answer file named by /LOADINF= and writes "installer.txt" into
// the folder given by its Dir= entry: whether a vlapp still held the running marker, each
// argument, and on Windows the parameter text as received. Then it does what the answer
// file's test entries say: "Install=vlapp" copies this program there as the new vlapp,
// "Install=broken" puts a file there that is no program, and "ExitCode=<n>" is the exit
// code (0 when missing).

#include "platform/runningmarker.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include "tests/updater/utf8_win32.h"

#include <windows.h>
#else
#include <time.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace {

#ifdef _WIN32
using String = std::wstring;
const wchar_t separator = L'\\';
const wchar_t vlappName[] = L"vlapp.exe";

String fromLatin1(const std::string &bytes)
{
    String text;
    for (const char c : bytes)
        text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return text;
}

FILE *openFile(const String &path, const wchar_t *mode)
{
    return _wfopen(path.c_str(), mode);
}

String ownPath()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return String(path, length);
}

bool copyProgram(const String &target)
{
    return CopyFileW(ownPath().c_str(), target.c_str(), FALSE);
}

void sleepSeconds(long seconds)
{
    Sleep(static_cast<DWORD>(seconds) * 1000);
}

// The command line after the program's own name, as the launcher's parameter text arrived.
String parameterText()
{
    const wchar_t *line = GetCommandLineW();
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"')
            quoted = !quoted;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}
#else
using String = std::string;
const char separator = '/';
const char vlappName[] = "vlapp";

std::string utf8(const String &text)
{
    return text;
}

String fromLatin1(const std::string &bytes)
{
    String text;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xc0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return text;
}

FILE *openFile(const String &path, const char *mode)
{
    return std::fopen(path.c_str(), mode);
}

String ownPath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    return String(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}

bool copyProgram(const String &target)
{
    std::error_code error;
    return std::filesystem::copy_file(ownPath(), target, error);
}

void sleepSeconds(long seconds)
{
    timespec duration{seconds, 0};
    nanosleep(&duration, nullptr);
}
#endif

#ifdef _WIN32
#define FIXTURE_TEXT(text) L##text
#else
#define FIXTURE_TEXT(text) text
#endif

String folderOf(const String &path)
{
    const std::size_t end = path.find_last_of(separator);
    return end == String::npos ? String() : path.substr(0, end);
}

bool writeText(const String &path, const std::string &text)
{
    FILE *file = openFile(path, FIXTURE_TEXT("wb"));
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

std::string readBytes(const String &path)
{
    std::string bytes;
    FILE *file = openFile(path, FIXTURE_TEXT("rb"));
    if (!file)
        return bytes;
    char buffer[4096];
    std::size_t size;
    while ((size = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, size);
    std::fclose(file);
    return bytes;
}

// The value of a "key=value" line of the answer file, with surrounding quotes removed.
std::string answerValue(const std::string &answers, const std::string &key)
{
    const std::string start = key + "=";
    std::size_t from = 0;
    while (from < answers.size()) {
        std::size_t end = answers.find('\n', from);
        if (end == std::string::npos)
            end = answers.size();
        std::string line = answers.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, start.size(), start) == 0) {
            std::string value = line.substr(start.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        from = end + 1;
    }
    return std::string();
}

int install(const std::vector<String> &arguments)
{
    const String loadInf = FIXTURE_TEXT("/LOADINF=");
    String answerFile;
    std::string record = platform::isRunningMarkerHeld() ? "marker held\n" : "marker free\n";
    for (const String &argument : arguments) {
        record += "argument " + utf8(argument) + "\n";
        if (argument.compare(0, loadInf.size(), loadInf) == 0)
            answerFile = argument.substr(loadInf.size());
    }
#ifdef _WIN32
    record += "parameters " + utf8(parameterText()) + "\n";
#endif
    const std::string answers = readBytes(answerFile);
    const String folder = fromLatin1(answerValue(answers, "Dir"));
    if (answers.empty() || folder.empty() || !writeText(folder + separator + FIXTURE_TEXT("installer.txt"), record)) {
        std::fputs("installer: no usable answer file\n", stderr);
        return 90;
    }
    const std::string what = answerValue(answers, "Install");
    const String vlapp = folder + separator + vlappName;
    if ((what == "vlapp" && !copyProgram(vlapp)) || (what == "broken" && !writeText(vlapp, "no program\n")))
        return 91;
    return std::atoi(answerValue(answers, "ExitCode").c_str());
}

int hold(const String &seconds)
{
    platform::holdRunningMarker();
    std::puts("held");
    std::fflush(stdout);
    sleepSeconds(std::atol(utf8(seconds).c_str()));
    return 0;
}

int recordStart(const String &name, std::size_t argumentCount)
{
    const std::string record = "program " + utf8(name) + "\narguments " + std::to_string(argumentCount) + "\n";
    return writeText(folderOf(ownPath()) + separator + FIXTURE_TEXT("vlapp.txt"), record) ? 0 : 1;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv)
#else
int main(int argc, char **argv)
#endif
{
    const std::vector<String> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == FIXTURE_TEXT("hold"))
        return hold(arguments[1]);
    if (!arguments.empty() && arguments[0] == FIXTURE_TEXT("/SILENT"))
        return install(arguments);
    return recordStart(argv[0], arguments.size());
}
