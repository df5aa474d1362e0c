// Exhaustive enumeration for integer values, exact in its sums: log potentials and masses are added in
// 128 bits (wide_sum_t), so no sum wraps at the value type's width.
//
// With lp(x) the exact log potential of joint state x and lp* the largest, each mass is exp(lp(x) - c) in
// the value type, c = max(0, lp* - L) and L the largest exponent whose exponential fits (5, 11, 22 or 44):
// the largest state keeps e^L rather than saturating to a tie with the others. The partition sum r and the
// edge masses are formed exactly and then shifted right by the k bits that make r fit the value type (every
// edge mass is at most r). Where nothing passes the value type's range (lp* <= L and r fits), c = k = 0 and
// the masses are those of the plain integer sums.
//
// A is the exact integer semantics without wrap, A = floor(ln R) with R = sum_x floor(e^lp(x)), decided
// in integers against a table of floor(e^k) (FloorLog); refused only where it exceeds the value type.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/core/messages/ranges.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/joint_state_counter.h"
#include "qz/infer/wide_sum.h"

namespace QZ::integer_enumeration {

namespace detail {
constexpr uint128_t wide(std::uint64_t high, std::uint64_t low) {
    return (uint128_t(high) << 64) | low;
}
} // namespace detail

// floor(e^k) for k = 0..88, exact (e^k is no whole number for k > 0; e^88 < 2^127).
inline constexpr int FLOOR_EXP_TOP = 88;
inline constexpr uint128_t FLOOR_EXP[FLOOR_EXP_TOP + 1] = {
    // clang-format off
    detail::wide(0x0, 0x0000000000000001), // 0
    detail::wide(0x0, 0x0000000000000002), // 1
    detail::wide(0x0, 0x0000000000000007), // 2
    detail::wide(0x0, 0x0000000000000014), // 3
    detail::wide(0x0, 0x0000000000000036), // 4
    detail::wide(0x0, 0x0000000000000094), // 5
    detail::wide(0x0, 0x0000000000000193), // 6
    detail::wide(0x0, 0x0000000000000448), // 7
    detail::wide(0x0, 0x0000000000000ba4), // 8
    detail::wide(0x0, 0x0000000000001fa7), // 9
    detail::wide(0x0, 0x000000000000560a), // 10
    detail::wide(0x0, 0x000000000000e9e2), // 11
    detail::wide(0x0, 0x0000000000027bc2), // 12
    detail::wide(0x0, 0x000000000006c02d), // 13
    detail::wide(0x0, 0x00000000001259ac), // 14
    detail::wide(0x0, 0x000000000031e199), // 15
    detail::wide(0x0, 0x000000000087975e), // 16
    detail::wide(0x0, 0x0000000001709348), // 17
    detail::wide(0x0, 0x0000000003e9e441), // 18
    detail::wide(0x0, 0x000000000aa36c7c), // 19
    detail::wide(0x0, 0x000000001ceb088b), // 20
    detail::wide(0x0, 0x000000004e9b87f6), // 21
    detail::wide(0x0, 0x00000000d5ad6dce), // 22
    detail::wide(0x0, 0x0000000244d5e676), // 23
    detail::wide(0x0, 0x000000062adfed51), // 24
    detail::wide(0x0, 0x00000010c3d39209), // 25
    detail::wide(0x0, 0x0000002d9264d2d4), // 26
    detail::wide(0x0, 0x0000007be08bdfd9), // 27
    detail::wide(0x0, 0x00000150bba37963), // 28
    detail::wide(0x0, 0x0000039355c8c638), // 29
    detail::wide(0x0, 0x000009b823857614), // 30
    detail::wide(0x0, 0x00001a6b765d8cdf), // 31
    detail::wide(0x0, 0x000047d0ff312d98), // 32
    detail::wide(0x0, 0x0000c3379a5392bc), // 33
    detail::wide(0x0, 0x000212a7c5e743de), // 34
    detail::wide(0x0, 0x0005a278886f2356), // 35
    detail::wide(0x0, 0x000f510ad0e906bb), // 36
    detail::wide(0x0, 0x0029a27f76340033), // 37
    detail::wide(0x0, 0x00712ccd185f319c), // 38
    detail::wide(0x0, 0x0133a43d282a5192), // 39
    detail::wide(0x0, 0x034441a72f2e5d51), // 40
    detail::wide(0x0, 0x08e12e446fb43125), // 41
    detail::wide(0x0, 0x1823255820115937), // 42
    detail::wide(0x0, 0x419ca8f27ae1c501), // 43
    detail::wide(0x0, 0xb25a0e369bc18ff3), // 44
    detail::wide(0x1, 0xe4cf766fe49be1b4), // 45
    detail::wide(0x5, 0x25d9ef0120f8d729), // 46
    detail::wide(0xd, 0xfe4a8f5c5dbac4a7), // 47
    detail::wide(0x26, 0x09ad5d944a9675e9), // 48
    detail::wide(0x67, 0x65c0422109427e1d), // 49
    detail::wide(0x119, 0x103e4080b45664d7), // 50
    detail::wide(0x2fc, 0x0279a2288c16a04c), // 51
    detail::wide(0x81c, 0xcb294703a5f5e7eb), // 52
    detail::wide(0x160d, 0x4f6fdac7308d3d7a), // 53
    detail::wide(0x3bf1, 0x8b5e2f7475b81c2e), // 54
    detail::wide(0xa2f1, 0x83b6b0b4c5b1baa2), // 55
    detail::wide(0x1baed, 0x16a6e0da7307177f), // 56
    detail::wide(0x4b3ff, 0x7faf78684c6610dc), // 57
    detail::wide(0xcc8ce, 0x55f7e5b48735190e), // 58
    detail::wide(0x22c068, 0xb932a7c596f3d1ee), // 59
    detail::wide(0x5e76f2, 0x7714f19924caf2a6), // 60
    detail::wide(0x100c810, 0xd4640970ca837586), // 61
    detail::wide(0x2ba0127, 0x298b84ef4d2d5d54), // 62
    detail::wide(0x7695f7a, 0x3c41e9ee62372708), // 63
    detail::wide(0x1425982c, 0xf597cd205ce3d5b4), // 64
    detail::wide(0x36c3cb94, 0x74bc6165e1407e52), // 65
    detail::wide(0x94ddc12e, 0xfe7c35d5f0ca2fac), // 66
    detail::wide(0x194a90db0, 0xd6fe27ef7cda73ea), // 67
    detail::wide(0x44bfb1d65, 0x61bf2a7476d7e1ec), // 68
    detail::wide(0xbae0ee234, 0xf1d7a598238e5e34), // 69
    detail::wide(0x1fbfd219c4, 0x3b04730797e2bfec), // 70
    detail::wide(0x564db51386, 0x85170118fcfed235), // 71
    detail::wide(0xea98ec53f7, 0x3ce350b40b9b7d41), // 72
    detail::wide(0x27db3a4945a, 0xa368d9c27f9d5b01), // 73
    detail::wide(0x6c573f96db8, 0x5edc6f75a14ce875), // 74
    detail::wide(0x1268038c2c0e, 0x003733d798125786), // 75
    detail::wide(0x320894e6a8ba, 0x8fbeef9ef8242884), // 76
    detail::wide(0x880155b10c59, 0xbe67c82472ddaac5), // 77
    detail::wide(0x171b3540cbf92, 0x0971ed0e2388a8fc), // 78
    detail::wide(0x3ecf33d538829, 0x3812662cd92fe498), // 79
    detail::wide(0xaabbcdcc279f5, 0x9e45281da5471244), // 80
    detail::wide(0x1d01a210c44aa3, 0x9e108adb3da26c0a), // 81
    detail::wide(0x4ed8f6a3a44841, 0x011f780919abcf38), // 82
    detail::wide(0xd6546b5808b5be, 0x7bf3f7924788d2c5), // 83
    detail::wide(0x2469bd3c18e9d13, 0xdbd3297ca0d90786), // 84
    detail::wide(0x62fb1d40f291dd6, 0x226be9bba10745e7), // 85
    detail::wide(0x10d0eda9796b9027, 0xb9e057916cbdcd86), // 86
    detail::wide(0x2db602308ee48a83, 0xbbc11aaa51a6f530), // 87
    detail::wide(0x7c415b71efc8b4f7, 0x83b55d856f1407e2), // 88
    // clang-format on
};

// A = floor(ln R) for R = sum over the visited states of floor(e^lp(x)), in integers: the walk adds up
// R' = sum of floor(e^(lp - c)) over the states with lp >= c and counts the states N. With c = 0, R' = R.
// With c > 0, R / e^c lies in (R' - N, R' + N), which decides e^(c + k) <= R wherever floor(e^k) is not
// within N of R'; at k = lp* - c, R >= e^lp* exactly when another state adds its mass of at least 1.
class FloorLog {
public:
    // The offset c for a largest log potential `top`: the masses then stay below e^SPAN.
    static uint128_t offset_for(uint128_t top) { return top > SPAN ? top - SPAN : 0; }

    explicit FloorLog(uint128_t c) : c_(c) {}

    void add(uint128_t lp) {
        ++states_;
        if (lp < c_ || lp - c_ > SPAN) return; // below: less than 1 each, in the bound; above: walked again
        if (__builtin_add_overflow(sum_, FLOOR_EXP[static_cast<int>(lp - c_)], &sum_)) overflow_ = true;
    }

    // A for the largest log potential `top`; refused where val_t cannot hold it or the states are too
    // many to tell R from a power of e.
    template <typename val_t>
    val_t result(uint128_t top) const {
        constexpr unsigned W = std::numeric_limits<val_t>::digits;
        const char* what = "the log partition function";
        if (overflow_) throw std::out_of_range(msg::exceeds_value_range(what, W));
        const uint128_t n = states_;
        int k = 0; // e^(c + k) <= R holds for k
        for (int j = 1; j <= FLOOR_EXP_TOP; ++j) {
            const uint128_t f = FLOOR_EXP[j];
            bool holds;
            if (c_ == 0)
                holds = sum_ > f;
            else if (uint128_t(j) < top - c_)
                holds = true; // R >= floor(e^lp*) >= e^(lp* - 1)
            else if (uint128_t(j) == top - c_)
                holds = states_ >= 2;
            else if (sum_ > f && sum_ - f > n)
                holds = true;
            else if (sum_ <= f && f - sum_ >= n)
                holds = false;
            else // R' within N of floor(e^k): needs some 10^12 states and more, so never walked in time
                throw std::out_of_range(msg::exceeds_value_range(what, W));
            if (!holds) break;
            k = j;
        }
        const uint128_t A = c_ + uint128_t(k);
        if (A > std::numeric_limits<val_t>::max()) throw std::out_of_range(msg::exceeds_value_range(what, W));
        return static_cast<val_t>(A);
    }

private:
    static constexpr uint128_t SPAN = 60; // N e^60 < 2^128 for N below 3e12 states
    uint128_t c_;
    uint128_t sum_ = 0;
    std::uint64_t states_ = 0;
    bool overflow_ = false;
};

// Fills the d edge masses mu and answers A, as the header says. The first walk takes c = 0 and finds lp*;
// a second one, with c = lp* - L, is needed only where lp* passes L.
template <typename idx_t, typename val_t>
val_t infer(const JointStateWalk<idx_t, val_t>& walk, val_t* mu, std::size_t d) {
    constexpr unsigned W = std::numeric_limits<val_t>::digits;
    constexpr val_t L = static_cast<val_t>(W * 0.6931471805599453);
    const MemoryCharge exact("exhaustive inference", d * sizeof(uint128_t));
    std::vector<uint128_t> sum(d);
    uint128_t top = 0, c = 0, r = 0;
    FloorLog log_sum(0);
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(sum.begin(), sum.end(), uint128_t(0));
        r = 0;
        log_sum = FloorLog(FloorLog::offset_for(c == 0 ? 0 : top));
        for_each_joint_state(walk, [&](uint128_t lp, const std::vector<std::size_t>& cells) {
            top = std::max(top, lp);
            log_sum.add(lp);
            if (lp < c) return; // more than L below the largest: no mass
            const uint128_t mass =
                lp - c > L ? 0 : QZ::exp<val_t>(static_cast<val_t>(lp - c)); // beyond L: walked again
            r += mass;
            for (const std::size_t i : cells) sum[i] += mass;
        });
        if (top <= c + L) break;
        c = top - L;
    }
    const auto high = static_cast<std::uint64_t>(r >> 64), low = static_cast<std::uint64_t>(r);
    const int bits = high != 0 ? 64 + std::bit_width(high) : std::bit_width(low);
    const int k = std::max(bits - static_cast<int>(W), 0);
    for (std::size_t i = 0; i < d; ++i) mu[i] = static_cast<val_t>(sum[i] >> k);
    return log_sum.template result<val_t>(top);
}

} // namespace QZ::integer_enumeration
