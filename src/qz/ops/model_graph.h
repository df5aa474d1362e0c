// Checked access to the graph a model container refers to, and the size arithmetic the loading
// operations share: counts taken from programs, files and data are refused before they wrap in
// idx_t.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "qz/core/interrupt.h"
#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/core/messages/ranges.h"
#include "qz/graph/abstract_graph.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"

namespace QZ::ops {

// The graph of the container. The container only borrows it from GPT: once that graph has been
// released (the container's G was detached, or the address is neither the graph in GPT nor a graph
// the context still holds) the container must not be used, and the operation fails as if no graph
// were loaded.
template <typename idx_t, typename val_t>
bool model_graph_alive(const vm_t& vm, const IO<idx_t, val_t>& io) {
    bool live = io.G != nullptr && io.Y != nullptr;
    if (live && static_cast<const void*>(io.G) != vm.getP(GPT)) {
        const OwnedObject* entry = vm.owned().find(io.G);
        live = entry != nullptr && entry->kind == OwnedKind::GRAPH;
    }
    return live;
}

template <typename idx_t, typename val_t>
const AbstractGraph<idx_t>& model_graph(const vm_t& vm, const IO<idx_t, val_t>& io) {
    if (!model_graph_alive(vm, io)) throw std::logic_error(msg::NO_GRAPH);
    return *io.G;
}

// x when idx_t can hold it; std::out_of_range naming what is counted otherwise.
template <typename idx_t>
idx_t fit_index(std::uint64_t x, const std::string& what) {
    if (x > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::count_exceeds_index_range(what, x, 8 * sizeof(idx_t)));
    return static_cast<idx_t>(x);
}

// The number of weights of graph G with the state counts Y: the sum over the edges (s, t) of
// Y[s]·Y[t], computed in 64-bit and refused when it does not fit idx_t.
template <typename idx_t>
idx_t weight_dim(const AbstractGraph<idx_t>& G, const idx_t* Y) {
    std::uint64_t dim = 0;
    const std::uint64_t m = G.edges();
    const StopCheck stop_check;
    for (std::uint64_t e = 0; e < m; ++e) {
        check_stride(stop_check, e);
        idx_t s = 0, t = 0;
        G.edge(static_cast<idx_t>(e), s, t);
        std::uint64_t block = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(Y[s]), static_cast<std::uint64_t>(Y[t]),
                                   &block) ||
            __builtin_add_overflow(dim, block, &dim))
            throw std::out_of_range(msg::MODEL_DIMENSION_EXCEEDS_64_BIT);
    }
    return fit_index<idx_t>(dim, "the model dimension");
}

} // namespace QZ::ops
