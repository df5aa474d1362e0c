// Typed operations that build a model container with its statistics (MODEL) and recount them (STATS). Their
// typed part is not built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::modelFunc0() {
    ops::unavailable("MODEL");
}

template <typename idx_t, typename val_t>
void vm_t::statsFunc0() {
    ops::unavailable("STATS");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_MODEL_OPS(I, V)                                                                                   \
    template void vm_t::modelFunc0<I, V>();                                                                  \
    template void vm_t::statsFunc0<I, V>();
