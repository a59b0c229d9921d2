// XmlRpcClient::parseResponse on arbitrary bytes, taken as UTF-8 as the video service's
// login reads an answer body.
//
// Whatever the text, the parse returns: no crash, no stack exhaustion on deep nesting, no
// hang, no leak. A value read without error holds only types of the value mapping and only
// characters XML carries, so the writer takes it back without reaching its guard against
// unsupported types and without refusing a character.

#include "network/xmlrpcclient.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        qCritical("fuzz_xmlrpcresponse: %s", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int length = static_cast<int>(qMin<size_t>(size, 1 << 20));
    QString error;
    const QVariant value =
        XmlRpcClient::parseResponse(QString::fromUtf8(reinterpret_cast<const char *>(data), length), &error);
    if (!error.isEmpty())
        return 0;
    QByteArray written;
    QString writeError;
    require(toXmlRpcValue(value, written, writeError), "a value read cannot be written");
    require(written.startsWith("<value>") && written.endsWith("</value>"), "a value read is not written as a value");
    return 0;
}
