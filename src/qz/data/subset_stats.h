// Statistics of vertex subsets: how often every set of 1 to k vertices of a complete graph takes
// each joint state, counted over the rows of a data table, and the count of one subset on demand.
//
// Sets of size l over n vertices come size by size; within a size by the reverse lexicographic
// rank r(a_0 < … < a_{l-1}) = sum_j C(n-1-a_j, l-j) (a singleton {v} by v), so block number
//   b = C(n,1) + … + C(n,l-1) + r,   odim = C(n,0) + … + C(n,k),
//   woff[b+1] = woff[b] + prod_q Y[a_q],
// and the joint state x lies at woff[b] + (((x_{a_0})·Y[a_1] + x_{a_1})·Y[a_2] + …) (largest vertex
// least significant; for a pair s < t, x_s·Y[t] + x_t as in the weight layout). The cells of all
// l-subsets add up to the elementary symmetric polynomial e_l(Y), which sizes the layout before
// anything is allocated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/data/categorical_data.h"
#include "qz/data/row_stops.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/abstract_graph.h"
#include "qz/num/counting.h"

namespace QZ {

namespace detail {

// Advances the ascending l-subset a of {0, …, n-1} to the next one in lexicographic order;
// false after the last.
template <typename T>
bool next_lex_subset(T* a, std::uint64_t l, std::uint64_t n) {
    std::uint64_t i = l;
    while (i > 0 && static_cast<std::uint64_t>(a[i - 1]) == n - l + i - 1) --i;
    if (i == 0) return false;
    ++a[i - 1];
    for (std::uint64_t j = i; j < l; ++j) a[j] = a[j - 1] + 1;
    return true;
}

// Sizes of the subset layout of the sets of 1 to min(k, n) of n vertices, every one checked in
// 64 bits and refused with std::out_of_range when idx_t cannot hold it.
template <typename idx_t>
struct SubsetLayout {
    std::uint64_t n = 0, kk = 0;      // kk = min(k, n)
    std::uint64_t odim = 1;           // sets plus one
    std::vector<std::uint64_t> first; // first[l]: block number of the first l-subset, l = 1 … kk+1
    std::vector<std::uint64_t> cells; // cells[l]: cells of all l-subsets, e_l(Y)

    SubsetLayout(std::uint64_t n_, std::uint64_t k, const idx_t* Y) : n(n_), kk(std::min(k, n_)) {
        const auto refuse = [&](const std::string& what) {
            throw std::out_of_range(msg::subset_layout_exceeds(kk, n, what, 8 * sizeof(idx_t)));
        };
        constexpr std::uint64_t most = std::numeric_limits<idx_t>::max();
        first.assign(kk + 2, 0);
        first[1] = 0;
        for (std::uint64_t l = 1; l <= kk; ++l) {
            const auto c = try_binom_u64(n, l);
            if (!c || __builtin_add_overflow(first[l], *c, &first[l + 1])) refuse("(their count)");
            if (first[l + 1] >= most) refuse("(their count)");
        }
        odim = first[kk + 1] + 1;
        // e_l(Y) by adding one vertex at a time; every partial sum is at most the final one.
        cells.assign(kk + 1, 0);
        cells[0] = 1;
        for (std::uint64_t v = 0; v < n; ++v)
            for (std::uint64_t l = std::min(kk, v + 1); l >= 1; --l) {
                std::uint64_t add = 0;
                if (__builtin_mul_overflow(cells[l - 1], static_cast<std::uint64_t>(Y[v]), &add) ||
                    __builtin_add_overflow(cells[l], add, &cells[l]))
                    refuse("(their cells)");
            }
        std::uint64_t total = 0;
        for (std::uint64_t l = 1; l <= kk; ++l)
            if (__builtin_add_overflow(total, cells[l], &total) || total > most) refuse("(their cells)");
    }

    // Cells of the sets of sizes 1 to l.
    std::uint64_t cells_up_to(std::uint64_t l) const {
        std::uint64_t total = 0;
        for (std::uint64_t s = 1; s <= std::min(l, kk); ++s) total += cells[s];
        return total;
    }
};

// The bytes the stored subset statistics of a layout take: the offsets and the counts of the sets
// of one and two vertices (their 64-bit counters exist a bounded block at a time, checked then).
template <typename idx_t, typename val_t>
std::uint64_t subset_statistics_bytes(const SubsetLayout<idx_t>& layout, const char* what) {
    return checked_add(checked_mul(layout.odim, sizeof(idx_t), what),
                       checked_mul(layout.cells_up_to(2), sizeof(val_t), what), what);
}

// Refuses a graph that is not complete (anything else of it is not read).
template <typename idx_t>
void check_complete(const AbstractGraph<idx_t>& G) {
    const std::uint64_t n = G.vertices(), m = G.edges();
    std::uint64_t pairs = 0;
    const bool fits =
        n < 2 || !__builtin_mul_overflow(n % 2 == 0 ? n / 2 : n, n % 2 == 0 ? n - 1 : (n - 1) / 2, &pairs);
    if (!fits || m != pairs) throw std::logic_error(msg::subsets_need_complete_graph(m, n));
}

// The allocation failure report: "MALLOC(<MiB with two decimals>MiB) FAILED" on standard output.
inline void report_malloc_failure(std::uint64_t bytes) {
    char mib[64];
    std::snprintf(mib, sizeof mib, "%.2f", static_cast<double>(bytes) / 1048576.0);
    std::cout << "MALLOC(" << mib << "MiB) FAILED" << std::endl;
}

// A new array of count T, or null (after the report) when it is above the memory budget or the
// allocation fails.
template <typename T>
T* try_new_array(std::uint64_t count) {
    std::uint64_t bytes = 0;
    const bool wraps = __builtin_mul_overflow(count, sizeof(T), &bytes);
    if (wraps || bytes > memory_left()) {
        report_malloc_failure(wraps ? std::numeric_limits<std::uint64_t>::max() : bytes);
        return nullptr;
    }
    try {
        return new T[count]();
    } catch (const std::bad_alloc&) {
        report_malloc_failure(bytes);
        return nullptr;
    }
}

// Reads the states of the first n columns of one row into x: missing cells drawn in column order.
struct RowReader {
    const CategoricalData& D;
    const std::uint16_t* read;
    const std::uint16_t* extra;
    std::size_t nr, na, n;
    std::vector<std::size_t> limit;

    template <typename idx_t>
    RowReader(const CategoricalData& D_, std::size_t n_, const idx_t* Y)
        : D(D_), read(D_.read_codes()), extra(D_.added_codes()), nr(D_.read_columns()),
          na(D_.added_columns()), n(n_), limit(n_) {
        for (std::size_t v = 0; v < n; ++v)
            limit[v] = std::min<std::size_t>(static_cast<std::size_t>(Y[v]), CategoricalData::MIS_VAL);
    }

    std::size_t code(std::size_t i, std::size_t v) const {
        return v < nr ? read[i * nr + v] : extra[i * na + (v - nr)];
    }

    template <typename idx_t>
    void row(std::size_t i, const idx_t* Y, std::mt19937& rng, std::size_t* x) const {
        for (std::size_t v = 0; v < n; ++v) {
            const std::size_t c = code(i, v);
            x[v] = c < limit[v] ? c : resolve_cell<idx_t>(c, Y[v], D, i, v, rng);
        }
    }
};

// Refuses a graph wider than the table and a table with more rows than an integer val_t counts.
template <typename val_t>
void check_table(const CategoricalData& D, std::uint64_t n) {
    if (n > D.columns()) throw std::out_of_range(msg::graph_wider_than_data(n, D.columns()));
    if constexpr (std::is_integral_v<val_t>) {
        if (D.size() > static_cast<std::uint64_t>(std::numeric_limits<val_t>::max()))
            throw std::out_of_range(msg::ROWS_EXCEED_STATISTICS_TYPE);
    }
}

// Sets of a layout counted one bounded block at a time. A block is a run of consecutive
// positions c0 .. c1-1 whose cells plus sets stay within a cell bound (or one set, when a single
// set is larger); one pass over the rows counts it, so the counters never exceed one block.
inline constexpr std::uint64_t SUBSET_BLOCK_CELLS = std::uint64_t{1} << 15;

// Moves the ascending l-subset a of {0, …, n-1} to its predecessor in lexicographic order, which
// is the next set in rank order (rank 0 is {n-l, …, n-1}); the first set has none.
template <typename T>
void prev_lex_subset(T* a, std::uint64_t l, std::uint64_t n) {
    std::uint64_t i = l;
    while (i > 0 && a[i - 1] == (i == 1 ? T(0) : T(a[i - 2] + 1))) --i;
    if (i == 0) return;
    --a[i - 1];
    for (std::uint64_t j = i; j < l; ++j) a[j] = static_cast<T>(n - l + j);
}

// The end of the block starting at position c0 (below c_end): the last c1 with
// (woff[c1] - woff[c0]) + (c1 - c0) <= max_cells, at least c0 + 1.
template <typename idx_t>
std::uint64_t block_end(const idx_t* woff, std::uint64_t c0, std::uint64_t c_end, std::uint64_t max_cells) {
    const auto weight = [&](std::uint64_t c1) {
        return (static_cast<std::uint64_t>(woff[c1]) - woff[c0]) + (c1 - c0);
    };
    std::uint64_t lo = c0 + 1, hi = c_end;
    if (weight(lo) > max_cells) return lo;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo + 1) / 2;
        if (weight(mid) <= max_cells)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The most one block of positions [c_begin, c_end) holds (see block_end): cells and sets.
struct BlockBound {
    std::uint64_t cells = 0, sets = 0;
};

template <typename idx_t>
BlockBound block_bound(const idx_t* woff, std::uint64_t c_begin, std::uint64_t c_end,
                       std::uint64_t max_cells) {
    BlockBound b;
    if (c_begin >= c_end) return b;
    b.cells = std::min<std::uint64_t>(max_cells, static_cast<std::uint64_t>(woff[c_end]) - woff[c_begin]);
    for (std::uint64_t c = c_begin; c < c_end; ++c)
        b.cells = std::max<std::uint64_t>(b.cells, static_cast<std::uint64_t>(woff[c + 1]) - woff[c]);
    b.sets = std::min<std::uint64_t>(std::max<std::uint64_t>(max_cells, 1), c_end - c_begin);
    return b;
}

// The bytes counting in blocks holds at once: the 64-bit counters and extra_per_cell more per cell
// (a caller's copy in val_t), the members (at most kk each), start and size of every set of the
// largest block, and one row of states of n vertices.
inline std::uint64_t block_bytes(const BlockBound& b, std::uint64_t kk, std::uint64_t n,
                                 std::uint64_t extra_per_cell, const char* what) {
    const std::uint64_t per_set = checked_add(checked_mul(kk, sizeof(std::uint32_t), what),
                                              sizeof(std::uint64_t) + sizeof(std::uint32_t), what);
    std::uint64_t bytes =
        checked_mul(b.cells, checked_add(sizeof(std::uint64_t), extra_per_cell, what), what);
    bytes = checked_add(bytes, checked_mul(b.sets, per_set, what), what);
    return checked_add(bytes, checked_mul(n, 2 * sizeof(std::size_t), what), what);
}

// Counts, over the N rows, every set at the positions [c_begin, c_end) of the layout, a block at a
// time (see block_end), after refusing with std::out_of_range naming `what` the block_bytes
// (extra_per_cell included) above the memory budget. Before each pass over the rows
// rows.begin_pass() is called, then rows.read(i, x) puts the states of row i into x (n entries);
// done(c0, c1, C) receives each block's 64-bit counts, laid out from woff[c0] on. Without any
// position one pass still reads every row (its draws and refusals happen as in a count). A stop
// requested meanwhile ends the count with Interrupted.
template <typename idx_t, typename Rows, typename Done>
void count_blocks(const SubsetLayout<idx_t>& layout, const idx_t* woff, const idx_t* Y, std::uint64_t c_begin,
                  std::uint64_t c_end, std::uint64_t max_cells, std::uint64_t extra_per_cell,
                  const char* what, std::size_t N, Rows& rows, Done&& done) {
    const std::uint64_t n = layout.n;
    const BlockBound bound = block_bound(woff, c_begin, c_end, max_cells);
    check_memory(what, block_bytes(bound, layout.kk, n, extra_per_cell, what));
    std::vector<std::size_t> x(n), Ys(n);
    for (std::uint64_t v = 0; v < n; ++v) Ys[v] = Y[v];
    if (c_begin >= c_end) {
        rows.begin_pass();
        RowStops stops(n);
        for (std::size_t i = 0; i < N; ++i) {
            rows.read(i, x.data());
            stops.after_row();
        }
        return;
    }
    // The set at c_begin: its size l and its members a.
    std::uint64_t l = 1;
    while (layout.first[l + 1] <= c_begin) ++l;
    std::vector<std::uint32_t> a(layout.kk);
    if (l == 1)
        a[0] = static_cast<std::uint32_t>(c_begin);
    else
        subset_unrank(c_begin - layout.first[l], l, n, a.data());
    std::vector<std::uint64_t> C, base;
    std::vector<std::uint32_t> members, size_of;
    C.reserve(bound.cells);
    base.reserve(bound.sets);
    size_of.reserve(bound.sets);
    members.reserve(bound.sets * layout.kk);
    for (std::uint64_t c0 = c_begin; c0 < c_end;) {
        const std::uint64_t c1 = block_end(woff, c0, c_end, max_cells);
        members.clear();
        base.clear();
        size_of.clear();
        for (std::uint64_t c = c0; c < c1; ++c) {
            base.push_back(static_cast<std::uint64_t>(woff[c]) - woff[c0]);
            size_of.push_back(static_cast<std::uint32_t>(l));
            members.insert(members.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(l));
            // The set at c + 1: the next rank, or the first set of the next size.
            if (c + 1 == layout.first[l + 1]) {
                if (++l > layout.kk) break;
                for (std::uint64_t q = 0; q < l; ++q) a[q] = static_cast<std::uint32_t>(n - l + q);
            } else if (l == 1) {
                ++a[0];
            } else {
                prev_lex_subset(a.data(), l, n);
            }
        }
        C.assign(static_cast<std::uint64_t>(woff[c1]) - woff[c0], 0);
        const std::size_t S = base.size();
        // One pass; a block of sets of one small size runs with that size fixed at compile time.
        const auto pass = [&](auto fixed) {
            constexpr std::uint32_t L = decltype(fixed)::value; // 0: the sizes are read per set
            rows.begin_pass();
            RowStops stops(n + members.size());
            for (std::size_t i = 0; i < N; ++i) {
                rows.read(i, x.data());
                const std::uint32_t* mem = members.data();
                for (std::size_t s = 0; s < S; ++s) {
                    std::uint64_t cell = 0;
                    const std::uint32_t size = L > 0 ? L : size_of[s];
                    for (std::uint32_t q = 0; q < size; ++q, ++mem) cell = cell * Ys[*mem] + x[*mem];
                    C[base[s] + cell] += 1;
                }
                stops.after_row();
            }
        };
        const std::uint32_t same = size_of.front() == size_of.back() ? size_of.front() : 0;
        if (same == 1)
            pass(std::integral_constant<std::uint32_t, 1>{});
        else if (same == 2)
            pass(std::integral_constant<std::uint32_t, 2>{});
        else if (same == 3)
            pass(std::integral_constant<std::uint32_t, 3>{});
        else if (same == 4)
            pass(std::integral_constant<std::uint32_t, 4>{});
        else
            pass(std::integral_constant<std::uint32_t, 0>{});
        done(c0, c1, C.data());
        c0 = c1;
    }
}

// Rows with their missing cells drawn in column order from a saved state of the random engine, the
// same state on every pass, so that every block sees the draws of one pass; finish() leaves the
// engine as one pass leaves it.
template <typename idx_t>
struct DrawnRows {
    const RowReader& reader;
    const idx_t* Y;
    std::mt19937& rng;
    const std::mt19937 start;
    std::mt19937 pass;
    DrawnRows(const RowReader& r, const idx_t* Y_, std::mt19937& engine)
        : reader(r), Y(Y_), rng(engine), start(engine), pass(engine) {}
    void begin_pass() { pass = start; }
    void read(std::size_t i, std::size_t* x) { reader.row(i, Y, pass, x); }
    void finish() { rng = pass; }
};

// The shared body of sumStatsK (every size stored) and sumStats2 (sizes 1 and 2 stored), counted in
// blocks of at most max_cells cells plus sets.
template <typename idx_t, typename val_t>
bool subset_stats(CategoricalData* D, const AbstractGraph<idx_t>* G, idx_t* Y, std::mt19937* rng,
                  const idx_t& k, bool only_pairs, val_t*& iostats, idx_t*& woff, idx_t& odim, idx_t& sdim,
                  std::uint64_t max_cells = SUBSET_BLOCK_CELLS) {
    check_complete(*G);
    const std::uint64_t n = G->vertices();
    check_table<val_t>(*D, n);
    const SubsetLayout<idx_t> layout(n, k, Y);
    const std::uint64_t kk_count = only_pairs ? std::min<std::uint64_t>(layout.kk, 2) : layout.kk;
    const std::uint64_t stored = layout.cells_up_to(kk_count);

    odim = static_cast<idx_t>(layout.odim);
    idx_t* offsets = try_new_array<idx_t>(layout.odim);
    if (offsets == nullptr) return false;
    std::unique_ptr<idx_t[]> new_woff(offsets);
    // Block sizes in rank order, then running sums.
    for (std::uint64_t l = 1; l <= layout.kk; ++l) {
        const std::uint64_t count = layout.first[l + 1] - layout.first[l];
        std::vector<std::uint64_t> a(l);
        for (std::uint64_t q = 0; q < l; ++q) a[q] = q;
        std::uint64_t lex = 0;
        do {
            std::uint64_t c = 1;
            for (std::uint64_t q = 0; q < l; ++q) c *= Y[a[q]];
            const std::uint64_t rank = l == 1 ? a[0] : count - 1 - lex;
            new_woff[1 + layout.first[l] + rank] = static_cast<idx_t>(c);
            ++lex;
        } while (next_lex_subset(a.data(), l, n));
    }
    for (std::uint64_t i = 1; i < layout.odim; ++i)
        new_woff[i] = static_cast<idx_t>(new_woff[i] + new_woff[i - 1]);

    sdim = static_cast<idx_t>(stored);
    // The stored sets are counted a bounded block of 64-bit counters at a time, converted into E.
    const char* what = "subset statistics (KXX)";
    const std::uint64_t c_end = layout.first[kk_count + 1];
    const std::uint64_t block =
        block_bytes(block_bound(new_woff.get(), 0, c_end, max_cells), layout.kk, n, 0, what);
    const std::uint64_t budget = memory_budget();
    if (block > budget || stored > (budget - block) / sizeof(val_t)) {
        std::uint64_t need = 0;
        if (__builtin_mul_overflow(stored, sizeof(val_t), &need) ||
            __builtin_add_overflow(need, block, &need))
            need = std::numeric_limits<std::uint64_t>::max();
        report_malloc_failure(need);
        woff = nullptr;
        return false;
    }
    val_t* counts = try_new_array<val_t>(stored);
    if (counts == nullptr) {
        woff = nullptr;
        return false;
    }
    std::unique_ptr<val_t[]> E(counts);
    const RowReader reader(*D, n, Y);
    DrawnRows<idx_t> rows(reader, Y, *rng);
    count_blocks(layout, new_woff.get(), Y, 0, c_end, max_cells, 0, what, D->size(), rows,
                 [&](std::uint64_t c0, std::uint64_t c1, const std::uint64_t* C) {
                     const std::uint64_t at = new_woff[c0],
                                         len = static_cast<std::uint64_t>(new_woff[c1]) - at;
                     for (std::uint64_t q = 0; q < len; ++q) E[at + q] = static_cast<val_t>(C[q]);
                 });
    rows.finish();
    woff = new_woff.release();
    iostats = E.release();
    return true;
}

} // namespace detail

// Counts every set of 1 to k vertices of the complete graph G (k above n acts as n) in the subset
// layout: a new offset table woff of odim entries and a new count array iostats of sdim entries,
// every block stored. Missing cells are drawn for every row in column order, as sumStats draws
// them. A graph that is not complete is refused with std::logic_error, sizes beyond idx_t with
// std::out_of_range, both before anything is allocated or written. An array above the memory
// budget or that cannot be allocated answers false after the "MALLOC(" report: odim (and, for the
// count array, sdim) then hold the computed sizes, and woff is null when the count array failed.
template <typename idx_t, typename val_t>
bool sumStatsK(CategoricalData* D, const AbstractGraph<idx_t>* G, idx_t* Y, std::mt19937* random_engine,
               const idx_t& k, val_t*& iostats, idx_t*& woff, idx_t& odim, idx_t& sdim) {
    return detail::subset_stats(D, G, Y, random_engine, k, false, iostats, woff, odim, sdim);
}

// As sumStatsK, with the same offset table, but only the sets of one and two vertices counted and
// stored (sdim = woff[n + C(n, 2)] for k >= 2); larger sets are counted on demand.
template <typename idx_t, typename val_t>
bool sumStats2(CategoricalData* D, const AbstractGraph<idx_t>* G, idx_t* Y, std::mt19937* random_engine,
               const idx_t& k, val_t*& iostats, idx_t*& woff, idx_t& odim, idx_t& sdim) {
    return detail::subset_stats(D, G, Y, random_engine, k, true, iostats, woff, odim, sdim);
}

// The on-demand count of one vertex set: reads only the set's columns and, per row, draws only
// for the row's missing cells (in column order, so the draws are those of a full row). The
// missing cells and the validity of every code are found once, at construction. Without missing
// cells it also counts all sets of one size, a bounded block of sets per pass over the rows.
// Everything it allocates is held to the memory budget ("clique selection (KXX)").
template <typename idx_t, typename val_t>
class SubsetCounter {
public:
    static constexpr const char* WHAT = "clique selection (KXX)";

    SubsetCounter(CategoricalData* D, const AbstractGraph<idx_t>* G, const idx_t* Y, std::mt19937* rng,
                  const idx_t* woff)
        : D_(*D), Y_(Y), rng_(rng), woff_(woff), n_(G->vertices()), reader_(*D, G->vertices(), Y) {
        detail::check_table<val_t>(*D, n_);
        const std::size_t N = D->size();
        // The missing cells are counted (and every other code checked) before their list is made.
        std::uint64_t missing = 0;
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t v = 0; v < n_; ++v) {
                const std::size_t c = reader_.code(i, v);
                if (c < reader_.limit[v]) continue;
                if (c != CategoricalData::MIS_VAL) // refused with its message
                    detail::resolve_cell<idx_t>(c, Y[v], *D, i, v, *rng);
                ++missing;
            }
        check_memory(WHAT, checked_add(checked_mul(checked_add(N, 1, WHAT), sizeof(std::size_t), WHAT),
                                       checked_mul(missing, sizeof(std::uint32_t), WHAT), WHAT));
        row_start_.assign(N + 1, 0);
        missing_.reserve(missing);
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t v = 0; v < n_; ++v)
                if (reader_.code(i, v) >= reader_.limit[v]) missing_.push_back(static_cast<std::uint32_t>(v));
            row_start_[i + 1] = missing_.size();
        }
    }

    bool has_missing() const { return !missing_.empty(); }

    // Block number of the first set of size l.
    std::uint64_t first_block(std::uint64_t l) const {
        std::uint64_t b = 0;
        for (std::uint64_t s = 1; s < l; ++s) b += binom_u64(n_, s);
        return b;
    }

    // A new array with the counts of the l-set of rank j (its block's length in woff); the caller
    // releases it with delete[]. A size of 0 or above n, or a rank not below C(n, l), is refused
    // with std::out_of_range, as is a block above the memory budget.
    val_t* operator()(const idx_t& j, const idx_t& l) const {
        if (l == 0 || l > n_ || j >= binom_u64(n_, l)) throw std::out_of_range(msg::no_vertex_set(l, j));
        std::vector<std::uint64_t> a(l);
        if (l == 1)
            a[0] = j;
        else
            subset_unrank(j, l, n_, a.data());
        const std::uint64_t b = first_block(l) + j;
        const std::uint64_t L = static_cast<std::uint64_t>(woff_[b + 1]) - woff_[b];
        check_memory(WHAT, checked_add(checked_mul(L, sizeof(val_t) + sizeof(std::uint64_t), WHAT),
                                       checked_mul(n_, sizeof(std::size_t), WHAT), WHAT));
        std::unique_ptr<val_t[]> res(new val_t[L]());
        std::vector<std::uint64_t> C(L, 0);
        std::vector<std::size_t> drawn(n_, 0);
        const std::size_t N = D_.size();
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t p = row_start_[i]; p < row_start_[i + 1]; ++p) {
                const std::size_t v = missing_[p];
                drawn[v] = detail::resolve_cell<idx_t>(CategoricalData::MIS_VAL, Y_[v], D_, i, v, *rng_);
            }
            std::uint64_t cell = 0;
            for (std::uint64_t q = 0; q < l; ++q) {
                const std::size_t v = a[q], c = reader_.code(i, v);
                cell = cell * Y_[v] + (c < reader_.limit[v] ? c : drawn[v]);
            }
            C[cell] += 1;
        }
        std::copy(C.begin(), C.end(), res.get());
        return res.release();
    }

    // The most bytes count_size holds for any size up to l with blocks of max_cells.
    std::uint64_t count_size_bytes(std::uint64_t l, std::uint64_t max_cells) const {
        std::uint64_t most = 0;
        for (std::uint64_t s = 1; s <= std::min<std::uint64_t>(l, n_); ++s) {
            const std::uint64_t first = first_block(s);
            const auto bound = detail::block_bound(woff_, first, first + binom_u64(n_, s), max_cells);
            most = std::max(most, detail::block_bytes(bound, s, n_, sizeof(val_t), WHAT));
        }
        return most;
    }

    // The counts of every set of size l (1 <= l <= n), a block of consecutive ranks per pass over
    // the rows: sets whose cells plus their number stay within max_cells, or one larger set.
    // f(j0, j1, counts) receives the counts of the ranks j0 .. j1-1 laid out as their blocks from
    // woff[first block of l + j0] on. Only for a table without missing cells (no draws to keep in
    // order); a block above the memory budget is refused with std::out_of_range.
    template <typename F>
    void count_size(std::uint64_t l, std::uint64_t max_cells, F&& f) const {
        if (has_missing()) throw std::logic_error(msg::COUNT_SIZE_NEEDS_NO_MISSING);
        if (l == 0 || l > n_) throw std::out_of_range(msg::no_vertex_set(l, 0));
        const detail::SubsetLayout<idx_t> layout(n_, l, Y_);
        const std::uint64_t first = layout.first[l], last = layout.first[l + 1];
        struct Rows {
            const detail::RowReader& reader;
            std::size_t n;
            void begin_pass() {}
            void read(std::size_t i, std::size_t* x) const {
                for (std::size_t v = 0; v < n; ++v) x[v] = reader.code(i, v);
            }
        } rows{reader_, n_};
        std::vector<val_t> block;
        detail::count_blocks(layout, woff_, Y_, first, last, max_cells, sizeof(val_t), WHAT, D_.size(), rows,
                             [&](std::uint64_t c0, std::uint64_t c1, const std::uint64_t* C) {
                                 const std::uint64_t len = static_cast<std::uint64_t>(woff_[c1]) - woff_[c0];
                                 block.assign(C, C + len);
                                 f(c0 - first, c1 - first, static_cast<const val_t*>(block.data()));
                             });
    }

private:
    const CategoricalData& D_;
    const idx_t* Y_;
    std::mt19937* rng_;
    const idx_t* woff_;
    std::size_t n_;
    detail::RowReader reader_;
    std::vector<std::size_t> row_start_;
    std::vector<std::uint32_t> missing_;
};

// The counts of the l-set of rank j (position j among the l-sets; for l = 1 the vertex j) as a new
// array of its block's length in woff, an offset table made by sumStatsK or sumStats2 for the same
// graph and states; missing cells are drawn anew on every call.
template <typename idx_t, typename val_t>
val_t* sumStatsKonline(CategoricalData* D, const AbstractGraph<idx_t>* G, idx_t* Y,
                       std::mt19937* random_engine, const idx_t& k, idx_t*& woff, const idx_t& j) {
    return SubsetCounter<idx_t, val_t>(D, G, Y, random_engine, woff)(j, k);
}

// Compiled once per configuration in the library (data/instances.cpp).
#define QZ_SUBSET_STATS(I, V)                                                                                \
    template bool sumStatsK<I, V>(CategoricalData*, const AbstractGraph<I>*, I*, std::mt19937*, const I&,    \
                                  V*&, I*&, I&, I&);                                                         \
    template bool sumStats2<I, V>(CategoricalData*, const AbstractGraph<I>*, I*, std::mt19937*, const I&,    \
                                  V*&, I*&, I&, I&);                                                         \
    template class SubsetCounter<I, V>;
#define QZ_EXTERN_SUBSET_STATS(I, V)                                                                         \
    extern template bool sumStatsK<I, V>(CategoricalData*, const AbstractGraph<I>*, I*, std::mt19937*,       \
                                         const I&, V*&, I*&, I&, I&);                                        \
    extern template bool sumStats2<I, V>(CategoricalData*, const AbstractGraph<I>*, I*, std::mt19937*,       \
                                         const I&, V*&, I*&, I&, I&);                                        \
    extern template class SubsetCounter<I, V>;
QZ_ALL_CONFIG_PAIRS(QZ_EXTERN_SUBSET_STATS)

} // namespace QZ
