#pragma once

#include <QMetaType>
#include <QString>

class QSettings;

// What the update endpoint answered to one check.
class UpdateInformation
{
public:
    enum Status { Unrecognized = 0, NoUpdate = 1, TooOld = 2, Available = 3, Incomplete = 4 };

    virtual ~UpdateInformation() = default;

    // Fills the value from the section "update" of an answer read with Qt's INI rules.
    virtual void parse(QSettings &settings);

    int status = Unrecognized;
    QString version;
    QString information; // lines separated by line feeds
    QString url;
    QString checksum; // MD5 of the installer file, hexadecimal
    QString notifyUrl;
    QString signature; // Ed25519ph signature of the installer file, hexadecimal; may be empty
};
Q_DECLARE_METATYPE(UpdateInformation)
