// What the re-layouts of a container share: the check that its statistics are laid out for its graph,
// the copy of a pair block, and the lookup from a vertex pair back to its edge in the counted graph.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "qz/core/messages/learn.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/edges_by_pair.h"
#include "qz/io/io.h"
#include "qz/num/counting.h"

namespace QZ::learn_detail {

// True when the container's statistics are exactly the vertex and edge blocks of its graph: every
// block present, in place and of its size, the last one inside the counts.
template <typename idx_t, typename val_t>
bool pairs_laid_out(const IO<idx_t, val_t>& io) {
    if (io.G == nullptr || io.Y == nullptr || !io.has_statistics()) return false;
    const std::uint64_t n = io.G->vertices(), m = io.G->edges();
    if (static_cast<std::uint64_t>(io.odim) < n + m + 1) return false;
    std::uint64_t at = 0;
    for (std::uint64_t v = 0; v < n; ++v) {
        if (io.woff[v] != at) return false;
        at += io.Y[v];
    }
    if (io.woff[n] != at) return false;
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        io.G->edge(static_cast<idx_t>(e), s, t);
        if (s >= n || t >= n || io.woff[n + e] != at) return false;
        at += static_cast<std::uint64_t>(io.Y[s]) * io.Y[t];
    }
    return io.woff[n + m] == at && at <= static_cast<std::uint64_t>(io.sdim);
}

// Refuses with std::logic_error a container whose statistics are not the vertex and edge blocks of
// its graph (no statistics, or a block that is missing, out of place or of the wrong size), so that
// nothing reads past them.
template <typename idx_t, typename val_t>
void check_pair_layout(const IO<idx_t, val_t>& io) {
    if (io.G == nullptr || io.Y == nullptr || !io.has_statistics())
        throw std::logic_error(msg::LEARNING_NEEDS_STATISTICS);
    if (!pairs_laid_out(io)) throw std::logic_error(msg::STATISTICS_NOT_LAID_OUT_FOR_GRAPH);
}

// Copies the Ys x Yt block of the pair (s, t) from `from` to `to`, entry x·Yt + y. A source that
// holds the pair as (t, s) has that entry at y·Ys + x.
template <typename T>
void copy_pair_block(T* to, const T* from, std::uint64_t Ys, std::uint64_t Yt, bool transposed) {
    if (!transposed) {
        std::copy(from, from + Ys * Yt, to);
        return;
    }
    for (std::uint64_t x = 0; x < Ys; ++x)
        for (std::uint64_t y = 0; y < Yt; ++y) to[x * Yt + y] = from[y * Ys + x];
}

// The edge number of the pair {s, t} in G. A graph numbered as the complete graph Kn numbers it is
// answered by rank arithmetic; any other graph through its edges by pair (the pair's first edge). A pair
// that is no edge answers m, which the re-layout refuses.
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
        if (!complete_) pairs_.emplace(G);
    }

    idx_t operator()(const idx_t& s, const idx_t& t) const {
        if (complete_) return static_cast<idx_t>(pair_rank(std::min(s, t), std::max(s, t), n_));
        const auto [first, last] = pairs_->over(s, t);
        return static_cast<idx_t>(first != last ? (*pairs_)[first].edge : m_);
    }

    // True when G is numbered as Kn numbers the pairs.
    bool complete() const { return complete_; }

private:
    std::uint64_t n_, m_;
    bool complete_ = false;
    std::optional<EdgesByPair<idx_t>> pairs_;
};

} // namespace QZ::learn_detail
