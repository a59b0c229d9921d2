#pragma once

#include "updater/updater.h"

namespace updater {

// The update launcher's system on Windows: the running marker's named mutex, programs
// started through the shell, removal postponed to the next system start where a file is
// in use, and message boxes.
class Win32System : public System
{
public:
    void sleep(unsigned milliseconds) override;
    bool isVlappRunning() override;
    bool runToEnd(const String &program, const std::vector<String> &arguments, bool &exitedWithZero,
                  unsigned long &error) override;
    bool start(const String &program, unsigned long &error) override;
    bool fileExists(const String &path) override;
    void removeFile(const String &path) override;
    String ownPath() override;
    String errorText(unsigned long error) override;
    void showMessage(const String &text, const String &caption) override;
};

// The process's arguments after its own name, read from its UTF-16 command line by the
// Windows rules, so that paths with characters outside the code page arrive unchanged.
std::vector<String> commandLineArguments();

} // namespace updater
