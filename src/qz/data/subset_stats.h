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
#include "qz/core/messages.h"
#include "qz/data/categorical_data.h"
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

// The bytes the stored subset statistics of a layout take: the offsets, the counts of the sets
// of one and two vertices and the 64-bit counters a floating-point val_t counts in first.
template <typename idx_t, typename val_t>
std::uint64_t subset_statistics_bytes(const SubsetLayout<idx_t>& layout, const char* what) {
    const std::uint64_t counter = std::is_floating_point_v<val_t> ? sizeof(std::uint64_t) : 0;
    return checked_add(checked_mul(layout.odim, sizeof(idx_t), what),
                       checked_mul(layout.cells_up_to(2), sizeof(val_t) + counter, what), what);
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

// Counts of the subsets of sizes 1 to kk_count into C (cells of the layout), one pass over the rows.
template <typename idx_t, typename count_t>
void count_subsets(const CategoricalData& D, const idx_t* Y, const SubsetLayout<idx_t>& layout,
                   const idx_t* woff, std::uint64_t kk_count, std::mt19937& rng, count_t* C) {
    const std::uint64_t n = layout.n;
    // Every subset as its members and its block start, size by size.
    std::vector<std::uint32_t> members;
    std::vector<std::uint64_t> base;
    std::vector<std::uint64_t> size_of;
    for (std::uint64_t l = 1; l <= kk_count; ++l) {
        const std::uint64_t count = layout.first[l + 1] - layout.first[l];
        std::vector<std::uint64_t> a(l);
        for (std::uint64_t q = 0; q < l; ++q) a[q] = q;
        std::uint64_t lex = 0;
        do {
            const std::uint64_t rank = l == 1 ? a[0] : count - 1 - lex;
            base.push_back(woff[layout.first[l] + rank]);
            size_of.push_back(l);
            for (std::uint64_t q = 0; q < l; ++q) members.push_back(static_cast<std::uint32_t>(a[q]));
            ++lex;
        } while (next_lex_subset(a.data(), l, n));
    }
    const RowReader reader(D, n, Y);
    std::vector<std::size_t> x(n);
    std::vector<std::size_t> Ys(n);
    for (std::uint64_t v = 0; v < n; ++v) Ys[v] = Y[v];
    const std::size_t N = D.size(), S = base.size();
    for (std::size_t i = 0; i < N; ++i) {
        reader.row(i, Y, rng, x.data());
        const std::uint32_t* mem = members.data();
        for (std::size_t s = 0; s < S; ++s) {
            std::uint64_t cell = 0;
            for (std::uint64_t q = 0; q < size_of[s]; ++q, ++mem) cell = cell * Ys[*mem] + x[*mem];
            C[base[s] + cell] += 1;
        }
    }
}

// The shared body of sumStatsK (every size stored) and sumStats2 (sizes 1 and 2 stored).
template <typename idx_t, typename val_t>
bool subset_stats(CategoricalData* D, const AbstractGraph<idx_t>* G, idx_t* Y, std::mt19937* rng,
                  const idx_t& k, bool only_pairs, val_t*& iostats, idx_t*& woff, idx_t& odim, idx_t& sdim) {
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
    val_t* counts = try_new_array<val_t>(stored);
    if (counts == nullptr) {
        woff = nullptr;
        return false;
    }
    std::unique_ptr<val_t[]> E(counts);
    if constexpr (std::is_floating_point_v<val_t>) {
        // Integer counters, converted once, as the statistics of a graph count.
        std::vector<std::uint64_t> C(stored);
        count_subsets(*D, Y, layout, new_woff.get(), kk_count, *rng, C.data());
        std::copy(C.begin(), C.end(), E.get());
    } else {
        count_subsets(*D, Y, layout, new_woff.get(), kk_count, *rng, E.get());
    }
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
// cells it also counts all sets of one size in one pass over the rows.
template <typename idx_t, typename val_t>
class SubsetCounter {
public:
    SubsetCounter(CategoricalData* D, const AbstractGraph<idx_t>* G, const idx_t* Y, std::mt19937* rng,
                  const idx_t* woff)
        : D_(*D), Y_(Y), rng_(rng), woff_(woff), n_(G->vertices()), reader_(*D, G->vertices(), Y) {
        detail::check_table<val_t>(*D, n_);
        const std::size_t N = D->size();
        row_start_.assign(N + 1, 0);
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t v = 0; v < n_; ++v) {
                const std::size_t c = reader_.code(i, v);
                if (c < reader_.limit[v]) continue;
                if (c != CategoricalData::MIS_VAL) // refused with its message
                    detail::resolve_cell<idx_t>(c, Y[v], *D, i, v, *rng);
                missing_.push_back(static_cast<std::uint32_t>(v));
            }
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
    // with std::out_of_range.
    val_t* operator()(const idx_t& j, const idx_t& l) const {
        if (l == 0 || l > n_ || j >= binom_u64(n_, l)) throw std::out_of_range(msg::no_vertex_set(l, j));
        std::vector<std::uint64_t> a(l);
        if (l == 1)
            a[0] = j;
        else
            subset_unrank(j, l, n_, a.data());
        const std::uint64_t b = first_block(l) + j;
        const std::uint64_t L = static_cast<std::uint64_t>(woff_[b + 1]) - woff_[b];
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

    // The counts of every set of size l in one pass, laid out as their blocks from woff[first
    // block of l] on; only for a table without missing cells (there are no draws to keep in order).
    std::vector<val_t> count_size(std::uint64_t l) const {
        if (has_missing()) throw std::logic_error(msg::COUNT_SIZE_NEEDS_NO_MISSING);
        const std::uint64_t first = first_block(l), count = binom_u64(n_, l);
        const std::uint64_t start = woff_[first];
        std::vector<std::uint64_t> C(static_cast<std::uint64_t>(woff_[first + count]) - start, 0);
        std::vector<std::uint32_t> members;
        std::vector<std::uint64_t> base;
        std::vector<std::uint64_t> a(l);
        for (std::uint64_t q = 0; q < l; ++q) a[q] = q;
        std::uint64_t lex = 0;
        do {
            const std::uint64_t rank = l == 1 ? a[0] : count - 1 - lex;
            base.push_back(woff_[first + rank] - start);
            for (std::uint64_t q = 0; q < l; ++q) members.push_back(static_cast<std::uint32_t>(a[q]));
            ++lex;
        } while (detail::next_lex_subset(a.data(), l, n_));
        std::vector<std::size_t> x(n_), Ys(n_);
        for (std::size_t v = 0; v < n_; ++v) Ys[v] = Y_[v];
        const std::size_t N = D_.size();
        for (std::size_t i = 0; i < N; ++i) {
            for (std::size_t v = 0; v < n_; ++v) x[v] = reader_.code(i, v);
            const std::uint32_t* mem = members.data();
            for (std::uint64_t s = 0; s < count; ++s) {
                std::uint64_t cell = 0;
                for (std::uint64_t q = 0; q < l; ++q, ++mem) cell = cell * Ys[*mem] + x[*mem];
                C[base[s] + cell] += 1;
            }
        }
        return std::vector<val_t>(C.begin(), C.end());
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

} // namespace QZ
