#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The program's fixed deployment values: keys and service addresses that are set per
// release in "deployment.ini" beside the executable, never written into the code.
struct DeploymentSettings
{
    QByteArray dataFileKey;      // 8 bytes, most significant first as in the file
    QByteArray proxyPasswordKey; // 8 bytes
    int legacyByteOffset = 0;    // the per-byte offset of legacy data files
    QString vidoraClientKey;     // UUID text by which the video service knows the program
    QByteArray vidoraSharedKey;  // 32 printable bytes
    QUrl webServiceUrl;          // default web service of the pages
    QUrl updateCheckUrl;
    QUrl companyWebSite;
    // The Ed25519 public key that update installers are signed with, 32 bytes. Unset when
    // the file names none: updates are then not signature-checked. Empty when the file's
    // value is not 64 hexadecimal digits: no signature verifies, every update is refused.
    std::optional<QByteArray> updateSigningKey;

    // Reads an INI file; a missing file or value gives one debug line and an empty value.
    static DeploymentSettings load(const QString &path);
    // "deployment.ini" beside the executable, read on first use.
    static const DeploymentSettings &current();
};
