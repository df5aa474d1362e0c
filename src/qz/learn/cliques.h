// Clique selection: graphs of cliques of up to k variables, ranked by the inclusion-exclusion
// information of each vertex set and accepted greedily, largest sets first.
//
//   H(S) = entropy of the joint counts of S (natural logarithm, counts / N),
//   I(x) = sum over the non-empty T ⊆ x of (-1)^(|T|+1) H(T)
// (for a pair the mutual information; for a triple H(s)+H(t)+H(u)-H(s,t)-H(s,u)-H(t,u)+H(s,t,u)).
// Sets of each size are sorted by |I| descending, equal magnitudes by rank; from size min(k, n)
// down to 2 each set whose |I| reaches the threshold (0 for pairs) is offered to the clique forest
// until every vertex is covered. A stop request (interrupt flag, context destroyed) is checked once per
// block of sets in every pass and ends the selection with Interrupted, the model unchanged.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/codes.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/learn.h"
#include "qz/data/subset_stats.h"
#include "qz/io/io.h"
#include "qz/learn/chow_liu.h"
#include "qz/learn/clique_forest.h"
#include "qz/learn/reconfigure.h"
#include "qz/num/counting.h"

namespace QZ {

// True when the magnitude of a's value is strictly greater than b's; false for equal magnitudes
// and whenever a NaN is involved.
template <typename Set>
bool AbsValOrder(const std::pair<Set, double>& a, const std::pair<Set, double>& b) {
    return std::fabs(a.second) > std::fabs(b.second);
}

namespace learn_detail {

// Sets visited between two checks of the stop request: a block of sets counted one by one takes
// well under a millisecond on tables of a few thousand rows.
inline constexpr std::uint64_t STOP_BLOCK = 64;

// |I| in val_t for the threshold test: double and float round, integer types truncate (NaN
// fails every test, magnitudes beyond the type saturate).
template <typename val_t>
bool reaches(double I, val_t thres) {
    const double mag = std::fabs(I);
    if constexpr (std::is_floating_point_v<val_t>) {
        return static_cast<val_t>(mag) >= thres;
    } else {
        if (std::isnan(mag)) return false;
        if (mag >= static_cast<double>(std::numeric_limits<val_t>::max())) return true;
        return static_cast<val_t>(mag) >= thres;
    }
}

} // namespace learn_detail

// k = 0 is refused with std::out_of_range; k above n acts as n (gtype still follows k). The
// statistics must be the subset layout of the complete graph for this k (sumStats2 or sumStatsK):
// counts of sizes 1 and 2 are read from E when k <= 2, otherwise every set is counted through g.
// Reports: "ENTROPY" (c+1 of the sets of sizes 1..k), "MUTUAL INFORMATION" (of the sets of sizes
// 2..k), "SORT" (l-1 of min(k, n)-1), "SELECTING CLIQUES" (covered vertices of n).
template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::buildCliques(val_t thres, idx_t k, prg_func cbp,
                                    std::function<val_t*(const idx_t&, const idx_t&)> g) {
    if (k == 0) throw std::out_of_range(msg::CLIQUES_KXX_AT_LEAST_1);
    if (G == nullptr || Y == nullptr || !has_statistics())
        throw std::logic_error(msg::LEARNING_NEEDS_STATISTICS);
    detail::check_complete(*G);
    const std::uint64_t n = G->vertices();
    const detail::SubsetLayout<idx_t> layout(n, k, Y);
    const std::uint64_t kk = layout.kk, sets = layout.odim - 1;
    const auto not_laid_out = [] { throw std::logic_error(msg::STATISTICS_NOT_LAID_OUT_FOR_SETS); };
    if (layout.odim != static_cast<std::uint64_t>(odim) || woff[0] != 0) not_laid_out();
    for (std::uint64_t c = 0; c < sets; ++c)
        if (woff[c + 1] < woff[c]) not_laid_out();
    if (woff[layout.first[std::min<std::uint64_t>(kk, 2) + 1]] > sdim) not_laid_out();
    if (k > 2 && !g) throw std::logic_error(msg::CLIQUES_NEED_SET_COUNTS);
    if (kk >= 64) throw std::out_of_range(msg::CLIQUES_AT_MOST_63);
    const auto* counter = g ? g.template target<SubsetCounter<idx_t, val_t>>() : nullptr;
    // Without missing cells all sets of a size are counted a bounded block at a time (no draws to
    // order); the largest such block is held with the tables below.
    const bool blocks = k > 2 && counter != nullptr && !counter->has_missing();
    const std::uint64_t block_bytes = blocks ? counter->count_size_bytes(kk, detail::SUBSET_BLOCK_CELLS) : 0;
    check_memory("clique selection", checked_add(checked_mul(sets, sizeof(double) * 3 + sizeof(std::uint64_t),
                                                             "clique selection"),
                                                 block_bytes, "clique selection"));
    const double N = static_cast<double>(num_instances);
    const StopCheck stop_check;
    const auto check_stop = [&stop_check](std::uint64_t visited) {
        if (visited % learn_detail::STOP_BLOCK == 0) throw_if_stopped(stop_check);
    };

    // Entropies by position.
    std::vector<double> H(layout.odim, 0.0);
    for (std::uint64_t l = 1; l <= kk; ++l) {
        const std::uint64_t first = layout.first[l], count = layout.first[l + 1] - first;
        const auto entropy_of = [&](std::uint64_t j, const val_t* counts) {
            const std::uint64_t c = first + j;
            if (cbp != nullptr) cbp(c + 1, sets, "ENTROPY");
            H[c] = entropy(counts, N, static_cast<idx_t>(woff[c + 1] - woff[c]));
        };
        if (blocks) {
            counter->count_size(l, detail::SUBSET_BLOCK_CELLS,
                                [&](std::uint64_t j0, std::uint64_t j1, const val_t* counts) {
                                    throw_if_stopped(stop_check); // once per block of sets
                                    for (std::uint64_t j = j0; j < j1; ++j)
                                        entropy_of(j, counts + (woff[first + j] - woff[first + j0]));
                                });
            continue;
        }
        for (std::uint64_t j = 0; j < count; ++j) {
            check_stop(j);
            if (k <= 2) {
                entropy_of(j, E + woff[first + j]);
            } else {
                const std::unique_ptr<val_t[]> counts(g(static_cast<idx_t>(j), static_cast<idx_t>(l)));
                entropy_of(j, counts.get());
            }
        }
    }

    // Information values: the sets of each size as (rank, I), indexed by rank.
    std::vector<std::uint64_t> binomial((n + 1) * (kk + 1), 0); // C(a, h) at a·(kk+1) + h
    for (std::uint64_t a = 0; a <= n; ++a)
        for (std::uint64_t h = 0; h <= kk && h <= a; ++h) binomial[a * (kk + 1) + h] = binom_u64(a, h);
    const auto position = [&](const std::uint64_t* t, std::uint64_t h) {
        if (h == 1) return t[0];
        std::uint64_t r = layout.first[h];
        for (std::uint64_t q = 0; q < h; ++q) r += binomial[(n - 1 - t[q]) * (kk + 1) + (h - q)];
        return r;
    };
    std::vector<std::vector<std::pair<std::uint64_t, double>>> C(kk + 1);
    std::uint64_t done = 0;
    const std::uint64_t pair_sets = sets - n;
    for (std::uint64_t l = 2; l <= kk; ++l) {
        const std::uint64_t count = layout.first[l + 1] - layout.first[l];
        C[l].resize(count);
        std::vector<std::uint64_t> a(l), t(l);
        for (std::uint64_t q = 0; q < l; ++q) a[q] = q;
        std::uint64_t lex = 0;
        do {
            check_stop(lex);
            if (cbp != nullptr) cbp(++done, pair_sets, "MUTUAL INFORMATION");
            double I = 0;
            for (std::uint64_t y = 1; y < (std::uint64_t{1} << l); ++y) {
                std::uint64_t h = 0;
                for (std::uint64_t q = 0; q < l; ++q)
                    if ((y >> q) & 1) t[h++] = a[q];
                if (h % 2 == 1)
                    I += H[position(t.data(), h)];
                else
                    I -= H[position(t.data(), h)];
            }
            const std::uint64_t rank = count - 1 - lex;
            C[l][rank] = {rank, I};
            ++lex;
        } while (detail::next_lex_subset(a.data(), l, n));
    }
    H = {};

    // Each size by magnitude descending, equal magnitudes (and NaN, last) by rank.
    for (std::uint64_t l = 2; l <= kk; ++l) {
        throw_if_stopped(stop_check);
        if (cbp != nullptr) cbp(l - 1, kk - 1, "SORT");
        std::sort(C[l].begin(), C[l].end(), [](const auto& a, const auto& b) {
            if (AbsValOrder(a, b)) return true;
            if (AbsValOrder(b, a)) return false;
            const bool na = std::isnan(a.second), nb = std::isnan(b.second);
            if (na != nb) return nb;
            return a.first < b.first;
        });
    }

    // Selection, largest sets first, until every vertex is covered.
    std::vector<idx_t> A(learn_detail::matrix_cells<idx_t>(n), 0);
    CliqueComponents V(n);
    CoveredVertices covered(n);
    std::vector<idx_t> members(kk);
    const idx_t nn = static_cast<idx_t>(n);
    for (std::uint64_t l = kk; l >= 2; --l) {
        const val_t threshold = l == 2 ? val_t(0) : thres;
        const idx_t size = static_cast<idx_t>(l);
        for (std::uint64_t i = 0; i < C[l].size() && covered.size() < n; ++i) {
            check_stop(i);
            if (cbp != nullptr) cbp(covered.size(), n, "SELECTING CLIQUES");
            subset_unrank(C[l][i].first, l, n, members.data());
            if (learn_detail::reaches(C[l][i].second, threshold))
                process(A.data(), members.data(), size, nn, V, covered);
        }
    }
    if (cbp != nullptr) cbp(covered.size(), n, "SELECTING CLIQUES");
    C = {};

    // A pair's block is the one at its rank among the pair blocks, smaller vertex first.
    learn_detail::relayout(*this, A.data(), [n](const idx_t& s, const idx_t& t) {
        return learn_detail::BlockSource{pair_rank(std::min(s, t), std::max(s, t), n), false};
    });
    gtype = static_cast<idx_t>(k == 2 ? codes::CHOWLIU : codes::CLIQUES);
}

} // namespace QZ
