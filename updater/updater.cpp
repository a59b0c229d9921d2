#include "updater/updater.h"

#include <type_traits>

namespace updater {

namespace {

#ifdef _WIN32
#define UPDATER_TEXT(text) L##text
const Char separator = L'\\';
const Char vlappFileName[] = L"vlapp.exe";
// Windows hands the installer one parameter text, in which a path with blanks must be
// quoted; POSIX hands every switch over as an argument of its own, where quotes would
// become part of the path.
const String pathQuote = L"\"";
#else
#define UPDATER_TEXT(text) text
const Char separator = '/';
const Char vlappFileName[] = "vlapp";
const String pathQuote;
#endif

const Char wrongArgumentsText[] = UPDATER_TEXT("Dieses Programm sollte nur von Talvo Brevane aufgerufen werden.");
const Char notEndedText[] = UPDATER_TEXT("Talvo Brevane wurde nicht beendet.");
const Char errorCaption[] = UPDATER_TEXT("Fehler");
const Char installerFailedCaption[] = UPDATER_TEXT("Fehler beim Starten des Programms");
const Char restartFailedCaption[] = UPDATER_TEXT("Fehler beim Starten der neuen Version");

const unsigned firstWaitMs = 1000;
const unsigned pollIntervalMs = 100;
const int pollCount = 100;

// The installer takes the notify URL up to the next blank, unquoted. A URL never holds a
// blank, a quote or a control character; percent-encoding them keeps a malformed one
// from ending the switch and adding switches of its own.
String encodedNotifyUrl(const String &url)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    String encoded;
    for (const Char c : url) {
        const auto code = static_cast<unsigned long>(static_cast<std::make_unsigned_t<Char>>(c));
        if (code <= 0x20 || code == 0x7f || c == Char('"')) {
            encoded += Char('%');
            encoded += Char(hexDigits[code >> 4]);
            encoded += Char(hexDigits[code & 0xf]);
        } else {
            encoded += c;
        }
    }
    return encoded;
}

// The marker is asked once after a second, then every 100 ms: about 11 seconds in all.
bool waitForVlappToEnd(System &system)
{
    system.sleep(firstWaitMs);
    for (int poll = 0; poll < pollCount; ++poll) {
        if (!system.isVlappRunning())
            return true;
        system.sleep(pollIntervalMs);
    }
    return false;
}

// The installer's switches: "/SILENT", "/LOADINF=" with the answer file, and
// "/TALVONOTIFYURL=" with the notify URL unless that is empty.
std::vector<String> installerArguments(const String &answerFile, const String &notifyUrl)
{
    std::vector<String> arguments{UPDATER_TEXT("/SILENT"),
                                  UPDATER_TEXT("/LOADINF=") + pathQuote + answerFile + pathQuote};
    if (!notifyUrl.empty())
        arguments.push_back(UPDATER_TEXT("/TALVONOTIFYURL=") + encodedNotifyUrl(notifyUrl));
    return arguments;
}

// The new vlapp in the program folder, which may end with a separator or not.
String restartPath(const String &programFolder)
{
    String path = programFolder;
    if (path.empty() || path.back() != separator)
        path += separator;
    return path + vlappFileName;
}

// Ends a run in which nothing could be installed. The files go before the message is
// shown: the user may leave it open for a long time.
int abandon(System &system, const String &self, const String &installer, const String &answerFile, const String &text,
            const String &caption)
{
    system.removeFile(self);
    system.removeFile(installer);
    system.removeFile(answerFile);
    system.showMessage(text, caption);
    return 0;
}

} // namespace

int run(const std::vector<String> &arguments, System &system)
{
    if (arguments.size() != 3 && arguments.size() != 4) {
        system.showMessage(wrongArgumentsText, errorCaption);
        return 0;
    }
    const String &installer = arguments[0];
    const String &answerFile = arguments[1];
    const String &programFolder = arguments[2];
    const String notifyUrl = arguments.size() == 4 ? arguments[3] : String();
    const String self = system.ownPath();

    if (!waitForVlappToEnd(system))
        return abandon(system, self, installer, answerFile, notEndedText, errorCaption);

    bool installed = false;
    unsigned long error = 0;
    if (!system.runToEnd(installer, installerArguments(answerFile, notifyUrl), installed, error))
        return abandon(system, self, installer, answerFile, system.errorText(error), installerFailedCaption);
    system.removeFile(installer);
    system.removeFile(answerFile);

    // After an installer that failed or was cancelled, or one that put no vlapp in place,
    // the user starts vlapp as usual.
    if (installed) {
        const String vlapp = restartPath(programFolder);
        if (system.fileExists(vlapp) && !system.start(vlapp, error))
            system.showMessage(system.errorText(error), restartFailedCaption);
    }
    system.removeFile(self);
    return 0;
}

} // namespace updater
