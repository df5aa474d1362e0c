// A graph's edges by vertex pair: every pair {s, t} with the edges that join it, in edge order, found by a
// binary search over the edges sorted once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qz/core/checked_size.h"
#include "qz/graph/abstract_graph.h"

namespace QZ {

template <typename idx_t>
class EdgesByPair {
public:
    // An edge with its ends in order, lo <= hi; reversed when it runs from hi to lo.
    struct Edge {
        std::uint64_t lo, hi, edge;
        bool reversed;
    };

    explicit EdgesByPair(const AbstractGraph<idx_t>& G) {
        const std::uint64_t m = G.edges();
        edges_.reserve(m);
        for (std::uint64_t e = 0; e < m; ++e) {
            idx_t s = 0, t = 0;
            G.edge(static_cast<idx_t>(e), s, t);
            edges_.push_back({std::min<std::uint64_t>(s, t), std::max<std::uint64_t>(s, t), e, s > t});
        }
        std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) {
            return a.lo != b.lo ? a.lo < b.lo : a.hi != b.hi ? a.hi < b.hi : a.edge < b.edge;
        });
    }

    // The bytes it holds for m edges.
    static std::uint64_t bytes(std::uint64_t m, const char* what) {
        return checked_mul(m, sizeof(Edge), what);
    }

    // The positions first..last-1 of the edges over {s, t} (in either order), in edge order; first == last
    // when none joins them.
    std::pair<std::size_t, std::size_t> over(std::uint64_t s, std::uint64_t t) const {
        const Edge key{std::min(s, t), std::max(s, t), 0, false};
        const auto range =
            std::equal_range(edges_.begin(), edges_.end(), key, [](const Edge& a, const Edge& b) {
                return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi;
            });
        return {static_cast<std::size_t>(range.first - edges_.begin()),
                static_cast<std::size_t>(range.second - edges_.begin())};
    }

    const Edge& operator[](std::size_t i) const { return edges_[i]; }

private:
    std::vector<Edge> edges_;
};

} // namespace QZ
