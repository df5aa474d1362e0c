// Typed operations on the model container in MPT that ACC and the release of the context's objects need: the
// state count of a vertex (GSX, ACC) and the release of the container (DEL).
#pragma once

#include <stdexcept>
#include <string>

#include "qz/ops/held.h"

namespace QZ {

// Y[i] of the container. The vertex must lie below the vertex count of the container's graph,
// which the container's state counts follow.
template <typename idx_t, typename val_t>
size_t vm_t::getVertexStates0(const size_t& i) const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    if (io.G == nullptr) throw std::logic_error("no graph loaded");
    const size_t n = io.G->vertices();
    if (i >= n || io.Y == nullptr)
        throw std::out_of_range("vertex " + std::to_string(i) + " is beyond the model's " +
                                std::to_string(n) + " vertices");
    return io.Y[i];
}

// Releases the container in MPT unless it is external; the register itself is left to the
// dispatcher. Only a container the context made is released (through its record, as the type it
// was made with); its graphs belong to GPT and stay.
template <typename idx_t, typename val_t>
bool vm_t::freeModel0() {
    IO<idx_t, val_t>* io = ops::held_model<idx_t, val_t>(*this);
    if (io == nullptr) return true;
    if (io->external())
        objects.forget(io);
    else
        objects.release(io);
    return true;
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_OPS(I, V)                                                                               \
    template size_t vm_t::getVertexStates0<I, V>(const size_t&) const;                                       \
    template bool vm_t::freeModel0<I, V>();
