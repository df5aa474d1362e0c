// The passes of Hugin propagation in logarithms over a junction tree's layout and tables: sum-product and
// max-product messages, and the shift of every table to a largest entry of 0.
//
// Every node C (clique or separator) holds a table T_C of natural logarithms over the joint states of its
// member vertices. A message from clique B to clique C through their separator S, for every separator state
// s:
//   T_S'(s) = m(s) + ln sum_{b ~ s} exp(T_B(b) - m(s)),   m(s) = max_{b ~ s} T_B(b),
//   T_C(c) += T_S'(s) - T_S(s)  for every c ~ s,           then T_S = T_S'.
// -inf stays -inf and -inf - (-inf) is never formed: an impossible separator state makes its entries of C
// impossible. One collect pass sends messages towards clique 0 (children before parents), one distribute
// pass away from it (parents before children). The max-product message takes m(s) as the new separator
// entry; after its two passes every table holds the largest log potential of each of its entries, and
// shift_node takes each table's largest entry to 0.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "qz/infer/exp_log.h"
#include "qz/infer/hugin_rows.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "qz/infer/sub_table.h"
#include "qz/num/block_math.h"

namespace QZ {

template <typename idx_t, typename val_t>
class HuginLogPasses {
public:
    // Widest spread of a message source's possible entries that one shift serves (see message).
    static constexpr val_t SHARED_RANGE = 64;

    // With `relative`, each max-product message is taken less its largest entry (see max_message).
    HuginLogPasses(const JunctionLayout<idx_t>& layout, JunctionWalk<idx_t>& walk, HuginTables<val_t>& tables,
                   bool relative = false)
        : L_(layout), W_(walk), T_(tables), relative_(relative) {}

    // One pass over the whole tree, towards clique 0 or away from it, of max-product or of sum-product
    // messages.
    void pass(bool towards, bool max_product);
    // The max-product pass towards clique 0 from tables filled as it goes: prepare(clique) is called before
    // the pass first reads or writes a clique's table (it may be called again), and each separator is set to
    // 0 just before its message, so that a table is filled while the pass is about to work on it.
    template <typename Prepare>
    void collect_max(Prepare&& prepare);
    // The max-product pass away from clique 0, handing each node to finish(node) as soon as it is calibrated
    // (a clique once it has sent to all its children, a separator once its message has passed), while its
    // table is still in the cache; stops at the first node that finish refuses, answering false.
    template <typename Finish>
    bool distribute_max(Finish&& finish);
    // Shifts node C's calibrated table to a largest entry of 0, keeping the shift in node_top (0 for a table
    // without a possible entry), and doubles what is left `halvings` times (tables of halved weights);
    // answers true. shifts_taken answers what the shifts take from ln Z.
    bool shift_node(std::size_t C, int halvings);
    long double shifts_taken() const;
    // ln sum_i exp a[i], on the largest entry, in blocks.
    val_t log_sum_exp(const val_t* a, std::size_t n);
    // What the sum-product passes kept apart from the tables: the messages through separators of one entry
    // (a forest's parts meet through empty ones), each of which would move every entry of its target by one
    // constant. Summed in long double: added into the target, val_t would round each partial sum (a float
    // forest of 20,000 parts lost units of ln Z). Every table is then right up to a constant, which each
    // node's normalisation takes, and clique 0's sum after collect lacks this.
    long double detached() const { return detached_; }

private:
    static constexpr std::size_t BLOCK = HuginTables<val_t>::BLOCK;

    const JunctionLayout<idx_t>& L_;
    JunctionWalk<idx_t>& W_;
    HuginTables<val_t>& T_;
    const bool relative_;
    long double detached_ = 0;

    val_t* table(std::size_t C) { return T_.M.data() + L_.table_offset(C); }
    // The sum-product and the max-product message from clique B to clique C through separator S.
    void message(std::size_t B, std::size_t C, std::size_t S);
    void max_message(std::size_t B, std::size_t C, std::size_t S);
    void absorb(std::size_t C, std::size_t S, val_t* now);
};

template <typename idx_t, typename val_t>
val_t HuginLogPasses<idx_t, val_t>::log_sum_exp(const val_t* a, std::size_t n) {
    const val_t mx = detail::largest_entry(a, n);
    if (std::isinf(mx)) return mx;
    val_t s = 0;
    val_t* x = T_.block_x.data();
    val_t* y = T_.block_y.data();
    for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
        const std::size_t L = std::min(BLOCK, n - i0);
        for (std::size_t j = 0; j < L; ++j) x[j] = a[i0 + j] - mx;
        exp_values(x, y, L);
        for (std::size_t j = 0; j < L; ++j) s += y[j];
    }
    return mx + QZ::log<val_t>(s);
}

template <typename idx_t, typename val_t>
void HuginLogPasses<idx_t, val_t>::pass(bool towards, bool max_product) {
    W_.each_message(towards, [&](idx_t B, idx_t C, idx_t S) {
        if (max_product)
            max_message(B, C, S);
        else
            message(B, C, S);
    });
}

template <typename idx_t, typename val_t>
template <typename Prepare>
void HuginLogPasses<idx_t, val_t>::collect_max(Prepare&& prepare) {
    W_.each_message(true, [&](idx_t B, idx_t C, idx_t S) {
        prepare(std::size_t(B));
        prepare(std::size_t(C));
        std::fill(table(S), table(S) + L_.table_size(S), val_t(0));
        max_message(B, C, S);
    });
}

template <typename idx_t, typename val_t>
template <typename Finish>
bool HuginLogPasses<idx_t, val_t>::distribute_max(Finish&& finish) {
    bool ok = true;
    W_.each_message(
        false,
        [&](idx_t B, idx_t C, idx_t S) {
            if (!ok) return;
            max_message(B, C, S);
            ok = finish(std::size_t(S));
        },
        [&](std::size_t C) { ok = ok && finish(C); });
    return ok;
}

// The sum-product message: the shift of every separator state, then the shifted sums. When the possible
// entries of the source lie within SHARED_RANGE of its largest, that largest is every state's shift (no
// term underflows, and the logarithm of a sum stays small); otherwise each state is shifted by its own
// largest entry.
template <typename idx_t, typename val_t>
void HuginLogPasses<idx_t, val_t>::message(std::size_t B, std::size_t C, std::size_t S) {
    assert(L_.junction_tree().isSeparator(static_cast<idx_t>(S)) && "H->isSeparator(S)");
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    const SubTableLayout& LB = L_.side(S, B);
    const val_t* TB = table(B);
    const std::size_t nb = L_.table_size(B), ns = L_.table_size(S);
    val_t* mx = T_.row_max.data();
    val_t* sum = T_.row_sum.data();
    if (T_.source_exp.size() < std::size_t(L_.largest_node())) T_.source_exp.resize(L_.largest_node());
    val_t* P = T_.source_exp.data();
    val_t* x = T_.block_x.data();

    val_t top = NEG_INF, low = std::numeric_limits<val_t>::infinity();
    for (std::size_t i = 0; i < nb; ++i) {
        const val_t t = TB[i];
        top = t > top ? t : top;
        low = (t != NEG_INF && t < low) ? t : low;
    }
    const bool shared = std::isfinite(top) && top - low <= SHARED_RANGE;
    if (shared) {
        std::fill(mx, mx + ns, top);
    } else {
        std::fill(mx, mx + ns, NEG_INF);
        max_into_sub(LB, L_.runs(), W_.digit(), TB, mx);
        // A state without a possible entry sums exp(-inf - 0) = 0 terms, so no -inf - (-inf) is formed.
        for (std::size_t j = 0; j < ns; ++j)
            if (mx[j] == NEG_INF) mx[j] = 0;
        std::copy(TB, TB + nb, P);
        apply_sub(LB, L_.runs(), W_.digit(), P, static_cast<const val_t*>(mx),
                  [](val_t& t, val_t m) { t -= m; });
    }
    for (std::size_t i0 = 0; i0 < nb; i0 += BLOCK) {
        const std::size_t L = std::min(BLOCK, nb - i0);
        for (std::size_t j = 0; j < L; ++j) x[j] = shared ? TB[i0 + j] - top : P[i0 + j];
        exp_values(x, P + i0, L);
    }
    std::fill(sum, sum + ns, val_t(0));
    sum_into_sub(LB, L_.runs(), W_.digit(), static_cast<const val_t*>(P), sum);
    // New separator entries.
    val_t* lg = T_.row_log.data();
    log_values(sum, lg, ns);
    for (std::size_t j = 0; j < ns; ++j) mx[j] = sum[j] == 0 ? NEG_INF : mx[j] + lg[j];
    val_t* TS = table(S);
    if (ns == 1 && std::isfinite(mx[0]) && std::isfinite(TS[0])) {
        detached_ += (long double)mx[0] - (long double)TS[0];
        TS[0] = mx[0];
        return;
    }
    absorb(C, S, mx);
}

// The max-product message: the largest entry of B at each separator state in place of the logarithm of the
// sum. It adds and compares weights alone.
template <typename idx_t, typename val_t>
void HuginLogPasses<idx_t, val_t>::max_message(std::size_t B, std::size_t C, std::size_t S) {
    val_t* mx = T_.row_max.data();
    const std::size_t ns = L_.table_size(S);
    std::fill(mx, mx + ns, -std::numeric_limits<val_t>::infinity());
    max_into_sub(L_.side(S, B), L_.runs(), W_.digit(), static_cast<const val_t*>(table(B)), mx);
    // Relative: the message less its largest entry, so that the tables of a long chain hold values of its
    // few last weights rather than sums of all of them; for weights small enough that the difference rounds
    // no more than they do (hugin.h). Otherwise taken as it is: every entry stays the sum of one joint
    // state's weights, which the engine keeps inside the range, while its largest entry may be one that no
    // state that counts holds, beside which theirs would round to the same value.
    if (relative_) {
        const val_t mu = detail::largest_entry(mx, ns);
        if (std::isfinite(mu))
            for (std::size_t j = 0; j < ns; ++j) mx[j] -= mu;
    }
    absorb(C, S, mx);
}

// Makes `now` separator S's table and adds to clique C's entries the log ratio of the new separator entries
// against the old (kept in now); -inf on either side gives -inf (absorb_log_row).
template <typename idx_t, typename val_t>
void HuginLogPasses<idx_t, val_t>::absorb(std::size_t C, std::size_t S, val_t* now) {
    val_t* TS = table(S);
    absorb_log_row(TS, now, L_.table_size(S));
    apply_sub(L_.side(S, C), L_.runs(), W_.digit(), table(C), static_cast<const val_t*>(now),
              [](val_t& t, val_t r) { t += r; });
}

// What the shifts node_top take from ln Z: clique 0's shift and, per separator, its child clique's shift
// less its own, summed in long double so that partial sums past val_t's range do not overflow.
template <typename idx_t, typename val_t>
long double HuginLogPasses<idx_t, val_t>::shifts_taken() const {
    const auto& top = T_.node_top;
    long double shift = top[0];
    for (std::size_t k = 0; k < L_.nodes() - L_.cliques(); ++k)
        shift +=
            (long double)(top[L_.separator_child(L_.cliques() + k)]) - (long double)(top[L_.cliques() + k]);
    return shift;
}

template <typename idx_t, typename val_t>
bool HuginLogPasses<idx_t, val_t>::shift_node(std::size_t C, int halvings) {
    val_t* T = table(C);
    const std::size_t size = L_.table_size(C);
    val_t top = detail::largest_entry(static_cast<const val_t*>(T), size);
    if (!std::isfinite(top)) top = 0; // no possible entry: nothing to shift
    T_.node_top[C] = top;
    if (halvings == 0) {
        for (std::size_t i = 0; i < size; ++i) T[i] -= top;
    } else { // an entry doubled past the range is negligible: -inf
        for (std::size_t i = 0; i < size; ++i) T[i] = std::ldexp(T[i] - top, halvings);
    }
    return true;
}

} // namespace QZ
