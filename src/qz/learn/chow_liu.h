// Chow-Liu tree learning: the maximum-weight spanning tree of the counted graph under the empirical
// mutual information of each edge, and the entropy of a block of counts.
//
//   H(A) = -sum_x p_x ln p_x,  p_x = A[x] / N over the cells above 0 (N the number of rows),
//   I(s, t) = H(s) + H(t) - H(s, t)   (nats).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "qz/core/codes.h"
#include "qz/graph/mwst.h"
#include "qz/io/io.h"
#include "qz/learn/pair_blocks.h"
#include "qz/learn/reconfigure.h"

namespace QZ {

template <typename idx_t, typename val_t>
double IO<idx_t, val_t>::entropy(const val_t* A, const double& Z, const idx_t& n) const {
    double H = 0;
    for (idx_t i = 0; i < n; ++i)
        if (A[i] > 0) {
            const double p = static_cast<double>(A[i]) / Z;
            H = H - p * std::log(p);
        }
    return H;
}

// Reports (e + 1, m, "CHOWLIU") before the information of edge e. Equal informations are taken by
// edge number (the spanning tree's order); every vertex entropy is computed once.
template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::buildChowLiu(prg_func cbp) {
    learn_detail::check_pair_layout(*this);
    const std::uint64_t n = G->vertices(), m = G->edges();
    learn_detail::matrix_cells<idx_t>(n);
    const double N = static_cast<double>(num_instances);
    std::vector<double> Hv(n);
    for (std::uint64_t v = 0; v < n; ++v) Hv[v] = entropy(E + woff[v], N, Y[v]);
    std::vector<double> I(m);
    for (std::uint64_t e = 0; e < m; ++e) {
        if (cbp != nullptr) cbp(e + 1, m, "CHOWLIU");
        idx_t s = 0, t = 0;
        G->edge(static_cast<idx_t>(e), s, t);
        const double Hst = entropy(E + woff[n + e], N, static_cast<idx_t>(Y[s] * Y[t]));
        I[e] = -(Hst - (Hv[t] + Hv[s]));
    }
    const learn_detail::PairLookup<idx_t> lookup(*G);
    std::unique_ptr<idx_t[]> A;
    const AbstractGraph<idx_t>* const graph = G;
    MWST<idx_t, double, true>(A, graph, I.data());
    I = {};
    reconfigure(A.get(), lookup);
    gtype = static_cast<idx_t>(codes::CHOWLIU);
}

} // namespace QZ
