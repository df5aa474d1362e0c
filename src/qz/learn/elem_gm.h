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
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/codes.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/learn.h"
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
    if (!(fraction >= 0.0 && fraction <= 1.0)) throw std::out_of_range(msg::elemgm_fraction(fraction));
    learn_detail::check_pair_layout(*this);
    const std::uint64_t n = G->vertices(), m = G->edges();
    const std::uint64_t d = static_cast<std::uint64_t>(woff[n + m]) - woff[n];
    check_memory("ELEMGM", checked_mul(d, sizeof(double) * 5, "ELEMGM"));
    const learn_detail::PairLookup<idx_t> lookup(*G);
    const double rho = 2.0 / static_cast<double>(n);
    const double N = static_cast<double>(num_instances);

    // Magnitudes of the scores, indexed by weight position.
    std::vector<double> W(d, 0.0);
    for (std::uint64_t e = 0; e < m; ++e) {
        if (cbp != nullptr) cbp(e + 1, m, "ELEMGM S ");
        idx_t s = 0, t = 0;
        G->edge(static_cast<idx_t>(e), s, t);
        std::uint64_t ii = static_cast<std::uint64_t>(woff[n + e]) - woff[n];
        for (std::uint64_t x = 0; x < Y[s]; ++x)
            for (std::uint64_t y = 0; y < Y[t]; ++y, ++ii) {
                W[ii] = std::fabs(learn_detail::pmi_score(E[woff[s] + x], E[woff[t] + y],
                                                          E[woff[n + e] + x * Y[t] + y], N, rho));
            }
    }

    // The walk's order: magnitude ascending, equal magnitudes by position, NaN last. An edge is
    // decided at its first position in that order (later ones find it selected, or find the cap
    // no looser and the threshold unchanged), so without a callback to report every position the
    // walk visits each edge once, at its first position.
    struct Visit {
        double magnitude;
        std::uint64_t pos, edge;
    };
    const auto less = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); };
    const auto before = [&](const Visit& a, const Visit& b) {
        if (less(a.magnitude, b.magnitude)) return true;
        if (less(b.magnitude, a.magnitude)) return false;
        return a.pos < b.pos;
    };
    std::vector<Visit> order;
    order.reserve(cbp != nullptr ? d : m);
    for (std::uint64_t e = 0; e < m; ++e) {
        const std::uint64_t from = static_cast<std::uint64_t>(woff[n + e]) - woff[n];
        const std::uint64_t to = static_cast<std::uint64_t>(woff[n + e + 1]) - woff[n];
        if (cbp != nullptr) {
            for (std::uint64_t ii = from; ii < to; ++ii) order.push_back({W[ii], ii, e});
        } else if (from < to) {
            Visit v{W[from], from, e};
            for (std::uint64_t ii = from + 1; ii < to; ++ii)
                if (before(Visit{W[ii], ii, e}, v)) v = {W[ii], ii, e};
            order.push_back(v);
        }
    }
    std::sort(order.begin(), order.end(), before);

    std::vector<idx_t> A(learn_detail::matrix_cells<idx_t>(n), 0);
    if (d > 0) {
        // The threshold: the magnitude at ascending position (d-1) - floor((d-1)·f).
        const auto k = static_cast<std::uint64_t>(static_cast<double>(d - 1) * fraction);
        const std::uint64_t q = (d - 1) - k;
        double threshold = 0;
        if (cbp != nullptr) {
            threshold = order[q].magnitude;
        } else {
            std::vector<double> mags(W);
            std::nth_element(mags.begin(), mags.begin() + static_cast<std::ptrdiff_t>(q), mags.end(), less);
            threshold = mags[q];
        }
        const double cap = static_cast<double>(m) * fraction;
        std::uint64_t selected = 0;
        const idx_t nn = static_cast<idx_t>(n);
        for (const Visit& visit : order) {
            const std::uint64_t e = visit.edge;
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
                    has_edge = W[ii] >= threshold;
            }
            if (has_edge) {
                addToADJ(A.data(), s, t, nn);
                ++selected;
            }
        }
    }
    W = {};
    order = {};
    reconfigure(A.data(), lookup);
    gtype = static_cast<idx_t>(codes::ELEMGM);
}

} // namespace QZ
