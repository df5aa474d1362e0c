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

template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::init() {
    const AbstractGraph<idx_t>* G = this->G;
    const idx_t* Y = this->Y;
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
    const int team = work_team_size(8 * (m_ + n_));
    const auto chunk_of = [team](std::size_t items) { return team_chunk(items, team, 1024); };
    const std::size_t echunk = chunk_of(m_), vchunk = chunk_of(n_);
    const std::size_t echunks = (m_ + echunk - 1) / echunk, vchunks = (n_ + vchunk - 1) / vchunk;
    // Per chunk: message entries of its edges; state total, largest state count and incoming messages of its
    // vertices. Then, after the serial scan, where each chunk starts.
    std::vector<std::size_t> esum(echunks), ysum(vchunks), ymax(vchunks), isum(vchunks);

    parallel_chunks(m_, echunk, team, [&](std::size_t lo, std::size_t hi) {
        std::size_t sum = 0;
        for (std::size_t e = lo; e < hi; ++e) {
            idx_t s = 0, t = 0;
            G->edge(static_cast<idx_t>(e), s, t);
            ends_[2 * e] = s;
            ends_[2 * e + 1] = t;
            sum += std::size_t(Y[s]) + Y[t];
        }
        esum[lo / echunk] = sum;
    });
    // Incoming messages per vertex, in the graph's incident-edge order: over edge r = (s, t) the message into
    // v is 2r when v is t (an edge from v to itself included) and 2r+1 when v is s. Counted here, listed
    // below.
    parallel_chunks(n_, vchunk, team, [&](std::size_t lo, std::size_t hi) {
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
        }
        ysum[lo / vchunk] = states;
        ymax[lo / vchunk] = largest;
        isum[lo / vchunk] = incoming;
    });

    const auto exclusive_scan = [](std::vector<std::size_t>& a) {
        std::size_t total = 0;
        for (auto& x : a) {
            const std::size_t here = x;
            x = total;
            total += here;
        }
        return total;
    };
    const std::size_t o = exclusive_scan(esum);
    const std::size_t yl = exclusive_scan(ysum);
    const std::size_t incoming = exclusive_scan(isum);
    ymax_ = 0;
    for (const std::size_t y : ymax) ymax_ = std::max(ymax_, y);
    off = static_cast<idx_t>(o);
    numMSG = static_cast<idx_t>(2 * o);
    _Yl = static_cast<idx_t>(yl);
    inc_start_[0] = 0;

    parallel_chunks(m_, echunk, team, [&](std::size_t lo, std::size_t hi) {
        std::size_t at = esum[lo / echunk];
        for (std::size_t e = lo; e < hi; ++e) {
            offsets[2 * e] = static_cast<idx_t>(at);
            at += Y[ends_[2 * e + 1]];
            offsets[2 * e + 1] = static_cast<idx_t>(at);
            at += Y[ends_[2 * e]];
        }
    });
    parallel_chunks(n_, vchunk, team, [&](std::size_t lo, std::size_t hi) {
        std::size_t at = ysum[lo / vchunk], inc = isum[lo / vchunk];
        for (std::size_t v = lo; v < hi; ++v) {
            Yoff[v] = static_cast<idx_t>(at);
            at += Y[v];
            inc += inc_start_[v + 1];
            inc_start_[v + 1] = inc;
        }
    });

    inc_msg_.resize(incoming);
    inc_nb_.resize(incoming);
    inc_edge_.resize(incoming);
    parallel_chunks(n_, vchunk, team, [&](std::size_t lo, std::size_t hi) {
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
        }
    });

    // Both message copies, the previous linear values, the belief products and the edge normalisers start at
    // 0: item j < o covers message entry j in both copies, the items past o the products, then the edges.
    M.resize(2 * o);
    lin_.resize(o);
    prods.resize(yl);
    const std::size_t zero_items = o + yl + m_;
    parallel_chunks(zero_items, team_chunk(zero_items, team, 4096), team,
                    [&](std::size_t lo, std::size_t hi) {
                        for (std::size_t j = lo; j < std::min(hi, o); ++j) {
                            M[j] = 0;
                            M[o + j] = 0;
                            lin_[j] = 0;
                        }
                        for (std::size_t j = std::max(lo, o); j < std::min(hi, o + yl); ++j) prods[j - o] = 0;
                        for (std::size_t j = std::max(lo, o + yl); j < hi; ++j) {
                            edgeZ[j - o - yl] = 0;
                            edgeC[j - o - yl] = 0;
                        }
                    });
    if (tree_struct) plan_tree();
}

} // namespace QZ
