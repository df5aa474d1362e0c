// Term tests of the SQM engine: consistency of a tuple of weight indices, agreement of one weight index with
// a term, the conditional probability of a term and the share of a term that falls to one weight index.
//
// Weight index h belongs to edge e = wrev[h] = (s, t) and sets s to (h - woff[e]) div Y[t] and t to
// (h - woff[e]) mod Y[t]. A term agrees with h when no vertex it shares with h's edge has another state; of
// the joint states of U (the term's vertices) extended by h's edge, the share in which that edge takes h's
// states is
//   importance_weight(h, U) = 1 / prod_{q in {s, t} \ U} Y[q].
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <set>
#include <vector>

#include "qz/sqm/sqm.h"

namespace QZ {

template <typename idx_t, typename val_t>
bool SQM<idx_t, val_t>::valid(const idx_t* j, const idx_t& _n, idx_t& vcnt) const {
    vcnt = 0;
    if (_n == 0) return true;
    constexpr idx_t NONE = std::numeric_limits<idx_t>::max();
    std::vector<idx_t> state(this->G->vertices(), NONE);
    for (std::size_t l = 0; l < static_cast<std::size_t>(_n); ++l) {
        const WeightCell& c = cells[j[l]];
        if (state[c.s] == NONE) ++vcnt;
        if (state[c.t] == NONE) ++vcnt;
        if ((state[c.s] != NONE && state[c.s] != c.xs) || (state[c.t] != NONE && state[c.t] != c.xt))
            return false;
        state[c.s] = c.xs;
        state[c.t] = c.xt;
    }
    return true;
}

template <typename idx_t, typename val_t>
bool SQM<idx_t, val_t>::valid_pair(const idx_t& j1, const idx_t* j, const idx_t& i) const {
    const WeightCell& c = cells[j1];
    bool ok = true;
    for (std::size_t l = 0; l < static_cast<std::size_t>(i); ++l) {
        const WeightCell& f = cells[j[l]];
        if ((c.s == f.s && c.xs != f.xs) || (c.s == f.t && c.xs != f.xt) || (c.t == f.s && c.xt != f.xs) ||
            (c.t == f.t && c.xt != f.xt))
            ok = false;
    }
    return ok;
}

template <typename idx_t, typename val_t>
val_t SQM<idx_t, val_t>::p_cond(const idx_t* j, const idx_t& i, const std::set<idx_t>* other) const {
    if (i == 0) return val_t(1);
    std::set<idx_t> own;
    if (other == nullptr) {
        std::vector<idx_t> UU(i);
        for (std::size_t l = 0; l < static_cast<std::size_t>(i); ++l)
            UU[l] = static_cast<idx_t>(this->wrev[j[l]] + 1);
        own = vertex_set(UU.data(), i);
        other = &own;
    }
    double xu = 1;
    for (const idx_t u : *other) xu *= static_cast<double>(this->Y[u]);
    const double mi = std::pow(static_cast<double>(this->G->edges()), static_cast<double>(i));
    return static_cast<val_t>(1.0 / (mi * xu));
}

template <typename idx_t, typename val_t>
val_t SQM<idx_t, val_t>::importance_weight(const idx_t& h, const std::set<idx_t>& U) const {
    const WeightCell& c = cells[h];
    double r = 1;
    if (U.count(c.s) == 0) r *= static_cast<double>(this->Y[c.s]);
    if (c.t != c.s && U.count(c.t) == 0) r *= static_cast<double>(this->Y[c.t]);
    return static_cast<val_t>(1.0 / r);
}

} // namespace QZ
