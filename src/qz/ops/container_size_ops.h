// Typed operations that read the sizes of the model container in MPT: its dimension (DIM), the
// state count of a vertex (GSX, ACC), the joint state count of an edge (GNX, TRANSLATE) and the
// degree of a vertex (GNN) in the container's graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/core/messages/ranges.h"
#include "qz/ops/held.h"
#include "qz/ops/model_graph.h"

namespace QZ {

template <typename idx_t, typename val_t>
size_t vm_t::getDim0() const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    return io.dim;
}

// Y[i] of the container. The vertex must lie below the vertex count of the container's graph,
// which the container's state counts follow.
template <typename idx_t, typename val_t>
size_t vm_t::getVertexStates0(const size_t& i) const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const size_t n = ops::container_graph(io).vertices();
    if (i >= n) throw std::out_of_range(msg::vertex_beyond_model(i, n));
    return io.Y[i];
}

// Y[s]·Y[t] for edge e = (s, t) of the container's graph: the length of the edge's weight block.
template <typename idx_t, typename val_t>
size_t vm_t::getCliqueStates0(size_t e) const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& G = ops::model_graph(*this, io);
    if (e >= static_cast<size_t>(G.edges())) throw std::out_of_range(msg::edge_not_below(e, G.edges()));
    idx_t s = 0, t = 0;
    G.edge(static_cast<idx_t>(e), s, t);
    return static_cast<size_t>(io.Y[s]) * static_cast<size_t>(io.Y[t]);
}

// The number of neighbours of vertex v in the container's graph.
template <typename idx_t, typename val_t>
size_t vm_t::getDegree0(size_t v) const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& G = ops::model_graph(*this, io);
    if (v >= static_cast<size_t>(G.vertices()))
        throw std::out_of_range(msg::not_below("vertex", v, "vertex count", G.vertices()));
    return G.num_neighbors(static_cast<idx_t>(v));
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_SIZE_OPS(I, V)                                                                          \
    template size_t vm_t::getDim0<I, V>() const;                                                             \
    template size_t vm_t::getVertexStates0<I, V>(const size_t&) const;                                       \
    template size_t vm_t::getCliqueStates0<I, V>(size_t) const;                                              \
    template size_t vm_t::getDegree0<I, V>(size_t) const;
