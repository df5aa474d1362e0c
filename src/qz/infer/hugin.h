// Exact inference by Hugin propagation on a junction tree of the model graph, over its layout
// (junction_layout.h), in logarithms here and in probabilities in hugin_probability.h.
//
// Every node C of the junction tree (clique or separator) holds a table T_C of natural logarithms over the
// joint states of its member vertices. Before propagation a clique table holds the log potential of the
// edges it receives (each edge's weight block goes into the lowest-numbered clique holding both ends), -inf
// for entries that contradict an observed vertex (in the lowest-numbered clique holding it), and a
// separator table holds 0.
//
// A message from clique B to clique C through their separator S, for every separator state s:
//   T_S'(s) = m(s) + ln sum_{b ~ s} exp(T_B(b) - m(s)),   m(s) = max_{b ~ s} T_B(b),
//   T_C(c) += T_S'(s) - T_S(s)  for every c ~ s,           then T_S = T_S'.
// -inf stays -inf and -inf - (-inf) is never formed: an impossible separator state makes its entries of C
// impossible. One collect pass sends messages towards clique 0 (children before parents), one distribute
// pass away from it (parents before children); then
//   A = K + ln sum_c exp T_0(c)   (clique 0 after collect).
// Entries of the weights' size would round away the logarithms of the counts of states that tie (ln 2 beside
// 2^100), so when no weight is +inf or NaN the sum-product passes start from a max-product collect and
// distribute (m(s) = max_{b ~ s} T_B(b), less its largest, as the new separator entry) after which every
// table is shifted to a largest entry of 0, K being what the shifts take from ln Z. The tables start from
// each edge's weights less its largest, which K takes as well, so that no sum of weights leaves the range; K
// is summed in long double and may pass val_t's range, making ln Z +inf beside exact marginals. Each table
// then holds, less its shift, the largest log potential of the joint states of each entry; an entry of a
// state that counts lies near 0, and the sum-product passes move it by at most ln of a count of states, which
// it keeps to within rounding. After distribute every table is shifted so that its exponentials sum to 1,
// relative to its own largest entry, so that it holds the log of its node's marginal. Every vertex and edge
// marginal is then summed from the exponentials of its node's table, all of one node's in one visit, and kept
// until the next infer. Observations of the engine base are honoured by truncation to a state, as in
// exhaustive inference; the mode of infer is not read.
//
// After the shift the sum-product passes run, where no entry lies near the smallest normal value of val_t
// against the number of joint states (infer_shifted, hugin_probability.h), in probabilities of the shifted
// tables with a scale per message: one exponential per entry and infer instead of one per entry and message;
// otherwise in logarithms as above.
//
// The above is the log path. While every weight is finite and the spans of the weights leave no table able to
// leave val_t's range (PROBABILITY_RANGE), infer propagates in probabilities instead (hugin_probability.h):
// the same messages, without an exponential or a logarithm per entry. Its tables then hold probabilities
// until node_table or clique_marginal first reads them, which turns that node's table into logarithms.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/log_potential_range.h"
#include "qz/infer/sub_table.h"
#include "qz/num/block_math.h"

namespace QZ {

template <typename idx_t, typename val_t>
class HuginAlgorithm final : public InferenceAlgorithm<idx_t, val_t> {
    static_assert(std::is_floating_point_v<val_t>, "HuginAlgorithm works on float or double values");
    using Base = InferenceAlgorithm<idx_t, val_t>;

public:
    // Builds the junction tree of _G and lays out its tables. Throws std::out_of_range when a table, an
    // offset or the total number of entries does not fit idx_t, or the tables exceed the memory budget.
    HuginAlgorithm(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E,
                   val_t* _W);
    ~HuginAlgorithm() override = default;

    // Sum-product propagation for every mode; sets A and calibrates and normalises every table.
    void infer(const idx_t& mode) override;
    // Probability of state x of v, summed from the smallest node holding v at the last infer; ZZ = 1.
    void vertex_marginal(const idx_t& v, const idx_t& x, val_t& q, val_t& ZZ) const override;
    // Probability of (_x, _y) at the ends of e, summed from the smallest node holding both; ZZ = 1. An edge
    // from a vertex to itself reads the vertex marginal on the diagonal and 0 elsewhere.
    void edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& q, val_t& ZZ) const override;

    // Refills every table from the current weights and observations.
    void convert_w_psi();
    // exp of entry x of node c, raised to the smallest normal value when 0 and lowered to 1 above 1.
    void clique_marginal(const idx_t& c, const idx_t& x, val_t& p);
    // Largest number of entries whose exponentials or logarithms are taken in one block.
    static constexpr std::size_t BLOCK = 512;
    // Widest spread of a message source's possible entries that one shift serves (see log_message).
    static constexpr val_t SHARED_RANGE = 64;
    // infer propagates in probabilities (no exponential or logarithm per entry) while every weight is finite
    // and the sum over edges of their weight spans (largest minus smallest weight), plus ln of the largest
    // table's entries, is at most this; otherwise in logarithms.
    static constexpr val_t PROBABILITY_RANGE = std::is_same_v<val_t, float> ? val_t(80) : val_t(700);

    const val_t* node_table(idx_t C) {
        to_logs(std::size_t(C));
        return M.data() + std::size_t(layout_.Moff[C]);
    }

    // The layout's junction tree, table sizes and offsets, and message order (junction_layout.h).
    const JunctionTree<idx_t>& junction_tree() const { return layout_.junction_tree(); }
    const std::vector<idx_t>& table_sizes() const { return layout_.table_sizes(); }
    const std::vector<idx_t>& table_offsets() const { return layout_.table_offsets(); }
    idx_t table_entries() const { return layout_.table_entries(); }
    idx_t clique_entries() const { return layout_.clique_entries(); }
    template <typename... Args>
    void for_each_message(Args&&... args) {
        layout_.for_each_message(std::forward<Args>(args)...);
    }

private:
    // The junction tree and where everything lies in its tables, built with the engine.
    JunctionLayout<idx_t> layout_;
    // All node tables, in node order. After an infer in probabilities a node flagged in in_probability_ still
    // holds probabilities; the first read of its table turns it into logarithms (to_logs).
    LargeArray<val_t> M;
    std::vector<char> in_probability_;
    bool huge_ = false; // the tables take a block of huge pages (huge_tables)
    LargeArray<val_t> scratch_max_, scratch_sum_, scratch_log_; // written before read, so left unset
    std::vector<val_t> block_x_;                                // one block's exponents or logarithms
    // Marginals of the last infer: vertex v's states from vertex_off_[v], edge e's pairs (first end's state
    // least significant) from edge_off_[e].
    std::vector<std::size_t> vertex_off_, edge_off_;
    std::vector<val_t> vertex_q_, edge_q_;
    // Exponentials of the node being read, then from u_off_ the table of the vertices its marginals need.
    LargeArray<val_t> prob_;
    // Exponentials of a message's source on the log path, sized at its first message (the budget holds it
    // from the start), and of one block.
    LargeArray<val_t> source_exp_;
    std::vector<val_t> block_y_;
    std::vector<val_t> node_top_; // per node: the shift of shift_tables
    std::vector<val_t> factor_;   // per edge: its weights or factor, lower end least significant
    std::vector<val_t> keep_;     // per state of an observed vertex: 1 for its state, else 0
    std::vector<val_t> pair_;     // one edge's marginal in its ends' vertex order

    // Propagation in probabilities (hugin_probability.h), taken when no entry can leave val_t's range.
    std::vector<val_t> edge_top_;  // per edge: its largest weight
    std::vector<val_t> sep_scale_; // per separator: the largest entry of its collect message
    std::vector<char> filled_;     // per clique: some edge has written its table
    bool finite_weights_ = false;  // every weight is finite (scan_weights)
    bool scalable_ = false;        // no weight is +inf or NaN, so every table has a finite scale

    // Charges the tables and scratch against the memory budget and allocates them.
    void allocate();
    void fill_logs(bool shifted);
    // Writes edge e's weights w, as f(w), into its factor (lower end least significant); answers it.
    template <typename F>
    val_t* edge_factor(std::size_t e, F&& f);
    // Sets to `none` the entries of one clique holding each observed vertex that disagree with its state.
    void rule_out_observed(val_t none);

    // One pass of the log path over the whole tree, towards clique 0 or away from it, of max-product or of
    // sum-product messages.
    void pass(bool towards, bool max_product);
    // The sum-product and the max-product message from clique B to clique C through separator S.
    void log_message(std::size_t B, std::size_t C, std::size_t S);
    void max_message(std::size_t B, std::size_t C, std::size_t S);
    void absorb(std::size_t C, std::size_t S, val_t* now);
    long double shift_tables();
    void apply_shift();
    // Normalises a calibrated node's table of the log path and reads its marginals (see infer).
    void normalise_and_read(std::size_t node);
    void read_marginals(std::size_t node);
    val_t* exp_of_table(std::size_t node);
    // The marginals of the vertices and edges read from node, from P, its table's probabilities.
    void read_node(std::size_t node, const val_t* P);
    val_t log_sum_exp_blocks(const val_t* a, std::size_t n);
    // Whether tables of `entries` in all take a block of huge pages though smaller than a large array: from a
    // quarter of a huge page on, one fault of a huge page costs far less than the faults of its 4 KiB pages.
    static bool huge_tables(std::uint64_t entries) {
        return entries >= HUGE_PAGE / 4 / sizeof(val_t) && entries < LARGE_ARRAY / sizeof(val_t);
    }

    bool probability_safe();
    bool infer_probability();
    void fill_probability();
    template <bool DIVIDE>
    bool collect_probability(std::size_t B, std::size_t C, std::size_t S, val_t& log_scale);
    template <bool DIVIDE>
    bool propagate_probability(long double top);
    enum class Shifted { DONE, UNTOUCHED, SPOILED };
    Shifted infer_shifted(long double shift);
    // The log tables, through the max-product passes and the shift when scalable_; answers the shift.
    long double calibrate_max();
    void distribute_probability(std::size_t B, std::size_t C, std::size_t S);
    void finish_node(std::size_t C);
    void to_logs(std::size_t C);
};

template <typename idx_t, typename val_t>
HuginAlgorithm<idx_t, val_t>::HuginAlgorithm(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y,
                                             std::mt19937* _E, val_t* _W)
    : Base(_G, _Y, _E, _W), layout_(*_G, _Y) {
    allocate();
}

// Charges the tables and every scratch against the memory budget before allocating them; infer allocates
// nothing but, at the first message of the log path, the exponentials of a message's source.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::allocate() {
    // Besides the tables: three scratch rows of the largest separator, the exponentials of the largest node
    // and the table of the vertices read from it (at most half of it), the log path's exponentials of a
    // message's source (the largest node), the marginals and, no larger than them, the edges' factors, one
    // observed vertex's states and one edge's marginal; per edge its largest weight, per node its shift and
    // flag, per separator its scale, per clique its flag.
    std::uint64_t marginals = 0;
    const std::size_t n = this->G->vertices(), m = this->G->edges();
    for (std::size_t v = 0; v < n; ++v) marginals = checked_add(marginals, this->Y[v], "junction tree");
    for (std::size_t e = 0; e < m; ++e)
        marginals = checked_add(
            marginals,
            checked_mul(this->Y[layout_.ends_[2 * e]], this->Y[layout_.ends_[2 * e + 1]], "junction tree"),
            "junction tree");
    // A budget with little room left takes the tables at their own size.
    const std::uint64_t total = std::uint64_t(layout_.numMSG);
    huge_ = huge_tables(total) && memory_left() >= 2 * LARGE_ARRAY;
    std::uint64_t bytes = huge_ ? LARGE_ARRAY : checked_mul(total, sizeof(val_t), "junction tree tables");
    bytes = checked_add(bytes, checked_mul(layout_.largest_sep_, 3 * sizeof(val_t), "junction tree"),
                        "junction tree");
    const std::uint64_t rest = checked_add(2 * layout_.largest_ + layout_.largest_ / 2,
                                           checked_mul(marginals, 3, "junction tree"), "junction tree");
    bytes = checked_add(bytes, checked_mul(rest, sizeof(val_t), "junction tree"), "junction tree");
    bytes = checked_add(
        bytes, (m + 2 * std::uint64_t(layout_.nodes_)) * (sizeof(val_t) + 1) + 2 * BLOCK * sizeof(val_t),
        "junction tree");
    bytes = checked_add(bytes, (n + m + 2) * sizeof(std::size_t), "junction tree");
    charge_tables("junction tree inference", bytes);

    scratch_max_.resize(layout_.largest_sep_);
    scratch_sum_.resize(layout_.largest_sep_);
    scratch_log_.resize(layout_.largest_sep_);
    vertex_off_.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) vertex_off_[v + 1] = vertex_off_[v] + this->Y[v];
    edge_off_.assign(m + 1, 0);
    for (std::size_t e = 0; e < m; ++e)
        edge_off_[e + 1] =
            edge_off_[e] + std::size_t(this->Y[layout_.ends_[2 * e]]) * this->Y[layout_.ends_[2 * e + 1]];
    vertex_q_.assign(vertex_off_[n], val_t(0));
    edge_q_.assign(edge_off_[m], val_t(0));
    block_x_.resize(BLOCK);
    block_y_.resize(BLOCK);
    prob_.resize(layout_.u_off_ + layout_.most_u_);
    factor_.resize(layout_.factor_off_[m]);
    keep_.resize(layout_.most_states_);
    pair_.resize(layout_.most_pair_);
    edge_top_.resize(m);
    sep_scale_.resize(layout_.nodes_ - layout_.n0_);
    filled_.resize(layout_.n0_);
    in_probability_.assign(layout_.nodes_, 0);
    node_top_.resize(layout_.nodes_);
    if (huge_) M.reserve(LARGE_ARRAY / sizeof(val_t));
    M.resize(layout_.numMSG); // convert_w_psi writes every entry first
}

// Calls f(w) for each weight of edge e into its factor, lower end least significant (a vertex's own edge:
// its diagonal); answers the factor.
template <typename idx_t, typename val_t>
template <typename F>
val_t* HuginAlgorithm<idx_t, val_t>::edge_factor(std::size_t e, F&& f) {
    const std::size_t s = layout_.ends_[2 * e], t = layout_.ends_[2 * e + 1], ys = this->Y[s],
                      yt = this->Y[t];
    const val_t* we = this->w + std::size_t(this->woff[e]);
    val_t* out = factor_.data() + layout_.factor_off_[e];
    if (s == t) {
        for (std::size_t x = 0; x < ys; ++x) out[x] = f(we[x * yt + x]);
        return out;
    }
    for (std::size_t xs = 0; xs < ys; ++xs)
        for (std::size_t xt = 0; xt < yt; ++xt)
            out[s < t ? xs + ys * xt : xt + yt * xs] = f(we[xs * yt + xt]);
    return out;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::convert_w_psi() {
    fill_logs(false);
}

// The log tables, each edge's weights less its largest when `shifted` (so that no sum of weights in a clique
// leaves the range; the shifts are added back to ln Z).
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::fill_logs(bool shifted) {
    std::fill(M.begin(), M.end(), val_t(0));
    std::fill(in_probability_.begin(), in_probability_.end(), char(0));
    const std::size_t m = layout_.edge_in_.size();
    const StopCheck stop_check;
    for (std::size_t e = 0; e < m; ++e) {
        throw_if_stopped(stop_check); // once per edge: a pass over one clique table
        const val_t top = shifted ? edge_top_[e] : val_t(0);
        const val_t* f = edge_factor(e, [top](val_t w) { return w - top; });
        apply_sub(layout_.edge_layout_[e], layout_.runs_.data(), layout_.digit_.data(),
                  M.data() + std::size_t(layout_.Moff[layout_.edge_in_[e]]), f,
                  [](val_t& x, val_t v) { x += v; });
    }
    rule_out_observed(-std::numeric_limits<val_t>::infinity());
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::rule_out_observed(val_t none) {
    const std::size_t n = layout_.vertex_obs_.size();
    for (std::size_t v = 0; v < n; ++v) {
        if (!this->is_observed(static_cast<idx_t>(v))) continue;
        const std::size_t x = this->observed_state(static_cast<idx_t>(v));
        std::fill(keep_.begin(), keep_.end(), val_t(0));
        if (x < keep_.size()) keep_[x] = 1;
        apply_sub(layout_.obs_layout_[v], layout_.runs_.data(), layout_.digit_.data(),
                  M.data() + std::size_t(layout_.Moff[layout_.vertex_obs_[v]]),
                  static_cast<const val_t*>(keep_.data()), [none](val_t& t, val_t k) {
                      if (k == 0) t = none;
                  });
    }
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::clique_marginal(const idx_t& c, const idx_t& x, val_t& p) {
    to_logs(std::size_t(c));
    p = QZ::exp<val_t>(M[std::size_t(layout_.Moff[c]) + x]);
    if (p == 0) p = std::numeric_limits<val_t>::min();
    if (p > 1) p = 1;
}

namespace detail {

// The largest of a[0 .. n), -inf for none; NaN entries are passed over.
template <typename val_t>
val_t largest_entry(const val_t* a, std::size_t n) {
    val_t mx = -std::numeric_limits<val_t>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] > mx) mx = a[i];
    return mx;
}

} // namespace detail

template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::log_sum_exp_blocks(const val_t* a, std::size_t n) {
    const val_t mx = detail::largest_entry(a, n);
    if (std::isinf(mx)) return mx;
    val_t s = 0;
    val_t* x = block_x_.data();
    val_t* y = block_y_.data();
    for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
        const std::size_t L = std::min(BLOCK, n - i0);
        for (std::size_t j = 0; j < L; ++j) x[j] = a[i0 + j] - mx;
        exp_values(x, y, L);
        for (std::size_t j = 0; j < L; ++j) s += y[j];
    }
    return mx + QZ::log<val_t>(s);
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::pass(bool towards, bool max_product) {
    const StopCheck stop_check;
    layout_.for_each_message(0, 0, towards, [&](idx_t B, idx_t C, idx_t S) {
        throw_if_stopped(stop_check);
        if (max_product)
            max_message(B, C, S);
        else
            log_message(B, C, S);
    });
}

// The sum-product message: the shift of every separator state, then the shifted sums. When the possible
// entries of the source lie within SHARED_RANGE of its largest, that largest is every state's shift (no
// term underflows, and the logarithm of a sum stays small); otherwise each state is shifted by its own
// largest entry.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::log_message(std::size_t B, std::size_t C, std::size_t S) {
    assert(layout_.H->isSeparator(static_cast<idx_t>(S)) && "H->isSeparator(S)");
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    const SubTableLayout& LB = layout_.side(S, B);
    const val_t* TB = M.data() + std::size_t(layout_.Moff[B]);
    const std::size_t nb = layout_.YC[B], ns = layout_.YC[S];
    val_t* mx = scratch_max_.data();
    val_t* sum = scratch_sum_.data();
    if (source_exp_.size() < std::size_t(layout_.largest_)) source_exp_.resize(layout_.largest_);
    val_t* P = source_exp_.data();
    val_t* x = block_x_.data();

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
        max_into_sub(LB, layout_.runs_.data(), layout_.digit_.data(), TB, mx);
        // A state without a possible entry sums exp(-inf - 0) = 0 terms, so no -inf - (-inf) is formed.
        for (std::size_t j = 0; j < ns; ++j)
            if (mx[j] == NEG_INF) mx[j] = 0;
        std::copy(TB, TB + nb, P);
        apply_sub(LB, layout_.runs_.data(), layout_.digit_.data(), P, static_cast<const val_t*>(mx),
                  [](val_t& t, val_t m) { t -= m; });
    }
    for (std::size_t i0 = 0; i0 < nb; i0 += BLOCK) {
        const std::size_t L = std::min(BLOCK, nb - i0);
        for (std::size_t j = 0; j < L; ++j) x[j] = shared ? TB[i0 + j] - top : P[i0 + j];
        exp_values(x, P + i0, L);
    }
    std::fill(sum, sum + ns, val_t(0));
    sum_into_sub(LB, layout_.runs_.data(), layout_.digit_.data(), static_cast<const val_t*>(P), sum);
    // New separator entries.
    val_t* lg = scratch_log_.data();
    log_values(sum, lg, ns);
    for (std::size_t j = 0; j < ns; ++j) mx[j] = sum[j] == 0 ? NEG_INF : mx[j] + lg[j];
    absorb(C, S, mx);
}

// The max-product message: the largest entry of B at each separator state in place of the logarithm of the
// sum. It adds and compares weights alone.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::max_message(std::size_t B, std::size_t C, std::size_t S) {
    val_t* mx = scratch_max_.data();
    const std::size_t ns = layout_.YC[S];
    std::fill(mx, mx + ns, -std::numeric_limits<val_t>::infinity());
    max_into_sub(layout_.side(S, B), layout_.runs_.data(), layout_.digit_.data(),
                 static_cast<const val_t*>(M.data() + layout_.Moff[B]), mx);
    // The message less its largest entry: absorb keeps the ratio of clique to separator tables whatever the
    // message's scale, and a table that receives many messages of large weights stays in range.
    const val_t mu = detail::largest_entry(mx, ns);
    if (std::isfinite(mu))
        for (std::size_t j = 0; j < ns; ++j) mx[j] -= mu;
    absorb(C, S, mx);
}

// Makes `now` separator S's table and adds to clique C's entries the log ratio of the new separator entries
// against the old (kept in now); -inf stays -inf and -inf - (-inf) is never formed.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::absorb(std::size_t C, std::size_t S, val_t* now) {
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    val_t* TS = M.data() + std::size_t(layout_.Moff[S]);
    for (std::size_t j = 0; j < std::size_t(layout_.YC[S]); ++j) {
        const val_t old = TS[j];
        TS[j] = now[j];
        now[j] = (now[j] == NEG_INF || old == NEG_INF) ? NEG_INF : now[j] - old;
    }
    apply_sub(layout_.side(S, C), layout_.runs_.data(), layout_.digit_.data(),
              M.data() + std::size_t(layout_.Moff[C]), static_cast<const val_t*>(now),
              [](val_t& t, val_t r) { t += r; });
}

// Finds the shift of every table (node_top_) that makes its largest entry 0, to be taken off by apply_shift
// or on the way to probabilities, and answers what the shifts take from ln Z: clique 0's shift and, per
// separator, its child clique's shift less its own, in long double so that partial sums past val_t's range do
// not overflow.
template <typename idx_t, typename val_t>
long double HuginAlgorithm<idx_t, val_t>::shift_tables() {
    std::vector<val_t>& top = node_top_;
    for (std::size_t C = 0; C < layout_.nodes_; ++C) {
        top[C] = detail::largest_entry(M.data() + std::size_t(layout_.Moff[C]), std::size_t(layout_.YC[C]));
        if (!std::isfinite(top[C])) { // no possible entry anywhere: nothing to shift
            std::fill(top.begin(), top.end(), val_t(0));
            return 0;
        }
    }
    long double shift = top[0];
    for (std::size_t k = 0; k < layout_.nodes_ - layout_.n0_; ++k)
        shift += (long double)(top[layout_.sep_child_[k]]) - (long double)(top[layout_.n0_ + k]);
    return shift;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::apply_shift() {
    for (std::size_t C = 0; C < layout_.nodes_; ++C) {
        val_t* T = M.data() + std::size_t(layout_.Moff[C]);
        const val_t top = node_top_[C];
        for (std::size_t i = 0; i < std::size_t(layout_.YC[C]); ++i) T[i] -= top;
    }
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::infer(const idx_t& /*mode*/) {
    if (layout_.nodes_ != 0 && !layout_.no_state_ && probability_safe() && infer_probability()) return;
    if (layout_.nodes_ == 0) { // no vertices: the empty joint state alone
        this->A_val = 0;
        return;
    }
    if (layout_.no_state_) { // a vertex without states leaves no joint state
        std::fill(M.begin(), M.end(), -std::numeric_limits<val_t>::infinity());
        std::fill(vertex_q_.begin(), vertex_q_.end(), val_t(0));
        std::fill(edge_q_.begin(), edge_q_.end(), val_t(0));
        this->A_val = -std::numeric_limits<val_t>::infinity();
        return;
    }
    // Max-product first: every table then holds, up to a constant, the largest log potential of each of its
    // entries. Shifted to a top of 0, the entries of every state that counts lie near 0, and the sum-product
    // passes that follow change an entry by no more than ln of a count of states, which a near-0 entry keeps
    // while entries of the weights' size would round it away (ties reached in different numbers of ways).
    // A weight of +inf or NaN leaves no scale to shift by; -inf is an impossible entry like an observation's.
    // The shifts of the edges and the tables sum to ln Z's largest term, which may lie past val_t's range:
    // ln Z is then +inf and the marginals those of the shifted tables.
    long double shift = calibrate_max();
    if (scalable_) {
        const Shifted done = infer_shifted(shift);
        if (done == Shifted::DONE) return;
        if (done == Shifted::SPOILED) shift = calibrate_max();
        apply_shift();
    }
    pass(true, false);
    const val_t rest = log_sum_exp_blocks(M.data(), layout_.YC[0]);
    if (rest == -std::numeric_limits<val_t>::infinity()) { // no possible joint state
        this->A_val = rest;
    } else {
        this->A_val = static_cast<val_t>(shift + rest);
        // ln Z below the range would read as impossible evidence: refused, naming the range.
        if (this->A_val == -std::numeric_limits<val_t>::infinity()) throw_log_potentials_past_range(*this);
    }
    pass(false, false);
    for (std::size_t C = 0; C < layout_.nodes_; ++C) normalise_and_read(C);
}

template <typename idx_t, typename val_t>
long double HuginAlgorithm<idx_t, val_t>::calibrate_max() {
    fill_logs(scalable_);
    if (!scalable_) return 0;
    long double shift = 0;
    for (const val_t t : edge_top_) shift += t;
    pass(true, true);
    pass(false, true);
    return shift + shift_tables();
}

// A calibrated table sums to e^A like clique 0. It is normalised on its own largest entry t:
// T <- (T - t) - ln sum exp(T - t). Shifting by A = t + ln(...) instead would round away every difference
// between entries that ln of the sum is small against (entries of 1e30 give every state probability 1).
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::normalise_and_read(std::size_t node) {
    val_t* T = M.data() + std::size_t(layout_.Moff[node]);
    const std::size_t size = layout_.YC[node];
    const val_t top = detail::largest_entry(T, size);
    if (!std::isfinite(top)) { // no possible entry, or an infinite weight: the table stays as it is
        read_marginals(node);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) T[i] -= top;
    val_t s = 0;
    if (layout_.reads_off_[node] == layout_.reads_off_[node + 1]) {
        val_t* y = block_y_.data();
        for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
            const std::size_t L = std::min(BLOCK, size - i0);
            exp_values(T + i0, y, L);
            for (std::size_t j = 0; j < L; ++j) s += y[j];
        }
        const val_t ls = QZ::log<val_t>(s);
        for (std::size_t i = 0; i < size; ++i) T[i] -= ls;
        return;
    }
    val_t* P = exp_of_table(node);
    for (std::size_t i = 0; i < size; ++i) s += P[i];
    const val_t ls = QZ::log<val_t>(s), inverse = 1 / s;
    for (std::size_t i = 0; i < size; ++i) {
        T[i] -= ls;
        P[i] *= inverse;
    }
    read_node(node, P);
}

// The exponentials of node's table, into prob_.
template <typename idx_t, typename val_t>
val_t* HuginAlgorithm<idx_t, val_t>::exp_of_table(std::size_t node) {
    const val_t* T = M.data() + std::size_t(layout_.Moff[node]);
    const std::size_t size = layout_.YC[node];
    val_t* P = prob_.data();
    if (layout_.exact_read_[node])
        for (std::size_t i = 0; i < size; ++i) P[i] = QZ::exp<val_t>(T[i]);
    else
        exp_values(T, P, size);
    return P;
}

// The marginals of every vertex and edge read from node, from one pass of exponentials over its table.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::read_marginals(std::size_t node) {
    if (layout_.reads_off_[node] == layout_.reads_off_[node + 1]) return;
    read_node(node, exp_of_table(node));
}

// Sums P once into the table of the vertices the node's marginals need (unless that is P itself), then that
// table into every vertex's and edge's marginal; an edge from a vertex to itself reads the vertex marginal
// on the diagonal.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::read_node(std::size_t node, const val_t* P) {
    const std::size_t n = layout_.vertex_read_.size();
    const idx_t* Y = this->Y;
    const SubTableRun* runs = layout_.runs_.data();
    std::size_t* digit = layout_.digit_.data();
    const val_t* U = P;
    if (layout_.u_size_[node] != std::size_t(layout_.YC[node])) {
        val_t* u = prob_.data() + layout_.u_off_;
        std::fill(u, u + layout_.u_size_[node], val_t(0));
        sum_into_sub(layout_.read_layout_[node], runs, digit, P, u);
        U = u;
    }
    const StopCheck stop_check;
    for (std::size_t r = layout_.reads_off_[node]; r < layout_.reads_off_[node + 1]; ++r) {
        throw_if_stopped(stop_check); // once per marginal
        if (layout_.reads_[r] < n) {
            const std::size_t v = layout_.reads_[r];
            val_t* q = vertex_q_.data() + vertex_off_[v];
            std::fill(q, q + Y[v], val_t(0));
            sum_into_sub(layout_.read_sub_[r], runs, digit, U, q);
            continue;
        }
        const std::size_t e = layout_.reads_[r] - n, s = layout_.ends_[2 * e], t = layout_.ends_[2 * e + 1];
        const std::size_t ys = Y[s], yt = Y[t];
        val_t* q = edge_q_.data() + edge_off_[e];
        // The ends' vertex order is the marginal's own when the first end is the lower-numbered.
        val_t* sum = s < t ? q : pair_.data();
        std::fill(sum, sum + (s == t ? ys : ys * yt), val_t(0));
        sum_into_sub(layout_.read_sub_[r], runs, digit, U, sum);
        if (s == t)
            for (std::size_t x = 0; x < ys; ++x)
                for (std::size_t y = 0; y < ys; ++y) q[x + ys * y] = x == y ? sum[x] : val_t(0);
        else if (s > t)
            for (std::size_t x = 0; x < ys; ++x)
                for (std::size_t y = 0; y < yt; ++y) q[x + ys * y] = sum[y + yt * x];
    }
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::vertex_marginal(const idx_t& v, const idx_t& x, val_t& q,
                                                   val_t& ZZ) const {
    q = vertex_q_[vertex_off_[v] + x];
    ZZ = 1;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& q,
                                                 val_t& ZZ) const {
    const std::size_t s = layout_.ends_[2 * std::size_t(e)];
    q = edge_q_[edge_off_[e] + _x + std::size_t(this->Y[s]) * _y];
    ZZ = 1;
}

} // namespace QZ

#include "qz/infer/hugin_probability.h"

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class HuginAlgorithm)
} // namespace QZ
