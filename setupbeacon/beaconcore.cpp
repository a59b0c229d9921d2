/*
 * Computes, with no call to the system, the user agent and the reading of a status text that both
 * SendStatistics libraries share, so that statusNumber's result goes straight into
 * resultForStatus.
 */
#include "setupbeacon/beaconcore.h"

#include <limits>

namespace setupbeacon {

std::string userAgent(std::string_view revision)
{
    constexpr std::size_t keywordStart = 11; // "$Revision: "
    constexpr std::size_t keywordEnd = 2;    // " $"
    std::string agent = "SetupBeacon/";
    // The expanded keyword "$Revision: 4597 $" has 17 characters, more than 13, so substr(11, 4)
    // appends "4597".
    if (revision.size() > keywordStart + keywordEnd)
        agent += revision.substr(keywordStart, revision.size() - keywordStart - keywordEnd);
    return agent;
}

long long statusNumber(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t'))
        ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // Empty text, or text holding only blanks or a sign, reads as 0.
    if (position == text.size())
        return 0;
    constexpr long long limit = std::numeric_limits<long long>::max();
    long long value = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9')
            return 0;
        const int digit = c - '0';
        // Saturation check before multiplying: with value 922337203685477580, digit 7 still fits
        // and gives exactly the maximum, while digit 8 exceeds (limit - 8) / 10 and clamps to
        // limit.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

Result resultForStatus(long long status)
{
    return status == 0 || (status >= 200 && status <= 299) ? Accepted : Refused;
}

} // namespace setupbeacon
