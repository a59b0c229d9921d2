#pragma once

#include <string>
#include <vector>

// What the reference update server offers, and its answer to one check.
struct UpdateOffer
{
    std::string version;            // the version offered
    std::string minimumVersion;     // older clients are "too old"; empty: none is
    std::vector<std::string> notes; // the release notes, one line each
    std::string url;                // where the installer lies
    std::string checksum;           // MD5 of the installer, hexadecimal
    std::string notifyUrl;          // handed on to the installer; may be empty
    std::string signature;          // Ed25519ph signature of the installer, hexadecimal; may be empty
};

// Compares dotted version numbers part by part as numbers ("9.10" after "9.9"); a missing
// part counts as 0 and a part that is not a number as 0. Negative, zero or positive.
int compareVersions(const std::string &left, const std::string &right);

// The INI text that answers a check by the given client version: the offer when the client
// is older than the offered version and not older than the minimum, "client too old" when
// it is older than the minimum, else "no update available.".
std::string checkAnswer(const UpdateOffer &offer, const std::string &clientVersion);

// A value for Qt's INI reader: in double quotes, with backslash and double quote escaped.
// Several lines are written as a comma-separated list of such values, which the reader
// takes as a list and vlapp joins with line feeds.
std::string iniValue(const std::vector<std::string> &lines);
