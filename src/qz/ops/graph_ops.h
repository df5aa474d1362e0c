// Typed operations that build graphs (LDX on GPT) and read their edges (EDG). Their typed part is not built
// yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::loadGraph0() {
    ops::unavailable("LDX");
}

template <typename idx_t, typename val_t>
void vm_t::load_edge0(const size_t&) {
    ops::unavailable("EDG");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_GRAPH_OPS(I, V)                                                                                   \
    template void vm_t::loadGraph0<I, V>();                                                                  \
    template void vm_t::load_edge0<I, V>(const size_t&);
