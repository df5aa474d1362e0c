// Formatting helpers the message texts share. Every refusal a program, a register or a file can cause carries
// a text from the headers beside this one, each area's texts in its own header, so that a text callers match
// on is written once; the texts are part of the external behaviour and never change.
#pragma once

#include <cstddef>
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

// A word of the user's as a refusal shows it: its first `most` bytes, then "..." when there are more, with
// control and non-ASCII bytes written as \xHH, so that a message stays short and writes nothing but
// plain characters to the host's terminal.
inline std::string shown(const std::string& word, std::size_t most = 60) {
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (word.size() > most) out += "...";
    return out;
}

// A file name as shown(), whole up to the longest path the system opens (4096 bytes).
inline std::string shown_file(const std::string& fn) {
    return shown(fn, 4096);
}

// A word of the user's in single quotes, as shown().
inline std::string quoted(const std::string& word) {
    std::string out(1, '\'');
    out += shown(word);
    out += '\'';
    return out;
}

} // namespace detail

} // namespace QZ::msg
