// Decimal text of a double that reads back to the same double, for the text exports.
#pragma once

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace QZ {

// x in the style of printf's %g with as many significant digits as its shortest round-trip
// representation needs, but never fewer than six: a value that six digits write exactly (0.25, 1,
// 100000, 1e-07) keeps the text a stream's default format gives it, and any other value gets the
// digits (at most 17) that make strtod give back x bit for bit. The nearest decimal of that many
// digits is at least as close to x as the shortest one, so it reads back to x too. Infinities and
// NaN are written as %g writes them. The text does not depend on any locale.
inline std::string round_trip_text(double x) {
    char text[40];
    const char* const first = text;
    const auto shortest = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    // The significant digits of the shortest form: those before its exponent.
    const char* const exponent = std::find(first, static_cast<const char*>(shortest.ptr), 'e');
    const auto digits = std::count_if(first, exponent, [](char c) { return c >= '0' && c <= '9'; });
    const int precision = shortest.ec == std::errc() ? std::max(static_cast<int>(digits), 6) : 17;
    const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::general, precision);
    return std::string(text, written.ptr);
}

} // namespace QZ
