// A graph given as an edge list: the smallest AbstractGraph a test can build by hand. Edge e joins
// edges[e].first and edges[e].second; the incident edges of a vertex are listed in edge order, a
// self-loop once. An end at or beyond n is kept in the edge list (tests of refusals need such
// graphs) but lists no incident edge.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qz/graph/abstract_graph.h"

namespace qz_test {

template <typename idx_t>
class EdgeListGraph final : public QZ::AbstractGraph<idx_t> {
public:
    using Edge = std::pair<std::size_t, std::size_t>;

    EdgeListGraph(std::size_t n, std::initializer_list<Edge> edges)
        : EdgeListGraph(n, std::vector<Edge>(edges)) {}

    template <typename P>
    EdgeListGraph(std::size_t n, const std::vector<std::pair<P, P>>& edges) : n_(n), inc_(n) {
        for (const auto& [s, t] : edges)
            edges_.emplace_back(static_cast<std::size_t>(s), static_cast<std::size_t>(t));
        for (std::size_t e = 0; e < edges_.size(); ++e) {
            const auto [a, b] = edges_[e];
            if (a < n_) inc_[a].push_back(static_cast<idx_t>(e));
            if (b != a && b < n_) inc_[b].push_back(static_cast<idx_t>(e));
        }
    }

    idx_t vertices() const override { return static_cast<idx_t>(n_); }
    idx_t edges() const override { return static_cast<idx_t>(edges_.size()); }
    idx_t num_neighbors(const idx_t& v) const override { return static_cast<idx_t>(inc_[v].size()); }
    void edge(const idx_t& e, idx_t& v, idx_t& u) const override {
        v = static_cast<idx_t>(edges_[e].first);
        u = static_cast<idx_t>(edges_[e].second);
    }
    idx_t in_edge(const idx_t& v, const idx_t& i) const override { return inc_[v][i]; }
    void store(const std::string&) const override {}
    idx_t mem() const override { return 0; }

private:
    std::size_t n_;
    std::vector<Edge> edges_;
    std::vector<std::vector<idx_t>> inc_;
};

// The edges of a grid of r x c vertices, vertex i*c + j; per vertex its right edge, then its lower one.
inline std::vector<std::pair<std::size_t, std::size_t>> grid_edges(std::size_t r, std::size_t c) {
    std::vector<std::pair<std::size_t, std::size_t>> e;
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j) {
            if (j + 1 < c) e.emplace_back(i * c + j, i * c + j + 1);
            if (i + 1 < r) e.emplace_back(i * c + j, (i + 1) * c + j);
        }
    return e;
}

} // namespace qz_test
