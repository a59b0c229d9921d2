#pragma once

// The Win32 calls behind the platform layer, in plain C++ so that the Windows test
// program builds and runs them under Wine without Qt. Only Windows builds compile the
// implementations (the *_win32.cpp files).

#include <string>
#include <vector>

namespace platform::win32 {

// Moves source over target in one step (replace-existing, write-through): the target is
// the old file or the new one, never missing. 0 on success, else the system error code.
unsigned long replaceFile(const std::wstring &source, const std::wstring &target);

// Writes the data of a file open for writing, given by its C runtime descriptor, through
// to the disk (FlushFileBuffers). 0 on success, else the system error code.
unsigned long flushFile(int descriptor);

struct Command
{
    std::wstring program;
    std::vector<std::wstring> arguments;
};

// The system folder, as GetSystemDirectoryW gives it.
std::wstring systemFolder();

// rundll32 opening the connections page of the Internet Options, from the system folder.
Command networkSettingsCommand(const std::wstring &systemFolder);

} // namespace platform::win32
