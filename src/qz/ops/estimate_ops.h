// Typed operations that set the stored weights: estimation, the closed form and the Gaussian and zero starts.
// Their typed part is not built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::estimateFunc0() {
    ops::unavailable("ESTIMATE");
}

template <typename idx_t, typename val_t>
void vm_t::closedForm0() {
    ops::unavailable("CLOSEDFORM");
}

template <typename idx_t, typename val_t>
void vm_t::initGauss0() {
    ops::unavailable("INITGAUSS");
}

template <typename idx_t, typename val_t>
void vm_t::initZero0() {
    ops::unavailable("INITZERO");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_ESTIMATE_OPS(I, V)                                                                                \
    template void vm_t::estimateFunc0<I, V>();                                                               \
    template void vm_t::closedForm0<I, V>();                                                                 \
    template void vm_t::initGauss0<I, V>();                                                                  \
    template void vm_t::initZero0<I, V>();
