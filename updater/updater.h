#pragma once

// The update launcher's sequence, apart from the operating system. vlapp has put the
// verified installer, the installer's answer file and this program into the temporary
// folder, started this program and quit. The launcher waits until vlapp has ended, runs
// the installer, removes what vlapp left for it, starts the new vlapp and removes itself.
//
// Nothing here needs Qt: the launcher runs while vlapp and its libraries are replaced.

#include <string>
#include <vector>

namespace updater {

// Windows hands programs UTF-16 command lines and paths; POSIX hands them bytes.
#ifdef _WIN32
using Char = wchar_t;
#else
using Char = char;
#endif
using String = std::basic_string<Char>;

// What the sequence needs from the operating system.
class System
{
public:
    virtual ~System() = default;

    virtual void sleep(unsigned milliseconds) = 0;
    // True while some vlapp holds its running marker.
    virtual bool isVlappRunning() = 0;
    // Starts the program with the arguments and waits until it has ended. False, with the
    // system's error code, when it cannot be started; otherwise true, and `exitedWithZero`
    // tells whether its exit code could be read and was 0.
    [[nodiscard]] virtual bool runToEnd(const String &program, const std::vector<String> &arguments,
                                        bool &exitedWithZero, unsigned long &error) = 0;
    // Starts the program without arguments and leaves it running. False, with the
    // system's error code, when it cannot be started.
    [[nodiscard]] virtual bool start(const String &program, unsigned long &error) = 0;
    virtual bool fileExists(const String &path) = 0;
    // Removes the file if it exists; where it cannot be removed now and the system
    // allows it, at the next system start.
    virtual void removeFile(const String &path) = 0;
    // The file of this program itself.
    virtual String ownPath() = 0;
    // The system's description of an error code.
    virtual String errorText(unsigned long error) = 0;
    // Tells the user about a failure; may wait until the user has read it.
    virtual void showMessage(const String &text, const String &caption) = 0;
};

// The whole run, given the arguments after the program's own name. Failures are shown
// to the user; the result is the exit code, which is always 0.
int run(const std::vector<String> &arguments, System &system);

} // namespace updater
