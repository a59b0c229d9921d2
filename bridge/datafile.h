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
    QByteArray bytes;                 // empty when nothing can be written
    bool passwordUnprotected = false; // a password member could not be enciphered faithfully
};

struct DecodedDataFile
{
    QVariantMap data;
    bool valid = true; // false for a file that looks like JSON but does not parse
};

// True for a top-level member that is stored enciphered.
bool isPasswordMember(const QString &name, const QVariant &value);

EncodedDataFile encodeDataFile(const QVariantMap &data, DataCipher &cipher);
DecodedDataFile decodeDataFile(const QByteArray &bytes, DataCipher &cipher, int legacyByteOffset);
// The data of a file that looks like JSON as a value that the JSON writer writes straight from
// the file's text, deciphering the password members on the way (JsonText::RewrittenObject);
// an invalid value for any other file. Where that write fails, decodeDataFile() gives the data.
// Most of the time it takes to open a large customer is making values that are only written.
QVariant dataFileText(const QByteArray &bytes, const DataCipher &cipher);

// A value of the older format: "true"/"false" as bools, "|~|", "|#|" and "|²|" as
// nested lists from the outermost level in.
QVariant convertLegacyValue(const QString &value);
QVariantMap decodeLegacyDataFile(const QByteArray &bytes, int legacyByteOffset);
