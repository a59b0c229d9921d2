// The masking of the debug log: withAddressesMasked on every line, and maskSecrets (alone,
// and with the line masking on every text, as loggedValue) on maps and lists.
//
// The fuzzer builds a line around an address whose parts it picks, with a secret planted as
// the password of the user information, as the value of a query or fragment item under a
// secret key, or several of these; and a tree of maps and lists with the secret under secret
// keys and, for loggedValue, in such lines. Beyond not crashing: the secret never shows in
// what the log would write. Text from the fuzzer may itself decode to the secret's letters,
// so each input is masked once with the secret and once with an innocent value of the same
// shape, and the secret may show no more often than the innocent run shows it by chance.

#include "logging/secretmask.h"
#include "network/loggedurl.h"

#include <QDebug>
#include <QRegularExpression>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const QString secret = QStringLiteral("s3cr3tA");
const QString innocent = QStringLiteral("s3cr3tB");

const char *const secretKeys[] = {"password",   "Passwort",    "passwd",     "pw",      "secret",
                                  "token",      "ticket",      "apikey",     "api_key", "api-key",
                                  "privatekey", "private_key", "credential", "auth",    "t"};
const char *const schemes[] = {"http", "https", "ftp", "file", "vidora+x-1.2", "mailto"};

// Up to maxLength characters of fuzzer text without those that would end the part, and
// without "%", whose escapes could turn a secret key into another name.
QString part(FuzzedDataProvider &provider, std::size_t maxLength, const char *excluded)
{
    QString text = QString::fromStdString(provider.ConsumeRandomLengthString(maxLength));
    static const QRegularExpression endsAddress(QStringLiteral("[\\s\"'<>()%]"));
    text.remove(endsAddress);
    for (const char *c = excluded; *c; ++c)
        text.remove(QLatin1Char(*c));
    return text;
}

QString secretKey(FuzzedDataProvider &provider, const char *excluded)
{
    QString key = QLatin1String(provider.PickValueInArray(secretKeys));
    if (key == QLatin1String("t"))
        return key;
    if (provider.ConsumeBool())
        key = key.toUpper();
    return part(provider, 4, excluded) + key + part(provider, 4, excluded);
}

// Query or fragment items with the secret under a secret key among others.
QString items(FuzzedDataProvider &provider, const QString &planted)
{
    const QString before = part(provider, 16, "#");
    const QString key = secretKey(provider, "#&=");
    const QString after = part(provider, 16, "#");
    return (before.isEmpty() ? QString() : before + QLatin1Char('&')) + key + QLatin1Char('=') + planted
        + (after.isEmpty() ? QString() : QLatin1Char('&') + after);
}

// A log line with an address that carries the planted text; blanks keep the fuzzer's free
// text from running into the address.
QString line(FuzzedDataProvider &provider, const QString &planted)
{
    const QString prefix = QString::fromStdString(provider.ConsumeRandomLengthString(32));
    const int places = provider.ConsumeIntegralInRange(1, 7);
    QString address = QLatin1String(provider.PickValueInArray(schemes)) + QStringLiteral("://");
    const QString user = part(provider, 8, ":@/?#");
    if (places & 1)
        address += user + QLatin1Char(':') + planted + QLatin1Char('@');
    address += part(provider, 16, "@/?#") + QLatin1Char('/') + part(provider, 16, "?#");
    if (places & 2)
        address += QLatin1Char('?') + items(provider, planted);
    if (places & 4)
        address += QLatin1Char('#') + items(provider, planted);
    const QString suffix = QString::fromStdString(provider.ConsumeRandomLengthString(32));
    return prefix + QLatin1Char(' ') + address + QLatin1Char(' ') + suffix;
}

QVariant tree(FuzzedDataProvider &provider, const QString &planted, bool inLines, int depth)
{
    switch (depth < 4 ? provider.ConsumeIntegralInRange(0, 5) : provider.ConsumeIntegralInRange(2, 5)) {
    case 0: {
        QVariantMap map;
        for (int i = provider.ConsumeIntegralInRange(0, 4); i > 0; --i) {
            if (provider.ConsumeBool())
                map.insert(secretKey(provider, ""),
                           provider.ConsumeBool() ? QVariant(planted) : tree(provider, planted, inLines, depth + 1));
            else
                map.insert(QString::fromStdString(provider.ConsumeRandomLengthString(8)),
                           tree(provider, planted, inLines, depth + 1));
        }
        return map;
    }
    case 1: {
        QVariantList list;
        for (int i = provider.ConsumeIntegralInRange(0, 4); i > 0; --i)
            list.append(tree(provider, planted, inLines, depth + 1));
        return list;
    }
    case 2:
        if (inLines)
            return line(provider, planted);
        return QString::fromStdString(provider.ConsumeRandomLengthString(32));
    case 3:
        return provider.ConsumeFloatingPoint<double>();
    case 4:
        return provider.ConsumeBool();
    default:
        return QVariant();
    }
}

QString logged(const QVariant &value)
{
    QString text;
    QDebug(&text) << value;
    return text;
}

void requireHidden(const QString &withSecret, const QString &withInnocent, const char *what)
{
    if (withSecret.count(secret) > withInnocent.count(secret)) {
        qCritical("fuzz_logmasking: %s: %s", what, qPrintable(withSecret));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    {
        FuzzedDataProvider withSecret(data, size);
        FuzzedDataProvider withInnocent(data, size);
        requireHidden(withAddressesMasked(line(withSecret, secret)), withAddressesMasked(line(withInnocent, innocent)),
                      "withAddressesMasked leaves the secret");
    }
    {
        FuzzedDataProvider withSecret(data, size);
        FuzzedDataProvider withInnocent(data, size);
        requireHidden(logged(maskSecrets(tree(withSecret, secret, false, 0))),
                      logged(maskSecrets(tree(withInnocent, innocent, false, 0))), "maskSecrets leaves the secret");
    }
    {
        FuzzedDataProvider withSecret(data, size);
        FuzzedDataProvider withInnocent(data, size);
        requireHidden(logged(loggedValue(tree(withSecret, secret, true, 0))),
                      logged(loggedValue(tree(withInnocent, innocent, true, 0))), "loggedValue leaves the secret");
    }
    return 0;
}
