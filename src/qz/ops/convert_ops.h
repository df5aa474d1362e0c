// Typed operations that convert the graph in GPT (STGRAPH, BOLTZMANNTREE, JUNCTIONTREE, FLATGRAPH). Their
// typed part is not built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::convertGraphST0() {
    ops::unavailable("STGRAPH");
}

template <typename idx_t, typename val_t>
void vm_t::convertGraphDBT0() {
    ops::unavailable("BOLTZMANNTREE");
}

template <typename idx_t, typename val_t>
void vm_t::convertGraphJT0() {
    ops::unavailable("JUNCTIONTREE");
}

template <typename idx_t, typename val_t>
void vm_t::convertGraphFlat0() {
    ops::unavailable("FLATGRAPH");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONVERT_OPS(I, V)                                                                                 \
    template void vm_t::convertGraphST0<I, V>();                                                             \
    template void vm_t::convertGraphDBT0<I, V>();                                                            \
    template void vm_t::convertGraphJT0<I, V>();                                                             \
    template void vm_t::convertGraphFlat0<I, V>();
