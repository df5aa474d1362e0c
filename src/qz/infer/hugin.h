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
//   A = ln sum_c exp T_0(c)   (clique 0 after collect),
// and every table is shifted by the log of its own sum, so that it holds the log of its node's marginal.
// Observations of the engine base are honoured by truncation to a state, as in exhaustive inference; the
// mode of infer is not read.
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
#include "qz/core/memory_budget.h"
#include "qz/core/messages.h"
#include "qz/graph/junction_tree.h"
#include "qz/infer/inference_algorithm.h"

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
    // Probability of state x of v, summed from the smallest node holding v; ZZ = 1.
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
    const val_t* node_table(idx_t C) const { return M.data() + std::size_t(Moff[C]); }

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
    std::vector<val_t> M;    // all node tables, in node order
    idx_t numMSG = 0;        // entries of all tables
    idx_t numW = 0;          // entries of the clique tables
    std::unique_ptr<JunctionTree<idx_t>> H;

    std::size_t nodes_ = 0, n0_ = 0;
    bool no_state_ = false; // some vertex has no state, so no joint state exists
    std::vector<std::size_t> member_off_;
    std::vector<idx_t> members_;      // member vertices of every node, ascending
    std::vector<std::size_t> stride_; // place value of every member in its node's table
    std::vector<Cell> edge_in_;       // clique receiving each edge's weights
    std::vector<Cell> edge_read_;     // node read for each edge's marginal
    std::vector<Cell> vertex_read_;   // node read for each vertex's marginal
    std::vector<Cell> vertex_obs_;    // clique that carries each vertex's observation
    std::vector<idx_t> ends_;         // both ends of every edge
    std::vector<std::size_t> adj_off_;
    std::vector<Link> adj_;            // tree neighbours of every clique, in incident-edge order
    std::vector<std::size_t> sep_lo_;  // per separator: its lower-numbered clique
    std::vector<std::size_t> sep_hi_;  // per separator: its higher-numbered clique
    std::vector<std::size_t> map_off_; // per separator: start of the lower, then the higher clique's map
    std::vector<idx_t> sep_map_;       // separator entry of every clique entry, per tree edge and side
    std::vector<val_t> scratch_max_, scratch_sum_;
    std::vector<Frame> stack_;

    void init();
    std::size_t place(std::size_t node, idx_t v) const;
    void build_tables(std::size_t clique_count);
    void build_tree();
    void build_cells(const std::vector<std::size_t>& holder_off, const std::vector<std::size_t>& holders);
    val_t sum_fixed(std::size_t node, std::size_t stride, std::size_t y, std::size_t x) const;
    static val_t log_sum_exp(const val_t* a, std::size_t n);
    static constexpr std::size_t NONE = ~std::size_t(0);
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

    M.assign(numMSG, val_t(0));
    stack_.reserve(std::max<std::size_t>(n0_, 1));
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
    // The separator maps hold one entry per clique entry and tree edge of the clique.
    std::uint64_t map_entries = 0;
    for (std::size_t C = 0; C < clique_count; ++C)
        map_entries = checked_add(
            map_entries, checked_mul(size[C], H->num_neighbors(static_cast<idx_t>(C)), "junction tree maps"),
            "junction tree maps");
    std::uint64_t bytes = checked_mul(total, sizeof(val_t), "junction tree tables");
    bytes =
        checked_add(bytes, checked_mul(map_entries, sizeof(idx_t), "junction tree maps"), "junction tree");
    bytes = checked_add(bytes, checked_mul(largest_sep, 2 * sizeof(val_t), "junction tree"), "junction tree");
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
    sep_map_.reserve(map_entries);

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

    // Walks the entries of clique C as a mixed-radix counter and follows the separator index along.
    map_off_.resize(2 * seps);
    std::vector<std::size_t> digit, weight;
    for (std::size_t k = 0; k < seps; ++k) {
        const std::size_t S = n0_ + k;
        for (std::size_t side = 0; side < 2; ++side) {
            const std::size_t C = side == 0 ? sep_lo_[k] : sep_hi_[k];
            const std::size_t first = member_off_[C], count = member_off_[C + 1] - first;
            digit.assign(count, 0);
            weight.assign(count, 0);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t p = place(S, members_[first + i]);
                if (p != NONE) weight[i] = stride_[p];
            }
            map_off_[2 * k + side] = sep_map_.size();
            std::size_t si = 0;
            for (std::size_t xc = 0; xc < YC[C]; ++xc) {
                sep_map_.push_back(static_cast<idx_t>(si));
                for (std::size_t i = 0; i < count; ++i) {
                    si += weight[i];
                    if (++digit[i] < this->Y[members_[first + i]]) break;
                    si -= digit[i] * weight[i];
                    digit[i] = 0;
                }
            }
        }
    }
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

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::convert_w_psi() {
    std::fill(M.begin(), M.end(), val_t(0));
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
    // An observed vertex rules out the entries of one clique holding it that disagree with its state.
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    const std::size_t n = vertex_obs_.size();
    for (std::size_t v = 0; v < n; ++v) {
        if (!this->is_observed(static_cast<idx_t>(v))) continue;
        const std::size_t x = this->observed_state(static_cast<idx_t>(v));
        const Cell& c = vertex_obs_[v];
        val_t* T = M.data() + std::size_t(Moff[c.node]);
        const std::size_t size = YC[c.node], stride = c.stride_s, block = stride * Y[v];
        for (std::size_t o = 0; o < size; o += block)
            for (std::size_t d = 0; d < Y[v]; ++d)
                if (d != x) std::fill(T + o + d * stride, T + o + (d + 1) * stride, NEG_INF);
    }
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::clique_marginal(const idx_t& c, const idx_t& x, val_t& p) const {
    p = QZ::exp<val_t>(M[std::size_t(Moff[c]) + x]);
    if (p == 0) p = std::numeric_limits<val_t>::min();
    if (p > 1) p = 1;
}

template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::log_sum_exp(const val_t* a, std::size_t n) {
    constexpr val_t INF = std::numeric_limits<val_t>::infinity();
    val_t mx = -INF;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] > mx) mx = a[i];
    if (mx == -INF || mx == INF) return mx;
    val_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += QZ::exp<val_t>(a[i] - mx);
    return mx + QZ::log<val_t>(s);
}

template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::normalize(val_t* a, const idx_t& n) {
    const val_t lz = log_sum_exp(a, n);
    if (std::isfinite(lz))
        for (std::size_t i = 0; i < std::size_t(n); ++i) a[i] -= lz;
    return QZ::exp<val_t>(lz);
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
void HuginAlgorithm<idx_t, val_t>::hugin_message(const idx_t& B, const idx_t& C, const idx_t& S) {
    assert(H->isSeparator(S) && "H->isSeparator(S)");
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    const std::size_t k = std::size_t(S) - n0_;
    const idx_t* mapB = sep_map_.data() + map_off_[2 * k + (std::size_t(B) == sep_lo_[k] ? 0 : 1)];
    const idx_t* mapC = sep_map_.data() + map_off_[2 * k + (std::size_t(C) == sep_lo_[k] ? 0 : 1)];
    const val_t* TB = M.data() + std::size_t(Moff[B]);
    val_t* TC = M.data() + std::size_t(Moff[C]);
    val_t* TS = M.data() + std::size_t(Moff[S]);
    const std::size_t nb = YC[B], nc = YC[C], ns = YC[S];
    val_t* mx = scratch_max_.data();
    val_t* sum = scratch_sum_.data();

    // Pass over the source: the largest entry of every separator state, then the shifted sums.
    std::fill(mx, mx + ns, NEG_INF);
    std::fill(sum, sum + ns, val_t(0));
    for (std::size_t i = 0; i < nb; ++i)
        if (TB[i] > mx[mapB[i]]) mx[mapB[i]] = TB[i];
    // A state without a possible entry sums exp(-inf - 0) = 0 terms, so no -inf - (-inf) is formed.
    for (std::size_t j = 0; j < ns; ++j)
        if (mx[j] == NEG_INF) mx[j] = 0;
    for (std::size_t i = 0; i < nb; ++i) sum[mapB[i]] += QZ::exp<val_t>(TB[i] - mx[mapB[i]]);
    // New separator entries, and the log ratios against the old ones (kept in mx).
    for (std::size_t j = 0; j < ns; ++j) {
        const val_t now = sum[j] == 0 ? NEG_INF : mx[j] + QZ::log<val_t>(sum[j]);
        const val_t old = TS[j];
        mx[j] = (now == NEG_INF || old == NEG_INF) ? NEG_INF : now - old;
        TS[j] = now;
    }
    // Pass over the target.
    for (std::size_t i = 0; i < nc; ++i) TC[i] += mx[mapC[i]];
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::infer(const idx_t& /*mode*/) {
    convert_w_psi();
    if (nodes_ == 0) { // no vertices: the empty joint state alone
        this->A_val = 0;
        return;
    }
    if (no_state_) { // a vertex without states leaves no joint state
        std::fill(M.begin(), M.end(), -std::numeric_limits<val_t>::infinity());
        this->A_val = -std::numeric_limits<val_t>::infinity();
        return;
    }
    collect(0, 0);
    this->A_val = log_sum_exp(M.data(), YC[0]);
    distribute(0, 0);
    for (std::size_t C = 0; C < nodes_; ++C) normalize(M.data() + std::size_t(Moff[C]), YC[C]);
}

// Sum of exp over the entries of node whose digit of place value `stride` and radix y equals x.
template <typename idx_t, typename val_t>
val_t HuginAlgorithm<idx_t, val_t>::sum_fixed(std::size_t node, std::size_t stride, std::size_t y,
                                              std::size_t x) const {
    const val_t* T = M.data() + std::size_t(Moff[node]);
    const std::size_t size = YC[node], block = stride * y;
    val_t q = 0;
    if (block == 0) return q;
    for (std::size_t o = x * stride; o < size; o += block)
        for (std::size_t i = 0; i < stride; ++i) q += QZ::exp<val_t>(T[o + i]);
    return q;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::vertex_marginal(const idx_t& v, const idx_t& x, val_t& q,
                                                   val_t& ZZ) const {
    const Cell& c = vertex_read_[v];
    q = sum_fixed(c.node, c.stride_s, this->Y[v], x);
    ZZ = 1;
}

template <typename idx_t, typename val_t>
void HuginAlgorithm<idx_t, val_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& q,
                                                 val_t& ZZ) const {
    ZZ = 1;
    const std::size_t s = ends_[2 * std::size_t(e)], t = ends_[2 * std::size_t(e) + 1];
    const Cell& c = edge_read_[e];
    if (s == t) {
        q = _x == _y ? sum_fixed(c.node, c.stride_s, this->Y[s], _x) : val_t(0);
        return;
    }
    // Digits a (the lower-numbered end, so the inner digit) and b fixed; the others run over three nested
    // ranges. Ordered by vertex number, not by place value: a one-state end shares its place value with the
    // next member.
    std::size_t sa = c.stride_s, ya = this->Y[s], xa = _x, sb = c.stride_t, yb = this->Y[t], xb = _y;
    if (s > t) {
        std::swap(sa, sb);
        std::swap(ya, yb);
        std::swap(xa, xb);
    }
    const val_t* T = M.data() + std::size_t(Moff[c.node]);
    const std::size_t size = YC[c.node], block_a = sa * ya, block_b = sb * yb;
    q = 0;
    if (block_b == 0) return;
    for (std::size_t o2 = xb * sb; o2 < size; o2 += block_b)
        for (std::size_t o1 = o2 + xa * sa; o1 < o2 + sb; o1 += block_a)
            for (std::size_t i = 0; i < sa; ++i) q += QZ::exp<val_t>(T[o1 + i]);
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class HuginAlgorithm)
} // namespace QZ
