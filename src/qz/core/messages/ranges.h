// Message texts of index and value ranges that several areas share: a count or an index past what its type
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

// "<bits>-bit indices", the range of an index type.
inline std::string bit_indices(std::size_t bits) {
    return std::to_string(bits) + "-bit indices";
}

// "<what> <x> is not below the <count_name> <count>", as in "edge 7 is not below the edge count 3".
inline std::string not_below(const char* what, std::uint64_t x, const char* count_name, std::uint64_t count) {
    return std::string(what) + " " + detail::num(x) + " is not below the " + count_name + " " +
           detail::num(count);
}

inline std::string edge_not_below(std::uint64_t e, std::uint64_t m) {
    return not_below("edge", e, "edge count", m);
}

// "<what> <x> exceeds the range of <bits>-bit indices".
inline std::string exceeds_index_range(const std::string& what, std::uint64_t x, std::size_t bits) {
    return what + " " + detail::num(x) + " exceeds the range of " + bit_indices(bits);
}

// "<what> exceeds the range of <bits>-bit values": an exact integer result the value type cannot hold.
inline std::string exceeds_value_range(const std::string& what, std::size_t bits) {
    return what + " exceeds the range of " + std::to_string(bits) + "-bit values";
}

} // namespace QZ::msg
