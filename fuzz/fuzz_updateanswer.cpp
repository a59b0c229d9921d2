// readUpdateAnswer on arbitrary bytes, as the update check reads the body the server sent.
//
// Beyond not crashing: an answer that is taken never holds a value that Qt's INI reader
// decodes as a typed value (the refusal of "@" values must catch every spelling), and the
// status agrees with the fields it leaves.

#include "update/updatechecker.h"

#include <QSettings>
#include <QTemporaryFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        // Qt's messages are dropped below.
        std::fprintf(stderr, "fuzz_updateanswer: %s\n", what);
        std::abort();
    }
}

// The answer logs its offer on every run.
void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// Every value the answer's text holds, under any key, read as the checker reads it.
bool holdsOnlyText(const QByteArray &body)
{
    QTemporaryFile file;
    require(file.open() && file.write(body) == body.size() && file.flush(), "the answer cannot be stored");
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    for (const QString &key : settings.allKeys()) {
        // Some keys the reader lists cannot be asked for again (an empty one, one with "//"):
        // no value, and nothing decoded.
        const int type = settings.value(key).userType();
        if (type != QMetaType::QString && type != QMetaType::QStringList && type != QMetaType::UnknownType)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The checker takes at most 64 KiB of answer.
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(qMin<size_t>(size, 64 * 1024)));
    UpdateInformation answer;
    QString errorString;
    if (!readUpdateAnswer(body, answer, errorString)) {
        require(!errorString.isEmpty(), "a refused answer comes without a text");
        return 0;
    }
    require(holdsOnlyText(body), "an answer with a typed value was taken");
    switch (answer.status) {
    case UpdateInformation::Available:
        require(!answer.url.isEmpty() && !answer.checksum.isEmpty(), "an offer without address or checksum");
        break;
    case UpdateInformation::Incomplete:
        require(answer.url.isEmpty() || answer.checksum.isEmpty(), "a whole offer counted as incomplete");
        break;
    case UpdateInformation::NoUpdate:
    case UpdateInformation::TooOld:
    case UpdateInformation::Unrecognized:
        require(answer.url.isEmpty() && answer.checksum.isEmpty() && answer.notifyUrl.isEmpty()
                    && answer.information.isEmpty(),
                "an answer without offer keeps the offer's fields");
        break;
    default:
        require(false, "an unknown status");
    }
    return 0;
}
