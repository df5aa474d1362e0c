// The layout of junction-tree inference over a model graph, built with each engine (once per operation that
// infers) and shared by the passes in logarithms (hugin_log.h) and in probabilities (hugin_probability.h) and
// the read-out (hugin_readout.h): the junction tree, the tables of its nodes (clique or separator) over the
// joint states of their member vertices u0 < u1 < ... (the state of u0 least significant), the tree's
// neighbours (whose messages a walk, junction_walk.h, orders), where each edge's weights and each observation
// enter and where each marginal is read, and for every table the layout (sub_table.h) of its entries against
// each smaller table it is summed into or multiplied by. Read-only once built.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/infer.h"
#include "qz/graph/junction_tree.h"
#include "qz/infer/sub_table.h"

namespace QZ {

template <typename idx_t>
class JunctionLayout {
public:
    // A tree neighbour of a clique and the separator between them.
    struct Link {
        std::size_t clique;
        std::size_t sep;
    };
    static constexpr std::size_t NONE = ~std::size_t(0);
    // Bytes of one frame of a walk's stack (junction_walk.h), charged with the layout.
    static constexpr std::size_t WALK_FRAME_BYTES = 4 * sizeof(std::size_t);

    // Builds the junction tree of G and every layout. Throws std::out_of_range when a table, an offset or the
    // total number of entries does not fit idx_t. Read-only once built: what a pass writes lives in a walk
    // (junction_walk.h) or the engine's tables.
    JunctionLayout(const AbstractGraph<idx_t>& G, const idx_t* Y);

    const JunctionTree<idx_t>& junction_tree() const { return *H; }
    // Entries of every node's table, their offsets (one more than nodes; the last is the total), the
    // total and the total over the cliques alone.
    const LargeArray<idx_t>& table_sizes() const { return YC; }
    const LargeArray<idx_t>& table_offsets() const { return Moff; }
    idx_t table_entries() const { return numMSG; }
    idx_t clique_entries() const { return numW; }
    // One node's table: its entries and its start in the array of all.
    std::size_t table_size(std::size_t node) const { return std::size_t(YC[node]); }
    std::size_t table_offset(std::size_t node) const { return std::size_t(Moff[node]); }

    // The tree's nodes (cliques 0 .. cliques() - 1, then the separators), the model's vertices, edges and
    // states, and whether some vertex has no state, so that no joint state exists.
    std::size_t nodes() const { return nodes_; }
    std::size_t cliques() const { return n0_; }
    std::size_t vertices() const { return vertex_read_.size(); }
    std::size_t edges() const { return edge_in_.size(); }
    const idx_t* states() const { return Y_; }
    bool no_state() const { return no_state_; }
    // Entries of the largest separator and node, ln of the latter, the states of the vertex with most and
    // the members of the node with most.
    std::uint64_t largest_separator() const { return largest_sep_; }
    std::uint64_t largest_node() const { return largest_; }
    double log_largest() const { return log_largest_; }
    std::size_t most_states() const { return most_states_; }
    std::size_t most_members() const { return most_members_; }

    // Edge e's ends as the graph gives them, the clique receiving its weights and the start of its factor
    // (for e up to edges(): the total); the clique carrying vertex v's observation; the clique of separator S
    // farther from clique 0.
    idx_t first_end(std::size_t e) const { return ends_[2 * e]; }
    idx_t second_end(std::size_t e) const { return ends_[2 * e + 1]; }
    std::size_t edge_clique(std::size_t e) const { return edge_in_[e]; }
    std::size_t factor_offset(std::size_t e) const { return factor_off_[e]; }
    std::size_t observation_clique(std::size_t v) const { return vertex_obs_[v]; }
    std::size_t separator_child(std::size_t S) const { return sep_child_[S - n0_]; }

    // The tree neighbours of every clique, in incident-edge order: clique C's lie in links() from
    // link_offsets()[C] to link_offsets()[C + 1].
    const std::size_t* link_offsets() const { return adj_off_.data(); }
    const Link* links() const { return adj_.data(); }

    // The edges (e, ascending) and then the vertices (m + v) whose weights and observations fill clique C.
    std::span<const std::size_t> fills(std::size_t C) const {
        return {fills_.data() + fills_off_[C], fills_off_[C + 1] - fills_off_[C]};
    }
    // The vertices (v) and edges (n + e) read from node, and per read the layout of the node's read table
    // (u_size entries) against the vertex or the edge's ends.
    std::span<const std::size_t> reads(std::size_t node) const {
        return {reads_.data() + reads_off_[node], reads_off_[node + 1] - reads_off_[node]};
    }
    std::span<const SubTableLayout> read_subs(std::size_t node) const {
        return {read_sub_.data() + reads_off_[node], reads_off_[node + 1] - reads_off_[node]};
    }
    // Whether node's table is one vertex's or edge's marginal, exponentiated entry by entry with the maths
    // library so that each marginal is exactly the exponential of its entry.
    bool exact_read(std::size_t node) const { return exact_read_[node] != 0; }
    // The node's table against the vertices its marginals need, and the entries of their table (the node's
    // own table when equal to its size).
    const SubTableLayout& read_layout(std::size_t node) const { return read_layout_[node]; }
    std::size_t u_size(std::size_t node) const { return u_size_[node]; }
    // Room a read needs: the exponentials of the largest node read, then from u_offset() the largest table of
    // read vertices smaller than its node (most_u() entries); the largest edge marginal.
    std::size_t u_offset() const { return u_off_; }
    std::size_t most_u() const { return most_u_; }
    std::size_t most_pair() const { return most_pair_; }

    // The outer runs of every layout, and the layouts of separator S's clique C, of edge e's clique against
    // its weights and of vertex v's observation clique against v.
    const SubTableRun* runs() const { return runs_.data(); }
    const SubTableLayout& side(std::size_t S, std::size_t C) const {
        const std::size_t k = S - n0_;
        return sep_layout_[2 * k + (C == sep_lo_[k] ? 0 : 1)];
    }
    const SubTableLayout& edge_layout(std::size_t e) const { return edge_layout_[e]; }
    const SubTableLayout& observation_layout(std::size_t v) const { return obs_layout_[v]; }

private:
    const AbstractGraph<idx_t>& G_;
    const idx_t* Y_;
    std::unique_ptr<JunctionTree<idx_t>> H;
    std::size_t nodes_ = 0, n0_ = 0;
    bool no_state_ = false; // some vertex has no state, so no joint state exists
    LargeArray<idx_t> YC;   // entries of every node's table
    LargeArray<idx_t> Moff; // start of every node's table in one array of all, and the total
    idx_t numMSG = 0;       // entries of all tables
    idx_t numW = 0;         // entries of the clique tables
    std::uint64_t largest_sep_ = 0, largest_ = 0; // entries of the largest separator and node
    std::size_t most_states_ = 1;                 // states of the vertex with most
    std::size_t most_members_ = 0;                // members of the node with most
    double log_largest_ = 0;                      // ln of the largest node's entries

    // Member vertices of every node, ascending: the tree's own flat lists.
    const LargeArray<std::uint64_t>& member_off_;
    const LargeArray<idx_t>& members_;
    LargeArray<std::size_t> edge_in_;     // clique receiving each edge's weights
    LargeArray<std::size_t> edge_read_;   // node read for each edge's marginal
    LargeArray<std::size_t> vertex_read_; // node read for each vertex's marginal
    LargeArray<std::size_t> vertex_obs_;  // clique that carries each vertex's observation
    LargeArray<idx_t> ends_;              // both ends of every edge
    LargeArray<std::size_t> adj_off_;
    LargeArray<Link> adj_;              // tree neighbours of every clique, in incident-edge order
    LargeArray<std::size_t> sep_lo_;    // per separator: its lower-numbered clique
    LargeArray<std::size_t> sep_hi_;    // per separator: its higher-numbered clique
    LargeArray<std::size_t> sep_child_; // per separator: its clique farther from clique 0
    // The edges (e, ascending) and vertices (m + v) whose weights and observations fill each clique, from
    // fills_off_[clique].
    LargeArray<std::size_t> fills_off_, fills_;
    // The vertices (v) and edges (n + e) read from each node, from reads_off_[node].
    LargeArray<std::size_t> reads_off_, reads_;
    LargeArray<char> exact_read_; // per node: see exact_read

    // Layouts of every walk of a table against a smaller one, and their outer runs in runs_.
    LargeArray<SubTableRun> runs_;
    LargeArray<SubTableLayout> sep_layout_;  // per separator and side: the clique against the separator
    LargeArray<SubTableLayout> edge_layout_; // per edge: its clique against the edge's weights
    LargeArray<SubTableLayout> obs_layout_;  // per vertex: its observation's clique against the vertex
    // Per node read: the node against the vertices its marginals need (u_size_ entries; the node's own table
    // when equal to it), and per read (as reads_) that table against the vertex or the edge's ends.
    LargeArray<SubTableLayout> read_layout_, read_sub_;
    LargeArray<std::size_t> u_size_;
    LargeArray<std::size_t> factor_off_;                 // per edge: its factor's start, and the total
    std::size_t u_off_ = 0, most_u_ = 0, most_pair_ = 1; // see u_offset, most_u and most_pair
    std::size_t member_total_ = 0;                       // member vertices over all nodes
    // Every pass over nodes, vertices and edges while the layout is built checks it once per stride.
    const StopCheck stop_check_;

    // Charges the layout's arrays, but for the runs, and a walk's room against the memory budget before any
    // is made.
    void charge_layout();
    // Makes room in runs_ for `more` runs, charging what the room adds.
    void reserve_runs(std::size_t more);
    void size_tables();
    std::size_t place(std::size_t node, idx_t v) const;
    void build_tree();
    void build_children();
    void build_cells(const LargeArray<std::size_t>& holder_off, const LargeArray<std::size_t>& holders);
    void build_reads();
    void build_fills();
    void build_layouts();
    void build_read_layouts();
    // The layout of node's table against the members for which in_small(vertex) holds.
    template <typename InSmall>
    SubTableLayout layout_of(std::size_t node, InSmall&& in_small);
};

template <typename idx_t>
JunctionLayout<idx_t>::JunctionLayout(const AbstractGraph<idx_t>& G, const idx_t* Y)
    : G_(G), Y_(Y), H(std::make_unique<JunctionTree<idx_t>>(G_)), member_off_(H->memberOffsets()),
      members_(H->memberList()) {
    nodes_ = H->vertices();
    n0_ = H->cliques();
    charge_layout();

    for (std::size_t v = 0; v < G_.vertices(); ++v)
        if (Y_[v] == 0) no_state_ = true;

    size_tables();
    build_tree();

    // The nodes holding each vertex, ascending (cliques before separators).
    const std::size_t n = G_.vertices();
    LargeArray<std::size_t> holder_off(n + 1, 0);
    for (const idx_t v : members_) ++holder_off[std::size_t(v) + 1];
    for (std::size_t v = 0; v < n; ++v) holder_off[v + 1] += holder_off[v];
    LargeArray<std::size_t> holders(members_.size()); // every entry written below
    {
        LargeArray<std::size_t> cursor(holder_off.begin(), holder_off.end() - 1);
        for (std::size_t C = 0; C < nodes_; ++C) {
            check_stride(stop_check_, C);
            for (std::size_t i = member_off_[C]; i < member_off_[C + 1]; ++i)
                holders[cursor[members_[i]]++] = C;
        }
    }
    build_cells(holder_off, holders);
    build_reads();
    build_fills();
    build_layouts();
    build_read_layouts();

    build_children();
}

template <typename idx_t>
void JunctionLayout<idx_t>::charge_layout() {
    const std::uint64_t n = G_.vertices(), m = G_.edges(), nodes = nodes_, seps = nodes_ - n0_;
    std::uint64_t most = 0;
    for (std::size_t C = 0; C < nodes_; ++C) {
        check_stride(stop_check_, C);
        most = std::max<std::uint64_t>(most, member_off_[C + 1] - member_off_[C]);
    }
    member_total_ = members_.size();
    const std::uint64_t W = sizeof(std::size_t), I = sizeof(idx_t), L = sizeof(SubTableLayout);
    // Per node: offsets of tables and reads, read sizes, a flag, a read layout and, building the reads, a
    // cursor; per vertex: read and observation nodes, holder offsets and cursor, an observation layout; per
    // edge: ends, receiving and read nodes, factor offset; per read (vertex or edge): its entry and layout;
    // per separator: two cliques, a child, two tree neighbours and two layouts; per member: its holder (the
    // members are the tree's); per clique: a fill offset, a cursor and a walk's stack frame; per member of
    // the largest node: a walk's digit; per fill (edge or vertex): its entry.
    std::uint64_t bytes = nodes * (3 * W + 2 * I + 1 + L) + n * (4 * W + L) + m * (3 * W + 2 * I);
    bytes += (n + m) * (W + L) + seps * (3 * W + 2 * sizeof(Link) + 2 * L) + member_total_ * W;
    bytes += n0_ * (WALK_FRAME_BYTES + 2 * W) + most * (W + I) + 9 * W + (n + m) * W;
    charge_tables("junction tree layout", bytes);
}

template <typename idx_t>
void JunctionLayout<idx_t>::reserve_runs(std::size_t more) {
    const std::size_t need = runs_.size() + more, cap = runs_.capacity();
    if (need <= cap) return;
    const std::size_t grown = std::max(need, 2 * cap);
    charge_tables("junction tree layout", std::uint64_t(grown - cap) * sizeof(SubTableRun));
    runs_.reserve(grown);
}

// Sizes every table in checked 64-bit arithmetic and refuses a layout that idx_t cannot index.
template <typename idx_t>
void JunctionLayout<idx_t>::size_tables() {
    constexpr std::uint64_t LIMIT = std::numeric_limits<idx_t>::max();
    std::uint64_t total = 0, cliques = 0;
    YC.resize(nodes_);
    Moff.assign(nodes_ + 1, 0);
    for (std::size_t C = 0; C < nodes_; ++C) {
        check_stride(stop_check_, C);
        std::uint64_t L = 1;
        for (std::size_t i = member_off_[C]; i < member_off_[C + 1]; ++i) {
            L = checked_mul(L, Y_[members_[i]], "junction tree table");
            if (L > LIMIT) throw std::out_of_range(msg::JUNCTION_TREE_TABLES_DO_NOT_FIT);
        }
        total = checked_add(total, L, "junction tree tables");
        if (total > LIMIT) throw std::out_of_range(msg::JUNCTION_TREE_TABLES_DO_NOT_FIT);
        if (C < n0_)
            cliques += L;
        else
            largest_sep_ = std::max(largest_sep_, L);
        largest_ = std::max(largest_, L);
        YC[C] = static_cast<idx_t>(L);
        Moff[C + 1] = static_cast<idx_t>(total);
    }
    numMSG = static_cast<idx_t>(total);
    numW = static_cast<idx_t>(cliques);
}

// Position of v among the members of node, or NONE.
template <typename idx_t>
std::size_t JunctionLayout<idx_t>::place(std::size_t node, idx_t v) const {
    const auto first = members_.begin() + std::ptrdiff_t(member_off_[node]);
    const auto last = members_.begin() + std::ptrdiff_t(member_off_[node + 1]);
    const auto it = std::lower_bound(first, last, v);
    return it != last && *it == v ? std::size_t(it - members_.begin()) : NONE;
}

// The tree neighbours of every clique in incident-edge order and the two cliques of every separator.
template <typename idx_t>
void JunctionLayout<idx_t>::build_tree() {
    const std::size_t seps = nodes_ - n0_;
    sep_lo_.resize(seps);
    sep_hi_.resize(seps);
    auto other_end = [&](std::size_t node, std::size_t j) {
        idx_t s = 0, t = 0;
        H->edge(H->in_edge(static_cast<idx_t>(node), static_cast<idx_t>(j)), s, t);
        return std::size_t(s) == node ? std::size_t(t) : std::size_t(s);
    };
    for (std::size_t k = 0; k < seps; ++k) {
        check_stride(stop_check_, k);
        assert(H->num_neighbors(static_cast<idx_t>(n0_ + k)) == 2);
        sep_lo_[k] = other_end(n0_ + k, 0);
        sep_hi_[k] = other_end(n0_ + k, 1);
    }
    adj_off_.assign(n0_ + 1, 0);
    adj_.reserve(2 * seps);
    for (std::size_t C = 0; C < n0_; ++C) {
        check_stride(stop_check_, C);
        const std::size_t deg = H->num_neighbors(static_cast<idx_t>(C));
        for (std::size_t i = 0; i < deg; ++i) {
            const std::size_t S = other_end(C, i);
            assert(H->isSeparator(static_cast<idx_t>(S)) && "H->isSeparator(S)");
            const std::size_t k = S - n0_;
            adj_.push_back({sep_lo_[k] == C ? sep_hi_[k] : sep_lo_[k], S});
        }
        adj_off_[C + 1] = adj_.size();
    }
}

// The child of every separator reached from clique 0: its clique farther from clique 0.
template <typename idx_t>
void JunctionLayout<idx_t>::build_children() {
    sep_child_.resize(nodes_ - n0_);
    if (n0_ == 0) return;
    std::vector<std::pair<std::size_t, std::size_t>> todo{
        {0, NONE}}; // a clique and where it was reached from
    while (!todo.empty()) {
        const auto [C, parent] = todo.back();
        todo.pop_back();
        for (std::size_t i = adj_off_[C]; i < adj_off_[C + 1]; ++i) {
            if (adj_[i].clique == parent) continue;
            sep_child_[adj_[i].sep - n0_] = adj_[i].clique;
            todo.emplace_back(adj_[i].clique, C);
        }
    }
}

// Finds once, for every edge, the clique that receives its weights and the node its marginal is read from,
// and for every vertex the node its marginal is read from and the clique that carries its observation.
template <typename idx_t>
void JunctionLayout<idx_t>::build_cells(const LargeArray<std::size_t>& holder_off,
                                        const LargeArray<std::size_t>& holders) {
    const std::size_t n = G_.vertices(), m = G_.edges();
    auto member_count = [&](std::size_t C) { return member_off_[C + 1] - member_off_[C]; };

    vertex_read_.resize(n);
    vertex_obs_.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        check_stride(stop_check_, v);
        assert(holder_off[v] < holder_off[v + 1] && "every vertex lies in a clique");
        std::size_t best = NONE;
        for (std::size_t h = holder_off[v]; h < holder_off[v + 1]; ++h)
            if (best == NONE || member_count(holders[h]) < member_count(best)) best = holders[h];
        vertex_read_[v] = best;
        vertex_obs_[v] = holders[holder_off[v]];
    }

    ends_.resize(2 * m);
    edge_in_.resize(m);
    edge_read_.resize(m);
    for (std::size_t e = 0; e < m; ++e) {
        check_stride(stop_check_, e);
        idx_t s = 0, t = 0;
        G_.edge(static_cast<idx_t>(e), s, t);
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
        edge_in_[e] = in;
        edge_read_[e] = read;
    }
}

namespace detail {

// Groups items 0 .. first.size() + second.size() by node: item i < first.size() under node first[i], the
// others under second[i - first.size()]; node k's items, ascending, lie from off[k] to off[k + 1] in items.
inline void group_by_node(std::size_t nodes, const LargeArray<std::size_t>& first,
                          const LargeArray<std::size_t>& second, LargeArray<std::size_t>& off,
                          LargeArray<std::size_t>& items) {
    const std::size_t a = first.size(), total = a + second.size();
    auto node = [&](std::size_t i) { return i < a ? first[i] : second[i - a]; };
    off.assign(nodes + 1, 0);
    for (std::size_t i = 0; i < total; ++i) ++off[node(i) + 1];
    for (std::size_t k = 0; k < nodes; ++k) off[k + 1] += off[k];
    items.resize(total); // every entry written below
    LargeArray<std::size_t> cursor(off.begin(), off.end() - 1);
    for (std::size_t i = 0; i < total; ++i) items[cursor[node(i)]++] = i;
}

} // namespace detail

// Groups the vertices and edges by the node their marginals are read from, and flags the nodes whose table
// is one vertex's or edge's marginal.
template <typename idx_t>
void JunctionLayout<idx_t>::build_reads() {
    const std::size_t n = vertex_read_.size();
    detail::group_by_node(nodes_, vertex_read_, edge_read_, reads_off_, reads_);
    exact_read_.assign(nodes_, 0);
    for (std::size_t C = 0; C < nodes_; ++C) {
        check_stride(stop_check_, C);
        for (std::size_t r = reads_off_[C]; r < reads_off_[C + 1]; ++r) {
            const std::size_t members = member_off_[C + 1] - member_off_[C];
            const bool vertex = reads_[r] < n;
            const std::size_t e = reads_[r] - n;
            if (members == 1 && vertex) exact_read_[C] = 1;
            if (members == 2 && !vertex && ends_[2 * e] != ends_[2 * e + 1]) exact_read_[C] = 1;
        }
    }
}

// Groups the edges by the clique their weights fill and the vertices by the clique their observations rule
// entries out of, edges first, each group ascending.
template <typename idx_t>
void JunctionLayout<idx_t>::build_fills() {
    detail::group_by_node(n0_, edge_in_, vertex_obs_, fills_off_, fills_);
}

template <typename idx_t>
template <typename InSmall>
SubTableLayout JunctionLayout<idx_t>::layout_of(std::size_t node, InSmall&& in_small) {
    const std::size_t first = member_off_[node];
    reserve_runs(member_off_[node + 1] - first);
    return sub_table_layout(
        Y_, members_.data() + first, member_off_[node + 1] - first,
        [&](std::size_t i) { return in_small(members_[first + i]); }, runs_);
}

// The layouts of every separator side, edge and observed vertex against their cliques, and the factor
// offsets.
template <typename idx_t>
void JunctionLayout<idx_t>::build_layouts() {
    const idx_t* Y = Y_;
    const std::size_t seps = nodes_ - n0_, n = vertex_read_.size(), m = edge_in_.size();
    std::size_t most = 0, largest = 1, states = 1;
    for (std::size_t C = 0; C < nodes_; ++C) {
        most = std::max(most, member_off_[C + 1] - member_off_[C]);
        largest = std::max<std::size_t>(largest, YC[C]);
    }
    most_members_ = most;
    log_largest_ = std::log(double(largest));

    // Each layout array is written once, in order, into room reserved once.
    sep_layout_.reserve(2 * seps);
    for (std::size_t k = 0; k < seps; ++k) {
        check_stride(stop_check_, k);
        for (std::size_t side = 0; side < 2; ++side)
            sep_layout_.push_back(layout_of(side == 0 ? sep_lo_[k] : sep_hi_[k],
                                            [&](idx_t u) { return place(n0_ + k, u) != NONE; }));
    }

    edge_layout_.reserve(m);
    factor_off_.assign(m + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
        check_stride(stop_check_, e);
        const idx_t s = ends_[2 * e], t = ends_[2 * e + 1];
        edge_layout_.push_back(layout_of(edge_in_[e], [&](idx_t u) { return u == s || u == t; }));
        factor_off_[e + 1] = factor_off_[e] + (s == t ? std::size_t(Y[s]) : std::size_t(Y[s]) * Y[t]);
    }

    obs_layout_.reserve(n);
    for (std::size_t v = 0; v < n; ++v) {
        check_stride(stop_check_, v);
        obs_layout_.push_back(layout_of(vertex_obs_[v], [&](idx_t u) { return std::size_t(u) == v; }));
        states = std::max<std::size_t>(states, Y[v]);
    }
    most_states_ = states;
}

// Per node read: the vertices its marginals need (U), the node against them, and U against every vertex and
// edge read; the room for the exponentials of the largest node read and U's table behind them.
template <typename idx_t>
void JunctionLayout<idx_t>::build_read_layouts() {
    const idx_t* Y = Y_;
    const std::size_t n = vertex_read_.size();
    std::size_t largest = 0, most_u = 0, pair = 1;
    // The layouts are written once, node by node and read by read, into room reserved once.
    read_layout_.reserve(nodes_);
    read_sub_.reserve(reads_.size());
    u_size_.assign(nodes_, 0);
    std::vector<idx_t> U;
    for (std::size_t C = 0; C < nodes_; ++C) {
        check_stride(stop_check_, C);
        if (reads_off_[C] == reads_off_[C + 1]) {
            read_layout_.emplace_back();
            continue;
        }
        largest = std::max<std::size_t>(largest, YC[C]);
        U.clear();
        for (std::size_t r = reads_off_[C]; r < reads_off_[C + 1]; ++r) {
            if (reads_[r] < n) {
                U.push_back(static_cast<idx_t>(reads_[r]));
            } else {
                U.push_back(ends_[2 * (reads_[r] - n)]);
                U.push_back(ends_[2 * (reads_[r] - n) + 1]);
            }
        }
        std::sort(U.begin(), U.end());
        U.erase(std::unique(U.begin(), U.end()), U.end());
        read_layout_.push_back(
            layout_of(C, [&](idx_t u) { return std::binary_search(U.begin(), U.end(), u); }));
        std::size_t size = 1;
        for (const idx_t u : U) size *= Y[u];
        u_size_[C] = size;
        if (size != std::size_t(YC[C])) most_u = std::max(most_u, size);
        for (std::size_t r = reads_off_[C]; r < reads_off_[C + 1]; ++r) {
            const bool vertex = reads_[r] < n;
            const idx_t s = vertex ? static_cast<idx_t>(reads_[r]) : ends_[2 * (reads_[r] - n)];
            const idx_t t = vertex ? s : ends_[2 * (reads_[r] - n) + 1];
            reserve_runs(U.size());
            read_sub_.push_back(sub_table_layout(
                Y, U.data(), U.size(), [&](std::size_t i) { return U[i] == s || U[i] == t; }, runs_));
            if (!vertex) pair = std::max(pair, std::size_t(Y[s]) * Y[t]);
        }
    }
    u_off_ = largest;
    most_u_ = most_u;
    most_pair_ = pair;
}

} // namespace QZ
