// Exhaustive inference, log potentials and joint-index decoding of InferenceAlgorithm.
//
// Over the joint states x consistent with the observations, visited in increasing joint index:
//   A = ln sum_x exp(lp(x)),   mu[woff[e] + a*Y[t] + b] = sum_{x : x_s = a, x_t = b} exp(lp(x)),
// with lp(x) = sum_e w[woff[e] + x_s*Y[t] + x_t]. In floating point, when the masses' sum overflows or the
// largest mass lies below min / eps (subnormal masses having lost digits, or every mass underflowing to 0),
// the enumeration is repeated with every mass scaled by exp(-max lp); then A = ln(scaled sum) + max lp.
// Integer values are summed exactly (integer_enumeration.h), and a log potential the value type cannot hold
// is refused.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/infer/integer_enumeration.h"
#include "qz/infer/joint_state_counter.h"
#include "qz/infer/wide_sum.h"

namespace QZ {

template <typename idx_t, typename val_t>
idx_t* InferenceAlgorithm<idx_t, val_t>::decode(idx_t x, idx_t n, const idx_t* Y) {
    idx_t* result = new idx_t[n];
    for (idx_t v = 0; v < n; ++v) {
        // A vertex without states takes no digit, so no division by zero happens.
        if (Y[v] == 0) {
            result[v] = 0;
            continue;
        }
        result[v] = static_cast<idx_t>(x % Y[v]);
        x = static_cast<idx_t>((x - result[v]) / Y[v]);
    }
    return result;
}

namespace detail {

// A log potential summed exactly (integer weights in 128 bits), refused where the value type cannot hold it.
template <typename val_t>
val_t exact_log_potential(wide_sum_t<val_t> sum) {
    if constexpr (std::is_floating_point_v<val_t>)
        return sum;
    else
        return checked_sum<val_t>(sum, "the log potential");
}

} // namespace detail

template <typename idx_t, typename val_t>
val_t InferenceAlgorithm<idx_t, val_t>::log_potential(const idx_t* x) const {
    wide_sum_t<val_t> result = 0;
    const idx_t m = G->edges();
    for (idx_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        G->edge(e, s, t);
        result += w[std::size_t(edgeWeightOffset(e)) + std::size_t(x[s]) * Y[t] + x[t]];
    }
    return detail::exact_log_potential<val_t>(result);
}

template <typename idx_t, typename val_t>
val_t InferenceAlgorithm<idx_t, val_t>::log_potential(idx_t x) const {
    const std::unique_ptr<idx_t[]> state(decode(x, G->vertices(), Y));
    // An edge with a stateless end has an empty block and contributes no weight.
    wide_sum_t<val_t> result = 0;
    const idx_t m = G->edges();
    for (idx_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        G->edge(e, s, t);
        if (Y[s] == 0 || Y[t] == 0) continue;
        result += w[std::size_t(woff[e]) + std::size_t(state[s]) * Y[t] + state[t]];
    }
    return detail::exact_log_potential<val_t>(result);
}

// Visits every joint state reachable by advancing the free vertices of `state` as a mixed-radix counter (the
// first free vertex least significant), adds exp(lp - shift) into mu and answers the sum of those masses.
// Sets lp_max to the largest log potential seen (floating point only).
template <typename idx_t, typename val_t>
val_t InferenceAlgorithm<idx_t, val_t>::enumerate_joint_states(const std::vector<std::size_t>& ends,
                                                               std::vector<idx_t>& state,
                                                               const std::vector<idx_t>& free_vertices,
                                                               val_t shift, val_t& lp_max) {
    const std::size_t m = ends.size() / 2;
    std::vector<std::size_t> cell(m);
    // Floating-point masses are summed in double: a float sum of 2^24 masses of one size keeps few digits.
    constexpr bool FLOATING = std::is_floating_point_v<val_t>;
    using sum_t = std::conditional_t<FLOATING, double, val_t>;
    const MemoryCharge sums_charge("exhaustive inference", FLOATING ? std::uint64_t(d) * sizeof(sum_t) : 0);
    std::vector<sum_t> sums(FLOATING ? std::size_t(d) : 0);
    sum_t r = 0;
    if constexpr (std::is_floating_point_v<val_t>) lp_max = -std::numeric_limits<val_t>::infinity();
    // The stop request is checked once per block of STOP_BLOCK joint states.
    constexpr std::size_t STOP_BLOCK = std::size_t(1) << 12;
    const StopCheck stop_check;
    std::size_t visited = 0;
    for (;;) {
        if ((++visited & (STOP_BLOCK - 1)) == 0) throw_if_stopped(stop_check);
        val_t lp = 0;
        for (std::size_t e = 0; e < m; ++e) {
            const idx_t s = state[ends[2 * e]];
            const idx_t t = state[ends[2 * e + 1]];
            cell[e] = std::size_t(woff[e]) + std::size_t(s) * Y[ends[2 * e + 1]] + t;
            lp += w[cell[e]];
        }
        val_t psi;
        if constexpr (std::is_floating_point_v<val_t>) {
            if (lp > lp_max) lp_max = lp;
            psi = QZ::exp<val_t>(lp - shift);
        } else {
            psi = QZ::exp<val_t>(lp);
        }
        r += psi;
        if constexpr (FLOATING)
            for (std::size_t e = 0; e < m; ++e) sums[cell[e]] += psi;
        else
            for (std::size_t e = 0; e < m; ++e) mu[cell[e]] += psi;

        if (!next_joint_state(state, free_vertices, Y)) break;
    }
    if constexpr (FLOATING)
        for (std::size_t i = 0; i < sums.size(); ++i) mu[i] += static_cast<val_t>(sums[i]);
    return static_cast<val_t>(r);
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::infer_slow(const idx_t& /*mode*/) {
    const idx_t n = G->vertices();
    const idx_t m = G->edges();

    std::vector<std::size_t> ends(2 * std::size_t(m));
    for (idx_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        G->edge(e, s, t);
        ends[2 * std::size_t(e)] = s;
        ends[2 * std::size_t(e) + 1] = t;
    }
    // Observed vertices are held at their state; the others are enumerated.
    std::vector<idx_t> state(n, 0);
    std::vector<idx_t> free_vertices;
    bool no_state = false;
    for (idx_t v = 0; v < n; ++v) {
        if (is_observed(v)) {
            state[v] = observed_state(v);
        } else {
            free_vertices.push_back(v);
            if (Y[v] == 0) no_state = true;
        }
    }

    std::fill(mu, mu + d, val_t(0));
    std::fill(mu_samples, mu_samples + d, val_t(1));
    if (no_state) { // no joint state at all
        A_val = QZ::log<val_t>(val_t(0));
        return;
    }

    if constexpr (std::is_integral_v<val_t>) { // exact sums in 128 bits, see integer_enumeration.h
        A_val = integer_enumeration::infer<idx_t, val_t>({ends, state, free_vertices, woff, Y, w}, mu, d);
        return;
    }
    val_t lp_max = 0;
    const val_t r = enumerate_joint_states(ends, state, free_vertices, val_t(0), lp_max);
    if constexpr (std::is_floating_point_v<val_t>) {
        // The largest mass keeps every digit from min / eps up (a smaller mass then loses none that counts
        // against it); below, or when the sum overflows, every mass is taken relative to the largest.
        constexpr val_t LOW = std::numeric_limits<val_t>::min() / std::numeric_limits<val_t>::epsilon();
        if ((std::isinf(r) || !(QZ::exp<val_t>(lp_max) >= LOW)) && std::isfinite(lp_max)) {
            std::fill(mu, mu + d, val_t(0));
            val_t unused = 0;
            const val_t scaled = enumerate_joint_states(ends, state, free_vertices, lp_max, unused);
            A_val = QZ::log<val_t>(scaled) + lp_max;
            return;
        }
    }
    A_val = QZ::log<val_t>(r);
}

} // namespace QZ
