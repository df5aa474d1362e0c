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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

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

namespace detail {

// Walks every joint state, adds exp(lp - shift) into the d masses mu and answers the sum of those masses;
// sets lp_max to the largest log potential seen. Floating-point values (integer values are summed by
// integer_enumeration.h).
template <typename idx_t, typename val_t>
val_t enumerate_joint_states(const JointStateWalk<idx_t, val_t>& walk, val_t* mu, std::size_t d, val_t shift,
                             val_t& lp_max) {
    // Masses are summed in double: a float sum of 2^24 masses of one size keeps few digits.
    const MemoryCharge sums_charge("exhaustive inference", std::uint64_t(d) * sizeof(double));
    std::vector<double> sums(d);
    double r = 0;
    lp_max = -std::numeric_limits<val_t>::infinity();
    for_each_joint_state(walk, [&](val_t lp, const std::vector<std::size_t>& cells) {
        if (lp > lp_max) lp_max = lp;
        const val_t psi = QZ::exp<val_t>(lp - shift);
        r += psi;
        for (const std::size_t i : cells) sums[i] += psi;
    });
    for (std::size_t i = 0; i < d; ++i) mu[i] += static_cast<val_t>(sums[i]);
    return static_cast<val_t>(r);
}

} // namespace detail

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

    const JointStateWalk<idx_t, val_t> walk{ends, state, free_vertices, woff, Y, w};
    if constexpr (std::is_integral_v<val_t>) { // exact sums in 128 bits, see integer_enumeration.h
        A_val = integer_enumeration::infer<idx_t, val_t>(walk, mu, d);
    } else {
        val_t lp_max = 0;
        const val_t r = detail::enumerate_joint_states(walk, mu, d, val_t(0), lp_max);
        // The largest mass keeps every digit from min / eps up (a smaller mass then loses none that counts
        // against it); below, or when the sum overflows, every mass is taken relative to the largest.
        constexpr val_t LOW = std::numeric_limits<val_t>::min() / std::numeric_limits<val_t>::epsilon();
        if ((std::isinf(r) || !(QZ::exp<val_t>(lp_max) >= LOW)) && std::isfinite(lp_max)) {
            std::fill(mu, mu + d, val_t(0));
            val_t unused = 0;
            const val_t scaled = detail::enumerate_joint_states(walk, mu, d, lp_max, unused);
            A_val = QZ::log<val_t>(scaled) + lp_max;
            return;
        }
        A_val = QZ::log<val_t>(r);
    }
}

} // namespace QZ
