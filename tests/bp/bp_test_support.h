// Helpers of the belief propagation tests: a small edge-list graph and an exact reference by enumeration.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/edge_list_graph.h"
#include "qz/graph/abstract_graph.h"

namespace bp_test {

using qz_test::EdgeListGraph;

using EdgeList = std::vector<std::pair<std::size_t, std::size_t>>;

inline EdgeList chain_edges(std::size_t n) {
    EdgeList e;
    for (std::size_t v = 0; v + 1 < n; ++v) e.emplace_back(v, v + 1);
    return e;
}

using qz_test::grid_edges;

// A random tree on n vertices: vertex v > 0 joins a random earlier vertex; ends in random order.
inline EdgeList random_tree_edges(std::size_t n, std::mt19937& rng) {
    EdgeList e;
    for (std::size_t v = 1; v < n; ++v) {
        const std::size_t u = std::uniform_int_distribution<std::size_t>(0, v - 1)(rng);
        if (rng() & 1)
            e.emplace_back(u, v);
        else
            e.emplace_back(v, u);
    }
    std::shuffle(e.begin(), e.end(), rng);
    return e;
}

// The edge list of any graph.
template <typename idx_t>
EdgeList edges_of(const QZ::AbstractGraph<idx_t>& G) {
    EdgeList e;
    for (idx_t i = 0; i < G.edges(); ++i) {
        idx_t s = 0, t = 0;
        G.edge(i, s, t);
        e.emplace_back(s, t);
    }
    return e;
}

inline std::size_t weight_count(const EdgeList& edges, const std::vector<std::size_t>& Y) {
    std::size_t d = 0;
    for (auto [s, t] : edges) d += Y[s] * Y[t];
    return d;
}

// Exact marginals and log partition function by enumeration, in long double.
struct Exact {
    long double A = 0;
    std::vector<std::vector<long double>> vertex; // [v][x]
    std::vector<long double> edge;                // weight layout
};

// obs[v] < 0 means unobserved; otherwise the vertex is clamped to state obs[v].
inline Exact exact(std::size_t n, const EdgeList& edges, const std::vector<std::size_t>& Y,
                   const std::vector<double>& w, const std::vector<int>& obs = {}) {
    Exact r;
    r.vertex.resize(n);
    for (std::size_t v = 0; v < n; ++v) r.vertex[v].assign(Y[v], 0);
    r.edge.assign(w.size(), 0);
    std::vector<std::size_t> woff(edges.size());
    for (std::size_t e = 0, o = 0; e < edges.size(); ++e) {
        woff[e] = o;
        o += Y[edges[e].first] * Y[edges[e].second];
    }
    std::vector<std::size_t> x(n, 0);
    long double Z = 0;
    for (;;) {
        bool ok = true;
        for (std::size_t v = 0; v < obs.size(); ++v)
            if (obs[v] >= 0 && x[v] != std::size_t(obs[v])) ok = false;
        if (ok) {
            long double lp = 0;
            for (std::size_t e = 0; e < edges.size(); ++e) {
                auto [s, t] = edges[e];
                lp += w[woff[e] + x[s] * Y[t] + x[t]];
            }
            const long double p = std::exp(lp);
            Z += p;
            for (std::size_t v = 0; v < n; ++v) r.vertex[v][x[v]] += p;
            for (std::size_t e = 0; e < edges.size(); ++e) {
                auto [s, t] = edges[e];
                r.edge[woff[e] + x[s] * Y[t] + x[t]] += p;
            }
        }
        std::size_t j = 0;
        for (; j < n; ++j) {
            if (++x[j] < Y[j]) break;
            x[j] = 0;
        }
        if (j == n) break;
    }
    r.A = std::log(Z);
    for (auto& vm : r.vertex)
        for (auto& p : vm) p /= Z;
    for (auto& p : r.edge) p /= Z;
    return r;
}

} // namespace bp_test
