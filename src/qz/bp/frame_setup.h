// Construction of the belief-propagation frame: the message layout, the belief-product layout and the flat
// view of the graph, built by a team (see team.h) so that a large model's arrays are written, and faulted
// in, by every core the machine has free.
//
// The offsets are prefix sums, formed in two passes over fixed chunks: each chunk sums its own items, the
// chunk totals are added up in order, then each chunk writes its offsets from its total's start. All sums
// are of integers, so every array is the same whatever the team.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "qz/bp/pairwise_bp.h"
#include "qz/core/team.h"

namespace QZ {

namespace detail {

// The cut of the frame's passes into chunks of edges and of vertices, and per chunk: message entries of its
// edges; state total, largest state count and incoming messages of its vertices. After the serial scan,
// where each chunk starts.
struct FrameCut {
    int team = 1;
    std::size_t echunk = 1, vchunk = 1;
    std::vector<std::size_t> esum, ysum, ymax, isum;
};

} // namespace detail

template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::init() {
    const AbstractGraph<idx_t>* G = this->G;
    n_ = G->vertices();
    m_ = G->edges();
    lastIters = 0;
    // The engine's own default bound, one sweep per edge; a caller's setMaxIter replaces it (the
    // operations do so once, with MIL, when they build the engine).
    this->setMaxIter(static_cast<idx_t>(m_));

    nodeZ.resize(n_);
    edgeZ.resize(m_);
    edgeC.resize(m_);
    ends_.resize(2 * m_);
    offsets.resize(2 * m_);
    Yoff.resize(n_);
    inc_start_.resize(n_ + 1);

    // One team for every pass, sized for the edges, vertices and both message copies the passes write.
    detail::FrameCut cut;
    cut.team = work_team_size(8 * (m_ + n_));
    const auto chunk_of = [&cut](std::size_t items) { return team_chunk(items, cut.team, 1024); };
    cut.echunk = chunk_of(m_);
    cut.vchunk = chunk_of(n_);
    const std::size_t echunks = (m_ + cut.echunk - 1) / cut.echunk,
                      vchunks = (n_ + cut.vchunk - 1) / cut.vchunk;
    cut.esum.resize(echunks);
    cut.ysum.resize(vchunks);
    cut.ymax.resize(vchunks);
    cut.isum.resize(vchunks);

    read_edges(cut);
    count_vertices(cut);
    const std::size_t incoming = place_offsets(cut);
    list_incoming(cut, incoming);
    zero_frame(cut.team);
    if (tree_struct) plan_tree();
}

// The ends of every edge, and per chunk of edges the message entries of its edges.
template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::read_edges(detail::FrameCut& cut) {
    const AbstractGraph<idx_t>* G = this->G;
    const idx_t* Y = this->Y;
    parallel_chunks_or_stop(m_, cut.echunk, cut.team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t sum = 0;
        for (std::size_t e = lo; e < hi; ++e) {
            idx_t s = 0, t = 0;
            G->edge(static_cast<idx_t>(e), s, t);
            ends_[2 * e] = s;
            ends_[2 * e + 1] = t;
            sum += std::size_t(Y[s]) + Y[t];
            if (stop.after(e)) return;
        }
        cut.esum[lo / cut.echunk] = sum;
    });
}

// Incoming messages per vertex, in the graph's incident-edge order: over edge r = (s, t) the message into v
// is 2r when v is t (an edge from v to itself included) and 2r+1 when v is s. Counted here into inc_start_[v
// + 1], listed by list_incoming; per chunk of vertices, their state total, largest state count and incoming
// messages.
template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::count_vertices(detail::FrameCut& cut) {
    const AbstractGraph<idx_t>* G = this->G;
    const idx_t* Y = this->Y;
    parallel_chunks_or_stop(n_, cut.vchunk, cut.team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t states = 0, largest = 0, incoming = 0;
        for (std::size_t v = lo; v < hi; ++v) {
            nodeZ[v] = static_cast<val_t>(-1);
            states += Y[v];
            largest = std::max<std::size_t>(largest, Y[v]);
            const idx_t vv = static_cast<idx_t>(v);
            const idx_t nn = G->num_neighbors(vv);
            std::size_t k = 0;
            for (idx_t j = 0; j < nn; ++j) {
                const std::size_t r = G->in_edge(vv, j);
                if (vv == ends_[2 * r + 1] || vv == ends_[2 * r]) ++k;
            }
            inc_start_[v + 1] = k;
            incoming += k;
            if (stop.after(v)) return;
        }
        cut.ysum[lo / cut.vchunk] = states;
        cut.ymax[lo / cut.vchunk] = largest;
        cut.isum[lo / cut.vchunk] = incoming;
    });
}

// The chunks' starts by a serial scan, the frame's totals, then every chunk's offsets of messages, of belief
// products and of incoming messages from its start. Answers the number of incoming messages.
template <typename idx_t, typename val_t>
std::size_t PairwiseBP<idx_t, val_t>::place_offsets(detail::FrameCut& cut) {
    const idx_t* Y = this->Y;
    const auto exclusive_scan = [](std::vector<std::size_t>& a) {
        std::size_t total = 0;
        for (auto& x : a) {
            const std::size_t here = x;
            x = total;
            total += here;
        }
        return total;
    };
    const std::size_t o = exclusive_scan(cut.esum);
    const std::size_t yl = exclusive_scan(cut.ysum);
    const std::size_t incoming = exclusive_scan(cut.isum);
    ymax_ = 0;
    for (const std::size_t y : cut.ymax) ymax_ = std::max(ymax_, y);
    off = static_cast<idx_t>(o);
    numMSG = static_cast<idx_t>(2 * o);
    _Yl = static_cast<idx_t>(yl);
    inc_start_[0] = 0;

    parallel_chunks_or_stop(m_, cut.echunk, cut.team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t at = cut.esum[lo / cut.echunk];
        for (std::size_t e = lo; e < hi; ++e) {
            offsets[2 * e] = static_cast<idx_t>(at);
            at += Y[ends_[2 * e + 1]];
            offsets[2 * e + 1] = static_cast<idx_t>(at);
            at += Y[ends_[2 * e]];
            if (stop.after(e)) return;
        }
    });
    parallel_chunks_or_stop(n_, cut.vchunk, cut.team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t at = cut.ysum[lo / cut.vchunk], inc = cut.isum[lo / cut.vchunk];
        for (std::size_t v = lo; v < hi; ++v) {
            Yoff[v] = static_cast<idx_t>(at);
            at += Y[v];
            inc += inc_start_[v + 1];
            inc_start_[v + 1] = inc;
            if (stop.after(v)) return;
        }
    });
    return incoming;
}

// The incoming messages of every vertex (see count_vertices): where each starts, its sender and its edge.
template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::list_incoming(const detail::FrameCut& cut, std::size_t incoming) {
    const AbstractGraph<idx_t>* G = this->G;
    inc_msg_.resize(incoming);
    inc_nb_.resize(incoming);
    inc_edge_.resize(incoming);
    parallel_chunks_or_stop(n_, cut.vchunk, cut.team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        for (std::size_t v = lo; v < hi; ++v) {
            const idx_t vv = static_cast<idx_t>(v);
            const idx_t nn = G->num_neighbors(vv);
            std::size_t k = inc_start_[v];
            for (idx_t j = 0; j < nn; ++j) {
                const std::size_t r = G->in_edge(vv, j);
                const idx_t s = ends_[2 * r], t = ends_[2 * r + 1];
                if (vv == t) {
                    inc_msg_[k] = offsets[2 * r];
                    inc_nb_[k] = s;
                } else if (vv == s) {
                    inc_msg_[k] = offsets[2 * r + 1];
                    inc_nb_[k] = t;
                } else {
                    continue;
                }
                inc_edge_[k++] = r;
            }
            if (stop.after(v)) return;
        }
    });
}

// Both message copies, the previous linear values, the belief products and the edge normalisers start at 0:
// item j < o covers message entry j in both copies, the items past o the products, then the edges.
template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::zero_frame(int team) {
    const std::size_t o = off, yl = _Yl;
    M.resize(2 * o);
    lin_.resize(o);
    prods.resize(yl);
    const std::size_t zero_items = o + yl + m_;
    // Cleared piece by piece: the first writes fault the arrays in, which takes a while at millions of edges.
    parallel_chunks_or_stop(zero_items, std::min(team_chunk(zero_items, team, 4096), STOP_FILL), team,
                            [&](std::size_t lo, std::size_t hi, TeamStop&) {
                                for (std::size_t j = lo; j < std::min(hi, o); ++j) {
                                    M[j] = 0;
                                    M[o + j] = 0;
                                    lin_[j] = 0;
                                }
                                for (std::size_t j = std::max(lo, o); j < std::min(hi, o + yl); ++j)
                                    prods[j - o] = 0;
                                for (std::size_t j = std::max(lo, o + yl); j < hi; ++j) {
                                    edgeZ[j - o - yl] = 0;
                                    edgeC[j - o - yl] = 0;
                                }
                            });
}

} // namespace QZ
