// Sufficient statistics of a pairwise model: how often each vertex of a graph takes each state and
// each edge each joint state, counted over the rows of a data table.
//
// Layout for n vertices and m edges, vertex v with Y[v] states, edge e = (s, t):
//   woff[0] = 0, woff[v+1] = woff[v] + Y[v], woff[n+e+1] = woff[n+e] + Y[s]*Y[t];
//   E[woff[v] + x]               counts rows with vertex v in state x,
//   E[woff[n+e] + x*Y[t] + y]    counts rows with s in state x and t in state y;
//   odim = n + m + 1 offsets, sdim = woff[n+m] counts.
#pragma once

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/data/categorical_data.h"
#include "qz/data/row_stops.h"
#include "qz/data/uniform_draw.h"
#include "qz/graph/abstract_graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace QZ {

namespace detail {

// Sum of a and b, refused when it does not fit idx_t.
template <typename idx_t>
std::uint64_t stats_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_add_overflow(a, b, &r) || r > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::STATISTICS_OF_THIS_GRAPH_DO_NOT_FIT);
    return r;
}

// The state of a cell whose code is not below its vertex's limit: a missing cell is drawn
// uniformly from 0..Y-1; any other code is outside the vertex's states and refused.
template <typename idx_t>
size_t resolve_cell(size_t code, size_t Y, const CategoricalData& D, size_t row, size_t col,
                    std::mt19937& random_engine) {
    if (code == CategoricalData::MIS_VAL) {
        if (Y == 0) throw std::logic_error(msg::column_no_state_to_draw(D.columnName(col)));
        using draw_t = uniform_draw_t<idx_t>;
        std::uniform_int_distribution<draw_t> pick(0, static_cast<draw_t>(Y - 1));
        return static_cast<size_t>(pick(random_engine));
    }
    throw std::logic_error(msg::cell_code_beyond(code, row, D.columnName(col), Y));
}

// Where each vertex and edge of a graph adds its counts, resolved once before the row loop.
struct CountPlan {
    struct EdgeBlock {
        size_t s, t, Yt, off;
    };
    std::vector<size_t> voff;  // offset of each vertex block
    std::vector<size_t> limit; // codes below limit[v] are states of vertex v
    std::vector<EdgeBlock> blocks;
};

// Adds one to counts C for every vertex state and edge joint state of every row of D; missing
// cells are drawn before any count of their row, rows in order and within a row vertices in order.
// A stop requested meanwhile ends the count with Interrupted.
template <typename idx_t, typename count_t>
void count_rows(const CategoricalData& D, const idx_t* Y, const CountPlan& plan, std::mt19937& random_engine,
                count_t* C) {
    const size_t n = plan.voff.size();
    const size_t N = D.size();
    // Flat access to the codes: columns below nr are read columns, the others added ones.
    const std::uint16_t* read = D.read_codes();
    const std::uint16_t* extra = D.added_codes();
    const size_t nr = D.read_columns();
    const size_t na = D.added_columns();
    const size_t n_read = std::min(n, nr);
    const size_t* voff = plan.voff.data();
    const size_t* limit = plan.limit.data();
    const auto* blocks = plan.blocks.data();
    const size_t m = plan.blocks.size();
    std::vector<size_t> states(n);
    size_t* x = states.data();
    RowStops stops(n + m);
    for (size_t i = 0; i < N; ++i) {
        const std::uint16_t* row = read + i * nr;
        for (size_t v = 0; v < n_read; ++v) {
            const size_t code = row[v];
            x[v] = code < limit[v] ? code : resolve_cell<idx_t>(code, Y[v], D, i, v, random_engine);
        }
        for (size_t v = n_read; v < n; ++v) {
            const size_t code = extra[i * na + (v - nr)];
            x[v] = code < limit[v] ? code : resolve_cell<idx_t>(code, Y[v], D, i, v, random_engine);
        }
        for (size_t v = 0; v < n; ++v) C[voff[v] + x[v]] += 1;
        for (size_t e = 0; e < m; ++e) C[blocks[e].off + x[blocks[e].s] * blocks[e].Yt + x[blocks[e].t]] += 1;
        stops.after_row();
    }
}

} // namespace detail

// The sizes of the statistics of graph G with state counts Y: n + m + 1 offsets and the counts,
// refused when either leaves idx_t or an edge has an end outside the graph.
struct StatisticsSize {
    std::uint64_t offsets = 0, counts = 0;
};

template <typename idx_t>
StatisticsSize statistics_size(const AbstractGraph<idx_t>& G, const idx_t* Y) {
    const std::uint64_t n = G.vertices(), m = G.edges();
    StatisticsSize size;
    size.offsets = detail::stats_add<idx_t>(detail::stats_add<idx_t>(n, m), 1);
    for (std::uint64_t v = 0; v < n; ++v) size.counts = detail::stats_add<idx_t>(size.counts, Y[v]);
    const StopCheck stop_check;
    for (std::uint64_t e = 0; e < m; ++e) {
        check_stride(stop_check, e);
        idx_t s = 0, t = 0;
        G.edge(static_cast<idx_t>(e), s, t);
        if (s >= n || t >= n) throw std::out_of_range(msg::edge_end_outside_graph(e));
        std::uint64_t block = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(Y[s]), static_cast<std::uint64_t>(Y[t]),
                                   &block))
            throw std::out_of_range(msg::STATISTICS_OF_THIS_GRAPH_DO_NOT_FIT);
        size.counts = detail::stats_add<idx_t>(size.counts, block);
    }
    return size;
}

// The bytes sumStats allocates for G with state counts Y over N rows, all arrays together: the
// counts, the integer counters a floating-point val_t counts in first, the offsets and the plan of
// the count. Sizes beyond 64 bits are refused with std::out_of_range naming `what`.
template <typename idx_t, typename val_t>
std::uint64_t statistics_bytes(const AbstractGraph<idx_t>& G, const idx_t* Y, size_t N, const char* what) {
    const StatisticsSize size = statistics_size(G, Y);
    const std::uint64_t n = G.vertices(), m = G.edges();
    const std::uint64_t counter =
        std::is_floating_point_v<val_t> ? (N <= std::numeric_limits<std::uint32_t>::max() ? 4 : 8) : 0;
    std::uint64_t bytes = checked_mul(size.counts, sizeof(val_t) + counter, what);
    bytes = checked_add(bytes, checked_mul(size.offsets, sizeof(idx_t), what), what);
    bytes = checked_add(bytes, checked_mul(n, 3 * sizeof(size_t), what), what);
    return checked_add(bytes, checked_mul(m, sizeof(detail::CountPlan::EdgeBlock), what), what);
}

// Refuses, naming its column, a vertex without states (a column whose cells are all missing): no
// model can give it a distribution.
template <typename idx_t>
void check_vertex_states(const CategoricalData& D, const idx_t* Y, size_t n) {
    for (size_t v = 0; v < n; ++v)
        if (Y[v] == 0) throw std::logic_error(msg::column_without_states(D.columnName(v)));
}

// Counts every row of D on the graph G with state counts Y (vertex v reads column v) into a new
// offset table woff (odim entries) and a new statistics array iostats (sdim entries); the caller
// releases both with delete[]. A missing cell is replaced, for the counts of its row only, by a
// uniform draw from random_engine, rows in order and within a row vertices in order.
// Refused, leaving every output untouched: a graph wider than the table, an edge end outside the
// graph, a vertex without states, sizes that do not fit idx_t, more rows than an integer val_t
// counts, a code at or above its vertex's state count, arrays above the memory budget. Always
// answers true.
template <typename idx_t, typename val_t>
bool sumStats(CategoricalData* D, const AbstractGraph<idx_t>* G, idx_t* Y, std::mt19937* random_engine,
              val_t*& iostats, idx_t*& woff, idx_t& odim, idx_t& sdim) {
    const size_t n = static_cast<size_t>(G->vertices());
    const size_t m = static_cast<size_t>(G->edges());
    const size_t N = D->size();
    if (n > D->columns()) throw std::out_of_range(msg::graph_wider_than_data(n, D->columns()));
    if constexpr (std::is_integral_v<val_t>) {
        if (N > static_cast<std::uint64_t>(std::numeric_limits<val_t>::max()))
            throw std::out_of_range(msg::ROWS_EXCEED_STATISTICS_TYPE);
    }
    check_vertex_states(*D, Y, n);

    // Every array below, refused at once above the memory budget before any is allocated; the
    // layout is then known to fit idx_t and every edge end to lie in the graph.
    const char* what = "statistics";
    check_memory(what, statistics_bytes<idx_t, val_t>(*G, Y, N, what));
    const std::uint64_t offsets = n + m + 1;
    std::unique_ptr<idx_t[]> new_woff(new idx_t[static_cast<size_t>(offsets)]); // written in full below
    new_woff[0] = 0;
    // The plan's arrays are reserved and written entry by entry in the checked passes below: cleared first,
    // tens of megabytes of fresh memory for a million edges took a good part of a second to fault in at once.
    detail::CountPlan plan;
    plan.voff.reserve(n);
    plan.limit.reserve(n);
    plan.blocks.reserve(m);
    const StopCheck stop_check;
    std::uint64_t total = 0;
    for (size_t v = 0; v < n; ++v) {
        check_stride(stop_check, v);
        plan.voff.push_back(static_cast<size_t>(total));
        // Codes below the limit are states; MIS_VAL is never one, even for Y above 65535.
        plan.limit.push_back(std::min<size_t>(static_cast<size_t>(Y[v]), CategoricalData::MIS_VAL));
        total += Y[v];
        new_woff[v + 1] = static_cast<idx_t>(total);
    }
    for (size_t e = 0; e < m; ++e) {
        check_stride(stop_check, e);
        idx_t s = 0, t = 0;
        G->edge(static_cast<idx_t>(e), s, t);
        plan.blocks.push_back({static_cast<size_t>(s), static_cast<size_t>(t), static_cast<size_t>(Y[t]),
                               static_cast<size_t>(total)});
        total += static_cast<std::uint64_t>(Y[s]) * Y[t];
        new_woff[n + e + 1] = static_cast<idx_t>(total);
    }
    // The arrays are cleared and copied piece by piece, so that a stop ends them early, and lie on huge
    // pages, which fault in and go back to the system many times faster.
    const size_t counts = static_cast<size_t>(total);
    std::unique_ptr<val_t[]> E(new val_t[counts]);
    advise_huge_pages(E.get(), counts * sizeof(val_t));
    if constexpr (std::is_floating_point_v<val_t>) {
        // Integer counters, converted once: increments do not wait on floating-point adds, and a
        // count above 2^24 in float is the nearest float to the true count.
        const auto count_and_convert = [&](auto zero) {
            using count_t = decltype(zero);
            std::unique_ptr<count_t[]> C(new count_t[counts]);
            advise_huge_pages(C.get(), counts * sizeof(count_t));
            fill_or_stop(C.get(), counts, zero, stop_check);
            detail::count_rows(*D, Y, plan, *random_engine, C.get());
            copy_or_stop(C.get(), counts, E.get(), stop_check);
        };
        if (N <= std::numeric_limits<std::uint32_t>::max())
            count_and_convert(std::uint32_t{0});
        else
            count_and_convert(std::uint64_t{0});
    } else {
        fill_or_stop(E.get(), counts, val_t(0), stop_check);
        detail::count_rows(*D, Y, plan, *random_engine, E.get());
    }

    woff = new_woff.release();
    iostats = E.release();
    odim = static_cast<idx_t>(offsets);
    sdim = static_cast<idx_t>(total);
    return true;
}

// Compiled once per configuration in the library (data/instances.cpp).
#define QZ_SUM_STATS(I, V)                                                                                   \
    template bool sumStats<I, V>(CategoricalData*, const AbstractGraph<I>*, I*, std::mt19937*, V*&, I*&, I&, \
                                 I&);
#define QZ_EXTERN_SUM_STATS(I, V) extern QZ_SUM_STATS(I, V)
QZ_ALL_CONFIG_PAIRS(QZ_EXTERN_SUM_STATS)

} // namespace QZ
