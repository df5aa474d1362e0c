// Exact inference by Hugin propagation on a junction tree of the model graph: the engine, which fills the
// tables from the weights and observations, chooses a path, and answers A (ln Z) and the marginals.
//
// Files. The layout (junction_layout.h, read-only once built), the walk the passes write as they go over it
// (junction_walk.h), the tables (hugin_tables.h) and the marginals (hugin_readout.h); the passes are units
// over these: in logarithms (hugin_log.h), in probabilities (hugin_probability.h, with the row kernels of
// hugin_rows.*), the shifted start (hugin_shifted.h) and the ranges a large model checks (hugin_bounds.h).
//
// Tables. A clique table holds the log potential of the edges it receives (each edge's weights go into the
// lowest-numbered clique holding both ends), -inf where an observation rules an entry out (observations
// are honoured by truncation, as in exhaustive inference; the mode of infer is not read), a separator 0.
// Collect sends messages towards clique 0, distribute away from it; A = K + ln sum_c exp T_0(c), K being
// the constants taken off on the way, summed in long double and rounded into A once.
//
// Guarantee. A and the marginals are the exact answers of some weights within a small relative rounding of
// the given ones: each joint state's log potential moved by no more than the rounding of its own weights,
// 8 eps x edges x sum_e |w_e(x)|, plus ordinary rounding (the exhaustive engine's plain sums meet the same).
// ln Z past val_t's range is +inf beside exact marginals; below it, refused (it would read as impossible
// evidence). Every infer plans its path, bases and halvings afresh from the weights it is given.
// No constant leaves an edge before it has met its neighbours: taken off an edge alone, its largest weight
// may be one that no probable state holds, beside which its weights that count round to the same value.
//
// Paths, in the order infer tries them (last_path names the one taken):
// - PROBABILITY: every weight finite and the spans of the edges (largest less smallest weight), summed, plus
//   ln of the largest table at most PROBABILITY_RANGE. Tables are products of e^(w - max w_e), which that
//   bound keeps normal; the messages need no exponential or logarithm per entry.
// - SHIFTED (SHIFTED_BOUNDED on a model too large for the a priori bound): no weight +inf or NaN and the
//   weights' reach (per edge its largest |w|, summed) at most half of val_t's largest value. The log tables
//   hold the weights as given (past BASED_ABOVE, less each edge's weight in a most probable state, found by
//   a first max-product calibration, where that loses nothing: base_edges). Max-product collect and
//   distribute; each calibrated table is shifted to a largest entry of 0, where every state that counts
//   lies near 0, and turned into probabilities; the sum-product passes run in probabilities with a scale
//   per message. Taken where no entry lies near the smallest normal value against the number of joint
//   states (hugin_shifted.h), or, bounded, while the ranges checked as the passes go keep every value normal
//   and every zero exact (hugin_bounds.h); otherwise the tables are refilled for the log path.
// - LOG: the rest. The same max-product start (weights halved first while their reach passes half the range,
//   doubled back by the shift: max-product adds and compares, so no sum leaves the range), then the
//   sum-product passes in logarithms. With a weight of +inf or NaN (which the operations refuse before an
//   engine runs), or where base_edges refuses a base beside separator entries whose division would round
//   the states that count, there is no scale: the log passes run on the weights as given.
// Tables then hold logarithms, shifted after distribute so that each holds the log of its node's marginal;
// on the probability paths they hold probabilities until node_table or clique_marginal first reads them,
// which turns that node's table into logarithms (the one-thread-at-a-time use of an engine covers this).
//
// Tests. tests/infer/test_hugin_exact.cpp (random models of every weight scale, float and double, against
// the interval of the allowance by enumeration; cancelling pairs of huge weights; states lifted to the top
// by rounding; infers planned afresh; the chains whose edge tops count for nothing; log Z over many parts;
// a zero ratio on the bounded pass), test_hugin_range.cpp (both sides of PROBABILITY_RANGE, tie counts at any
// scale, sums past the range), test_hugin_edge_scale.cpp (weights that cannot count, models among many
// vertices on the bounded path), test_hugin_long_chains.cpp (chains against forward-backward on the shifted
// and log paths), test_hugin.cpp (layout, message order, fills, budget), test_hugin_rows.cpp (row kernels).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/hugin_log.h"
#include "qz/infer/hugin_probability.h"
#include "qz/infer/hugin_readout.h"
#include "qz/infer/hugin_shifted.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "qz/infer/log_potential_range.h"
#include "qz/infer/sub_table.h"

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
    static constexpr std::size_t BLOCK = HuginTables<val_t>::BLOCK;
    // Widest spread of a message source's possible entries that one shift serves (hugin_log.h).
    static constexpr val_t SHARED_RANGE = HuginLogPasses<idx_t, val_t>::SHARED_RANGE;
    // Past this largest weight in magnitude the log tables take each edge's weights less its weight in a
    // most probable state (base_edges); up to it the weights as given round off no more than that saves.
    static constexpr val_t BASED_ABOVE = 1024;
    // infer propagates in probabilities (no exponential or logarithm per entry) while every weight is finite
    // and the sum over edges of their weight spans (largest minus smallest weight), plus ln of the largest
    // table's entries, is at most this; otherwise in logarithms.
    static constexpr val_t PROBABILITY_RANGE = std::is_same_v<val_t, float> ? val_t(80) : val_t(700);

    // Node C's table in logarithms.
    const val_t* node_table(idx_t C) {
        to_logs(std::size_t(C));
        return tables_.M.data() + layout_.table_offset(C);
    }

    // The layout's junction tree, table sizes and offsets, and message order (junction_layout.h).
    const JunctionTree<idx_t>& junction_tree() const { return layout_.junction_tree(); }
    const LargeArray<idx_t>& table_sizes() const { return layout_.table_sizes(); }
    const LargeArray<idx_t>& table_offsets() const { return layout_.table_offsets(); }
    idx_t table_entries() const { return layout_.table_entries(); }
    idx_t clique_entries() const { return layout_.clique_entries(); }

    // The path the last infer answered by: none (no vertex or a vertex without states), in probabilities,
    // shifted (with ranges checked as it goes on a large model), or in logarithms.
    enum class Path : unsigned char { NONE, PROBABILITY, SHIFTED, SHIFTED_BOUNDED, LOG };
    Path last_path() const { return path_; }

private:
    // The junction tree's data.
    JunctionLayout<idx_t> layout_;           // the tree, where each table, weight, observation and read lies
    JunctionWalk<idx_t> walk_;               // the stack and digits the passes walk the layout with
    HuginTables<val_t> tables_;              // every node's table and what the passes keep and work in
    HuginMarginals<idx_t, val_t> marginals_; // the marginals of the last infer and the room to read them
    LargeArray<val_t> factor_;               // filling: per edge, its weights or factor, lower end first
    std::vector<val_t> keep_;                // filling: per state of an observed vertex, 1 for its state
    std::vector<char> filled_;               // the shifted path's filling: per clique, filled
    bool huge_ = false;                      // the tables take a block of huge pages (huge_tables)
    bool scalable_ = false; // no weight is +inf or NaN, so every table has a finite scale (probability_safe)
    bool scaled_ = false;   // this infer's log tables take the max-product start (scalable_, no base refused)
    long double reach_ = 0; // the largest finite weight of every edge in magnitude, summed (probability_safe)
    val_t largest_ = 0;     // the largest finite weight in magnitude (probability_safe)
    int halvings_ = 0;      // the log tables hold the weights times 2^-halvings_ (weight_halvings)
    bool bounded_ = false;  // the shifted path checks its range as it goes (calibrate_shifted)
    Path path_ = Path::NONE;

    // Charges the tables and scratch against the memory budget and allocates them.
    void allocate();
    // Whether tables of `entries` in all take a block of huge pages though smaller than a large array: from a
    // quarter of a huge page on, one fault of a huge page costs far less than the faults of its 4 KiB pages.
    static bool huge_tables(std::uint64_t entries) {
        return entries >= HUGE_PAGE / 4 / sizeof(val_t) && entries < LARGE_ARRAY / sizeof(val_t);
    }

    // Filling the tables from the weights and observations: in logarithms (the weights as given, times
    // 2^-halvings) or as products of the edges' factors; separators hold 0 in logarithms and 1 in
    // probabilities (row_one).
    void fill_logs(int halvings);
    void fill_probability();
    // One clique's table: its edges' factors (factor(e)), the first written alone and the others combined by
    // `combine`, or `none` for no edge; then `ruled_out` where an observation disagrees.
    template <typename Factor, typename Combine>
    void fill_clique(std::size_t C, Factor&& factor, Combine&& combine, val_t none, val_t ruled_out,
                     const StopCheck& stop_check);
    void fill_clique_logs(std::size_t C, int halvings, const StopCheck& stop_check);
    // Writes edge e's weights w, as f(w), into its factor (lower end least significant); answers it.
    template <typename F>
    val_t* edge_factor(std::size_t e, F&& f);
    // Calls f(i, xs, xt, w) for each weight w of edge e that enters its factor, i its index there, xs and xt
    // the states of its lower-numbered and other end as stored.
    template <typename F>
    void each_factor_weight(std::size_t e, F&& f) const;
    // Sets to `ruled_out` the entries of the clique holding observed vertex v's observation that disagree
    // with its state.
    void rule_out(std::size_t v, val_t ruled_out);

    // The paths of infer.
    bool probability_safe();
    static int halvings_for(long double reach);
    void base_edges();
    // What the edges' bases take from ln Z, in long double.
    long double bases() const {
        long double sum = 0;
        for (const val_t t : tables_.edge_top) sum += t;
        return sum;
    }
    // ln of the number of joint states of the free vertices.
    double log_free_states() const;
    // The steps of base_edges.
    long double largest_separator_entry() const;
    long double edge_max_marginals(long double& top);
    bool base_loses_nothing(std::size_t e, long double below) const;
    bool infer_probability();
    // The log tables, through the max-product passes and the shift when scaled_; answers the shift.
    long double calibrate_max();
    bool calibrate_shifted(long double& shift);
    template <typename Shift>
    bool max_start(Shift&& shift_node, long double& shift);
    bool propagate_probability(long double top, bool ones);
    void infer_logs(long double shift);
    void to_logs(std::size_t C) { tables_.to_logs(C, layout_.table_offset(C), layout_.table_size(C)); }
};

template <typename idx_t, typename val_t>
HuginAlgorithm<idx_t, val_t>::HuginAlgorithm(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y,
                                             std::mt19937* _E, val_t* _W)
    // No wrev: the tables never map a weight to its edge.
    : Base(_G, _Y, _E, _W, false), layout_(*_G, _Y), walk_(layout_) {
    allocate();
}

// Charges the tables and every scratch against the memory budget before allocating them; infer allocates
// nothing but, at the first message of the log path, the exponentials of a message's source.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::allocate() {
    // Besides the tables: three scratch rows of the largest separator and a row of ones, the exponentials of
    // the largest node and the table of the vertices read from it (at most half of it), the log path's
    // exponentials of a message's source (the largest node), the marginals and, no larger than them, the
    // edges' factors, one observed vertex's states and one edge's marginal; per edge its largest weight, per
    // node its shift, flag and range, per separator its scale, per clique its flag.
    std::uint64_t marginals = 0;
    const std::size_t n = this->G->vertices(), m = this->G->edges();
    for (std::size_t v = 0; v < n; ++v) marginals = checked_add(marginals, this->Y[v], "junction tree");
    for (std::size_t e = 0; e < m; ++e)
        marginals = checked_add(
            marginals,
            checked_mul(this->Y[layout_.first_end(e)], this->Y[layout_.second_end(e)], "junction tree"),
            "junction tree");
    // A budget with little room left takes the tables at their own size.
    const std::uint64_t total = std::uint64_t(layout_.table_entries());
    huge_ = huge_tables(total) && memory_left() >= 2 * LARGE_ARRAY;
    std::uint64_t bytes = huge_ ? LARGE_ARRAY : checked_mul(total, sizeof(val_t), "junction tree tables");
    bytes = checked_add(bytes, checked_mul(layout_.largest_separator(), 4 * sizeof(val_t), "junction tree"),
                        "junction tree");
    const std::uint64_t rest = checked_add(2 * layout_.largest_node() + layout_.largest_node() / 2,
                                           checked_mul(marginals, 3, "junction tree"), "junction tree");
    bytes = checked_add(bytes, checked_mul(rest, sizeof(val_t), "junction tree"), "junction tree");
    bytes =
        checked_add(bytes,
                    (m + 2 * std::uint64_t(layout_.nodes())) * (sizeof(val_t) + 1) +
                        std::uint64_t(layout_.nodes()) * sizeof(ExponentRange) + 2 * BLOCK * sizeof(val_t),
                    "junction tree");
    bytes = checked_add(bytes, (n + m + 2) * sizeof(std::size_t), "junction tree");
    charge_tables("junction tree inference", bytes);

    HuginTables<val_t>& T = tables_;
    T.row_max.resize(layout_.largest_separator());
    T.row_sum.resize(layout_.largest_separator());
    T.row_log.resize(layout_.largest_separator());
    T.row_one.assign(layout_.largest_separator(), val_t(1));
    T.block_x.resize(BLOCK);
    T.block_y.resize(BLOCK);
    // The per-edge and per-node arrays are cleared: a block an earlier engine kept holds its values.
    T.edge_top.assign(m, val_t(0));
    T.sep_scale.assign(layout_.nodes() - layout_.cliques(), val_t(0));
    T.bounds.assign(layout_.nodes(), ExponentRange{});
    T.in_probability.assign(layout_.nodes(), 0);
    T.node_top.assign(layout_.nodes(), val_t(0));
    marginals_.allocate(layout_);
    assign_or_stop(factor_, layout_.factor_offset(m), val_t(0), StopCheck());
    keep_.resize(layout_.most_states());
    filled_.resize(layout_.cliques());
    if (huge_) T.M.reserve(LARGE_ARRAY / sizeof(val_t));
    T.M.resize(layout_.table_entries()); // convert_w_psi writes every entry first
}

// Calls f(w) for each weight of edge e into its factor, lower end least significant (a vertex's own edge:
// its diagonal); answers the factor.
template <typename idx_t, typename val_t>
template <typename F>
val_t* HuginAlgorithm<idx_t, val_t>::edge_factor(std::size_t e, F&& f) {
    val_t* out = factor_.data() + layout_.factor_offset(e);
    each_factor_weight(e, [&](std::size_t i, std::size_t, std::size_t, val_t w) { out[i] = f(w); });
    return out;
}

template <typename idx_t, typename val_t>
template <typename F>
void HuginAlgorithm<idx_t, val_t>::each_factor_weight(std::size_t e, F&& f) const {
    const std::size_t s = layout_.first_end(e), t = layout_.second_end(e), ys = this->Y[s], yt = this->Y[t];
    const val_t* we = this->w + std::size_t(this->woff[e]);
    if (s == t) {
        for (std::size_t x = 0; x < ys; ++x) f(x, x, x, we[x * yt + x]);
        return;
    }
    for (std::size_t xs = 0; xs < ys; ++xs)
        for (std::size_t xt = 0; xt < yt; ++xt)
            f(s < t ? xs + ys * xt : xt + yt * xs, xs, xt, we[xs * yt + xt]);
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::convert_w_psi() {
    std::fill(tables_.edge_top.begin(), tables_.edge_top.end(), val_t(0));
    fill_logs(0);
}

// The log tables: each edge's weights less its base (edge_top, base_edges), halved `halvings` times (exact,
// but for subnormal weights) where their reach would let a sum of them leave the range.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::fill_logs(int halvings) {
    const StopCheck stop_check;
    for (std::size_t C = 0; C < layout_.cliques(); ++C) fill_clique_logs(C, halvings, stop_check);
    std::fill(tables_.M.data() + layout_.table_offset(layout_.cliques()), tables_.M.data() + tables_.M.size(),
              val_t(0));
    std::fill(tables_.in_probability.begin(), tables_.in_probability.end(), char(0));
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::fill_clique_logs(std::size_t C, int halvings,
                                                    const StopCheck& stop_check) {
    fill_clique(
        C,
        [&](std::size_t e) {
            const val_t base = tables_.edge_top[e];
            if (halvings == 0) return edge_factor(e, [base](val_t w) { return w - base; });
            const val_t half_base = std::ldexp(base, -halvings);
            return edge_factor(e, [=](val_t w) { return std::ldexp(w, -halvings) - half_base; });
        },
        [](val_t& x, val_t v) { x += v; }, val_t(0), -std::numeric_limits<val_t>::infinity(), stop_check);
}

// The clique's edges come first in its fills, its observed vertices (m + v) after them.
template <typename idx_t, typename val_t>
template <typename Factor, typename Combine>
void HuginAlgorithm<idx_t, val_t>::fill_clique(std::size_t C, Factor&& factor, Combine&& combine, val_t none,
                                               val_t ruled_out, const StopCheck& stop_check) {
    val_t* T = tables_.M.data() + layout_.table_offset(C);
    const std::size_t m = layout_.edges();
    const auto fills = layout_.fills(C);
    std::size_t i = 0;
    for (; i < fills.size() && fills[i] < m; ++i) {
        throw_if_stopped(stop_check); // once per edge: a pass over the clique's table
        const std::size_t e = fills[i];
        const val_t* f = factor(e);
        if (i == 0)
            apply_sub(layout_.edge_layout(e), layout_.runs(), walk_.digit(), T, f,
                      [](val_t& x, val_t v) { x = v; });
        else
            apply_sub(layout_.edge_layout(e), layout_.runs(), walk_.digit(), T, f, combine);
    }
    if (i == 0) std::fill(T, T + layout_.table_size(C), none);
    for (; i < fills.size(); ++i) rule_out(fills[i] - m, ruled_out);
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::rule_out(std::size_t v, val_t ruled_out) {
    if (!this->is_observed(static_cast<idx_t>(v))) return;
    const std::size_t x = this->observed_state(static_cast<idx_t>(v));
    std::fill(keep_.begin(), keep_.end(), val_t(0));
    if (x < keep_.size()) keep_[x] = 1;
    apply_sub(layout_.observation_layout(v), layout_.runs(), walk_.digit(),
              tables_.M.data() + std::size_t(layout_.table_offset(layout_.observation_clique(v))),
              static_cast<const val_t*>(keep_.data()), [ruled_out](val_t& t, val_t k) {
                  if (k == 0) t = ruled_out;
              });
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::clique_marginal(const idx_t& c, const idx_t& x, val_t& p) {
    to_logs(std::size_t(c));
    p = QZ::exp<val_t>(tables_.M[layout_.table_offset(c) + x]);
    if (p == 0) p = std::numeric_limits<val_t>::min();
    if (p > 1) p = 1;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::infer(const idx_t& /*mode*/) {
    path_ = Path::PROBABILITY;
    if (layout_.nodes() != 0 && !layout_.no_state() && probability_safe() && infer_probability()) return;
    path_ = Path::NONE;
    if (layout_.nodes() == 0) { // no vertices: the empty joint state alone
        this->A_val = 0;
        return;
    }
    if (layout_.no_state()) { // a vertex without states leaves no joint state
        std::fill(tables_.M.begin(), tables_.M.end(), -std::numeric_limits<val_t>::infinity());
        marginals_.clear();
        this->A_val = -std::numeric_limits<val_t>::infinity();
        return;
    }
    // Max-product first: every table then holds the largest log potential of each of its entries. Shifted
    // to a top of 0, the entries of every state that counts lie near 0, and the sum-product passes that
    // follow change an entry by no more than ln of a count of states, which a near-0 entry keeps while
    // entries of the weights' size would round it away (ties reached in different numbers of ways).
    // The tables start from the weights as given, or less each edge's weight in a most probable state
    // (base_edges): a constant taken off an edge before it meets its neighbours would round its weights that
    // count away beside a larger one that no probable state holds. Where the weights' reach passes half the
    // range they are halved first (halvings_for), and the shift doubles them back: max-product only adds
    // and compares, so no sum leaves the range, and the shifted entries of the states that count are the
    // same. ln Z may then lie past val_t's range: +inf beside exact marginals. A weight of +inf or NaN
    // leaves no scale to shift by; -inf is an impossible entry like an observation's.
    // The bases and halvings are planned afresh by every infer: none that an earlier one chose stays (a
    // model without a scale takes the weights as given, and edge_top holds the probability path's tops).
    long double shift = 0;
    std::fill(tables_.edge_top.begin(), tables_.edge_top.end(), val_t(0));
    halvings_ = 0;
    scaled_ = scalable_;
    if (scalable_) base_edges();
    if (scaled_ && halvings_ == 0 && calibrate_shifted(shift) && propagate_probability(shift, false)) {
        path_ = bounded_ ? Path::SHIFTED_BOUNDED : Path::SHIFTED;
        return;
    }
    path_ = Path::LOG;
    shift = calibrate_max();
    infer_logs(shift);
}

// The sum-product passes of the log path, A, and the normalised tables and their marginals.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::infer_logs(long double shift) {
    HuginLogPasses<idx_t, val_t> passes(layout_, walk_, tables_);
    passes.pass(true, false);
    const val_t rest = passes.log_sum_exp(tables_.M.data(), layout_.table_size(0));
    if (rest == -std::numeric_limits<val_t>::infinity()) { // no possible joint state
        this->A_val = rest;
    } else {
        this->A_val = static_cast<val_t>(shift + passes.detached() + rest);
        // ln Z below the range would read as impossible evidence: refused, naming the range.
        if (this->A_val == -std::numeric_limits<val_t>::infinity()) throw_log_potentials_past_range(*this);
    }
    passes.pass(false, false);
    for (std::size_t C = 0; C < layout_.nodes(); ++C)
        marginals_.normalise_and_read(layout_, walk_, tables_, C);
}

// The log tables; scaled, through the max-product start with each table shifted in logarithms.
template <typename idx_t, typename val_t>
long double HuginAlgorithm<idx_t, val_t>::calibrate_max() {
    if (!scaled_) {
        fill_logs(halvings_);
        return 0;
    }
    long double shift = 0;
    HuginLogPasses<idx_t, val_t> passes(layout_, walk_, tables_);
    max_start([&](std::size_t C) { return passes.shift_node(C, halvings_); }, shift);
    return shift;
}

// The max-product start with each table shifted and turned into probabilities (hugin_shifted.h), for the
// sum-product passes in probabilities. False leaves the tables to be filled again for the log path.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::calibrate_shifted(long double& shift) {
    const ShiftedRange<val_t> range(log_free_states());
    bounded_ = range.bounded;
    return max_start([&](std::size_t C) { return shift_to_probabilities(layout_, tables_, C, range); },
                     shift);
}

// The max-product passes over the log tables of the weights times 2^-halvings_, each clique filled as the
// collect pass reaches it, while the pass is about to work on its table; the distribute pass hands each node
// to shift_node(node) as soon as it is calibrated, while its table is still in the cache. True with `shift`,
// what the shifts (node_top) take from ln Z, when shift_node took every node.
template <typename idx_t, typename val_t>
template <typename Shift>
bool HuginAlgorithm<idx_t, val_t>::max_start(Shift&& shift_node, long double& shift) {
    std::fill(filled_.begin(), filled_.end(), char(0));
    std::fill(tables_.in_probability.begin(), tables_.in_probability.end(), char(0));
    const StopCheck stop_check;
    auto prepare = [&](std::size_t C) {
        if (filled_[C]) return;
        fill_clique_logs(C, halvings_, stop_check);
        filled_[C] = 1;
    };
    HuginLogPasses<idx_t, val_t> passes(layout_, walk_, tables_, largest_ <= BASED_ABOVE);
    passes.collect_max(prepare);
    for (std::size_t C = 0; C < layout_.cliques(); ++C) prepare(C); // cliques no message reached
    if (!passes.distribute_max(shift_node)) return false;
    shift = std::ldexp(passes.shifts_taken(), halvings_) + bases();
    return true;
}

template <typename idx_t, typename val_t>
double HuginAlgorithm<idx_t, val_t>::log_free_states() const {
    double L = 0, last_log = 0;
    idx_t last = 0; // ln 0 is never added: a vertex without states takes no shifted path
    for (std::size_t v = 0; v < layout_.vertices(); ++v) {
        if (this->is_observed(static_cast<idx_t>(v))) continue;
        if (this->Y[v] != last) { // one logarithm per run of equal state counts
            last = this->Y[v];
            last_log = std::log(double(last));
        }
        L += last_log;
    }
    return L;
}

// Whether every weight is finite and the spans leave the probability path inside val_t's range; keeps every
// edge's largest finite weight (0 for none), the weights' reach and whether no weight is +inf or NaN.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::probability_safe() {
    constexpr val_t INF = std::numeric_limits<val_t>::infinity();
    const std::size_t m = layout_.edges();
    val_t spans = 0;
    bool finite = true;
    scalable_ = true;
    reach_ = 0;
    largest_ = 0;
    for (std::size_t e = 0; e < m; ++e) {
        const std::size_t d = std::size_t(this->Y[layout_.first_end(e)]) * this->Y[layout_.second_end(e)];
        const val_t* we = this->w + std::size_t(this->woff[e]);
        val_t top = -INF, low = INF;
        for (std::size_t i = 0; i < d; ++i) {
            if (!std::isfinite(we[i])) {
                finite = false;
                scalable_ = scalable_ && we[i] == -INF;
                continue;
            }
            top = std::max(top, we[i]);
            low = std::min(low, we[i]);
        }
        tables_.edge_top[e] = top == -INF ? val_t(0) : top;
        spans += top - low;
        if (top == -INF) continue;
        const val_t most = std::max(std::fabs(top), std::fabs(low));
        reach_ += most;
        largest_ = std::max(largest_, most);
    }
    return finite && double(spans) + layout_.log_largest() <= double(PROBABILITY_RANGE);
}

// How many halvings take a reach of the log tables' weights to half of val_t's largest value or below: a
// sum of a joint state's weights in a table, and the difference of two such, then stays inside the range.
template <typename idx_t, typename val_t>
int HuginAlgorithm<idx_t, val_t>::halvings_for(long double reach) {
    const long double half = (long double)std::numeric_limits<val_t>::max() / 2;
    int k = 0;
    for (; reach > half; reach /= 2) ++k;
    return k;
}

// Chooses what the log tables take off each edge's weights (edge_top, 0 on entry) and how often they halve
// them. Up to BASED_ABOVE the weights are taken as given. Past it, a weight that every state that counts
// shares with a most probable one would round away their differences in the other weights (1e12 + 0.3
// beside 1e12 + 0.4), so an edge may be based at its weight b in a most probable state: max-product passes
// over the weights as given find, per edge, an entry of largest max-marginal, whose weight a most probable
// state holds. The base is taken after the edge met its neighbours: the top of an edge alone may be a weight
// that no probable state holds, beside which its weights that count round to the same value.
//
// A base must cost no state more than the rounding of its own weights. The edge's weights w with
// |w - b| <= 2|w| (b's sign, at least a third of it) lose nothing: w - b is exact or rounds by eps |w|, and a
// state holding only such entries is summed from terms no larger than its own weights. A state holding
// another entry of the edge may be moved by the rounding of the bases (eps m times the reach of the
// possible weights, summed over the edges): the edge keeps its base only where every such entry's
// max-marginal lies that far and the gap past which states no longer count, ln 1/eps plus ln of the number
// of joint states, below the top. The rest take no base: the sum -H + (small) + H lifts a state far below
// the top to it in one order of the edges, and a base at its weights would round every state that counts
// to the same value beside H.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::base_edges() {
    auto& base = tables_.edge_top;
    const int halvings = halvings_for(reach_); // the units of every table and max-marginal below
    halvings_ = halvings;
    if (largest_ <= BASED_ABOVE) return;
    fill_logs(halvings);
    HuginLogPasses<idx_t, val_t> passes(layout_, walk_, tables_);
    passes.pass(true, true);
    const long double divisor = largest_separator_entry();
    passes.pass(false, true);
    long double top = 0;
    const long double possible = edge_max_marginals(top);
    const long double eps = std::numeric_limits<val_t>::epsilon();
    const long double below = std::ldexp(16 * eps * (long double)layout_.edges() * possible +
                                             std::log(1 / eps) + (long double)log_free_states() + 4,
                                         -halvings);
    long double reach = 0;
    bool refused = false;
    for (std::size_t e = 0; e < layout_.edges(); ++e) {
        if (!base_loses_nothing(e, below)) {
            base[e] = 0;
            refused = true;
        }
        long double most = 0;
        each_factor_weight(e, [&](std::size_t, std::size_t, std::size_t, val_t w) {
            if (std::isfinite(w)) most = std::max(most, std::fabs((long double)w - base[e]));
        });
        reach += most;
    }
    halvings_ = halvings_for(reach);
    // Where a base is refused, the max-product start divides by separator entries of the weights' size: each
    // division rounds by eps times the entry, which moves every state passing through it. A state that may
    // count, its log potential within `below` of the top, holds weights of at least the smallest |v| there
    // in all; past twice that (and BASED_ABOVE), and while the weights' sums stay inside the range, the log
    // passes run on the weights as given, without the start: a sum -H + H that lifts a state to the top
    // would otherwise round the weights of every state beside it that counts.
    const long double lowest = top - below, least = lowest > 0 ? lowest : (top < 0 ? -top : 0);
    if (refused && halvings == 0 && divisor > 2 * least + BASED_ABOVE) {
        std::fill(base.begin(), base.end(), val_t(0));
        halvings_ = 0;
        scaled_ = false;
    }
}

// The largest finite separator entry in magnitude.
template <typename idx_t, typename val_t>
long double HuginAlgorithm<idx_t, val_t>::largest_separator_entry() const {
    long double most = 0;
    for (std::size_t S = layout_.cliques(); S < layout_.nodes(); ++S) {
        const val_t* T = tables_.M.data() + layout_.table_offset(S);
        for (std::size_t i = 0; i < layout_.table_size(S); ++i)
            if (std::isfinite(T[i])) most = std::max(most, std::fabs((long double)T[i]));
    }
    return most;
}

// From calibrated max-product tables: per edge its max-marginals into its factor (lower end least
// significant) and its weight at a largest one into edge_top; the largest max-marginal into top; answers the
// reach of the weights that some possible state holds (per edge the largest in magnitude, summed).
template <typename idx_t, typename val_t>
long double HuginAlgorithm<idx_t, val_t>::edge_max_marginals(long double& top) {
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    long double possible = 0;
    top = NEG_INF;
    for (std::size_t e = 0; e < layout_.edges(); ++e) {
        val_t* out = factor_.data() + layout_.factor_offset(e);
        const std::size_t size = layout_.factor_offset(e + 1) - layout_.factor_offset(e);
        std::fill(out, out + size, NEG_INF);
        max_into_sub(layout_.edge_layout(e), layout_.runs(), walk_.digit(),
                     static_cast<const val_t*>(tables_.M.data() +
                                               std::size_t(layout_.table_offset(layout_.edge_clique(e)))),
                     out);
        const std::size_t at = std::size_t(std::max_element(out, out + size) - out);
        top = std::max(top, (long double)out[at]);
        long double most = 0;
        each_factor_weight(e, [&](std::size_t i, std::size_t, std::size_t, val_t w) {
            if (i == at && out[at] != NEG_INF) tables_.edge_top[e] = w;
            if (out[i] != NEG_INF) most = std::max(most, std::fabs((long double)w));
        });
        possible += most;
    }
    return possible;
}

// Whether edge e's base b (edge_top) rounds no state beyond its own weights: every entry whose max-marginal
// (edge_max_marginals) lies within `below` of the edge's largest holds a weight w with |w - b| <= 2|w|.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::base_loses_nothing(std::size_t e, long double below) const {
    const val_t* out = factor_.data() + layout_.factor_offset(e);
    const std::size_t size = layout_.factor_offset(e + 1) - layout_.factor_offset(e);
    const long double b = tables_.edge_top[e], floor = (long double)detail::largest_entry(out, size) - below;
    bool safe = true;
    each_factor_weight(e, [&](std::size_t i, std::size_t, std::size_t, val_t w) {
        if (out[i] != -std::numeric_limits<val_t>::infinity() && out[i] >= floor &&
            std::fabs(w - b) > 2 * std::fabs((long double)w))
            safe = false;
    });
    return safe;
}

// Clique tables as products of the edge factors f_e = exp(w_e - max w_e), with the observations' zeros;
// separators are written by their collect messages, which read 1 (row_one) in place of their entries.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::fill_probability() {
    const StopCheck stop_check;
    for (std::size_t C = 0; C < layout_.cliques(); ++C)
        fill_clique(
            C,
            [&](std::size_t e) {
                const val_t top = tables_.edge_top[e];
                return edge_factor(e, [top](val_t w) { return QZ::exp<val_t>(w - top); });
            },
            [](val_t& x, val_t v) { x *= v; }, val_t(1), val_t(0), stop_check);
}

// Fill, passes, A, read-out and logarithms in probabilities; false (nothing read out, the tables to be
// refilled) when a scale leaves the range.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::infer_probability() {
    fill_probability();
    long double top = 0; // rounded once, into A
    for (const val_t t : tables_.edge_top) top += t;
    return propagate_probability(top, true);
}

// The probability passes from filled tables, their separators 1 (`ones`) or the shifted start's
// max-marginals, A being `top` plus what they find; every calibrated node's marginals read from its
// probabilities. False when a scale leaves the range.
template <typename idx_t, typename val_t>
bool HuginAlgorithm<idx_t, val_t>::propagate_probability(long double top, bool ones) {
    HuginProbabilityPasses<idx_t, val_t> passes(layout_, walk_, tables_, ones, bounded_);
    val_t A = 0;
    if (!passes.collect(top, A)) return false;
    // Some joint state is possible (clique 0 sums above 0): ln Z of -inf would read as impossible evidence.
    if (A == -std::numeric_limits<val_t>::infinity()) throw_log_potentials_past_range(*this);
    if (!passes.distribute([&](std::size_t C) { marginals_.finish_node(layout_, walk_, tables_, C); }))
        return false;
    this->A_val = A;
    return true;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::vertex_marginal(const idx_t& v, const idx_t& x, val_t& q,
                                                   val_t& ZZ) const {
    q = marginals_.vertex(v, x);
    ZZ = 1;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& q,
                                                 val_t& ZZ) const {
    const std::size_t s = layout_.first_end(std::size_t(e));
    q = marginals_.edge(e, _x, _y, this->Y[s]);
    ZZ = 1;
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class HuginAlgorithm)
} // namespace QZ
