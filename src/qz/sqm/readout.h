// Marginal read-out of the SQM engine from the masses mu and counts mu_samples per weight index.
//
//   edge (e, x, y):  psi / Z = mu[h0] / sum_{h in block of e} mu[h]   (h0 = woff[e] + x Y[t] + y; each entry
//                    divided by the count of h0), uniform 1 / (Y[s] Y[t]) when h0 has no count or the block
//                    no mass;
//   vertex (v, x):   q = average over the edges at v of sum_y edge marginal (x against state y of the other
//   end),
//                    ZZ = 1; a vertex without edges reads as uniform, q = 1 / Y[v].
#pragma once

#include <cstddef>

#include "qz/sqm/sqm.h"

namespace QZ {

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& psi,
                                      val_t& Z) const {
    idx_t s = 0, t = 0;
    this->G->edge(e, s, t);
    const std::size_t base = this->woff[e];
    const std::size_t ys = this->Y[s], yt = this->Y[t];
    const std::size_t h0 = base + std::size_t(_x) * yt + _y;
    const val_t count = this->mu_samples[h0];
    if (count > 0) {
        psi = this->mu[h0] / count;
        Z = 0;
        for (std::size_t x = 0; x < ys; ++x)
            for (std::size_t y = 0; y < yt; ++y) Z += this->mu[base + x * yt + y] / count;
    }
    if (!(count > 0) || Z == 0) {
        psi = 1;
        Z = static_cast<val_t>(static_cast<double>(ys * yt));
    }
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::vertex_marginal(const idx_t& v, const idx_t& _x, val_t& q, val_t& ZZ) const {
    const idx_t nn = this->G->num_neighbors(v);
    ZZ = 1;
    if (nn == 0) {
        q = static_cast<val_t>(1.0 / static_cast<double>(this->Y[v]));
        return;
    }
    q = 0;
    for (idx_t i = 0; i < nn; ++i) {
        const idx_t e = this->G->in_edge(v, i);
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        const idx_t u = s == v ? t : s;
        for (idx_t y = 0; y < this->Y[u]; ++y) {
            val_t psi = 0, Z = 0;
            if (v == s)
                this->edge_marginal(e, _x, y, psi, Z);
            else
                this->edge_marginal(e, y, _x, psi, Z);
            q += psi / Z;
        }
    }
    q /= static_cast<val_t>(nn);
}

} // namespace QZ
