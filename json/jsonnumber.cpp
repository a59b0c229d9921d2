#include "json/jsonnumber_p.h"

#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A double's text is its 20 significant digits in the general format of Qt's
// QByteArray::number(value, 'g', 20), which earlier releases wrote and stored files hold:
// a tie in the 21st digit rounds away from zero there. These are the digits of a finite,
// positive value and its decimal exponent (d.ddd... x 10^exponent).
struct SignificantDigits
{
    char digits[20];
    int exponent;
};

constexpr int significantDigits = 20;

#ifdef __SIZEOF_INT128__
// Most numbers that pages send (amounts, rates, percentages) have a fractional part and lie
// between 0.001 and 2^53. Their exact product with a power of ten fits into 128 bits, which
// gives the digits, rounded exactly, several times faster than the general conversion.
bool exactDigitsInRange(double value, SignificantDigits &result)
{
    __extension__ typedef unsigned __int128 u128; // the marker keeps -Wpedantic quiet about it
    static const u128 powersOfTen[] = {1,
                                       10,
                                       100,
                                       1000,
                                       10000,
                                       100000,
                                       1000000,
                                       10000000,
                                       100000000,
                                       1000000000,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL,
                                       10000000000000000ULL,
                                       100000000000000000ULL,
                                       1000000000000000000ULL,
                                       10000000000000000000ULL,
                                       u128(10000000000000000000ULL) * 10,
                                       u128(10000000000000000000ULL) * 100,
                                       u128(10000000000000000000ULL) * 1000};
    constexpr int largestScale = 22; // mantissa (< 2^53) x 10^22 (< 2^74) stays below 2^128

    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biasedExponent = int(bits >> 52);
    const int shift = 1075 - biasedExponent; // value = mantissa / 2^shift
    if (biasedExponent == 0 || shift <= 0)
        return false; // subnormal, or a whole number of 2^53 or more
    const quint64 mantissa = (bits & ((quint64(1) << 52) - 1)) | (quint64(1) << 52);

    // floor(log10(2^e)) for the value's power of two: the decimal exponent or one less.
    int exponent = ((biasedExponent - 1023) * 315653) >> 20;
    const u128 lowest = powersOfTen[significantDigits - 1];
    const u128 beyond = powersOfTen[significantDigits];
    u128 product = 0;
    u128 digits = 0;
    for (;;) {
        const int scale = significantDigits - 1 - exponent;
        if (scale < 0 || scale > largestScale)
            return false;
        product = u128(mantissa) * powersOfTen[scale];
        digits = product >> shift;
        if (digits >= beyond)
            ++exponent;
        else if (digits < lowest)
            --exponent;
        else
            break;
    }
    const u128 remainder = product - (digits << shift);
    if (remainder >= u128(1) << (shift - 1)) {
        ++digits;
        if (digits == beyond) {
            digits = lowest;
            ++exponent;
        }
    }
    quint64 high = quint64(digits / 10000000000ULL);
    quint64 low = quint64(digits % 10000000000ULL);
    for (int i = 9; i >= 0; --i) {
        result.digits[10 + i] = char('0' + low % 10);
        low /= 10;
        result.digits[i] = char('0' + high % 10);
        high /= 10;
    }
    result.exponent = exponent;
    return true;
}
#endif

// Any other finite, positive value. std::to_chars rounds a tie to even: a tie (the exact
// value ends in a 5 right after the 20th digit) is rounded away from zero from its 21 digits.
SignificantDigits exactDigits(double value)
{
    SignificantDigits result{};
#ifdef __SIZEOF_INT128__
    if (exactDigitsInRange(value, result))
        return result;
#endif
    char text[40];
    // d.ddddddddddddddddddde+XX: 20 significant digits.
    char *end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, significantDigits - 1).ptr;
    const char *exponentText = std::find(text, end, 'e') + 1;
    if (*exponentText == '+')
        ++exponentText;
    std::from_chars(exponentText, end, result.exponent);

    // value = m x 2^-k with m odd: its exact decimal form ends k digits after the point, so
    // it has exponent + k + 1 significant digits.
    int binaryExponent = 0;
    const double fraction = std::frexp(value, &binaryExponent);
    quint64 mantissa = quint64(std::ldexp(fraction, 53));
    int k = 53 - binaryExponent;
    while (k > 0 && (mantissa & 1) == 0) {
        mantissa >>= 1;
        --k;
    }
    const bool tie = k > 0 && result.exponent + k == significantDigits;
    if (tie)
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, significantDigits);
    result.digits[0] = text[0];
    std::copy(text + 2, text + 1 + significantDigits, result.digits + 1);
    if (tie) {
        int i = significantDigits - 1;
        while (i >= 0 && result.digits[i] == '9')
            result.digits[i--] = '0';
        if (i >= 0) {
            ++result.digits[i];
        } else {
            result.digits[0] = '1';
            ++result.exponent;
        }
    }
    return result;
}

} // namespace

namespace JsonTextPrivate {

int formatDouble(double value, char (&text)[doubleTextSize])
{
    const SignificantDigits number = exactDigits(std::fabs(value));
    int count = significantDigits;
    while (count > 1 && number.digits[count - 1] == '0')
        --count;
    char *to = text;
    if (value < 0)
        *to++ = '-';
    const int exponent = number.exponent;
    if (exponent < -4 || exponent >= significantDigits) {
        *to++ = number.digits[0];
        if (count > 1) {
            *to++ = '.';
            to = std::copy(number.digits + 1, number.digits + count, to);
        }
        *to++ = 'e';
        *to++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10)
            *to++ = '0';
        to = std::to_chars(to, text + sizeof text, magnitude).ptr;
    } else if (exponent >= 0) {
        for (int i = 0; i <= exponent; ++i)
            *to++ = i < count ? number.digits[i] : '0';
        *to++ = '.';
        if (count > exponent + 1)
            to = std::copy(number.digits + exponent + 1, number.digits + count, to);
        else
            *to++ = '0'; // the writer marks a double that shows no point
    } else {
        *to++ = '0';
        *to++ = '.';
        to = std::fill_n(to, -exponent - 1, '0');
        to = std::copy(number.digits, number.digits + count, to);
    }
    return int(to - text);
}

} // namespace JsonTextPrivate
