// Formatting helpers the message texts share. Every refusal a program, a register or a file can cause carries
// a text from the headers beside this one, each area's texts in its own header, so that a text callers match
// on is written once; the texts are part of the external behaviour and never change.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace QZ::msg {

namespace detail {

inline std::string num(std::uint64_t x) {
    return std::to_string(x);
}

// A real number in the shortest of fixed or exponent notation, six significant digits.
inline std::string g(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

} // namespace detail

} // namespace QZ::msg
