/*
 * Builds the INI text that answers an update check. compareVersions orders dotted versions by
 * their numeric parts; checkAnswer uses it to choose between too old, up to date and an offer.
 * iniValue writes its lines as quoted, comma-separated strings.
 */
#include "tools/updateserver/updateoffer.h"

#include <cstdlib>
#include <sstream>

namespace {

std::vector<unsigned long> versionParts(const std::string &version)
{
    std::vector<unsigned long> parts;
    std::istringstream stream(version);
    std::string part;
    while (std::getline(stream, part, '.')) {
        const bool numeric = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
        // A part that is not all digits, or is empty, counts as 0: "1.2.beta" gives {1, 2, 0} and
        // "1..3" gives {1, 0, 3}.
        parts.push_back(numeric ? std::strtoul(part.c_str(), nullptr, 10) : 0);
    }
    return parts;
}

std::string quoted(const std::string &text)
{
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        // A line break would end the INI line; the notes are lines already.
        result += c == '\n' || c == '\r' ? ' ' : c;
    }
    return result + '"';
}

} // namespace

int compareVersions(const std::string &left, const std::string &right)
{
    const std::vector<unsigned long> a = versionParts(left);
    const std::vector<unsigned long> b = versionParts(right);
    // A missing part counts as 0, so "1.2" equals "1.2.0".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const unsigned long x = i < a.size() ? a[i] : 0;
        const unsigned long y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::string iniValue(const std::vector<std::string> &lines)
{
    std::string value;
    for (const std::string &line : lines)
        value += (value.empty() ? "" : ", ") + quoted(line);
    // An empty list still gives a value, the empty quoted string.
    return value.empty() ? quoted(std::string()) : value;
}

std::string checkAnswer(const UpdateOffer &offer, const std::string &clientVersion)
{
    // The minimum is checked first, so a client below it is told it is too old even though it is
    // also older than the offer.
    if (!offer.minimumVersion.empty() && compareVersions(clientVersion, offer.minimumVersion) < 0)
        return "[update]\nversion=0.0.0\ninformations=client too old\n";
    // version=0.0.0 is the answer that offers nothing.
    if (compareVersions(clientVersion, offer.version) >= 0)
        return "[update]\nversion=0.0.0\ninformations=no update available.\n";
    std::string answer = "[update]\nversion=" + offer.version + "\ninformations=" + iniValue(offer.notes)
        + "\nurl=" + iniValue({offer.url}) + "\nchecksum=" + offer.checksum + "\n";
    if (!offer.notifyUrl.empty())
        answer += "notifyurl=" + iniValue({offer.notifyUrl}) + "\n";
    if (!offer.signature.empty())
        answer += "signature=" + iniValue({offer.signature}) + "\n";
    return answer;
}
