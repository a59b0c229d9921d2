#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>

class DataCipher;

// The customer (".kd") and consultant (".bd") data file format: the JSON text of one
// object whose top-level password members are enciphered. The older format (".dat",
// ".ini") is read, never written.

struct EncodedDataFile
{
    QByteArray bytes;             // empty when nothing can be written
    bool passwordUnprotected = false; // a password member could not be enciphered
};

struct DecodedDataFile
{
    QVariantMap data;
    bool valid = true; // false for a file that looks like JSON but does not parse
};

// The data of a file as a load event hands it to the page: invalid for a file that looks like
// JSON but does not parse.
struct PageDataFile
{
    QVariant data;
    bool valid = true;
};

// True for a top-level member that is stored enciphered.
bool isPasswordMember(const QString &name, const QVariant &value);

EncodedDataFile encodeDataFile(const QVariantMap &data, DataCipher &cipher);
DecodedDataFile decodeDataFile(const QByteArray &bytes, DataCipher &cipher, int legacyByteOffset);
// The same data for a place inside enclosingContainers containers of an event. A file as this
// program writes it goes from its text to the event's text without becoming values, which
// for a large customer is most of the time it takes to open.
PageDataFile decodeDataFileForPage(const QByteArray &bytes, DataCipher &cipher, int legacyByteOffset, int enclosingContainers);

// A value of the older format: "true"/"false" as bools, "|~|", "|#|" and "|²|" as
// nested lists from the outermost level in.
QVariant convertLegacyValue(const QString &value);
QVariantMap decodeLegacyDataFile(const QByteArray &bytes, int legacyByteOffset);
