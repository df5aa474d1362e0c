// Decimal text of a double that reads back to the same double, for the text exports.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace QZ {

namespace decimal_text {

// Writes at `out` the text printf's %g gives the decimal with significant digits d[0..n-1] (no
// trailing zeros, n >= 6) and decimal exponent `exponent`, at a precision of n; returns its end.
inline char* percent_g(char* out, bool negative, const char* d, int n, int exponent) {
    if (negative) *out++ = '-';
    if (exponent < -4 || exponent >= n) {
        *out++ = d[0];
        *out++ = '.';
        out = std::copy(d + 1, d + n, out);
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) *out++ = '0';
        return std::to_chars(out, out + 4, magnitude).ptr;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -exponent - 1, '0');
        return std::copy(d, d + n, out);
    }
    out = std::copy(d, d + exponent + 1, out);
    if (exponent + 1 == n) return out;
    *out++ = '.';
    return std::copy(d + exponent + 1, d + n, out);
}

} // namespace decimal_text

// x in the style of printf's %g: at a precision of six where fewer than six digits read back to x
// bit for bit, and otherwise with the shortest digits that do (at most 17). A value that six digits
// write (0.25, 1, 100000, 1e-07, 4.94066e-324) keeps the text a stream's default format gives it.
// Longer values take the shortest digits as they stand, not x rounded to as many digits: at a power
// of two the interval that reads back to x is narrower below x than above, and the nearest decimal
// of that length can fall outside it (2^122 rounded to 16 digits reads back one ulp low).
// Infinities and NaN are written as %g writes them. The text does not depend on any locale.
inline std::string round_trip_text(double x) {
    char shortest[40];
    const auto end =
        std::to_chars(shortest, shortest + sizeof shortest - 1, x, std::chars_format::scientific).ptr;
    *end = '\0';
    const char* const e = std::find(shortest, end, 'e');
    char digits[24];
    int n = 0;
    for (const char* c = shortest; c < e; ++c)
        if (*c >= '0' && *c <= '9') digits[n++] = *c;
    char text[40];
    if (n < 6) { // six digits suffice; infinities and NaN have none
        const auto six = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 6);
        return std::string(text, six.ptr);
    }
    return std::string(text, decimal_text::percent_g(text, shortest[0] == '-', digits, n, std::atoi(e + 1)));
}

} // namespace QZ
