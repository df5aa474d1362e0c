// Single-site Gibbs sampling of InferenceAlgorithm.
//
// The conditional of vertex v given the states x_u of its observed neighbours is
//   p(x_v = x | rest) ∝ exp( sum_{e = (v, u)} w[woff[e] + x*Y[u] + x_u] + sum_{e = (u, v)} w[woff[e] +
//   x_u*Y[v] + x] ).
// The chain state lives in the observations O; the vertex being updated is unobserved meanwhile. Where the
// exponentials of a site update's sums leave the value type's range, they are taken relative to the largest
// sum s*, exp(s_x - s*), so that the update is exact however large the weights are (see site_masses). Integer
// weights are added in 128 bits (wide_sum_t), where no site's sum wraps, whatever its degree and weights.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/infer/wide_sum.h"

namespace QZ {

namespace detail {

// The masses of a Gibbs site update, m[x] in proportion to exp(s[x]) for the sums s[0 .. n); answers their
// sum, in double. Floating point: exp(s[x]) as they stand while their sum Z lies in [min / eps, +inf), where
// no state's share is lost to underflow beyond rounding; otherwise exp(s[x] - s*), s* the largest sum, so the
// most probable state has mass 1 and none overflows, and where s* is +inf the states that reach it share the
// mass. A NaN sum keeps a NaN mass, and with every sum -inf no state has mass. Integers (exact sums of the
// wide type S): QZ::exp of the integer type of the sums as they stand while the largest fits (exp(s*) below
// 2^bits); above, every sum is first lowered by s* - L, L the largest exponent whose exponential fits, so
// that the largest state keeps e^L rather than saturating to a tie with the others, and a sum more than L
// below s* has no mass.
template <typename val_t, typename S>
double site_masses(const S* s, val_t* m, std::size_t n) {
    double Z = 0;
    if constexpr (std::is_floating_point_v<val_t>) {
        for (std::size_t x = 0; x < n; ++x) {
            m[x] = QZ::exp<val_t>(s[x]);
            Z += static_cast<double>(m[x]);
        }
        constexpr double LOW =
            double(std::numeric_limits<val_t>::min()) / double(std::numeric_limits<val_t>::epsilon());
        if (Z >= LOW && Z < std::numeric_limits<double>::infinity()) return Z;
        Z = 0;
        val_t top = -std::numeric_limits<val_t>::infinity(); // NaN sums are passed over
        for (std::size_t x = 0; x < n; ++x) top = std::max(top, s[x]);
        if (top == std::numeric_limits<val_t>::infinity()) {
            for (std::size_t x = 0; x < n; ++x) {
                m[x] = std::isnan(s[x]) ? s[x] : (s[x] == top ? val_t(1) : val_t(0));
                Z += static_cast<double>(m[x]);
            }
            return Z;
        }
        // top = -inf (every sum -inf or NaN) leaves every mass 0 (or NaN).
        const val_t centre = std::isinf(top) ? val_t(0) : top;
        for (std::size_t x = 0; x < n; ++x) {
            m[x] = QZ::exp<val_t>(s[x] - centre);
            Z += static_cast<double>(m[x]);
        }
    } else {
        S top = 0;
        for (std::size_t x = 0; x < n; ++x) top = std::max(top, s[x]);
        // The largest exponent whose exponential stays below 2^bits: 5, 11, 22 or 44.
        constexpr val_t L = static_cast<val_t>(std::numeric_limits<val_t>::digits * 0.6931471805599453);
        const S shift = top > L ? top - L : S(0);
        for (std::size_t x = 0; x < n; ++x) {
            m[x] = s[x] < shift ? val_t(0) : QZ::exp<val_t>(static_cast<val_t>(s[x] - shift));
            Z += static_cast<double>(m[x]);
        }
    }
    return Z;
}

} // namespace detail

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::fast_unnormalized_conditional_vertex_marginal(const idx_t& v,
                                                                                     const idx_t& x,
                                                                                     val_t& psi,
                                                                                     const val_t& C) const {
    // Integer terms w - C are exact in signed 128 bits: a sum below 0 has a mass below 1, truncated to 0,
    // and a sum beyond val_t saturates like exp of val_t's largest value.
    using sum_t = std::conditional_t<std::is_floating_point_v<val_t>, val_t, int128_t>;
    sum_t sum = 0;
    const idx_t k = G->num_neighbors(v);
    for (idx_t j = 0; j < k; ++j) {
        const idx_t e = G->in_edge(v, j);
        idx_t s = 0, t = 0;
        G->edge(e, s, t);
        if (v == s && is_observed(t))
            sum += sum_t(w[std::size_t(woff[e]) + std::size_t(x) * Y[t] + observed_state(t)]) - sum_t(C);
        else if (v == t && is_observed(s))
            sum += sum_t(w[std::size_t(woff[e]) + std::size_t(observed_state(s)) * Y[t] + x]) - sum_t(C);
    }
    if constexpr (std::is_floating_point_v<val_t>)
        psi = QZ::exp<val_t>(sum);
    else
        psi = sum < 0 ? val_t(0) : QZ::exp<val_t>(saturate_sum<val_t>(static_cast<uint128_t>(sum)));
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::GIBBS(val_t* x_state, idx_t r, bool keep) {
    const idx_t n = G->vertices();
    // The sampler's state (the links below, their starts and the conditional), charged while it runs.
    const char* what = "Gibbs sampling";
    const MemoryCharge state(
        what,
        checked_add(checked_add(checked_mul(2 * std::uint64_t(G->edges()), 4 * sizeof(std::size_t), what),
                                checked_mul(std::uint64_t(n) + 1, sizeof(std::size_t), what), what),
                    checked_mul(Ymax, sizeof(wide_sum_t<val_t>) + sizeof(val_t), what), what));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    // Every pass over the vertices checks for a stop once per stride of them (a sweep of a million vertices
    // takes a good part of a second), and ends with Interrupted.
    const StopCheck stop_check;

    // Starting state: given entries as they stand, free entries drawn uniformly, in vertex order.
    for (idx_t v = 0; v < n; ++v) {
        if (is_state(x_state[v], Y[v])) {
            observe(v, x_state[v]);
        } else {
            std::uniform_int_distribution<idx_t> pick(0, static_cast<idx_t>(Y[v] - 1));
            observe(v, static_cast<val_t>(pick(*random_engine)));
        }
        check_stride(stop_check, v);
    }

    std::vector<wide_sum_t<val_t>> psi(Ymax); // the sums of weights of each state
    std::vector<val_t> mass(Ymax);            // and their masses

    // The incident edges of every vertex as flat arrays, so that the sweeps make no virtual call. For each
    // link: the other end, and the weight index of (state 0 of v, state 0 of the other end) with the strides
    // of the state of v and of the other end's state.
    struct Link {
        idx_t other;
        std::size_t base;
        std::size_t v_stride;
        std::size_t other_stride;
    };
    std::vector<std::size_t> first_link(std::size_t(n) + 1, 0);
    std::vector<Link> links;
    links.reserve(2 * std::size_t(G->edges()));
    for (idx_t v = 0; v < n; ++v) {
        const idx_t k = G->num_neighbors(v);
        for (idx_t j = 0; j < k; ++j) {
            const idx_t e = G->in_edge(v, j);
            idx_t s = 0, t = 0;
            G->edge(e, s, t);
            if (v == s)
                links.push_back({t, woff[e], Y[t], 1});
            else
                links.push_back({s, woff[e], 1, Y[t]});
        }
        first_link[std::size_t(v) + 1] = links.size();
        check_stride(stop_check, v);
    }

    for (idx_t sweep = 0; sweep < r; ++sweep) {
        throw_if_stopped(stop_check); // before every sweep, and once per stride of vertices in it
        for_each_or_stop(n, stop_check, [&](std::size_t i) {
            const idx_t v = static_cast<idx_t>(i);
            if (keep && is_state(x_state[v], Y[v])) return;
            const idx_t states = Y[v];
            O[v] = unobserved_value(); // v < n: clear(v) without the range test
            std::fill_n(psi.begin(), states, wide_sum_t<val_t>(0));
            // Summed link by link; each psi[x] still adds its contributions in incident-edge order.
            for (std::size_t l = first_link[v]; l < first_link[std::size_t(v) + 1]; ++l) {
                const Link& link = links[l];
                if (!is_observed(link.other)) continue;
                const val_t* row =
                    w + link.base + std::size_t(observed_state(link.other)) * link.other_stride;
                for (idx_t x = 0; x < states; ++x) psi[x] += row[std::size_t(x) * link.v_stride];
            }
            const double Z = detail::site_masses(psi.data(), mass.data(), std::size_t(states));
            const double u = uniform(*random_engine);
            double sum = 0;
            idx_t y = 0;
            for (idx_t x = 0; x < states; ++x) {
                sum += static_cast<double>(mass[x]) / Z;
                if (sum >= u) {
                    y = x;
                    break;
                }
            }
            O[v] = y < states ? static_cast<val_t>(y) : unobserved_value(); // observe(v, y)
        });
    }

    for (idx_t v = 0; v < n; ++v) x_state[v] = observed(v);
}

} // namespace QZ
