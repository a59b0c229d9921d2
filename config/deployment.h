#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The program's fixed deployment values: keys and service addresses that are set per
// release in "deployment.ini" beside the executable, never written into the code.
struct DeploymentSettings
{
    QByteArray dataFileKey;          // 8 bytes, most significant first as in the file
    QByteArray proxyPasswordKey;     // 8 bytes
    int legacyByteOffset = 0;        // the per-byte offset of legacy data files
    QString vidoraClientKey;         // UUID text by which the video service knows the program
    QByteArray vidoraSharedKey;      // 32 printable bytes
    QUrl webServiceUrl;              // default web service of the pages
    QUrl updateCheckUrl;
    QUrl companyWebSite;

    // Reads an INI file; a missing file or value gives one debug line and an empty value.
    static DeploymentSettings load(const QString &path);
    // "deployment.ini" beside the executable, read on first use.
    static const DeploymentSettings &current();
};
