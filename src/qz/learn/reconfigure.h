// Re-layout of a model container onto a learned graph: the vertex blocks of the statistics stay,
// every new edge takes over the block its vertex pair had in the counted graph, weights become zeros.
//
// New graph from the n x n matrix A: edges (i, j), i < j, A[i·n + j] != 0, numbered row-major.
//   woff'[v] = woff[v] (v <= n),  woff'[n+e'+1] = woff'[n+e'] + Y[s]·Y[t],
//   E'[woff'[n+e'] + x·Y[t] + y] = old block of {s, t} at (x, y), transposed when the old edge
//   stored t first;  odim' = n + m' + 1,  dim' = sum Y[s]·Y[t],  sdim' = woff[n] + dim'.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/core/messages/learn.h"
#include "qz/graph/graph.h"
#include "qz/io/io.h"
#include "qz/learn/pair_blocks.h"

namespace QZ {

namespace learn_detail {

// Where a new edge's block comes from: the pair block number b (the block at woff[n + b]) and
// whether it holds the pair with its larger vertex first.
struct BlockSource {
    std::uint64_t block;
    bool transposed;
};

// x, refused with std::out_of_range when idx_t cannot hold it.
template <typename idx_t>
idx_t fit_learned(std::uint64_t x, const char* what) {
    if (x > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::learned_graph_exceeds(what, x, 8 * sizeof(idx_t)));
    return static_cast<idx_t>(x);
}

// The cells of an n x n matrix of idx_t, refused when beyond 64 bits or the memory budget.
template <typename idx_t>
std::uint64_t matrix_cells(std::uint64_t n) {
    const std::uint64_t cells = checked_mul(n, n, "structure learning");
    check_memory("structure learning", checked_mul(cells, sizeof(idx_t), "structure learning"));
    return cells;
}

// Re-lays io onto the graph of A; source(s, t) tells where the block of the new edge (s, t) lies in
// the old statistics. Every size, offset and block is checked before anything changes (sizes in
// 64-bit, refused with std::out_of_range beyond idx_t; a block the old statistics do not hold with
// std::logic_error); the container changes only once every new array is made. The old graph is
// left alone and the new one, now io.G, belongs to the caller.
template <typename idx_t, typename val_t, typename Source>
void relayout(IO<idx_t, val_t>& io, const idx_t* A, Source source) {
    if (io.G == nullptr || io.Y == nullptr || !io.has_statistics())
        throw std::logic_error(msg::LEARNING_NEEDS_STATISTICS);
    if (io.external()) throw std::logic_error(msg::LEARNING_CANNOT_CHANGE_EXTERNAL);
    const std::uint64_t n = io.G->vertices();
    if (static_cast<std::uint64_t>(io.odim) < n + 1) throw std::logic_error(msg::NO_BLOCK_FOR_SOME_VERTEX);
    const idx_t* Y = io.Y;
    const std::uint64_t old_odim = io.odim, old_sdim = io.sdim;
    const std::uint64_t vertex_cells = io.woff[n];

    struct NewEdge {
        std::uint64_t s, t, cells, from;
        bool transposed;
    };
    std::vector<NewEdge> edges;
    std::uint64_t dim = 0;
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = i + 1; j < n; ++j) {
            if (A[i * n + j] == 0) continue;
            const std::uint64_t cells = checked_mul(Y[i], Y[j], "the learned graph's dimension");
            dim = checked_add(dim, cells, "the learned graph's dimension");
            const BlockSource src = source(static_cast<idx_t>(i), static_cast<idx_t>(j));
            if (src.block >= old_odim - n - 1) throw std::logic_error(msg::no_block_for_pair(i, j));
            const std::uint64_t from = io.woff[n + src.block], to = io.woff[n + src.block + 1];
            if (to < from || to - from != cells || to > old_sdim)
                throw std::logic_error(msg::pair_block_mismatch(i, j));
            edges.push_back({i, j, cells, from, src.transposed});
        }
    const std::uint64_t m = edges.size();
    const idx_t new_odim = fit_learned<idx_t>(checked_add(n + 1, m, "the learned graph"), "offset count");
    const idx_t new_dim = fit_learned<idx_t>(dim, "dimension");
    const idx_t new_sdim =
        fit_learned<idx_t>(checked_add(vertex_cells, dim, "the learned graph"), "statistics size");
    // The new arrays' bytes, charged before they are made; they replace the old ones' in the
    // container's charge at the commit.
    MemoryCharge added("structure learning",
                       checked_add(checked_mul(checked_add(new_sdim, new_dim, "structure learning"),
                                               sizeof(val_t), "structure learning"),
                                   checked_mul(new_odim, sizeof(idx_t), "structure learning"),
                                   "structure learning"));

    auto graph = std::make_unique<Graph<idx_t>>(A, static_cast<idx_t>(n), static_cast<idx_t>(m));
    auto E = std::make_unique<val_t[]>(new_sdim);
    auto w = std::make_unique<val_t[]>(new_dim); // zeros
    auto woff = std::make_unique<idx_t[]>(new_odim);
    for (std::uint64_t i = 0; i < vertex_cells; ++i) E[i] = io.E[i];
    for (std::uint64_t v = 0; v <= n; ++v) woff[v] = io.woff[v];
    std::uint64_t at = vertex_cells;
    for (std::uint64_t e = 0; e < m; ++e) {
        const NewEdge& ne = edges[e];
        copy_pair_block(E.get() + at, io.E + ne.from, Y[ne.s], Y[ne.t], ne.transposed);
        at += ne.cells;
        woff[n + e + 1] = static_cast<idx_t>(at);
    }

    // Commit: nothing below can fail.
    io.G = graph.release();
    io.charge.shrink(io.held_weight_bytes());
    io.drop_statistics();
    delete[] io.w;
    io.E = E.release();
    io.woff = woff.release();
    io.w = w.release();
    io.dim = new_dim;
    io.odim = new_odim;
    io.sdim = new_sdim;
    io.charge.absorb(std::move(added));
}

} // namespace learn_detail

// f(s, t) is the number of the old graph's edge that joins s and t; a number that is no edge, or an
// edge between other vertices, is refused with std::logic_error before anything changes. An old edge
// stored with its larger vertex first gives its block transposed. f sees the old graph, whose vertex
// count the new one keeps.
template <typename idx_t, typename val_t>
template <typename F>
void IO<idx_t, val_t>::reconfigure(idx_t* A, F f) {
    if (G == nullptr) throw std::logic_error(msg::LEARNING_NEEDS_STATISTICS);
    const AbstractGraph<idx_t>* old = G;
    const std::uint64_t m = old->edges();
    learn_detail::relayout(*this, A, [&](const idx_t& s, const idx_t& t) {
        const std::uint64_t e = f(s, t);
        idx_t a = 0, b = 0;
        if (e < m) old->edge(static_cast<idx_t>(e), a, b);
        if (e >= m || !((a == s && b == t) || (a == t && b == s)))
            throw std::logic_error(msg::lookup_names_no_edge(s, t));
        return learn_detail::BlockSource{e, a != s};
    });
}

} // namespace QZ
