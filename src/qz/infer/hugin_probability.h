// Hugin propagation in probabilities rather than logarithms, for models whose tables cannot leave the range
// of val_t: no exponential or logarithm per entry, only for the tables that are read as logarithms.
//
// Let f_e = exp(w_e - max w_e), in (e^-span_e, 1], and S = sum over edges of span_e = max w_e - min w_e.
// A clique table starts as the product of the factors f_e of the edges it receives (0 where an observation
// rules an entry out). Every entry of a table during the passes sums the same number of terms (products of
// factors) for every entry it is compared with, so within one table a positive entry is at least e^-S of the
// largest; with every table kept near 1 as below, no entry underflows or overflows while
// S + ln(largest table) <= PROBABILITY_RANGE.
//
// Collect, from B to C through S (S held 1 before):
//   m(s) = sum_{b ~ s} T_B(b),  mu_S = max_s m(s),  T_S = m / mu_S,  T_C(c) *= T_S(s),
// and ln Z = sum_e max w_e + sum_S ln mu_S + ln sum_c T_0(c); clique 0 is then divided by its sum.
// Distribute, from B (normalised) to C through S: m(s) = sum_{b ~ s} T_B(b) is S's marginal, and
//   T_C(c) *= m(s) / (T_S(s) mu_S),  T_S = m
// leaves C normalised, since C has not changed since it sent T_S mu_S. A separator state that C ruled out
// (T_S(s) = 0) stays 0. Each calibrated node's marginals are summed from its probabilities; its table turns
// into logarithms when node_table or clique_marginal first reads it (at once for a node that is one vertex's
// or edge's marginal, read from its logarithms as the log path reads it). The one-thread-at-a-time use of an
// engine covers these reads. A zero or non-finite scale (evidence that leaves no joint state) hands the model
// to the log path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace QZ {

// Whether every weight is finite and the spans leave the probability path inside val_t's range; keeps every
// edge's largest finite weight (0 for none), whether every weight is finite and whether none is +inf or NaN.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::probability_safe() {
    constexpr val_t INF = std::numeric_limits<val_t>::infinity();
    const std::size_t m = layout_.edge_in_.size();
    val_t spans = 0;
    finite_weights_ = true;
    scalable_ = true;
    for (std::size_t e = 0; e < m; ++e) {
        const std::size_t d = std::size_t(this->Y[layout_.ends_[2 * e]]) * this->Y[layout_.ends_[2 * e + 1]];
        const val_t* we = this->w + std::size_t(this->woff[e]);
        val_t top = -INF, low = INF;
        for (std::size_t i = 0; i < d; ++i) {
            if (!std::isfinite(we[i])) {
                finite_weights_ = false;
                scalable_ = scalable_ && we[i] == -INF;
                continue;
            }
            top = std::max(top, we[i]);
            low = std::min(low, we[i]);
        }
        edge_top_[e] = top == -INF ? val_t(0) : top;
        spans += top - low;
    }
    return finite_weights_ && double(spans) + layout_.log_largest_ <= double(PROBABILITY_RANGE);
}

// Clique tables as products of the edge factors, with the observations' zeros; separators are written by
// their collect messages.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::fill_probability() {
    const std::size_t m = layout_.edge_in_.size();
    std::fill(filled_.begin(), filled_.end(), char(0));
    const StopCheck stop_check;
    for (std::size_t e = 0; e < m; ++e) {
        throw_if_stopped(stop_check); // once per edge: a pass over one clique table
        const std::size_t C = layout_.edge_in_[e];
        val_t* T = M.data() + std::size_t(layout_.Moff[C]);
        const val_t top = edge_top_[e];
        const val_t* f = edge_factor(e, [top](val_t w) { return QZ::exp<val_t>(w - top); });
        if (filled_[C])
            apply_sub(layout_.edge_layout_[e], layout_.runs_.data(), layout_.digit_.data(), T, f,
                      [](val_t& x, val_t v) { x *= v; });
        else
            apply_sub(layout_.edge_layout_[e], layout_.runs_.data(), layout_.digit_.data(), T, f,
                      [](val_t& x, val_t v) { x = v; });
        filled_[C] = 1;
    }
    for (std::size_t C = 0; C < layout_.n0_; ++C)
        if (!filled_[C])
            std::fill(M.data() + std::size_t(layout_.Moff[C]), M.data() + std::size_t(layout_.Moff[C + 1]),
                      val_t(1));
    rule_out_observed(val_t(0));
}

// The collect message in probabilities (see above); false when its scale is zero or not finite. With
// DIVIDE the separator holds a table (the shifted path's max-marginals) that C is divided by, 0 / 0 being 0.
template <typename idx_t, typename val_t>
template <bool DIVIDE>
bool HuginAlgorithm<idx_t, val_t>::collect_probability(std::size_t B, std::size_t C, std::size_t S,
                                                       val_t& log_scale) {
    val_t* TS = M.data() + std::size_t(layout_.Moff[S]);
    const std::size_t ns = layout_.YC[S];
    val_t* sum = DIVIDE ? scratch_sum_.data() : TS;
    std::fill(sum, sum + ns, val_t(0));
    sum_into_sub(layout_.side(S, B), layout_.runs_.data(), layout_.digit_.data(),
                 static_cast<const val_t*>(M.data() + layout_.Moff[B]), sum);
    const val_t mu = detail::largest_entry(sum, ns);
    if (!(mu > 0 && mu <= std::numeric_limits<val_t>::max())) return false;
    const val_t inverse = 1 / mu;
    val_t* ratio = TS;
    if constexpr (DIVIDE) {
        ratio = scratch_max_.data();
        for (std::size_t j = 0; j < ns; ++j) {
            const val_t now = sum[j] * inverse;
            ratio[j] = TS[j] == 0 ? val_t(0) : now / TS[j];
            TS[j] = now;
        }
    } else {
        for (std::size_t j = 0; j < ns; ++j) TS[j] *= inverse;
    }
    sep_scale_[S - layout_.n0_] = mu;
    log_scale += QZ::log<val_t>(mu);
    apply_sub(layout_.side(S, C), layout_.runs_.data(), layout_.digit_.data(),
              M.data() + std::size_t(layout_.Moff[C]), static_cast<const val_t*>(ratio),
              [](val_t& x, val_t v) { x *= v; });
    return true;
}

// The distribute message in probabilities (see above). Apart from the collect message so that each inlines
// its own walks over the tables: one function for both left them out of line.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::distribute_probability(std::size_t B, std::size_t C, std::size_t S) {
    val_t* TS = M.data() + std::size_t(layout_.Moff[S]);
    const std::size_t ns = layout_.YC[S];
    val_t* sum = scratch_sum_.data();
    val_t* ratio = scratch_max_.data();
    std::fill(sum, sum + ns, val_t(0));
    sum_into_sub(layout_.side(S, B), layout_.runs_.data(), layout_.digit_.data(),
                 static_cast<const val_t*>(M.data() + layout_.Moff[B]), sum);
    const val_t mu = sep_scale_[S - layout_.n0_];
    // A state C ruled out (T_S(s) = 0) is ruled out in B as well (its sum is 0): 0 / 1 keeps it 0.
    for (std::size_t j = 0; j < ns; ++j) {
        const val_t old = TS[j] * mu;
        ratio[j] = sum[j] / (old == 0 ? val_t(1) : old);
        TS[j] = sum[j];
    }
    apply_sub(layout_.side(S, C), layout_.runs_.data(), layout_.digit_.data(),
              M.data() + std::size_t(layout_.Moff[C]), static_cast<const val_t*>(ratio),
              [](val_t& x, val_t v) { x *= v; });
}

// Collect, A, distribute, read-out and logarithms in probabilities; false (nothing read out, the tables to
// be refilled) when a scale leaves the range.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::infer_probability() {
    fill_probability();
    val_t top = 0;
    for (const val_t t : edge_top_) top += t;
    if (!std::isfinite(top)) { // a partial sum past the range: the whole in long double
        long double wide = 0;
        for (const val_t t : edge_top_) wide += t;
        return propagate_probability<false>(wide);
    }
    return propagate_probability<false>(top);
}

// The passes of the probability path from filled tables, A being `top` plus the logarithms of the scales
// and of clique 0's sum; false when a scale leaves the range.
template <typename idx_t, typename val_t>
template <bool DIVIDE>
bool HuginAlgorithm<idx_t, val_t>::propagate_probability(long double top) {
    val_t log_scale = 0;
    bool ok = true;
    {
        const StopCheck stop_check;
        layout_.for_each_message(0, 0, true, [&](idx_t B, idx_t C, idx_t S) {
            throw_if_stopped(stop_check);
            if (ok) ok = collect_probability<DIVIDE>(B, C, S, log_scale);
        });
    }
    if (!ok) return false;
    val_t* T0 = M.data();
    val_t z = 0;
    for (std::size_t i = 0; i < std::size_t(layout_.YC[0]); ++i) z += T0[i];
    if (!(z > 0 && z <= std::numeric_limits<val_t>::max())) return false;
    const val_t narrow = static_cast<val_t>(top);
    const val_t A = std::isfinite(narrow) ? narrow + log_scale + QZ::log<val_t>(z)
                                          : static_cast<val_t>(top + log_scale + QZ::log<val_t>(z));
    // Some joint state is possible (z > 0): ln Z of -inf would read as impossible evidence.
    if (A == -std::numeric_limits<val_t>::infinity()) throw_log_potentials_past_range(*this);
    const val_t inverse = 1 / z;
    for (std::size_t i = 0; i < std::size_t(layout_.YC[0]); ++i) T0[i] *= inverse;
    // Distribute: a calibrated clique sends to all its children while its table is still in the cache, then
    // is read out; each message reads only its calibrated source.
    const StopCheck stop_check;
    layout_.for_each_message(
        0, 0, false,
        [&](idx_t B, idx_t C, idx_t S) {
            throw_if_stopped(stop_check);
            distribute_probability(B, C, S);
            finish_node(S);
        },
        [&](std::size_t C) { finish_node(C); });
    this->A_val = A;
    return true;
}

// The sum-product passes in probabilities from the log tables that the max-product passes calibrated, each
// shifted on the way to a largest entry of 0 (shift being what the shifts take from ln Z), with one
// exponential per entry. An entry t of a table bounds the probability of every joint state it holds by e^(t +
// L), L the logarithm of the number of joint states; the passes move an entry against its table's largest by
// at most a factor e^L, and a table's largest lies within e^(-L) and e^L. So an entry with t + L below the
// logarithm of the smallest normal value is taken as 0, one with t - 2L above it stays normal throughout; an
// entry between the two (or 2L past the range) leaves the tables to the log path untouched; a scale out of
// range (no joint state left) leaves them spoiled.
template <typename idx_t, typename val_t>
typename HuginAlgorithm<idx_t, val_t>::Shifted
HuginAlgorithm<idx_t, val_t>::infer_shifted(long double shift) {
    double L = 0;
    for (std::size_t v = 0; v < layout_.vertex_obs_.size(); ++v)
        if (!this->is_observed(static_cast<idx_t>(v))) L += std::log(double(this->Y[v]));
    const double low = std::log(double(std::numeric_limits<val_t>::min()));
    const val_t cut = static_cast<val_t>(low - L - 1), keep = static_cast<val_t>(low + 2 * L + 1);
    if (!(keep < 0)) return Shifted::UNTOUCHED;
    // The tables are not shifted yet: entry t of node C stands for t - node_top_[C].
    for (std::size_t C = 0; C < layout_.nodes_; ++C) {
        const val_t* T = M.data() + std::size_t(layout_.Moff[C]);
        const val_t top = node_top_[C];
        for (std::size_t i = 0; i < std::size_t(layout_.YC[C]); ++i)
            if (T[i] - top >= cut && T[i] - top < keep) return Shifted::UNTOUCHED;
    }
    val_t* x = block_x_.data();
    const StopCheck stop_check;
    for (std::size_t C = 0; C < layout_.nodes_; ++C) {
        throw_if_stopped(stop_check);
        val_t* T = M.data() + std::size_t(layout_.Moff[C]);
        const std::size_t size = layout_.YC[C];
        const val_t top = node_top_[C];
        for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
            const std::size_t n = std::min(BLOCK, size - i0);
            for (std::size_t j = 0; j < n; ++j) {
                const val_t t = T[i0 + j] - top;
                x[j] = t < cut ? -std::numeric_limits<val_t>::infinity() : t;
            }
            exp_values(x, T + i0, n);
        }
    }
    std::fill(in_probability_.begin(), in_probability_.end(), char(0));
    return propagate_probability<true>(shift) ? Shifted::DONE : Shifted::SPOILED;
}

// Reads the marginals held by a calibrated node from its probabilities and flags its table as probabilities
// (a node whose table is one vertex's or edge's marginal is turned into logarithms and read from them, as the
// log path reads it).
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::finish_node(std::size_t C) {
    val_t* T = M.data() + std::size_t(layout_.Moff[C]);
    const bool reads = layout_.reads_off_[C] < layout_.reads_off_[C + 1];
    if (reads && !layout_.exact_read_[C]) read_node(C, T);
    in_probability_[C] = 1;
    if (reads && layout_.exact_read_[C]) {
        to_logs(C);
        read_marginals(C);
    }
}

// Turns node C's table into logarithms if it still holds probabilities.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::to_logs(std::size_t C) {
    if (C >= in_probability_.size() || !in_probability_[C]) return;
    val_t* T = M.data() + std::size_t(layout_.Moff[C]);
    const std::size_t size = layout_.YC[C];
    val_t x[BLOCK];
    for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
        const std::size_t L = std::min(BLOCK, size - i0);
        std::copy(T + i0, T + i0 + L, x);
        log_values(x, T + i0, L);
    }
    in_probability_[C] = 0;
}

} // namespace QZ
