// Maximum-weight spanning tree (or forest) of a weighted graph by Kruskal's method.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/set_helpers.h"

namespace QZ {

// A receives a new row-major n x n 0/1 matrix, n = G->vertices(), with A[s·n + t] = A[t·n + s] = 1
// for each edge (s, t) of a maximum-weight spanning forest; w[e] is the weight of edge e. Edges are
// taken by weight descending, equal weights in edge-number order, NaN weights last (a NaN compares
// with nothing, so it cannot take part in the sort); an edge joining two vertices already connected
// (a self-loop included) is skipped, and the walk stops after n - 1 accepted edges. Components are
// kept in a union-find with path halving and union by size. The matrix size is checked against the
// memory budget before anything is allocated. Only _max = true exists.
template <typename idx_t, typename val_t, bool _max>
void MWST(std::unique_ptr<idx_t[]>& A, const AbstractGraph<idx_t>* const& G, const val_t* w) {
    static_assert(_max, "only the maximum-weight spanning tree exists");
    const std::uint64_t n = G->vertices(), m = G->edges();
    const std::uint64_t cells = checked_mul(n, n, "MWST");
    check_memory("MWST", checked_mul(cells, sizeof(idx_t), "MWST"));

    std::vector<std::pair<idx_t, val_t>> order(m);
    for (std::uint64_t e = 0; e < m; ++e) order[e] = {static_cast<idx_t>(e), w[e]};
    auto numeric_end = order.end();
    if constexpr (std::is_floating_point_v<val_t>)
        numeric_end = std::stable_partition(order.begin(), order.end(), [](const std::pair<idx_t, val_t>& p) {
            return !std::isnan(p.second);
        });
    std::stable_sort(order.begin(), numeric_end, ValOrder<idx_t, val_t, true>);

    A = std::make_unique<idx_t[]>(cells);
    std::vector<std::uint64_t> parent(n), size(n, 1);
    std::iota(parent.begin(), parent.end(), std::uint64_t{0});
    auto find = [&parent](std::uint64_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::uint64_t accepted = 0;
    for (const auto& p : order) {
        if (accepted + 1 >= n) break;
        idx_t s, t;
        G->edge(p.first, s, t);
        std::uint64_t rs = find(s), rt = find(t);
        if (rs == rt) continue;
        if (size[rs] < size[rt]) std::swap(rs, rt);
        parent[rt] = rs;
        size[rs] += size[rt];
        ++accepted;
        A[static_cast<std::uint64_t>(s) * n + t] = 1;
        A[static_cast<std::uint64_t>(t) * n + s] = 1;
    }
}

} // namespace QZ
