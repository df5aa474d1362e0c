// Moving a model container onto a new graph over the same vertices (LDX on GPT with a model held),
// block by block: a weight block belongs to its vertex pair, not to its place in the array.
//
// For new edge e' = (s, t), k-th edge over the pair {s, t}:
//   w'[off'(e') + x·Y[t] + y] = w[off(e) + x·Y[t] + y]   when the old graph's k-th edge e over {s, t}
//                                                         is (s, t),
//                             = w[off(e) + y·Y[s] + x]   when it is (t, s),
//                             = 0                        when the old graph has no k-th edge over {s, t}.
// An old edge without a counterpart takes its block with it. The statistics stay, re-laid out the
// same way, when every new edge has a counterpart (the counts of the new graph are then all known);
// otherwise they go and are counted again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/operations.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/edges_by_pair.h"
#include "qz/io/io.h"
#include "qz/learn/pair_blocks.h"
#include "qz/ops/model_graph.h"

namespace QZ::ops {

namespace rebind_detail {

constexpr std::uint64_t NO_EDGE = std::numeric_limits<std::uint64_t>::max();

// Where a new edge's block comes from: the old edge over the same pair (NO_EDGE when none) and whether
// that edge holds the pair in the other order.
struct BlockSource {
    std::uint64_t edge = NO_EDGE;
    bool transposed = false;
};

// The old graph's edges by vertex pair. Each lookup of a pair takes the next of its edges, so a pair joined k
// times keeps k blocks.
template <typename idx_t>
class PairEdges {
public:
    explicit PairEdges(const AbstractGraph<idx_t>& old) : pairs_(old), taken_(old.edges(), 0) {}

    // The bytes a lookup over m old edges holds.
    static std::uint64_t bytes(std::uint64_t m, const char* what) {
        return checked_add(EdgesByPair<idx_t>::bytes(m, what), checked_mul(m, sizeof(std::uint64_t), what),
                           what);
    }

    BlockSource take(std::uint64_t s, std::uint64_t t) {
        const auto [first, last] = pairs_.over(s, t);
        // The pair's edges run from `first`; taken_[first] counts those already taken.
        if (first == last || taken_[first] == last - first) return {};
        const auto& at = pairs_[first + taken_[first]++];
        // The old edge runs from its smaller end when not reversed; the new one from s.
        return {at.edge, at.reversed != (s > t)};
    }

private:
    EdgesByPair<idx_t> pairs_;
    std::vector<std::uint64_t> taken_;
};

// The offset of every edge's block in the weights of G, and their total last (m + 1 entries).
template <typename idx_t>
std::vector<std::uint64_t> block_offsets(const AbstractGraph<idx_t>& G, const idx_t* Y, const char* what) {
    const std::uint64_t m = G.edges();
    std::vector<std::uint64_t> offsets(m + 1, 0);
    const StopCheck stop_check;
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        G.edge(static_cast<idx_t>(e), s, t);
        offsets[e + 1] = checked_add(offsets[e], checked_mul(Y[s], Y[t], what), what);
        check_stride(stop_check, e);
    }
    return offsets;
}

// The statistics re-laid out for the new graph: the vertex blocks as they are, then every new edge's
// counts taken from its source. Empty when some new edge has no source or the old statistics are not
// the blocks of the old graph.
template <typename idx_t, typename val_t>
struct Statistics {
    std::unique_ptr<val_t[]> E;
    std::unique_ptr<idx_t[]> woff;
    idx_t odim = 0, sdim = 0;
    MemoryCharge charge;
};

template <typename idx_t, typename val_t>
Statistics<idx_t, val_t> relaid_statistics(const IO<idx_t, val_t>& io, const AbstractGraph<idx_t>& graph,
                                           const std::vector<BlockSource>& sources, std::uint64_t dim) {
    Statistics<idx_t, val_t> out;
    if (!learn_detail::pairs_laid_out(io)) return out;
    for (const BlockSource& src : sources)
        if (src.edge == NO_EDGE) return out;
    const std::uint64_t n = graph.vertices(), m = graph.edges(), vertex_cells = io.woff[n];
    const std::uint64_t odim = n + m + 1, sdim = vertex_cells + dim;
    if (odim > std::numeric_limits<idx_t>::max() || sdim > std::numeric_limits<idx_t>::max()) return out;
    const char* what = "model statistics";
    out.charge.grow(what, checked_add(checked_mul(sdim, sizeof(val_t), what),
                                      checked_mul(odim, sizeof(idx_t), what), what));
    out.E.reset(new val_t[sdim]); // written in full below
    out.woff = std::make_unique<idx_t[]>(odim);
    std::copy(io.E, io.E + vertex_cells, out.E.get());
    std::copy(io.woff, io.woff + n + 1, out.woff.get());
    std::uint64_t at = vertex_cells;
    const StopCheck stop_check;
    for (std::uint64_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        graph.edge(static_cast<idx_t>(e), s, t);
        learn_detail::copy_pair_block(out.E.get() + at, io.E + io.woff[n + sources[e].edge], io.Y[s], io.Y[t],
                                      sources[e].transposed);
        at += static_cast<std::uint64_t>(io.Y[s]) * io.Y[t];
        out.woff[n + e + 1] = static_cast<idx_t>(at);
        check_stride(stop_check, e);
    }
    out.odim = static_cast<idx_t>(odim);
    out.sdim = static_cast<idx_t>(sdim);
    return out;
}

} // namespace rebind_detail

// The container's arrays for a new graph over its vertices (the caller checks the count), laid out
// as the header says and charged to the memory budget before the container changes. A container whose
// weights are not the blocks of its graph is refused with std::logic_error, sizes beyond idx_t with
// std::out_of_range.
template <typename idx_t, typename val_t>
class Rebinding {
public:
    Rebinding(const IO<idx_t, val_t>& io, const AbstractGraph<idx_t>& graph) {
        const char* what = "LDX GPT";
        const AbstractGraph<idx_t>& old = *io.G;
        const std::uint64_t m_old = old.edges(), m = graph.edges();
        const MemoryCharge scratch(
            what,
            checked_add(rebind_detail::PairEdges<idx_t>::bytes(m_old, what),
                        checked_mul(checked_add(m_old, m, what), 2 * sizeof(std::uint64_t), what), what));
        const std::vector<std::uint64_t> old_off = rebind_detail::block_offsets(old, io.Y, what);
        if (io.w != nullptr && old_off[m_old] != static_cast<std::uint64_t>(io.dim))
            throw std::logic_error(msg::WEIGHTS_NOT_LAID_OUT_FOR_GRAPH);
        dim_ = weight_dim(graph, io.Y);
        weight_charge_.grow("model weights", checked_mul(dim_, sizeof(val_t), "model weights"));
        // Zeros, cleared piece by piece: every pass here checks for a stop (the line then fails, the model
        // as it was).
        const StopCheck stop_check;
        weights_.reset(new val_t[dim_]);
        fill_or_stop(weights_.get(), dim_, val_t(0), stop_check);

        rebind_detail::PairEdges<idx_t> pairs(old);
        std::vector<rebind_detail::BlockSource> sources(m);
        for (std::uint64_t e = 0, at = 0; e < m; ++e) {
            check_stride(stop_check, e);
            idx_t s = 0, t = 0;
            graph.edge(static_cast<idx_t>(e), s, t);
            sources[e] = pairs.take(s, t);
            if (sources[e].edge != rebind_detail::NO_EDGE && io.w != nullptr)
                learn_detail::copy_pair_block(weights_.get() + at, io.w + old_off[sources[e].edge], io.Y[s],
                                              io.Y[t], sources[e].transposed);
            at += static_cast<std::uint64_t>(io.Y[s]) * io.Y[t];
        }
        stats_ = rebind_detail::relaid_statistics(io, graph, sources, dim_);
    }

    // Moves io onto graph, of kind gtype: the new weights, the re-laid statistics or none.
    void commit(IO<idx_t, val_t>& io, AbstractGraph<idx_t>* graph, idx_t gtype) noexcept {
        io.drop_statistics();
        if (stats_.E != nullptr) {
            io.E = stats_.E.release();
            io.woff = stats_.woff.release();
            io.odim = stats_.odim;
            io.sdim = stats_.sdim;
            io.charge.absorb(std::move(stats_.charge));
        }
        io.charge.shrink(io.held_weight_bytes());
        io.G = graph;
        io.gtype = gtype;
        io.dim = dim_;
        io.replace_weights(std::move(weights_));
        io.charge.absorb(std::move(weight_charge_));
    }

private:
    idx_t dim_ = 0;
    std::unique_ptr<val_t[]> weights_;
    MemoryCharge weight_charge_;
    rebind_detail::Statistics<idx_t, val_t> stats_;
};

} // namespace QZ::ops
