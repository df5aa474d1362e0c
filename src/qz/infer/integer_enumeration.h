// Exhaustive enumeration for integer values, exact in its sums: log potentials and masses are added in
// 128 bits (wide_sum_t), so no sum wraps at the value type's width.
//
// With lp(x) the exact log potential of joint state x and lp* the largest, each mass is exp(lp(x) - c) in
// the value type, c = max(0, lp* - L) and L the largest exponent whose exponential fits (5, 11, 22 or 44):
// the largest state keeps e^L rather than saturating to a tie with the others. The partition sum r and the
// edge masses are formed exactly and then shifted right by the k bits that make r fit the value type (every
// edge mass is at most r); A = ln r + c, truncated, and refused where the value type cannot hold it. Where
// nothing passes the value type's range (lp* <= L and r fits), c = k = 0 and the masses and A are those of
// the plain integer sums.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/joint_state_counter.h"
#include "qz/infer/wide_sum.h"

namespace QZ::integer_enumeration {

// The joint states the walk visits: the free vertices of `state` advanced as a mixed-radix counter (the
// first free vertex least significant); `ends` holds the two ends of every edge, `woff` and `Y` the
// weight layout of the weights w.
template <typename idx_t, typename val_t>
struct Walk {
    const std::vector<std::size_t>& ends;
    std::vector<idx_t>& state;
    const std::vector<idx_t>& free_vertices;
    const idx_t* woff;
    const idx_t* Y;
    const val_t* w;
};

// Visits every state once, calling f(lp, cells) with the state's exact log potential and its weight cells.
template <typename idx_t, typename val_t, typename F>
void for_each_state(const Walk<idx_t, val_t>& walk, F&& f) {
    const std::size_t m = walk.ends.size() / 2;
    std::vector<std::size_t> cell(m);
    constexpr std::size_t STOP_BLOCK = std::size_t(1) << 12; // states between two stop checks
    const StopCheck stop_check;
    std::size_t visited = 0;
    for (;;) {
        if ((++visited & (STOP_BLOCK - 1)) == 0) throw_if_stopped(stop_check);
        uint128_t lp = 0;
        for (std::size_t e = 0; e < m; ++e) {
            const std::size_t t = walk.ends[2 * e + 1];
            cell[e] = std::size_t(walk.woff[e]) + std::size_t(walk.state[walk.ends[2 * e]]) * walk.Y[t] +
                      walk.state[t];
            lp += walk.w[cell[e]];
        }
        f(lp, cell);
        if (!next_joint_state(walk.state, walk.free_vertices, walk.Y)) return;
    }
}

// Fills the d edge masses mu and answers A, as the header says. The first walk takes c = 0 and finds lp*;
// a second one, with c = lp* - L, is needed only where lp* passes L.
template <typename idx_t, typename val_t>
val_t infer(const Walk<idx_t, val_t>& walk, val_t* mu, std::size_t d) {
    constexpr unsigned W = std::numeric_limits<val_t>::digits;
    constexpr val_t L = static_cast<val_t>(W * 0.6931471805599453);
    const MemoryCharge exact("exhaustive inference", d * sizeof(uint128_t));
    std::vector<uint128_t> sum(d);
    uint128_t top = 0, c = 0, r = 0;
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(sum.begin(), sum.end(), uint128_t(0));
        r = 0;
        for_each_state(walk, [&](uint128_t lp, const std::vector<std::size_t>& cells) {
            top = std::max(top, lp);
            if (lp < c) return; // more than L below the largest: no mass
            const uint128_t mass =
                lp - c > L ? 0 : QZ::exp<val_t>(static_cast<val_t>(lp - c)); // beyond L: walked again
            r += mass;
            for (const std::size_t i : cells) sum[i] += mass;
        });
        if (top > std::numeric_limits<val_t>::max()) // ln Z is at least lp*
            throw std::out_of_range(msg::exceeds_value_range("the log partition function", W));
        if (top <= c + L) break;
        c = top - L;
    }
    const auto high = static_cast<std::uint64_t>(r >> 64), low = static_cast<std::uint64_t>(r);
    const int bits = high != 0 ? 64 + std::bit_width(high) : std::bit_width(low);
    const int k = std::max(bits - static_cast<int>(W), 0);
    for (std::size_t i = 0; i < d; ++i) mu[i] = static_cast<val_t>(sum[i] >> k);
    const double A = static_cast<double>(c) + std::log(static_cast<double>(r));
    if (A >= std::ldexp(1.0, W))
        throw std::out_of_range(msg::exceeds_value_range("the log partition function", W));
    return detail::saturate_to<val_t>(A);
}

} // namespace QZ::integer_enumeration
