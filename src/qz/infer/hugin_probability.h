// The passes of Hugin propagation in probabilities rather than logarithms over a junction tree's layout and
// tables, for tables that cannot leave the range of val_t: no exponential or logarithm per entry.
//
// Let f_e = exp(w_e - max w_e), in (e^-span_e, 1], and S = sum over edges of span_e = max w_e - min w_e.
// A clique table starts as the product of the factors f_e of the edges it receives (0 where an observation
// rules an entry out). Every entry of a table during the passes sums the same number of terms (products of
// factors) for every entry it is compared with, so within one table a positive entry is at least e^-S of the
// largest; with every table kept near 1 as below, no entry underflows or overflows while
// S + ln(largest table) <= PROBABILITY_RANGE (hugin.h).
//
// Collect, from B to C through S:
//   m(s) = sum_{b ~ s} T_B(b),  mu_S = max_s m(s),  T_C(c) *= (m(s) / mu_S) / T_S(s),  T_S = m / mu_S,
// 0 / 0 being 0; separators hold 1 before it (read from a row of ones; dividing by 1 is exact),
// and ln Z = sum_e max w_e + sum_S ln mu_S + ln sum_c T_0(c); clique 0 is then divided by its sum.
// Distribute, from B (normalised) to C through S: m(s) = sum_{b ~ s} T_B(b) is S's marginal, and
//   T_C(c) *= m(s) / (T_S(s) mu_S),  T_S = m
// leaves C normalised, since C has not changed since it sent T_S mu_S. A separator state that C ruled out
// (T_S(s) = 0) stays 0. A zero or non-finite scale (evidence that leaves no joint state) hands the model to
// the log path.
//
// The shifted path (hugin_shifted.h) runs the same passes from the exponentials of the max-product tables,
// whose separators hold max-marginals in place of 1. On a large model it runs them bounded
// (hugin_bounds.h): each message checks its rows and moves its target's range by its ratio row's, and the
// passes stop, answering false, once some value could leave the normal range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "qz/infer/exp_log.h"
#include "qz/infer/hugin_bounds.h"
#include "qz/infer/hugin_rows.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "qz/infer/sub_table.h"

namespace QZ {

template <typename idx_t, typename val_t>
class HuginProbabilityPasses {
public:
    // Separators hold 1 before collect (`ones`: the probability path, whose collect reads tables.row_one in
    // their place) or the shifted start's max-marginals; with `bounded` (shifted only) the passes keep the
    // tables' ranges, which that start set.
    HuginProbabilityPasses(const JunctionLayout<idx_t>& layout, JunctionWalk<idx_t>& walk,
                           HuginTables<val_t>& tables, bool ones, bool bounded = false)
        : L_(layout), W_(walk), T_(tables), ones_(ones), bounded_(!ones && bounded),
          limits_(layout.largest_node()) {}

    // Collect from filled tables; A is `top` plus the logarithms of the scales and of clique 0's sum. False
    // when a scale leaves the range.
    bool collect(long double top, val_t& A);
    // Normalises clique 0 by the sum collect found, then distributes: a calibrated clique sends to all its
    // children while its table is still in the cache, then done(clique) is called; done(S) follows each
    // message through S. Each message reads only its calibrated source. False when bounded passes stop.
    template <typename Done>
    bool distribute(Done&& done);

private:
    const JunctionLayout<idx_t>& L_;
    JunctionWalk<idx_t>& W_;
    HuginTables<val_t>& T_;
    const bool ones_;
    const bool bounded_;
    const ExponentBounds<val_t> limits_;
    val_t z_ = 0; // clique 0's sum after collect

    val_t* table(std::size_t C) { return T_.M.data() + L_.table_offset(C); }
    bool collect_message(std::size_t B, std::size_t C, std::size_t S, long double& log_scale);
    bool distribute_message(std::size_t B, std::size_t C, std::size_t S);
    // Moves node C's range by `by` (a factor's range); whether it still holds.
    bool move(std::size_t C, ExponentRange by) {
        ExponentRange& r = T_.bounds[C];
        r.low += by.low;
        r.high += by.high;
        return limits_.holds(r);
    }
    // Bounded: S takes its new row's range and C moves by the ratio row's; false when a row holds a value
    // past the normal range, a 0 that its sum does not, or C's range stops holding.
    bool bound_collect(std::size_t C, std::size_t S, const val_t* sum, const val_t* sep, const val_t* ratio,
                       std::size_t ns) {
        using Bounds = ExponentBounds<val_t>;
        ExponentRange by;
        return Bounds::row(sep, ns, T_.bounds[S], sum) && Bounds::row(ratio, ns, by, sum) && move(C, by);
    }
};

// The collect message (see above); false when its scale is zero or not finite.
template <typename idx_t, typename val_t>
bool HuginProbabilityPasses<idx_t, val_t>::collect_message(std::size_t B, std::size_t C, std::size_t S,
                                                           long double& log_scale) {
    val_t* TS = table(S);
    const std::size_t ns = L_.table_size(S);
    val_t* sum = T_.row_sum.data();
    val_t* ratio = T_.row_max.data();
    std::fill(sum, sum + ns, val_t(0));
    sum_into_sub(L_.side(S, B), L_.runs(), W_.digit(), static_cast<const val_t*>(table(B)), sum);
    const val_t mu = detail::largest_entry(sum, ns);
    if (!(mu > 0 && mu <= std::numeric_limits<val_t>::max())) return false;
    const val_t* old = ones_ ? T_.row_one.data() : TS;
    collect_divide_row(TS, ratio, static_cast<const val_t*>(sum), old, 1 / mu, ns);
    T_.sep_scale[S - L_.cliques()] = mu;
    log_scale += QZ::log<val_t>(mu);
    if (bounded_ && !bound_collect(C, S, sum, TS, ratio, ns)) return false;
    apply_sub(L_.side(S, C), L_.runs(), W_.digit(), table(C), static_cast<const val_t*>(ratio),
              [](val_t& x, val_t v) { x *= v; });
    return true;
}

// The distribute message (see above). Apart from the collect message so that each inlines its own walks
// over the tables: one function for both left them out of line. False when bounded passes stop.
template <typename idx_t, typename val_t>
bool HuginProbabilityPasses<idx_t, val_t>::distribute_message(std::size_t B, std::size_t C, std::size_t S) {
    val_t* TS = table(S);
    const std::size_t ns = L_.table_size(S);
    val_t* sum = T_.row_sum.data();
    val_t* ratio = T_.row_max.data();
    std::fill(sum, sum + ns, val_t(0));
    sum_into_sub(L_.side(S, B), L_.runs(), W_.digit(), static_cast<const val_t*>(table(B)), sum);
    const val_t mu = T_.sep_scale[S - L_.cliques()];
    if (bounded_) { // the products T_S(s) mu stay normal
        const ExponentRange r = T_.bounds[S];
        const int e = ExponentBounds<val_t>::exponent(mu);
        if (r.low + e < limits_.MIN_EXPONENT || r.high + e + 1 > limits_.MAX_EXPONENT - 1) return false;
    }
    // A state C ruled out (T_S(s) = 0) is ruled out in B as well (its sum is 0): 0 / 1 keeps it 0.
    distribute_row(TS, ratio, static_cast<const val_t*>(sum), mu, ns);
    if (bounded_) {
        ExponentRange by;
        if (!ExponentBounds<val_t>::row(ratio, ns, by, sum) || !move(C, by)) return false;
    }
    apply_sub(L_.side(S, C), L_.runs(), W_.digit(), table(C), static_cast<const val_t*>(ratio),
              [](val_t& x, val_t v) { x *= v; });
    return true;
}

template <typename idx_t, typename val_t>
bool HuginProbabilityPasses<idx_t, val_t>::collect(long double top, val_t& A) {
    // The scales' logarithms summed in long double and A rounded once: a forest of many parts takes one
    // scale per part, and val_t's rounding of each partial sum would add up.
    long double log_scale = 0;
    bool ok = true;
    W_.each_message(true, [&](idx_t B, idx_t C, idx_t S) {
        if (ok) ok = collect_message(B, C, S, log_scale);
    });
    if (!ok) return false;
    const val_t* T0 = table(0);
    val_t z = 0;
    for (std::size_t i = 0; i < L_.table_size(0); ++i) z += T0[i];
    if (!(z > 0 && z <= std::numeric_limits<val_t>::max())) return false;
    z_ = z;
    A = static_cast<val_t>(top + log_scale + QZ::log<val_t>(z));
    return true;
}

template <typename idx_t, typename val_t>
template <typename Done>
bool HuginProbabilityPasses<idx_t, val_t>::distribute(Done&& done) {
    val_t* T0 = table(0);
    const val_t inverse = 1 / z_;
    // 1 / z lies within 2^-(e + 1) and 2^-e.
    if (bounded_ &&
        !move(0, {-ExponentBounds<val_t>::exponent(z_) - 1, -ExponentBounds<val_t>::exponent(z_)}))
        return false;
    for (std::size_t i = 0; i < L_.table_size(0); ++i) T0[i] *= inverse;
    bool ok = true;
    W_.each_message(
        false,
        [&](idx_t B, idx_t C, idx_t S) {
            if (!ok) return;
            ok = distribute_message(B, C, S);
            if (ok) done(std::size_t(S));
        },
        [&](std::size_t C) {
            if (ok) done(C);
        });
    return ok;
}

} // namespace QZ
