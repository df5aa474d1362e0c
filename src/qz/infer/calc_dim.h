// Number of weights of a pairwise model: one block of Y[s]*Y[t] weights per edge (s, t).
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "qz/core/interrupt.h"
#include "qz/core/messages/infer.h"
#include "qz/graph/abstract_graph.h"

namespace QZ {

// Sum over the edges, in edge order, of Y[s]*Y[t]. The sum is formed in 64 bits and refused with
// std::out_of_range when it, or any partial sum, does not fit idx_t, so no table is ever sized by a wrapped
// count.
template <typename idx_t>
idx_t calcDim(const AbstractGraph<idx_t>* _G, const idx_t* _Y) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<idx_t>::max();
    std::uint64_t total = 0;
    const idx_t m = _G->edges();
    const StopCheck stop_check; // once per stride of edges
    for (idx_t e = 0; e < m; ++e) {
        check_stride(stop_check, e);
        idx_t s = 0, t = 0;
        _G->edge(e, s, t);
        std::uint64_t block = 0;
        if (__builtin_mul_overflow(std::uint64_t(_Y[s]), std::uint64_t(_Y[t]), &block) ||
            __builtin_add_overflow(total, block, &total) || total > LIMIT)
            throw std::out_of_range(msg::WEIGHT_COUNT_DOES_NOT_FIT_THE_INDEX);
    }
    return static_cast<idx_t>(total);
}

} // namespace QZ
