// Typed operations that infer marginals and the log partition function (INFER) and log potentials (PSI).
// Their typed part is not built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::inferFunc0() {
    ops::unavailable("INFER");
}

template <typename idx_t, typename val_t>
void vm_t::psifunc0(size_t, VarType) {
    ops::unavailable("PSI");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_INFER_OPS(I, V)                                                                                   \
    template void vm_t::inferFunc0<I, V>();                                                                  \
    template void vm_t::psifunc0<I, V>(size_t, VarType);
