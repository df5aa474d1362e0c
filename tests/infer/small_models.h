// Small pairwise models given by their weights, and the walk over their joint states that the exact sums of
// the junction-tree tests are built on.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace qz_test {

struct SmallModel {
    std::vector<std::size_t> y;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<double>> w; // per edge, first end's state major
    std::vector<int> observed;          // -1: free
};

// Calls visit(x, weights) for every joint state x (vertex 0 counting fastest) that the observations allow
// and no -inf weight excludes; weights holds the weight each edge gives x.
template <typename Visit>
void for_each_possible_state(const SmallModel& m, Visit&& visit) {
    const std::size_t n = m.y.size();
    std::vector<std::size_t> x(n, 0);
    std::vector<double> weights(m.edges.size());
    while (true) {
        bool possible = true;
        for (std::size_t v = 0; v < n; ++v)
            if (m.observed[v] >= 0 && x[v] != std::size_t(m.observed[v])) possible = false;
        for (std::size_t e = 0; possible && e < m.edges.size(); ++e) {
            const auto [s, t] = m.edges[e];
            weights[e] = m.w[e][x[std::size_t(s)] * m.y[std::size_t(t)] + x[std::size_t(t)]];
            if (weights[e] == -INFINITY) possible = false;
        }
        if (possible) visit(static_cast<const std::vector<std::size_t>&>(x), weights);
        std::size_t v = 0;
        while (v < n && ++x[v] == m.y[v]) x[v++] = 0;
        if (v == n) break;
    }
}

} // namespace qz_test
