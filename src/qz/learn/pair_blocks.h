// What the pairwise structure learners share: the check that a container's statistics are laid out
// for its graph, and the lookup from a vertex pair back to its edge in the counted graph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qz/core/messages.h"
#include "qz/graph/abstract_graph.h"
#include "qz/io/io.h"
#include "qz/num/counting.h"

namespace QZ::learn_detail {

// Refuses with std::logic_error a container whose statistics are not the vertex and edge blocks of
// its graph (no statistics, or a block that is missing, out of place or of the wrong size), so that
// nothing reads past them.
template <typename idx_t, typename val_t>
void check_pair_layout(const IO<idx_t, val_t>& io) {
    if (io.G == nullptr || io.Y == nullptr || !io.has_statistics())
        throw std::logic_error(msg::LEARNING_NEEDS_STATISTICS);
    const std::uint64_t n = io.G->vertices(), m = io.G->edges();
    const auto fail = [] { throw std::logic_error(msg::STATISTICS_NOT_LAID_OUT_FOR_GRAPH); };
    if (static_cast<std::uint64_t>(io.odim) < n + m + 1) fail();
    std::uint64_t at = 0;
    for (std::uint64_t v = 0; v < n; ++v) {
        if (io.woff[v] != at) fail();
        at += io.Y[v];
    }
    if (io.woff[n] != at) fail();
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        io.G->edge(static_cast<idx_t>(e), s, t);
        if (s >= n || t >= n || io.woff[n + e] != at) fail();
        at += static_cast<std::uint64_t>(io.Y[s]) * io.Y[t];
    }
    if (io.woff[n + m] != at || at > static_cast<std::uint64_t>(io.sdim)) fail();
}

// The edge number of the pair {s, t} in G. A graph numbered as the complete graph Kn numbers it is
// answered by rank arithmetic; any other graph through its pair codes min·n + max (64-bit), sorted
// once. A pair that is no edge answers m, which the re-layout refuses.
template <typename idx_t>
class PairLookup {
public:
    explicit PairLookup(const AbstractGraph<idx_t>& G) : n_(G.vertices()), m_(G.edges()) {
        complete_ = n_ >= 2 && m_ == n_ * (n_ - 1) / 2;
        for (std::uint64_t e = 0; e < m_ && complete_; ++e) {
            idx_t s = 0, t = 0;
            G.edge(static_cast<idx_t>(e), s, t);
            complete_ = s < t && t < n_ && pair_rank(s, t, n_) == e;
        }
        if (complete_) return;
        codes_.reserve(m_);
        for (std::uint64_t e = 0; e < m_; ++e) {
            idx_t s = 0, t = 0;
            G.edge(static_cast<idx_t>(e), s, t);
            codes_.emplace_back(code(s, t), e);
        }
        std::sort(codes_.begin(), codes_.end());
    }

    idx_t operator()(const idx_t& s, const idx_t& t) const {
        if (complete_) return static_cast<idx_t>(pair_rank(std::min(s, t), std::max(s, t), n_));
        const auto it = std::lower_bound(codes_.begin(), codes_.end(),
                                         std::pair<std::uint64_t, std::uint64_t>{code(s, t), 0});
        return static_cast<idx_t>(it != codes_.end() && it->first == code(s, t) ? it->second : m_);
    }

    // True when G is numbered as Kn numbers the pairs.
    bool complete() const { return complete_; }

private:
    std::uint64_t code(std::uint64_t s, std::uint64_t t) const {
        return std::min(s, t) * n_ + std::max(s, t);
    }

    std::uint64_t n_, m_;
    bool complete_ = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> codes_;
};

} // namespace QZ::learn_detail
