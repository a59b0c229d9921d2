// The update launcher's command line and the answer file vlapp gives it.
//
// The input is a command line: its arguments separated by NUL bytes, after one byte that
// says how the system behaves (vlapp ends or not, the installer starts and succeeds or not,
// a new vlapp is there or not). With the top bit of that byte clear, the arguments are
// vlapp's hand-over (installer, answer file, program folder, notify URL): the answer file's
// content for the program folder and the launcher's arguments are made as vlapp makes them,
// and the answer file must name the program folder exactly as the installer reads it.
//
// Whatever the arguments, the launcher runs only the installer it was given, with the
// switches of the installer contract, the notify URL percent-encoded so that it cannot end
// its switch; it removes no file but its own, the installer and the answer file, and always
// its own; and it starts nothing but the vlapp of the program folder.

#include "update/updatehandover.h"
#include "updater/updater.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string ownPath = "/tmp/vlapp-updater-fuzz";

void require(bool condition, const char *what)
{
    if (!condition) {
        qCritical("fuzz_launcher: %s", what);
        std::abort();
    }
}

// The operating system as the launcher sees it, recording what the launcher asks of it.
class RecordingSystem : public updater::System
{
public:
    explicit RecordingSystem(uint8_t behaviour) : m_behaviour(behaviour) {}

    void sleep(unsigned) override {}
    bool isVlappRunning() override { return m_behaviour & 1; }
    bool runToEnd(const std::string &program, const std::vector<std::string> &arguments, bool &exitedWithZero,
                  unsigned long &error) override
    {
        ++runs;
        installer = program;
        installerArguments = arguments;
        exitedWithZero = m_behaviour & 4;
        error = 2;
        return m_behaviour & 2;
    }
    bool start(const std::string &program, unsigned long &error) override
    {
        started.push_back(program);
        error = 2;
        return m_behaviour & 8;
    }
    bool fileExists(const std::string &) override { return m_behaviour & 16; }
    void removeFile(const std::string &path) override { removed.push_back(path); }
    std::string ownPath() override { return ::ownPath; }
    std::string errorText(unsigned long) override { return "error"; }
    void showMessage(const std::string &, const std::string &) override { ++messages; }

    int runs = 0;
    int messages = 0;
    std::string installer;
    std::vector<std::string> installerArguments;
    std::vector<std::string> started;
    std::vector<std::string> removed;

private:
    uint8_t m_behaviour;
};

bool endsSwitch(unsigned char c)
{
    return c <= 0x20 || c == 0x7f || c == '"';
}

// The notify URL as the installer must receive it: every character that could end the
// switch written as "%" and two upper-case hexadecimal digits, every other one unchanged.
void checkEncodedNotifyUrl(const std::string &url, const std::string &encoded)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    std::size_t at = 0;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (endsSwitch(byte)) {
            require(encoded.compare(at, 3, std::string{'%', hexDigits[byte >> 4], hexDigits[byte & 15]}) == 0,
                    "a character that ends the switch is not percent-encoded");
            at += 3;
        } else {
            require(at < encoded.size() && encoded[at] == c, "the notify URL is changed beyond its encoding");
            ++at;
        }
    }
    require(at == encoded.size(), "the notify URL is longer than its encoding");
}

void runLauncher(const std::vector<std::string> &arguments, uint8_t behaviour)
{
    RecordingSystem system(behaviour);
    require(updater::run(arguments, system) == 0, "the launcher ends with another code than 0");
    if (arguments.size() != 3 && arguments.size() != 4) {
        require(system.runs == 0 && system.started.empty() && system.removed.empty() && system.messages == 1,
                "wrong arguments do more than show a message");
        return;
    }
    for (const std::string &path : system.removed) {
        require(path == ownPath || path == arguments[0] || path == arguments[1],
                "the launcher removes a file that is not its own, the installer or the answer file");
    }
    require(std::find(system.removed.begin(), system.removed.end(), ownPath) != system.removed.end(),
            "the launcher does not remove itself");
    for (const std::string &program : system.started) {
        const std::string &folder = arguments[2];
        const std::string expected = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + "vlapp";
        require(program == expected, "the launcher starts something else than the program folder's vlapp");
    }
    if (system.runs == 0)
        return;
    require(system.runs == 1 && system.installer == arguments[0],
            "the launcher runs something else than the installer");
    const std::vector<std::string> &switches = system.installerArguments;
    const bool notifies = arguments.size() == 4 && !arguments[3].empty();
    require(switches.size() == (notifies ? 3u : 2u) && switches[0] == "/SILENT"
                && switches[1] == "/LOADINF=" + arguments[1],
            "the installer's switches differ from the contract");
    if (notifies) {
        const std::string prefix = "/TALVONOTIFYURL=";
        require(switches[2].compare(0, prefix.size(), prefix) == 0, "the notify switch is missing");
        checkEncodedNotifyUrl(arguments[3], switches[2].substr(prefix.size()));
    }
}

// The folder the installer takes from an answer file, read as the demo installer reads it:
// Latin-1 lines ended by CR LF, the first Dir="..." in the section [Setup].
QString answeredFolder(const QByteArray &content)
{
    const QStringList lines = QString::fromLatin1(content).split(QStringLiteral("\r\n"));
    bool inSetup = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('[')))
            inSetup = line == QLatin1String("[Setup]");
        else if (inSetup && line.startsWith(QLatin1String("Dir=\"")) && line.endsWith(QLatin1Char('"')))
            return line.mid(5, line.size() - 6);
    }
    return QString();
}

void handOver(const std::vector<std::string> &fields, uint8_t behaviour)
{
    const auto field = [&fields](std::size_t i) {
        return i < fields.size() ? QString::fromUtf8(fields[i].data(), int(fields[i].size())) : QString();
    };
    const QString installer = field(0);
    const QString answerFile = field(1);
    const QString programFolder = field(2);
    const QString notifyUrl = field(3);

    const QByteArray answer = answerFileContent(programFolder);
    if (!answer.isEmpty()) {
        require(answeredFolder(answer) == programFolder, "the answer file names another folder");
    } else {
        bool carries = !programFolder.isEmpty();
        for (const QChar c : programFolder)
            carries = carries && c.unicode() >= 0x20 && c.unicode() <= 0xff && c != QLatin1Char('"')
                && (c.unicode() < 0x7f || c.unicode() >= 0xa0);
        require(!carries, "a folder the answer file can carry is refused");
    }

    // The launcher's arguments reach it as the system's bytes, as QProcess hands them over.
    std::vector<std::string> arguments;
    for (const QString &argument : launcherArguments(installer, answerFile, programFolder, notifyUrl))
        arguments.push_back(QFile::encodeName(argument).toStdString());
    require(arguments.size() == (notifyUrl.isEmpty() ? 3u : 4u), "the hand-over gives the launcher a wrong count");
    runLauncher(arguments, behaviour);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t behaviour = data[0];
    std::vector<std::string> fields(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    if (behaviour & 0x80)
        runLauncher(fields, behaviour);
    else
        handOver(fields, behaviour);
    return 0;
}
