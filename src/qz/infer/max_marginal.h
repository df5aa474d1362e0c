// Max-marginal decoding of InferenceAlgorithm: the most probable state of every vertex, and every normalised
// vertex marginal, read through the engine's vertex_marginal.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "qz/infer/inference_algorithm.h"

namespace QZ {

namespace detail {

// The score of a marginal ratio in MM: ratio * 1e8 truncated to 64 bits. A NaN or negative ratio scores 0 and
// a ratio too large for 64 bits (+inf included) scores the largest value, so no out-of-range conversion
// happens.
inline std::uint64_t max_marginal_score(double ratio) {
    const double scaled = ratio * 1e8;
    if (!(scaled >= 0.0)) return 0;
    if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

} // namespace detail

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::MM(val_t* x_state) const {
    const idx_t n = G->vertices();
    for (idx_t v = 0; v < n; ++v) {
        std::uint64_t best = 0;
        idx_t choice = 0;
        val_t Z = 0;
        for (idx_t y = 0; y < Y[v]; ++y) {
            val_t a = 0;
            vertex_marginal(v, y, a, Z);
            const std::uint64_t score =
                detail::max_marginal_score(static_cast<double>(a) / static_cast<double>(Z));
            if (score >= best) { // ties go to the later state
                best = score;
                choice = y;
            }
        }
        x_state[v] = static_cast<val_t>(choice);
        if (is_observed(v)) x_state[v] = O[v];
    }
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::MMP(double* x_state) const {
    const idx_t n = G->vertices();
    std::size_t position = 0;
    for (idx_t v = 0; v < n; ++v) {
        val_t Z = 0;
        for (idx_t y = 0; y < Y[v]; ++y) {
            val_t a = 0;
            vertex_marginal(v, y, a, Z);
            x_state[position++] = static_cast<double>(a) / static_cast<double>(Z);
        }
    }
}

} // namespace QZ
