// Message texts of index and value ranges that several areas share: a count or an index past what its type
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/words.h"

namespace QZ::msg {

// "<bits>-bit indices", the range of an index type.
inline std::string bit_indices(std::size_t bits) {
    return std::to_string(bits) + "-bit indices";
}

// What holds a count x that `bits`-bit indices do not: ": select idx_t UINT16 or wider", the narrowest
// wider index width whose largest count (2^w - 1, or 2^(w-1) where `halved`, as for edges, whose 2m
// positions are counted) reaches x; nothing when no width does.
inline std::string wider_indices(std::uint64_t x, std::size_t bits, bool halved = false) {
    for (std::size_t k = 0; k < words::INDEX.size(); ++k) {
        const std::size_t w = std::size_t{8} << k;
        if (w <= bits) continue;
        const std::uint64_t most = halved    ? std::uint64_t{1} << (w - 1)
                                   : w == 64 ? ~std::uint64_t{0}
                                             : (std::uint64_t{1} << w) - 1;
        if (x > most) continue;
        return std::string(": select idx_t ") + words::INDEX[k].first +
               (k + 1 < words::INDEX.size() ? " or wider" : "");
    }
    return "";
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

// A count of the input (vertices, states, weights) past the index type: as above, with the index width
// that holds it.
inline std::string count_exceeds_index_range(const std::string& what, std::uint64_t x, std::size_t bits) {
    return exceeds_index_range(what, x, bits) + wider_indices(x, bits);
}

// "<what> exceeds the range of <bits>-bit values": an exact integer result the value type cannot hold.
inline std::string exceeds_value_range(const std::string& what, std::size_t bits) {
    return what + " exceeds the range of " + std::to_string(bits) + "-bit values";
}

} // namespace QZ::msg
