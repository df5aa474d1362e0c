// The finishing phase of log-domain belief propagation (see lbp.h): every vertex's and edge's normaliser,
// kept for the marginals, and the terms of the log partition function, formed in blocks of items. Compiled
// with the engine's instances (bp/instances.cpp); lbp.h declares what it defines.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "qz/bp/lbp.h"
#include "qz/num/block_math.h"

namespace QZ {

// Items of a block are taken in groups: the exponentials of every vertex and edge of a group in one block
// call, then the logarithms of their normalisers in another, then the terms, added in item order. A term
// takes ln mu = (exponent) - ln Z wherever its exponential and normaliser are neither clamped nor out of
// range, the same value up to rounding as the logarithm of the quotient; an item too large for the group's
// buffer, without states, or whose edge marginal answers from exhaustive masses takes the general term. Each
// term depends only on its own item, so results do not depend on the cut.
template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::finish(std::size_t lo, std::size_t hi) {
    if (forest_sum_)
        finish_chunk<false, true>(lo, hi);
    else
        finish_chunk<true, false>(lo, hi);
}

// One chunk's normalisers and the sums the run takes A from: the Bethe sum (BETHE) or the forest sum
// (FOREST), each only where asked.
template <typename idx_t, typename val_t>
template <bool BETHE, bool FOREST>
void LBP<idx_t, val_t>::finish_chunk(std::size_t lo, std::size_t hi) {
    FinishGroup fg;
    double h = 0;
    ForestSum f;
    for (std::size_t g = lo; g < hi;) {
        const std::size_t ge = finish_exponents(g, hi, fg);
        finish_normalisers(g, ge, fg);
        for (std::size_t i = g; i < ge; ++i) finish_term<BETHE, FOREST>(i, fg, i - g, h, f);
        g = ge;
    }
    if constexpr (BETHE) bethe_[lo / FINISH_CHUNK] = h;
    if constexpr (FOREST) forest_[lo / FINISH_CHUNK] = f.value();
}

// The exponents of the items g.. of a group, as many as fit it (at least one), into fg.arg; marks the items
// that take the general term. Answers the end of the group.
template <typename idx_t, typename val_t>
inline std::size_t LBP<idx_t, val_t>::finish_exponents(std::size_t g, std::size_t hi, FinishGroup& fg) {
    const std::size_t n = this->n_;
    const idx_t* Y = this->Y;
    constexpr std::size_t CAP = FinishGroup::CAP;
    val_t* arg = fg.arg;
    std::size_t na = 0, ge = g;
    for (; ge < hi && ge - g < FinishGroup::GROUP; ++ge) {
        const std::size_t k = ge - g;
        fg.general[k] = true;
        fg.first[k] = na;
        if (ge < n) {
            const std::size_t K = Y[ge];
            if (K == 0 || K > CAP) continue;
            if (na + K > CAP) break;
            const val_t* p = this->prods.data() + this->Yoff[ge];
            const val_t c = vertex_centre(ge);
            nodeC_[ge] = c;
            for (std::size_t x = 0; x < K; ++x) arg[na + x] = p[x] - c;
            na += K;
        } else {
            const std::size_t e = ge - n;
            const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
            const std::size_t Ys = Y[s], Yt = Y[t], K = Ys * Yt;
            if (K == 0 || K > CAP) continue;
            if (edge_has_masses(e)) continue; // the edge marginal answers from exhaustive masses
            if (na + K > CAP) break;
            if (Ys == 2 && Yt == 2)
                edge_exponents<2, 2>(e, Ys, Yt, arg + na, fg.beliefs);
            else
                edge_exponents<0, 0>(e, Ys, Yt, arg + na, fg.beliefs);
            na += K;
        }
        fg.general[k] = false;
    }
    fg.na = na;
    return ge;
}

template <typename idx_t, typename val_t>
template <std::size_t S, std::size_t T>
inline void LBP<idx_t, val_t>::edge_exponents(std::size_t e, std::size_t Ys, std::size_t Yt, val_t* arg,
                                              val_t* ab) {
    const std::size_t ns = S ? S : Ys, nt = T ? T : Yt;
    const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1], ee = static_cast<idx_t>(e);
    val_t* a = ab;
    val_t* b = ab + ns;
    for (std::size_t x = 0; x < ns; ++x) a[x] = this->blM(s, static_cast<idx_t>(x), t, ee);
    for (std::size_t y = 0; y < nt; ++y) b[y] = this->blM(t, static_cast<idx_t>(y), s, ee);
    edge_centre(
        e, ns, nt, [a](std::size_t x) { return a[x]; }, [b](std::size_t y) { return b[y]; });
    if (edge_top_[e] == MEAN) {
        // edge_exponent about the mean, with its reads of the weights and the centre hoisted.
        const val_t* th = this->w + this->woff[e];
        const val_t C = this->edgeC[e];
        for (std::size_t x = 0; x < ns; ++x)
            for (std::size_t y = 0; y < nt; ++y) arg[x * nt + y] = th[x * nt + y] + a[x] + b[y] - C;
    } else {
        for (std::size_t x = 0; x < ns; ++x)
            for (std::size_t y = 0; y < nt; ++y) arg[x * nt + y] = edge_exponent(e, x * nt + y, a[x], b[y]);
    }
}

// The exponentials of the group's exponents, the normalisers of its items (kept in nodeZ and edgeZ) and their
// logarithms.
template <typename idx_t, typename val_t>
inline void LBP<idx_t, val_t>::finish_normalisers(std::size_t g, std::size_t ge, FinishGroup& fg) {
    const std::size_t n = this->n_;
    exp_block<PROJECTED>(fg.arg, fg.ex, fg.na);
    for (std::size_t i = g; i < ge; ++i) {
        const std::size_t k = i - g;
        fg.nz[k] = 1; // unused: keeps the logarithms' block defined
        if (fg.general[k]) continue;
        const std::size_t K = item_states(i);
        val_t Z = 0;
        for (std::size_t j = 0; j < K; ++j) Z = Z + fg.ex[fg.first[k] + j];
        fg.nz[k] = Z;
        if (i < n)
            this->nodeZ[i] = Z;
        else
            this->edgeZ[i - n] = Z;
    }
    log_block<PROJECTED>(fg.nz, fg.lnz, ge - g);
}

// Adds item i's term of the forest identity (see lbp.h) to f: ln Z~_e = C_e + ln Z_e of an edge, or
// -(d_v - 1) ln Z~_v = -(d_v - 1) (c_v + ln Z_v) of a vertex, Z the item's normaliser about its centre.
template <typename idx_t, typename val_t>
inline void LBP<idx_t, val_t>::forest_term(std::size_t i, val_t centre, val_t lZ, ForestSum& f) const {
    const long double t = static_cast<long double>(centre) + static_cast<long double>(lZ);
    if (i >= this->n_) {
        f.add(t);
        return;
    }
    // A leaf's term has the factor 0: left out, so that no infinity is multiplied by it.
    const std::int64_t deg = static_cast<std::int64_t>(this->inc_start_[i + 1] - this->inc_start_[i]);
    if (deg != 1) f.add(static_cast<long double>(1 - deg) * t);
}

// Adds the Bethe term of item i, the group's k-th, to h (BETHE) and its log normaliser's term to f (FOREST).
// The general term's entropy call also leaves the item's normaliser for the marginals: it is made either way.
template <typename idx_t, typename val_t>
template <bool BETHE, bool FOREST>
inline void LBP<idx_t, val_t>::finish_term(std::size_t i, const FinishGroup& fg, std::size_t k, double& h,
                                           ForestSum& f) {
    const std::size_t n = this->n_;
    if (fg.general[k]) {
        if (i < n) {
            const val_t t = vertex_entropy_term(i);
            if constexpr (BETHE) h = h + static_cast<double>(t);
            // The normaliser vertex_marginal left in nodeZ; a vertex without states has none.
            if constexpr (FOREST) {
                if (this->Y[i] == 0)
                    f.fail();
                else
                    forest_term(i, nodeC_[i], project_L(this->nodeZ[i]), f);
            }
        } else {
            const std::size_t e = i - n;
            prepare_edge(e);
            const val_t t = edge_entropy_term(e);
            if constexpr (BETHE) h = h - static_cast<double>(t);
            // An edge whose marginals answer from exhaustive masses has no normaliser of the messages.
            if constexpr (FOREST) {
                if (item_states(i) == 0 || edge_has_masses(e))
                    f.fail();
                else
                    forest_term(i, this->edgeC[e], project_L(this->edgeZ[e]), f);
            }
        }
        return;
    }
    const val_t lZ = fg.lnz[k];
    if constexpr (FOREST) forest_term(i, i < n ? nodeC_[i] : this->edgeC[i - n], lZ, f);
    if constexpr (!BETHE) return;
    const std::size_t K = item_states(i);
    const val_t Z = fg.nz[k];
    const bool z_ok = Z >= std::numeric_limits<val_t>::min() && Z <= std::numeric_limits<val_t>::max();
    const val_t* a = fg.arg + fg.first[k];
    const val_t* p = fg.ex + fg.first[k];
    // ln(p / Z) from the exponent where p is the exponential itself (not a clamp) and Z is normal.
    auto ln_mu = [&](std::size_t j, val_t mu) {
        if (z_ok && std::fabs(a[j]) <= val_t(EXP_EXACT) && mu != 0) return static_cast<val_t>(a[j] - lZ);
        return project_L(mu);
    };
    // The sums of a binary vertex (K = 2) and edge (K = 4) are laid out for their size.
    const auto vertex_sum = [&](std::size_t states) {
        val_t sum = 0;
        for (std::size_t j = 0; j < states; ++j) {
            const val_t mu = p[j] / Z;
            sum = sum + mu * ln_mu(j, mu);
        }
        return sum;
    };
    const auto edge_sum = [&](std::size_t states, const val_t* th) {
        val_t sum = 0;
        for (std::size_t j = 0; j < states; ++j) {
            if (vanishes(a[j])) continue;
            const val_t mu = p[j] / Z;
            sum = sum + (ln_mu(j, mu) - th[j]) * mu;
        }
        return sum;
    };
    if (i < n) {
        const val_t t = K == 2 ? vertex_sum(2) : vertex_sum(K);
        const std::int64_t deg = static_cast<std::int64_t>(this->inc_start_[i + 1] - this->inc_start_[i]);
        h = h + static_cast<double>(static_cast<val_t>(deg - 1) * t);
    } else {
        const val_t* th = this->w + this->woff[i - n];
        const val_t t = K == 4 ? edge_sum(4, th) : edge_sum(K, th);
        h = h - static_cast<double>(t);
    }
}

// On a forest, the sum of the log normalisers where each of them is finite; the Bethe sum otherwise, formed
// now where the run formed the forest sum alone (its normalisers are made again to the same values).
template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::finish_total() {
    if (forest_sum_) {
        long double F = 0;
        for (const long double f : forest_) F = F + f;
        if (std::isfinite(F)) return static_cast<val_t>(F);
        const std::size_t items = this->n_ + this->m_;
        for (std::size_t lo = 0; lo < items; lo += FINISH_CHUNK)
            finish_chunk<true, false>(lo, std::min(items, lo + FINISH_CHUNK));
    }
    double H = 0;
    for (const double h : bethe_) H = H + h;
    return static_cast<val_t>(H);
}

} // namespace QZ
