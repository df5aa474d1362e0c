// Binary-exponent bounds of the tables of Hugin propagation's shifted path on models too large for its a
// priori range (hugin_shifted.h): the probability passes (hugin_probability.h) keep, per node, bounds of its
// positive entries, move them by each ratio row they multiply a table by, and hand the model to the log path
// as soon as some value could leave the normal range.
//
// Why no digit is lost while the bounds hold: every value the passes form (table entries, sums of entries,
// their largest and its inverse, separator rows and ratio rows) is then 0 or a positive normal finite number.
// A zero comes only from an exact zero (an observation, a -inf weight) and stays exact: the ranges are taken
// over the positive entries, so each row formed from a sum is checked to be 0 only where the sum is,
// lest a positive sum form a ratio that rounds to 0. A product or quotient of positive normal
// numbers whose result is normal carries one rounding, a sum of k of them k - 1.
// So each value keeps the relative accuracy of the same operations in exact arithmetic with a rounding
// each, as when the range is proved a priori; no value is made subnormal or rounded to 0.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace QZ {

// 2^low <= x <= 2^high for every positive entry x of a table or row.
struct ExponentRange {
    int low = 0, high = 0;
};

template <typename val_t>
struct ExponentBounds {
    using bits_t = std::conditional_t<sizeof(val_t) == 8, std::uint64_t, std::uint32_t>;
    static constexpr int MANTISSA = std::numeric_limits<val_t>::digits - 1;
    static constexpr int BIAS = std::numeric_limits<val_t>::max_exponent - 1;
    // The smallest normal value is 2^MIN_EXPONENT; every finite value lies below 2^max_exponent.
    static constexpr int MIN_EXPONENT = std::numeric_limits<val_t>::min_exponent - 1;
    static constexpr int MAX_EXPONENT = std::numeric_limits<val_t>::max_exponent;

    // The largest high of a table: a sum of up to largest_node entries lies below 2^(high + G) with
    // G = bit_width(largest_node) + 1 (one bit for rounding), and 2^(MAX_EXPONENT - 1) is finite and
    // 2^-(-MIN_EXPONENT) normal, so such sums stay finite and their inverses normal.
    int top;

    explicit ExponentBounds(std::uint64_t largest_node)
        : top(std::min(MAX_EXPONENT - 1, -MIN_EXPONENT) - int(std::bit_width(largest_node)) - 1) {}

    // Whether a table within r keeps every value formed from it normal (see above).
    bool holds(ExponentRange r) const { return r.low >= MIN_EXPONENT && r.high <= top; }

    // e with 2^e <= x < 2^(e + 1), for a positive normal x.
    static int exponent(val_t x) { return int(std::bit_cast<bits_t>(x) >> MANTISSA) - BIAS; }

    // The range of the positive entries of row[0 .. n) into r (0, 0 when none is positive); false when some
    // entry is negative, subnormal, infinite or NaN, or, given the sums `from` the row was formed from, 0
    // where its sum is not. For non-negative values the order of the bits is the order of the values, and
    // NaN and a sign lie above every finite value.
    [[gnu::always_inline]] static bool row(const val_t* row, std::size_t n, ExponentRange& r,
                                           const val_t* from = nullptr) {
        bits_t least = std::numeric_limits<bits_t>::max(), most = 0;
        bool kept = true;
        for (std::size_t j = 0; j < n; ++j) {
            const bits_t u = std::bit_cast<bits_t>(row[j]);
            least = u != 0 && u < least ? u : least;
            most = u > most ? u : most;
            if (from != nullptr) kept &= u != 0 || from[j] == 0;
        }
        if (!kept) return false;
        if (most == 0) {
            r = {};
            return true;
        }
        const int low = int(least >> MANTISSA), high = int(most >> MANTISSA);
        r = {low - BIAS, high - BIAS + 1};
        return low >= 1 && high <= 2 * BIAS;
    }
};

} // namespace QZ
