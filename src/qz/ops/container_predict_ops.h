// Typed operations that finish loading a model file (LDX on MPT), store models and graphs (STORE) and copy
// values into host buffers (MEMCOPY). Their typed part is not built yet: each refuses with "operation not
// available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::loadModel0() {
    ops::unavailable("LDX");
}

template <typename idx_t, typename val_t>
void vm_t::store_model0() {
    ops::unavailable("STORE");
}

template <typename idx_t, typename val_t>
void vm_t::storeGraph0() {
    ops::unavailable("STORE");
}

template <typename idx_t, typename val_t>
void vm_t::mcpyfunc0(void*, size_t, double) {
    ops::unavailable("MEMCOPY");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_PREDICT_OPS(I, V)                                                                       \
    template void vm_t::loadModel0<I, V>();                                                                  \
    template void vm_t::store_model0<I, V>();                                                                \
    template void vm_t::storeGraph0<I, V>();                                                                 \
    template void vm_t::mcpyfunc0<I, V>(void*, size_t, double);
