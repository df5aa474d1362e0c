// Elementary graphical model learning: edges selected by thresholded pointwise mutual information,
// under a cap that the same fraction sets.
//
// Score of state pair (x, y) of candidate edge e = (s, t), N rows, n vertices:
//   W = (2/n) · ln( N_st(x, y) / (N_s(x)·N_t(y) / N) )   when all three counts are above 0, else 0.
// With the d = dim scores sorted by magnitude ascending (ties by weight position), the threshold is
// the magnitude at position (d-1) - floor((d-1)·f) for the fraction f. Walking the sorted positions
// upward, an edge not yet selected is selected when fewer than m·f edges are and one of its scores
// reaches the threshold.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/codes.h"
#include "qz/core/memory_budget.h"
#include "qz/io/io.h"
#include "qz/learn/clique_forest.h"
#include "qz/learn/pair_blocks.h"
#include "qz/learn/reconfigure.h"

namespace QZ {

namespace learn_detail {

// The score of one state pair: rho·ln(pst / (ps·pt / N)) when all three counts are above 0, else
// 0; ps·pt is formed in float for float counts and in double otherwise (so integers never wrap).
template <typename val_t>
double pmi_score(val_t ps, val_t pt, val_t pst, double N, double rho) {
    if (!(pst > 0 && pt > 0 && ps > 0)) return 0.0;
    using prod_t = std::conditional_t<std::is_same_v<val_t, float>, float, double>;
    const prod_t prod = static_cast<prod_t>(ps) * static_cast<prod_t>(pt);
    return rho * std::log(static_cast<double>(pst) / (static_cast<double>(prod) / N));
}

} // namespace learn_detail

// A fraction outside [0, 1], or NaN, is refused with std::out_of_range before anything is read.
template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::buildElemGM(val_t thres, prg_func cbp) {
    const double fraction = static_cast<double>(thres);
    if (!(fraction >= 0.0 && fraction <= 1.0))
        throw std::out_of_range("ELEMGM needs a fraction PEL between 0 and 1, not " +
                                std::to_string(fraction));
    learn_detail::check_pair_layout(*this);
    const std::uint64_t n = G->vertices(), m = G->edges();
    const std::uint64_t d = static_cast<std::uint64_t>(woff[n + m]) - woff[n];
    check_memory("ELEMGM", checked_mul(d, sizeof(double) * 3 + sizeof(std::uint64_t), "ELEMGM"));
    const learn_detail::PairLookup<idx_t> lookup(*G);
    const double rho = 2.0 / static_cast<double>(n);
    const double N = static_cast<double>(num_instances);

    std::vector<double> W(d, 0.0);
    std::vector<idx_t> edge_of(d);
    for (std::uint64_t e = 0; e < m; ++e) {
        if (cbp != nullptr) cbp(e + 1, m, "ELEMGM S ");
        idx_t s = 0, t = 0;
        G->edge(static_cast<idx_t>(e), s, t);
        std::uint64_t ii = static_cast<std::uint64_t>(woff[n + e]) - woff[n];
        for (std::uint64_t x = 0; x < Y[s]; ++x)
            for (std::uint64_t y = 0; y < Y[t]; ++y, ++ii) {
                W[ii] = learn_detail::pmi_score(E[woff[s] + x], E[woff[t] + y], E[woff[n + e] + x * Y[t] + y],
                                                N, rho);
                edge_of[ii] = static_cast<idx_t>(e);
            }
    }

    // Positions by magnitude ascending, equal magnitudes by position, NaN last.
    std::vector<std::pair<double, std::uint64_t>> order(d);
    for (std::uint64_t i = 0; i < d; ++i) order[i] = {std::fabs(W[i]), i};
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const bool na = std::isnan(a.first), nb = std::isnan(b.first);
        if (na != nb) return nb;
        if (!na && a.first != b.first) return a.first < b.first;
        return a.second < b.second;
    });

    std::vector<idx_t> A(learn_detail::matrix_cells<idx_t>(n), 0);
    if (d > 0) {
        const auto k = static_cast<std::uint64_t>(static_cast<double>(d - 1) * fraction);
        const double threshold = order[(d - 1) - k].first;
        const double cap = static_cast<double>(m) * fraction;
        std::uint64_t selected = 0;
        const idx_t nn = static_cast<idx_t>(n);
        for (const auto& [magnitude, pos] : order) {
            const std::uint64_t e = edge_of[pos];
            if (cbp != nullptr) cbp(e + 1, m, "ELEMGM E ");
            idx_t s = 0, t = 0;
            G->edge(static_cast<idx_t>(e), s, t);
            // A self-loop is never an edge of the learned graph.
            if (s == t || A[static_cast<std::uint64_t>(s) * n + t] != 0) continue;
            bool has_edge = false;
            if (static_cast<double>(selected) < cap) {
                const std::uint64_t from = static_cast<std::uint64_t>(woff[n + e]) - woff[n];
                const std::uint64_t cells = static_cast<std::uint64_t>(Y[s]) * Y[t];
                for (std::uint64_t ii = from; ii < from + cells && !has_edge; ++ii)
                    has_edge = std::fabs(W[ii]) >= threshold;
            }
            if (has_edge) {
                addToADJ(A.data(), s, t, nn);
                ++selected;
            }
        }
    }
    W = {};
    order = {};
    edge_of = {};
    reconfigure(A.data(), lookup);
    gtype = static_cast<idx_t>(codes::ELEMGM);
}

} // namespace QZ
