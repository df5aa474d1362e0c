// Exact inference by Hugin propagation on a junction tree of the model graph.
//
// Every node C of the junction tree (clique or separator) holds a table T_C of natural logarithms over the
// joint states of its member vertices u0 < u1 < ..., a mixed-radix index with the state of u0 least
// significant. Before propagation a clique table holds the log potential of the edges it receives (each
// edge's weight block goes into the lowest-numbered clique holding both ends), -inf for entries that
// contradict an observed vertex (in the lowest-numbered clique holding it), and a separator table holds 0.
//
// A message from clique B to clique C through their separator S, for every separator state s:
//   T_S'(s) = m(s) + ln sum_{b ~ s} exp(T_B(b) - m(s)),   m(s) = max_{b ~ s} T_B(b),
//   T_C(c) += T_S'(s) - T_S(s)  for every c ~ s,           then T_S = T_S'.
// -inf stays -inf and -inf - (-inf) is never formed: an impossible separator state makes its entries of C
// impossible. One collect pass sends messages towards clique 0 (children before parents), one distribute
// pass away from it (parents before children); then
//   A = K + ln sum_c exp T_0(c)   (clique 0 after collect).
// Entries of the weights' size would round away the logarithms of the counts of states that tie (ln 2 beside
// 2^100), so when every weight is finite the sum-product passes start from a max-product collect and
// distribute (m(s) = max_{b ~ s} T_B(b) as the new separator entry) after which every table is shifted to a
// largest entry of 0, K being what the shifts take from ln Z. Each table then holds, less its shift, the
// largest log potential of the joint states of each entry; an entry of a state that counts lies near 0, and
// the sum-product passes move it by at most ln of a count of states, which it keeps to within rounding.
// After distribute every table is shifted so that its exponentials sum to 1, relative to its own largest
// entry, so that it holds the log of its node's marginal. Every vertex and edge marginal
// is then summed from the exponentials of its node's table, all of one node's in one visit, and kept until
// the next infer.
//
// Separator entries are found from the place values on the fly: a clique's table is walked in blocks of its
// low members' joint states (at most BLOCK entries), whose offsets in the separator are tabulated once per
// message, and a mixed-radix counter over the remaining members gives each block's base.
// Observations of the engine base are honoured by truncation to a state, as in exhaustive inference; the
// mode of infer is not read.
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
#include <memory>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages.h"
#include "qz/graph/junction_tree.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/inference_algorithm.h"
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
    void clique_marginal(const idx_t& c, const idx_t& x, val_t& p) const;
    // Collects the subtree of clique C away from `parent` into C (parent == C: the whole tree).
    void collect(const idx_t& C, const idx_t& parent);
    // Sends C's table into its subtree away from `parent`.
    void distribute(const idx_t& C, const idx_t& parent);
    // The message from clique B to clique C through separator S.
    void hugin_message(const idx_t& B, const idx_t& C, const idx_t& S);
    // Subtracts ln of the sum of exp(a[i]) from every entry (a table with no possible entry stays as it
    // is) and answers that sum.
    static val_t normalize(val_t* a, const idx_t& n);
    // Largest number of entries of a block of a clique's walk (see above).
    static constexpr std::size_t BLOCK = 512;
    // Widest spread of a message source's possible entries that one shift serves (see hugin_message).
    static constexpr val_t SHARED_RANGE = 64;
    // Shortest run of entries sharing an edge weight that convert_w_psi fills in one loop.
    static constexpr std::size_t MIN_RUN = 4;
    // infer propagates in probabilities (no exponential or logarithm per entry) while every weight is finite
    // and the sum over edges of their weight spans (largest minus smallest weight), plus ln of the largest
    // table's entries, is at most this; otherwise in logarithms.
    static constexpr val_t PROBABILITY_RANGE = std::is_same_v<val_t, float> ? val_t(80) : val_t(700);

    // Calls send(B, C, S) for every message of the subtree of C away from `parent`, on an explicit stack:
    // towards C in post-order (collect) or away from C in pre-order (distribute), the neighbours of a
    // clique in the junction tree's incident-edge order.
    template <typename Send>
    void for_each_message(idx_t C, idx_t parent, bool towards, Send&& send);

    const JunctionTree<idx_t>& junction_tree() const { return *H; }
    // Entries of every node's table, their offsets (one more than nodes; the last is the total), the
    // total and the total over the cliques alone.
    const std::vector<idx_t>& table_sizes() const { return YC; }
    const std::vector<idx_t>& table_offsets() const { return Moff; }
    idx_t table_entries() const { return numMSG; }
    idx_t clique_entries() const { return numW; }
    const val_t* node_table(idx_t C) const {
        to_logs(std::size_t(C));
        return M.data() + std::size_t(Moff[C]);
    }

private:
    // Where a vertex or an edge lives in one node's table: the node and the place values (products of the
    // state counts of the smaller member vertices) of the ends.
    struct Cell {
        std::size_t node = 0;
        std::size_t stride_s = 0;
        std::size_t stride_t = 0;
    };
    struct Link { // a tree neighbour of a clique and the separator between them
        std::size_t clique;
        std::size_t sep;
    };
    struct Frame {
        std::size_t clique;
        std::size_t parent;
        std::size_t sep;
        std::size_t next; // next position in adj_
    };

    std::vector<idx_t> YC;   // entries of every node's table
    std::vector<idx_t> Moff; // start of every node's table in M, and the total
    // All node tables, in node order. After an infer in probabilities a node flagged in in_probability_ still
    // holds probabilities; the first read of its table turns it into logarithms (to_logs).
    mutable LargeArray<val_t> M;
    mutable std::vector<char> in_probability_;
    idx_t numMSG = 0; // entries of all tables
    idx_t numW = 0;   // entries of the clique tables
    std::unique_ptr<JunctionTree<idx_t>> H;

    std::size_t nodes_ = 0, n0_ = 0;
    bool no_state_ = false; // some vertex has no state, so no joint state exists
    bool huge_ = false;     // the tables take a block of huge pages (huge_tables)
    std::vector<std::size_t> member_off_;
    std::vector<idx_t> members_;      // member vertices of every node, ascending
    std::vector<std::size_t> stride_; // place value of every member in its node's table
    std::vector<Cell> edge_in_;       // clique receiving each edge's weights
    std::vector<Cell> edge_read_;     // node read for each edge's marginal
    std::vector<Cell> vertex_read_;   // node read for each vertex's marginal
    std::vector<Cell> vertex_obs_;    // clique that carries each vertex's observation
    std::vector<idx_t> ends_;         // both ends of every edge
    std::vector<std::size_t> adj_off_;
    std::vector<Link> adj_;           // tree neighbours of every clique, in incident-edge order
    std::vector<std::size_t> sep_lo_; // per separator: its lower-numbered clique
    std::vector<std::size_t> sep_hi_; // per separator: its higher-numbered clique
    // Per separator and side (lower, then higher clique): the separator's place value of each member of the
    // clique, 0 for a member outside the separator; starts in sep_weight_off_.
    std::vector<std::size_t> sep_weight_off_;
    std::vector<std::size_t> sep_weight_;
    LargeArray<val_t> scratch_max_, scratch_sum_, scratch_log_; // written before read, so left unset
    std::vector<std::size_t> block_off_, digit_;                // one walk's block offsets and counter digits
    std::vector<val_t> block_x_, block_y_;                      // one block's exponents and exponentials
    // Marginals of the last infer: vertex v's states from vertex_off_[v], edge e's pairs (first end's state
    // least significant) from edge_off_[e].
    std::vector<std::size_t> vertex_off_, edge_off_;
    std::vector<val_t> vertex_q_, edge_q_;
    // The vertices (v) and edges (n + e) read from each node, from reads_off_[node].
    std::vector<std::size_t> reads_off_, reads_;
    LargeArray<val_t> prob_; // exponentials of the node being read
    // Per node: its table is one vertex's or edge's marginal, exponentiated entry by entry with the maths
    // library so that each marginal is exactly the exponential of its entry.
    std::vector<char> exact_read_;
    std::vector<Frame> stack_;
    std::vector<std::size_t> sep_child_; // per separator: its clique farther from clique 0
    std::vector<val_t> node_top_;        // per node: the shift of shift_tables

    void init();
    std::size_t place(std::size_t node, idx_t v) const;
    void build_tables(std::size_t clique_count);
    void build_tree();
    void build_cells(const std::vector<std::size_t>& holder_off, const std::vector<std::size_t>& holders);
    void build_reads();
    template <typename F>
    void walk(std::size_t C, const std::size_t* weight, F&& f);
    void read_marginals(std::size_t node);
    // A max-product pass over the whole tree, towards clique 0 or away from it.
    void max_pass(bool towards);
    void max_message(std::size_t B, std::size_t C, std::size_t S);
    void absorb(std::size_t C, std::size_t S, val_t* now);
    val_t shift_tables();
    // Normalises a calibrated node's table of the log path and reads its marginals (see infer).
    void normalise_and_read(std::size_t node);
    val_t* exp_of_table(std::size_t node);
    static val_t sum_fixed(const val_t* P, std::size_t size, std::size_t stride, std::size_t y,
                           std::size_t x);
    static val_t log_sum_exp(const val_t* a, std::size_t n);
    // As log_sum_exp, with the exponentials taken in blocks.
    val_t log_sum_exp_blocks(const val_t* a, std::size_t n);
    static void exp_into(const val_t* x, val_t* y, std::size_t n);
    static void log_into(const val_t* x, val_t* y, std::size_t n);
    static constexpr std::size_t NONE = ~std::size_t(0);
    // Whether tables of `entries` in all take a block of huge pages though smaller than a large array: from a
    // quarter of a huge page on, one fault of a huge page costs far less than the faults of its 4 KiB pages.
    static bool huge_tables(std::uint64_t entries) {
        return entries >= HUGE_PAGE / 4 / sizeof(val_t) && entries < LARGE_ARRAY / sizeof(val_t);
    }

    // Propagation in probabilities (hugin_probability.h), taken when no entry can leave val_t's range.
    std::vector<SubTableRun> runs_;           // outer runs of every layout below
    std::vector<SubTableLayout> sep_layout_;  // per separator and side: the clique against the separator
    std::vector<SubTableLayout> edge_layout_; // per edge: its clique against the edge's factor
    std::vector<std::size_t> factor_off_;     // per edge: its factor's start in factor_, and the total
    std::vector<val_t> factor_;    // exp(w - the edge's largest weight), lower end least significant
    std::vector<val_t> edge_top_;  // per edge: its largest weight
    std::vector<val_t> sep_scale_; // per separator: the largest entry of its collect message
    std::vector<char> filled_;     // per clique: some edge has written its table
    // Per node read (not exact_read_): the vertices its marginals need, as a table summed from the node's
    // (u_size_ entries, the node's own table when equal to it), and the place values of the read vertices and
    // edge ends in it.
    std::vector<SubTableLayout> read_layout_;
    std::vector<std::size_t> u_size_;
    std::vector<Cell> u_vertex_, u_edge_;
    double log_largest_ = 0;      // ln of the largest node's entries
    bool finite_weights_ = false; // every weight is finite (probability_safe)

    bool probability_safe();
    bool infer_probability();
    void fill_probability();
    // Sets to `none` the entries of one clique holding each observed vertex that disagree with its state.
    void rule_out_observed(val_t none);
    bool probability_message(std::size_t B, std::size_t C, std::size_t S, bool towards, val_t& log_scale);
    void distribute_probability();
    void finish_node(std::size_t C);
    void to_logs(std::size_t C) const;
    void build_layouts();
    void read_cells(std::size_t node, const val_t* P, std::size_t size, const Cell* vertex, const Cell* edge);
};

template <typename idx_t, typename val_t>
HuginAlgorithm<idx_t, val_t>::HuginAlgorithm(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y,
                                             std::mt19937* _E, val_t* _W)
    : Base(_G, _Y, _E, _W) {
    init();
}

// Builds the junction tree and every table and lookup that propagation and read-out need, so that infer
// allocates nothing.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::init() {
    H = std::make_unique<JunctionTree<idx_t>>(*this->G);
    nodes_ = H->vertices();
    n0_ = H->cliques();

    member_off_.assign(nodes_ + 1, 0);
    for (std::size_t C = 0; C < nodes_; ++C) {
        const auto* set = H->vertexObjects(static_cast<idx_t>(C));
        members_.insert(members_.end(), set->begin(), set->end());
        member_off_[C + 1] = members_.size();
    }
    for (std::size_t v = 0; v < this->G->vertices(); ++v)
        if (this->Y[v] == 0) no_state_ = true;

    build_tables(n0_);
    build_tree();

    // The nodes holding each vertex, ascending (cliques before separators).
    const std::size_t n = this->G->vertices();
    std::vector<std::size_t> holder_off(n + 1, 0);
    for (const idx_t v : members_) ++holder_off[std::size_t(v) + 1];
    for (std::size_t v = 0; v < n; ++v) holder_off[v + 1] += holder_off[v];
    std::vector<std::size_t> holders(members_.size());
    {
        std::vector<std::size_t> cursor(holder_off.begin(), holder_off.end() - 1);
        for (std::size_t C = 0; C < nodes_; ++C)
            for (std::size_t i = member_off_[C]; i < member_off_[C + 1]; ++i)
                holders[cursor[members_[i]]++] = C;
    }
    build_cells(holder_off, holders);
    build_reads();
    build_layouts();

    if (huge_) M.reserve(LARGE_ARRAY / sizeof(val_t));
    M.resize(numMSG); // convert_w_psi writes every entry first
    stack_.reserve(std::max<std::size_t>(n0_, 1));
    sep_child_.resize(nodes_ - n0_);
    if (n0_ != 0)
        for_each_message(0, 0, true, [&](idx_t B, idx_t, idx_t S) { sep_child_[std::size_t(S) - n0_] = B; });
    node_top_.resize(nodes_);
}

// Sizes every table in checked 64-bit arithmetic and refuses a layout that idx_t cannot index or that
// exceeds the memory budget, before any table is allocated; then fixes the place values.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::build_tables(std::size_t clique_count) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<idx_t>::max();
    std::vector<std::uint64_t> size(nodes_);
    std::uint64_t total = 0, cliques = 0, largest_sep = 0;
    for (std::size_t C = 0; C < nodes_; ++C) {
        std::uint64_t L = 1;
        for (std::size_t i = member_off_[C]; i < member_off_[C + 1]; ++i) {
            L = checked_mul(L, this->Y[members_[i]], "junction tree table");
            if (L > LIMIT) throw std::out_of_range(msg::JUNCTION_TREE_TABLES_DO_NOT_FIT);
        }
        size[C] = L;
        total = checked_add(total, L, "junction tree tables");
        if (total > LIMIT) throw std::out_of_range(msg::JUNCTION_TREE_TABLES_DO_NOT_FIT);
        if (C < clique_count)
            cliques += L;
        else
            largest_sep = std::max(largest_sep, L);
    }
    // Besides the tables: three scratch rows of the largest separator, the exponentials of the largest node
    // (an upper bound of the largest node read), the marginals and the edge factors of the probability path
    // (as many as the edge marginals).
    std::uint64_t largest = 0, marginals = 0;
    for (std::size_t C = 0; C < nodes_; ++C) largest = std::max(largest, size[C]);
    const std::size_t n = this->G->vertices(), m = this->G->edges();
    for (std::size_t v = 0; v < n; ++v) marginals = checked_add(marginals, this->Y[v], "junction tree");
    for (std::size_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(e), s, t);
        marginals =
            checked_add(marginals, checked_mul(this->Y[s], this->Y[t], "junction tree"), "junction tree");
    }
    // A budget with little room left takes the tables at their own size.
    huge_ = huge_tables(total) && memory_left() >= 2 * LARGE_ARRAY;
    std::uint64_t bytes = huge_ ? LARGE_ARRAY : checked_mul(total, sizeof(val_t), "junction tree tables");
    bytes = checked_add(bytes, checked_mul(largest_sep, 3 * sizeof(val_t), "junction tree"), "junction tree");
    bytes = checked_add(
        bytes,
        checked_mul(checked_add(largest, checked_mul(marginals, 2, "junction tree"), "junction tree"),
                    sizeof(val_t), "junction tree"),
        "junction tree");
    charge_tables("junction tree inference", bytes);

    YC.resize(nodes_);
    Moff.assign(nodes_ + 1, 0);
    for (std::size_t C = 0; C < nodes_; ++C) {
        YC[C] = static_cast<idx_t>(size[C]);
        Moff[C + 1] = static_cast<idx_t>(Moff[C] + size[C]);
    }
    numMSG = static_cast<idx_t>(total);
    numW = static_cast<idx_t>(cliques);
    scratch_max_.resize(largest_sep);
    scratch_sum_.resize(largest_sep);
    scratch_log_.resize(largest_sep);
    vertex_off_.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) vertex_off_[v + 1] = vertex_off_[v] + this->Y[v];
    edge_off_.assign(m + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(e), s, t);
        edge_off_[e + 1] = edge_off_[e] + std::size_t(this->Y[s]) * this->Y[t];
    }
    vertex_q_.assign(vertex_off_[n], val_t(0));
    edge_q_.assign(edge_off_[m], val_t(0));
    block_off_.resize(BLOCK);
    block_x_.resize(BLOCK);
    block_y_.resize(BLOCK);

    stride_.resize(members_.size());
    for (std::size_t C = 0; C < nodes_; ++C) {
        std::size_t s = 1;
        for (std::size_t i = member_off_[C]; i < member_off_[C + 1]; ++i) {
            stride_[i] = s;
            s *= this->Y[members_[i]];
        }
    }
}

// Position of v among the members of node, or NONE.
template <typename idx_t, typename val_t>
std::size_t HuginAlgorithm<idx_t, val_t>::place(std::size_t node, idx_t v) const {
    const auto first = members_.begin() + std::ptrdiff_t(member_off_[node]);
    const auto last = members_.begin() + std::ptrdiff_t(member_off_[node + 1]);
    const auto it = std::lower_bound(first, last, v);
    return it != last && *it == v ? std::size_t(it - members_.begin()) : NONE;
}

// The tree neighbours of every clique in incident-edge order, the two cliques of every separator, and for
// every tree edge the separator entry of each entry of both its cliques.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::build_tree() {
    const std::size_t seps = nodes_ - n0_;
    sep_lo_.resize(seps);
    sep_hi_.resize(seps);
    auto other_end = [&](std::size_t node, std::size_t j) {
        idx_t s = 0, t = 0;
        H->edge(H->in_edge(static_cast<idx_t>(node), static_cast<idx_t>(j)), s, t);
        return std::size_t(s) == node ? std::size_t(t) : std::size_t(s);
    };
    for (std::size_t k = 0; k < seps; ++k) {
        assert(H->num_neighbors(static_cast<idx_t>(n0_ + k)) == 2);
        sep_lo_[k] = other_end(n0_ + k, 0);
        sep_hi_[k] = other_end(n0_ + k, 1);
    }
    adj_off_.assign(n0_ + 1, 0);
    for (std::size_t C = 0; C < n0_; ++C) {
        const std::size_t deg = H->num_neighbors(static_cast<idx_t>(C));
        for (std::size_t i = 0; i < deg; ++i) {
            const std::size_t S = other_end(C, i);
            assert(H->isSeparator(static_cast<idx_t>(S)) && "H->isSeparator(S)");
            const std::size_t k = S - n0_;
            adj_.push_back({sep_lo_[k] == C ? sep_hi_[k] : sep_lo_[k], S});
        }
        adj_off_[C + 1] = adj_.size();
    }

    // The separator's place value of every member of both its cliques.
    sep_weight_off_.resize(2 * seps + 1);
    std::size_t most = 0;
    for (std::size_t k = 0; k < seps; ++k) {
        const std::size_t S = n0_ + k;
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t C = side == 0 ? sep_lo_[k] : sep_hi_[k];
            sep_weight_off_[2 * k + side] = sep_weight_.size();
            for (std::size_t i = member_off_[C]; i < member_off_[C + 1]; ++i) {
                const std::size_t p = place(S, members_[i]);
                sep_weight_.push_back(p == NONE ? 0 : stride_[p]);
            }
            most = std::max(most, member_off_[C + 1] - member_off_[C]);
        }
    }
    sep_weight_off_[2 * seps] = sep_weight_.size();
    digit_.resize(most);
}

// Finds once, for every edge, the clique that receives its weights and the node its marginal is read from,
// and for every vertex the node its marginal is read from and the clique that carries its observation.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::build_cells(const std::vector<std::size_t>& holder_off,
                                               const std::vector<std::size_t>& holders) {
    const std::size_t n = this->G->vertices(), m = this->G->edges();
    auto member_count = [&](std::size_t C) { return member_off_[C + 1] - member_off_[C]; };

    vertex_read_.resize(n);
    vertex_obs_.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        assert(holder_off[v] < holder_off[v + 1] && "every vertex lies in a clique");
        std::size_t best = NONE;
        for (std::size_t h = holder_off[v]; h < holder_off[v + 1]; ++h)
            if (best == NONE || member_count(holders[h]) < member_count(best)) best = holders[h];
        vertex_read_[v] = {best, stride_[place(best, static_cast<idx_t>(v))], 0};
        const std::size_t first = holders[holder_off[v]];
        vertex_obs_[v] = {first, stride_[place(first, static_cast<idx_t>(v))], 0};
    }

    ends_.resize(2 * m);
    edge_in_.resize(m);
    edge_read_.resize(m);
    for (std::size_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(e), s, t);
        ends_[2 * e] = s;
        ends_[2 * e + 1] = t;
        // Scan the shorter holder list; the other end is looked up by binary search.
        const bool by_s = holder_off[s + 1] - holder_off[s] <= holder_off[t + 1] - holder_off[t];
        const std::size_t a = by_s ? s : t;
        const idx_t b = by_s ? t : s;
        std::size_t in = NONE, read = NONE;
        for (std::size_t h = holder_off[a]; h < holder_off[a + 1]; ++h) {
            const std::size_t C = holders[h];
            if (place(C, b) == NONE) continue;
            if (in == NONE && C < n0_) in = C;
            if (read == NONE || member_count(C) < member_count(read)) read = C;
        }
        assert(in != NONE && "both ends of every edge lie in a clique");
        edge_in_[e] = {in, stride_[place(in, s)], stride_[place(in, t)]};
        edge_read_[e] = {read, stride_[place(read, s)], stride_[place(read, t)]};
    }
}

// Groups the vertices and edges by the node their marginals are read from, and sizes the exponentials of the
// largest such node.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::build_reads() {
    const std::size_t n = vertex_read_.size(), m = edge_read_.size();
    reads_off_.assign(nodes_ + 1, 0);
    for (std::size_t v = 0; v < n; ++v) ++reads_off_[vertex_read_[v].node + 1];
    for (std::size_t e = 0; e < m; ++e) ++reads_off_[edge_read_[e].node + 1];
    for (std::size_t C = 0; C < nodes_; ++C) reads_off_[C + 1] += reads_off_[C];
    reads_.resize(n + m);
    std::vector<std::size_t> cursor(reads_off_.begin(), reads_off_.end() - 1);
    for (std::size_t v = 0; v < n; ++v) reads_[cursor[vertex_read_[v].node]++] = v;
    for (std::size_t e = 0; e < m; ++e) reads_[cursor[edge_read_[e].node]++] = n + e;
    std::size_t largest = 0;
    exact_read_.assign(nodes_, 0);
    for (std::size_t C = 0; C < nodes_; ++C) {
        if (reads_off_[C] < reads_off_[C + 1]) largest = std::max<std::size_t>(largest, YC[C]);
        for (std::size_t r = reads_off_[C]; r < reads_off_[C + 1]; ++r) {
            const std::size_t members = member_off_[C + 1] - member_off_[C];
            const bool vertex = reads_[r] < n;
            const std::size_t e = reads_[r] - n;
            if (members == 1 && vertex) exact_read_[C] = 1;
            if (members == 2 && !vertex && ends_[2 * e] != ends_[2 * e + 1]) exact_read_[C] = 1;
        }
    }
    prob_.resize(largest);
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::convert_w_psi() {
    std::fill(M.begin(), M.end(), val_t(0));
    std::fill(in_probability_.begin(), in_probability_.end(), char(0));
    const idx_t* Y = this->Y;
    const std::size_t m = edge_in_.size();
    const StopCheck stop_check;
    for (std::size_t e = 0; e < m; ++e) {
        throw_if_stopped(stop_check); // once per edge: a pass over one clique table
        const Cell& c = edge_in_[e];
        const std::size_t ys = Y[ends_[2 * e]], yt = Y[ends_[2 * e + 1]];
        const val_t* we = this->w + std::size_t(this->woff[e]);
        val_t* T = M.data() + std::size_t(Moff[c.node]);
        const std::size_t size = YC[c.node];
        const std::size_t vs = ends_[2 * e], vt = ends_[2 * e + 1];
        // Ends in place-value order: a (the lower-numbered, so the inner digit) and b. Where a's place value
        // is at least MIN_RUN, runs of that many entries share one weight and take it in one loop.
        const bool s_inner = vs < vt;
        const std::size_t sa = s_inner ? c.stride_s : c.stride_t, ya = s_inner ? ys : yt;
        const std::size_t sb = s_inner ? c.stride_t : c.stride_s, yb = s_inner ? yt : ys;
        if (vs != vt && sa >= MIN_RUN && size != 0) {
            for (std::size_t o2 = 0; o2 < size; o2 += sb * yb)
                for (std::size_t db = 0; db < yb; ++db)
                    for (std::size_t o1 = o2 + db * sb; o1 < o2 + (db + 1) * sb; o1 += sa * ya)
                        for (std::size_t da = 0; da < ya; ++da) {
                            const val_t v = s_inner ? we[da * yt + db] : we[db * yt + da];
                            val_t* run = T + o1 + da * sa;
                            for (std::size_t i = 0; i < sa; ++i) run[i] += v;
                        }
            continue;
        }
        // Two counters give the digits of s and t without division.
        std::size_t cs = 0, ds = 0, ct = 0, dt = 0;
        for (std::size_t xc = 0; xc < size; ++xc) {
            T[xc] += we[ds * yt + dt];
            if (++cs == c.stride_s) {
                cs = 0;
                if (++ds == ys) ds = 0;
            }
            if (++ct == c.stride_t) {
                ct = 0;
                if (++dt == yt) dt = 0;
            }
        }
    }
    rule_out_observed(-std::numeric_limits<val_t>::infinity());
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::rule_out_observed(val_t none) {
    const idx_t* Y = this->Y;
    const std::size_t n = vertex_obs_.size();
    for (std::size_t v = 0; v < n; ++v) {
        if (!this->is_observed(static_cast<idx_t>(v))) continue;
        const std::size_t x = this->observed_state(static_cast<idx_t>(v));
        const Cell& c = vertex_obs_[v];
        val_t* T = M.data() + std::size_t(Moff[c.node]);
        const std::size_t size = YC[c.node], stride = c.stride_s, block = stride * Y[v];
        for (std::size_t o = 0; o < size; o += block)
            for (std::size_t d = 0; d < Y[v]; ++d)
                if (d != x) std::fill(T + o + d * stride, T + o + (d + 1) * stride, none);
    }
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::clique_marginal(const idx_t& c, const idx_t& x, val_t& p) const {
    to_logs(std::size_t(c));
    p = QZ::exp<val_t>(M[std::size_t(Moff[c]) + x]);
    if (p == 0) p = std::numeric_limits<val_t>::min();
    if (p > 1) p = 1;
}

// y = exp(x) in blocks: the block core for doubles, the maths library for what lies outside its range.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::exp_into(const val_t* x, val_t* y, std::size_t n) {
    if constexpr (std::is_same_v<val_t, double>) {
        exp_core_block(x, y, n);
        for (std::size_t i = 0; i < n; ++i)
            if (!(std::fabs(x[i]) <= detail::EXP_CORE_LIMIT)) y[i] = QZ::exp<val_t>(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = QZ::exp<val_t>(x[i]);
    }
}

// y = log(x) in blocks, as exp_into.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::log_into(const val_t* x, val_t* y, std::size_t n) {
    if constexpr (std::is_same_v<val_t, double>) {
        log_core_block(x, y, n);
        for (std::size_t i = 0; i < n; ++i)
            if (!(x[i] >= std::numeric_limits<double>::min() && x[i] <= std::numeric_limits<double>::max()))
                y[i] = QZ::log<val_t>(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = QZ::log<val_t>(x[i]);
    }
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
val_t HuginAlgorithm<idx_t, val_t>::log_sum_exp(const val_t* a, std::size_t n) {
    const val_t mx = detail::largest_entry(a, n);
    if (std::isinf(mx)) return mx;
    val_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += QZ::exp<val_t>(a[i] - mx);
    return mx + QZ::log<val_t>(s);
}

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
        exp_into(x, y, L);
        for (std::size_t j = 0; j < L; ++j) s += y[j];
    }
    return mx + QZ::log<val_t>(s);
}

template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::normalize(val_t* a, const idx_t& n) {
    const val_t lz = log_sum_exp(a, n);
    if (std::isfinite(lz))
        for (std::size_t i = 0; i < std::size_t(n); ++i) a[i] -= lz;
    return QZ::exp<val_t>(lz);
}

// Calls f(i, L, s, off) for the blocks of clique C's table: entries i .. i + L - 1 lie at separator entries
// s + off[0 .. L - 1], the separator's place values of C's members being `weight`.
template <typename idx_t, typename val_t>
template <typename F>
void HuginAlgorithm<idx_t, val_t>::walk(std::size_t C, const std::size_t* weight, F&& f) {
    const idx_t* Y = this->Y;
    const std::size_t first = member_off_[C], count = member_off_[C + 1] - first, size = YC[C];
    // The low members whose joint states fit a block, and their offsets in the separator.
    std::size_t q = 0, L = 1;
    std::size_t* off = block_off_.data();
    off[0] = 0;
    while (q < count && L * Y[members_[first + q]] <= BLOCK) {
        const std::size_t y = Y[members_[first + q]];
        for (std::size_t d = 1; d < y; ++d)
            for (std::size_t j = 0; j < L; ++j) off[d * L + j] = off[j] + d * weight[q];
        L *= y;
        ++q;
    }
    if (L == 0) return;
    std::size_t* digit = digit_.data();
    std::fill(digit + q, digit + count, std::size_t(0));
    std::size_t s = 0;
    for (std::size_t i = 0; i < size; i += L) {
        f(i, L, s, static_cast<const std::size_t*>(off));
        for (std::size_t k = q; k < count; ++k) {
            s += weight[k];
            if (++digit[k] < Y[members_[first + k]]) break;
            s -= digit[k] * weight[k];
            digit[k] = 0;
        }
    }
}

template <typename idx_t, typename val_t>
template <typename Send>
void HuginAlgorithm<idx_t, val_t>::for_each_message(idx_t C, idx_t parent, bool towards, Send&& send) {
    // The stack never holds more frames than there are cliques, the capacity reserved at set-up.
    stack_.clear();
    stack_.push_back({C, parent, NONE, adj_off_[C]});
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.next == adj_off_[f.clique + 1]) {
            const Frame done = f;
            stack_.pop_back();
            if (towards && !stack_.empty())
                send(static_cast<idx_t>(done.clique), static_cast<idx_t>(done.parent),
                     static_cast<idx_t>(done.sep));
            continue;
        }
        const Link l = adj_[f.next++];
        if (l.clique == f.parent) continue;
        const std::size_t from = f.clique;
        if (!towards) send(static_cast<idx_t>(from), static_cast<idx_t>(l.clique), static_cast<idx_t>(l.sep));
        stack_.push_back({l.clique, from, l.sep, adj_off_[l.clique]});
    }
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::collect(const idx_t& C, const idx_t& parent) {
    const StopCheck stop_check;
    for_each_message(C, parent, true, [this, &stop_check](idx_t B, idx_t D, idx_t S) {
        throw_if_stopped(stop_check);
        hugin_message(B, D, S);
    });
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::distribute(const idx_t& C, const idx_t& parent) {
    const StopCheck stop_check;
    for_each_message(C, parent, false, [this, &stop_check](idx_t B, idx_t D, idx_t S) {
        throw_if_stopped(stop_check);
        hugin_message(B, D, S);
    });
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::max_pass(bool towards) {
    const StopCheck stop_check;
    for_each_message(0, 0, towards, [this, &stop_check](idx_t B, idx_t D, idx_t S) {
        throw_if_stopped(stop_check);
        max_message(B, D, S);
    });
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::hugin_message(const idx_t& B, const idx_t& C, const idx_t& S) {
    assert(H->isSeparator(S) && "H->isSeparator(S)");
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    const std::size_t k = std::size_t(S) - n0_;
    const std::size_t* wB =
        sep_weight_.data() + sep_weight_off_[2 * k + (std::size_t(B) == sep_lo_[k] ? 0 : 1)];
    const val_t* TB = M.data() + std::size_t(Moff[B]);
    const std::size_t nb = YC[B], ns = YC[S];
    val_t* mx = scratch_max_.data();
    val_t* sum = scratch_sum_.data();

    // Pass over the source: the shift of every separator state, then the shifted sums. When the possible
    // entries of the source lie within SHARED_RANGE of its largest, that largest is every state's shift (no
    // term underflows, and the logarithm of a sum stays small); otherwise each state is shifted by its own
    // largest entry.
    val_t top = NEG_INF, low = std::numeric_limits<val_t>::infinity();
    for (std::size_t i = 0; i < nb; ++i) {
        const val_t t = TB[i];
        top = t > top ? t : top;
        low = (t != NEG_INF && t < low) ? t : low;
    }
    std::fill(sum, sum + ns, val_t(0));
    if (std::isfinite(top) && top - low <= SHARED_RANGE) {
        std::fill(mx, mx + ns, top);
        walk(B, wB, [&](std::size_t i, std::size_t L, std::size_t s, const std::size_t* off) {
            val_t* x = block_x_.data();
            val_t* y = block_y_.data();
            for (std::size_t j = 0; j < L; ++j) x[j] = TB[i + j] - top;
            exp_into(x, y, L);
            for (std::size_t j = 0; j < L; ++j) sum[s + off[j]] += y[j];
        });
    } else {
        std::fill(mx, mx + ns, NEG_INF);
        walk(B, wB, [&](std::size_t i, std::size_t L, std::size_t s, const std::size_t* off) {
            for (std::size_t j = 0; j < L; ++j) {
                val_t& m = mx[s + off[j]];
                if (TB[i + j] > m) m = TB[i + j];
            }
        });
        // A state without a possible entry sums exp(-inf - 0) = 0 terms, so no -inf - (-inf) is formed.
        for (std::size_t j = 0; j < ns; ++j)
            if (mx[j] == NEG_INF) mx[j] = 0;
        walk(B, wB, [&](std::size_t i, std::size_t L, std::size_t s, const std::size_t* off) {
            val_t* x = block_x_.data();
            val_t* y = block_y_.data();
            for (std::size_t j = 0; j < L; ++j) x[j] = TB[i + j] - mx[s + off[j]];
            exp_into(x, y, L);
            for (std::size_t j = 0; j < L; ++j) sum[s + off[j]] += y[j];
        });
    }
    // New separator entries.
    val_t* lg = scratch_log_.data();
    log_into(sum, lg, ns);
    for (std::size_t j = 0; j < ns; ++j) mx[j] = sum[j] == 0 ? NEG_INF : mx[j] + lg[j];
    absorb(C, S, mx);
}

// The max-product message from clique B to clique C through separator S: the largest entry of B at each
// separator state in place of the logarithm of the sum. It adds and compares weights alone.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::max_message(std::size_t B, std::size_t C, std::size_t S) {
    const std::size_t k = S - n0_;
    const std::size_t* wB = sep_weight_.data() + sep_weight_off_[2 * k + (B == sep_lo_[k] ? 0 : 1)];
    const val_t* TB = M.data() + std::size_t(Moff[B]);
    val_t* mx = scratch_max_.data();
    std::fill(mx, mx + std::size_t(YC[S]), -std::numeric_limits<val_t>::infinity());
    walk(B, wB, [&](std::size_t i, std::size_t L, std::size_t s, const std::size_t* off) {
        for (std::size_t j = 0; j < L; ++j) {
            val_t& m = mx[s + off[j]];
            if (TB[i + j] > m) m = TB[i + j];
        }
    });
    absorb(C, S, mx);
}

// Makes `now` separator S's table and adds to clique C's entries the log ratio of the new separator entries
// against the old (kept in now); -inf stays -inf and -inf - (-inf) is never formed.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::absorb(std::size_t C, std::size_t S, val_t* now) {
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    const std::size_t k = S - n0_;
    const std::size_t* wC = sep_weight_.data() + sep_weight_off_[2 * k + (C == sep_lo_[k] ? 0 : 1)];
    val_t* TC = M.data() + std::size_t(Moff[C]);
    val_t* TS = M.data() + std::size_t(Moff[S]);
    for (std::size_t j = 0; j < std::size_t(YC[S]); ++j) {
        const val_t old = TS[j];
        TS[j] = now[j];
        now[j] = (now[j] == NEG_INF || old == NEG_INF) ? NEG_INF : now[j] - old;
    }
    walk(C, wC, [&](std::size_t i, std::size_t L, std::size_t s, const std::size_t* off) {
        for (std::size_t j = 0; j < L; ++j) TC[i + j] += now[s + off[j]];
    });
}

// Shifts every table with a possible entry so that its largest entry is 0 and answers what the shifts take
// from ln Z: clique 0's shift and, per separator, its child clique's shift less its own. On a calibrated tree
// each difference is about 0, so the sum keeps the precision of clique 0's shift.
template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::shift_tables() {
    std::vector<val_t>& top = node_top_;
    for (std::size_t C = 0; C < nodes_; ++C) {
        top[C] = detail::largest_entry(M.data() + std::size_t(Moff[C]), std::size_t(YC[C]));
        if (!std::isfinite(top[C])) return 0; // no possible entry anywhere: nothing to shift
    }
    for (std::size_t C = 0; C < nodes_; ++C) {
        val_t* T = M.data() + std::size_t(Moff[C]);
        for (std::size_t i = 0; i < std::size_t(YC[C]); ++i) T[i] -= top[C];
    }
    val_t shift = top[0];
    for (std::size_t k = 0; k < nodes_ - n0_; ++k) shift += top[sep_child_[k]] - top[n0_ + k];
    return shift;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::infer(const idx_t& /*mode*/) {
    if (nodes_ != 0 && !no_state_ && probability_safe() && infer_probability()) return;
    convert_w_psi();
    if (nodes_ == 0) { // no vertices: the empty joint state alone
        this->A_val = 0;
        return;
    }
    if (no_state_) { // a vertex without states leaves no joint state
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
    // An infinite weight leaves no scale to shift by.
    val_t shift = 0;
    if (finite_weights_) {
        max_pass(true);
        max_pass(false);
        shift = shift_tables();
    }
    collect(0, 0);
    this->A_val = shift + log_sum_exp_blocks(M.data(), YC[0]);
    distribute(0, 0);
    for (std::size_t C = 0; C < nodes_; ++C) normalise_and_read(C);
}

// A calibrated table sums to e^A like clique 0. It is normalised on its own largest entry t:
// T <- (T - t) - ln sum exp(T - t). Shifting by A = t + ln(...) instead would round away every difference
// between entries that ln of the sum is small against (entries of 1e30 give every state probability 1).
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::normalise_and_read(std::size_t node) {
    val_t* T = M.data() + std::size_t(Moff[node]);
    const std::size_t size = YC[node];
    const val_t top = detail::largest_entry(T, size);
    if (!std::isfinite(top)) { // no possible entry, or an infinite weight: the table stays as it is
        read_marginals(node);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) T[i] -= top;
    val_t s = 0;
    if (reads_off_[node] == reads_off_[node + 1]) {
        val_t* y = block_y_.data();
        for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
            const std::size_t L = std::min(BLOCK, size - i0);
            exp_into(T + i0, y, L);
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
    read_cells(node, P, size, vertex_read_.data(), edge_read_.data());
}

// The exponentials of node's table, into prob_.
template <typename idx_t, typename val_t>
val_t* HuginAlgorithm<idx_t, val_t>::exp_of_table(std::size_t node) {
    const val_t* T = M.data() + std::size_t(Moff[node]);
    const std::size_t size = YC[node];
    val_t* P = prob_.data();
    if (exact_read_[node])
        for (std::size_t i = 0; i < size; ++i) P[i] = QZ::exp<val_t>(T[i]);
    else
        exp_into(T, P, size);
    return P;
}

// The marginals of every vertex and edge read from node, from one pass of exponentials over its table.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::read_marginals(std::size_t node) {
    if (reads_off_[node] == reads_off_[node + 1]) return;
    read_cells(node, exp_of_table(node), YC[node], vertex_read_.data(), edge_read_.data());
}

// The marginals of the vertices and edges read from node, summed from P, a table of `size` entries in which
// vertex v has the place value vertex[v].stride_s and the ends of edge e edge[e].stride_s and stride_t.
template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::read_cells(std::size_t node, const val_t* P, std::size_t size,
                                              const Cell* vertex, const Cell* edge) {
    const std::size_t n = vertex_read_.size();
    const idx_t* Y = this->Y;
    const StopCheck stop_check;
    for (std::size_t r = reads_off_[node]; r < reads_off_[node + 1]; ++r) {
        throw_if_stopped(stop_check); // once per marginal: a pass over the node's table
        if (reads_[r] < n) {
            const std::size_t v = reads_[r];
            val_t* q = vertex_q_.data() + vertex_off_[v];
            for (std::size_t x = 0; x < Y[v]; ++x) q[x] = sum_fixed(P, size, vertex[v].stride_s, Y[v], x);
            continue;
        }
        const std::size_t e = reads_[r] - n;
        const Cell& c = edge[e];
        const std::size_t s = ends_[2 * e], t = ends_[2 * e + 1];
        val_t* q = edge_q_.data() + edge_off_[e];
        if (s == t) { // an edge from a vertex to itself: the vertex marginal on the diagonal
            for (std::size_t x = 0; x < Y[s]; ++x)
                for (std::size_t y = 0; y < Y[s]; ++y)
                    q[x + Y[s] * y] = x == y ? sum_fixed(P, size, c.stride_s, Y[s], x) : val_t(0);
            continue;
        }
        // Digits a (the lower-numbered end, so the inner digit) and b fixed; the others run over three nested
        // ranges. Ordered by vertex number, not by place value: a one-state end shares its place value with
        // the next member.
        for (std::size_t x = 0; x < Y[s]; ++x)
            for (std::size_t y = 0; y < Y[t]; ++y) {
                std::size_t sa = c.stride_s, ya = Y[s], xa = x, sb = c.stride_t, yb = Y[t], xb = y;
                if (s > t) {
                    std::swap(sa, sb);
                    std::swap(ya, yb);
                    std::swap(xa, xb);
                }
                const std::size_t block_a = sa * ya, block_b = sb * yb;
                val_t sum = 0;
                if (block_b != 0)
                    for (std::size_t o2 = xb * sb; o2 < size; o2 += block_b)
                        for (std::size_t o1 = o2 + xa * sa; o1 < o2 + sb; o1 += block_a)
                            for (std::size_t i = 0; i < sa; ++i) sum += P[o1 + i];
                q[x + Y[s] * y] = sum;
            }
    }
}

// Sum of P over the entries of a table of `size` whose digit of place value `stride` and radix y equals x.
template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::sum_fixed(const val_t* P, std::size_t size, std::size_t stride,
                                              std::size_t y, std::size_t x) {
    const std::size_t block = stride * y;
    val_t q = 0;
    if (block == 0) return q;
    for (std::size_t o = x * stride; o < size; o += block)
        for (std::size_t i = 0; i < stride; ++i) q += P[o + i];
    return q;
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
    const std::size_t s = ends_[2 * std::size_t(e)];
    q = edge_q_[edge_off_[e] + _x + std::size_t(this->Y[s]) * _y];
    ZZ = 1;
}

} // namespace QZ

#include "qz/infer/hugin_probability.h"

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class HuginAlgorithm)
} // namespace QZ
