// The marginals of Hugin propagation, read from a junction tree's calibrated tables (hugin_tables.h): every
// vertex and edge marginal is summed from the exponentials of its node's table (or from its probabilities),
// all of one node's in one visit, and kept until the next infer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "qz/infer/sub_table.h"
#include "qz/num/block_math.h"

namespace QZ {

template <typename idx_t, typename val_t>
class HuginMarginals {
public:
    // Sizes the marginals and the room to read them for the layout (charged by the engine beforehand).
    void allocate(const JunctionLayout<idx_t>& L);
    // Every marginal 0: no joint state exists.
    void clear() {
        std::fill(vertex_q_.begin(), vertex_q_.end(), val_t(0));
        std::fill(edge_q_.begin(), edge_q_.end(), val_t(0));
    }
    val_t vertex(std::size_t v, std::size_t x) const { return vertex_q_[vertex_off_[v] + x]; }
    // Pair (x, y) of edge e, x the state of its first end, ys that end's states.
    val_t edge(std::size_t e, std::size_t x, std::size_t y, std::size_t ys) const {
        return edge_q_[edge_off_[e] + x + ys * y];
    }

    // Normalises a calibrated node's table of the log path and reads its marginals (see the definition).
    void normalise_and_read(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W, HuginTables<val_t>& T,
                            std::size_t node);
    // Reads the marginals held by a calibrated node of the probability path and flags its table as
    // probabilities (see the definition).
    void finish_node(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W, HuginTables<val_t>& T,
                     std::size_t C);

private:
    static constexpr std::size_t BLOCK = HuginTables<val_t>::BLOCK;

    // Marginals of the last infer: vertex v's states from vertex_off_[v], edge e's pairs (first end's state
    // least significant) from edge_off_[e].
    LargeArray<std::size_t> vertex_off_, edge_off_;
    LargeArray<val_t> vertex_q_, edge_q_;
    // Exponentials of the node being read, then from the layout's u_offset() the table of the vertices its
    // marginals need.
    LargeArray<val_t> prob_;
    std::vector<val_t> pair_; // one edge's marginal in its ends' vertex order

    val_t* exp_of_table(const JunctionLayout<idx_t>& L, HuginTables<val_t>& T, std::size_t node);
    void read_marginals(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W, HuginTables<val_t>& T,
                        std::size_t node);
    // The marginals of the vertices and edges read from node, from P, its table's probabilities.
    void read_node(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W, std::size_t node, const val_t* P);
};

template <typename idx_t, typename val_t>
void HuginMarginals<idx_t, val_t>::allocate(const JunctionLayout<idx_t>& L) {
    const idx_t* Y = L.states();
    const std::size_t n = L.vertices(), m = L.edges();
    vertex_off_.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v) vertex_off_[v + 1] = vertex_off_[v] + Y[v];
    edge_off_.assign(m + 1, 0);
    for (std::size_t e = 0; e < m; ++e)
        edge_off_[e + 1] = edge_off_[e] + std::size_t(Y[L.first_end(e)]) * Y[L.second_end(e)];
    // Zeroed piece by piece: hundreds of megabytes at millions of edges.
    const StopCheck stop_check;
    assign_or_stop(vertex_q_, vertex_off_[n], val_t(0), stop_check);
    assign_or_stop(edge_q_, edge_off_[m], val_t(0), stop_check);
    prob_.resize(L.u_offset() + L.most_u());
    pair_.resize(L.most_pair());
}

// A calibrated table sums to e^A like clique 0. It is normalised on its own largest entry t:
// T <- (T - t) - ln sum exp(T - t). Shifting by A = t + ln(...) instead would round away every difference
// between entries that ln of the sum is small against (entries of 1e30 give every state probability 1).
template <typename idx_t, typename val_t>
void HuginMarginals<idx_t, val_t>::normalise_and_read(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W,
                                                      HuginTables<val_t>& Tb, std::size_t node) {
    val_t* T = Tb.M.data() + L.table_offset(node);
    const std::size_t size = L.table_size(node);
    const val_t top = detail::largest_entry(T, size);
    if (!std::isfinite(top)) { // no possible entry, or an infinite weight: the table stays as it is
        read_marginals(L, W, Tb, node);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) T[i] -= top;
    val_t s = 0;
    if (L.reads(node).empty()) {
        val_t* y = Tb.block_y.data();
        for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
            const std::size_t n = std::min(BLOCK, size - i0);
            exp_values(T + i0, y, n);
            for (std::size_t j = 0; j < n; ++j) s += y[j];
        }
        const val_t ls = QZ::log<val_t>(s);
        for (std::size_t i = 0; i < size; ++i) T[i] -= ls;
        return;
    }
    val_t* P = exp_of_table(L, Tb, node);
    for (std::size_t i = 0; i < size; ++i) s += P[i];
    const val_t ls = QZ::log<val_t>(s), inverse = 1 / s;
    for (std::size_t i = 0; i < size; ++i) {
        T[i] -= ls;
        P[i] *= inverse;
    }
    read_node(L, W, node, P);
}

// Reads the marginals held by a calibrated node from its probabilities and flags its table as probabilities
// (a node whose table is one vertex's or edge's marginal is turned into logarithms and read from them, as the
// log path reads it, so that each such marginal is exactly the exponential of its entry).
template <typename idx_t, typename val_t>
void HuginMarginals<idx_t, val_t>::finish_node(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W,
                                               HuginTables<val_t>& T, std::size_t C) {
    const bool reads = !L.reads(C).empty();
    if (reads && !L.exact_read(C)) read_node(L, W, C, T.M.data() + L.table_offset(C));
    T.in_probability[C] = 1;
    if (reads && L.exact_read(C)) {
        T.to_logs(C, L.table_offset(C), L.table_size(C));
        read_marginals(L, W, T, C);
    }
}

// The exponentials of node's table, into prob_.
template <typename idx_t, typename val_t>
val_t* HuginMarginals<idx_t, val_t>::exp_of_table(const JunctionLayout<idx_t>& L, HuginTables<val_t>& Tb,
                                                  std::size_t node) {
    const val_t* T = Tb.M.data() + L.table_offset(node);
    const std::size_t size = L.table_size(node);
    val_t* P = prob_.data();
    if (L.exact_read(node))
        for (std::size_t i = 0; i < size; ++i) P[i] = QZ::exp<val_t>(T[i]);
    else
        exp_values(T, P, size);
    return P;
}

// The marginals of every vertex and edge read from node, from one pass of exponentials over its table.
template <typename idx_t, typename val_t>
void HuginMarginals<idx_t, val_t>::read_marginals(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W,
                                                  HuginTables<val_t>& T, std::size_t node) {
    if (L.reads(node).empty()) return;
    read_node(L, W, node, exp_of_table(L, T, node));
}

// Sums P once into the table of the vertices the node's marginals need (unless that is P itself), then that
// table into every vertex's and edge's marginal; an edge from a vertex to itself reads the vertex marginal
// on the diagonal.
template <typename idx_t, typename val_t>
void HuginMarginals<idx_t, val_t>::read_node(const JunctionLayout<idx_t>& L, JunctionWalk<idx_t>& W,
                                             std::size_t node, const val_t* P) {
    const std::size_t n = L.vertices();
    const idx_t* Y = L.states();
    const SubTableRun* runs = L.runs();
    std::size_t* digit = W.digit();
    const val_t* U = P;
    if (L.u_size(node) != L.table_size(node)) {
        val_t* u = prob_.data() + L.u_offset();
        std::fill(u, u + L.u_size(node), val_t(0));
        sum_into_sub(L.read_layout(node), runs, digit, P, u);
        U = u;
    }
    const StopCheck stop_check;
    const auto reads = L.reads(node);
    const auto subs = L.read_subs(node);
    for (std::size_t r = 0; r < reads.size(); ++r) {
        throw_if_stopped(stop_check); // once per marginal
        if (reads[r] < n) {
            const std::size_t v = reads[r];
            val_t* q = vertex_q_.data() + vertex_off_[v];
            std::fill(q, q + Y[v], val_t(0));
            sum_into_sub(subs[r], runs, digit, U, q);
            continue;
        }
        const std::size_t e = reads[r] - n, s = L.first_end(e), t = L.second_end(e);
        const std::size_t ys = Y[s], yt = Y[t];
        val_t* q = edge_q_.data() + edge_off_[e];
        // The ends' vertex order is the marginal's own when the first end is the lower-numbered.
        val_t* sum = s < t ? q : pair_.data();
        std::fill(sum, sum + (s == t ? ys : ys * yt), val_t(0));
        sum_into_sub(subs[r], runs, digit, U, sum);
        if (s == t)
            for (std::size_t x = 0; x < ys; ++x)
                for (std::size_t y = 0; y < ys; ++y) q[x + ys * y] = x == y ? sum[x] : val_t(0);
        else if (s > t)
            for (std::size_t x = 0; x < ys; ++x)
                for (std::size_t y = 0; y < yt; ++y) q[x + ys * y] = sum[y + yt * x];
    }
}

} // namespace QZ
