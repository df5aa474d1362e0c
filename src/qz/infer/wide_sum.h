// The type in which an engine adds integer weights: wide enough that no sum of up to 2^64 terms below
// 2^64 wraps, so a sum over a vertex's edges or a joint state's edges is exact for every model.
#pragma once

#include <limits>
#include <stdexcept>
#include <type_traits>

#include "qz/core/messages/ranges.h"
#include "qz/num/int128.h"

namespace QZ {

// Floating-point values add in their own type; integer values (at most 64 bits) in 128 bits, where a
// sum of at most 2^64 - 1 terms, each at most 2^64 - 1, stays below 2^128.
template <typename val_t>
using wide_sum_t = std::conditional_t<std::is_floating_point_v<val_t>, val_t, uint128_t>;

// An exact integer sum as val_t, saturated at val_t's largest value.
template <typename val_t>
val_t saturate_sum(uint128_t s) {
    static_assert(std::is_integral_v<val_t> && std::is_unsigned_v<val_t> && sizeof(val_t) <= 8);
    constexpr val_t top = std::numeric_limits<val_t>::max();
    return s > top ? top : static_cast<val_t>(s);
}

// An exact integer sum as val_t; refused naming `what` where val_t cannot hold it.
template <typename val_t>
val_t checked_sum(uint128_t s, const char* what) {
    static_assert(std::is_integral_v<val_t> && std::is_unsigned_v<val_t> && sizeof(val_t) <= 8);
    if (s > std::numeric_limits<val_t>::max())
        throw std::out_of_range(msg::exceeds_value_range(what, std::numeric_limits<val_t>::digits));
    return static_cast<val_t>(s);
}

} // namespace QZ
