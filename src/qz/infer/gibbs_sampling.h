// Single-site Gibbs sampling of InferenceAlgorithm.
//
// The conditional of vertex v given the states x_u of its observed neighbours is
//   p(x_v = x | rest) ∝ exp( sum_{e = (v, u)} w[woff[e] + x*Y[u] + x_u] + sum_{e = (u, v)} w[woff[e] +
//   x_u*Y[v] + x] ).
// The chain state lives in the observations O; the vertex being updated is unobserved meanwhile.
#pragma once

#include <random>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/infer/inference_algorithm.h"

namespace QZ {

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::fast_unnormalized_conditional_vertex_marginal(const idx_t& v,
                                                                                     const idx_t& x,
                                                                                     val_t& psi,
                                                                                     const val_t& C) const {
    psi = 0;
    const idx_t k = G->num_neighbors(v);
    for (idx_t j = 0; j < k; ++j) {
        const idx_t e = G->in_edge(v, j);
        idx_t s = 0, t = 0;
        G->edge(e, s, t);
        val_t val = 0;
        if (v == s && is_observed(t))
            val = w[std::size_t(woff[e]) + std::size_t(x) * Y[t] + observed_state(t)] - C;
        else if (v == t && is_observed(s))
            val = w[std::size_t(woff[e]) + std::size_t(observed_state(s)) * Y[t] + x] - C;
        psi += val;
    }
    psi = QZ::exp<val_t>(psi);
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
                    checked_mul(Ymax, sizeof(val_t), what), what));
    std::uniform_real_distribution<double> uniform(0.0, 1.0);

    // Starting state: given entries as they stand, free entries drawn uniformly, in vertex order.
    for (idx_t v = 0; v < n; ++v) {
        if (is_state(x_state[v], Y[v])) {
            observe(v, x_state[v]);
        } else {
            std::uniform_int_distribution<idx_t> pick(0, static_cast<idx_t>(Y[v] - 1));
            observe(v, static_cast<val_t>(pick(*random_engine)));
        }
    }

    std::vector<val_t> psi(Ymax);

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
    }

    const StopCheck stop_check;
    for (idx_t sweep = 0; sweep < r; ++sweep) {
        throw_if_stopped(stop_check); // once per sweep
        for (idx_t v = 0; v < n; ++v) {
            if (keep && is_state(x_state[v], Y[v])) continue;
            const idx_t states = Y[v];
            O[v] = unobserved_value(); // v < n: clear(v) without the range test
            for (idx_t x = 0; x < states; ++x) psi[x] = 0;
            // Summed link by link; each psi[x] still adds its contributions in incident-edge order.
            for (std::size_t l = first_link[v]; l < first_link[std::size_t(v) + 1]; ++l) {
                const Link& link = links[l];
                if (!is_observed(link.other)) continue;
                const val_t* row =
                    w + link.base + std::size_t(observed_state(link.other)) * link.other_stride;
                for (idx_t x = 0; x < states; ++x) psi[x] += row[std::size_t(x) * link.v_stride];
            }
            double Z = 0;
            for (idx_t x = 0; x < states; ++x) {
                psi[x] = QZ::exp<val_t>(psi[x]);
                Z += static_cast<double>(psi[x]);
            }
            const double u = uniform(*random_engine);
            double sum = 0;
            idx_t y = 0;
            for (idx_t x = 0; x < states; ++x) {
                sum += static_cast<double>(psi[x]) / Z;
                if (sum >= u) {
                    y = x;
                    break;
                }
            }
            O[v] = y < states ? static_cast<val_t>(y) : unobserved_value(); // observe(v, y)
        }
    }

    for (idx_t v = 0; v < n; ++v) x_state[v] = observed(v);
}

} // namespace QZ
