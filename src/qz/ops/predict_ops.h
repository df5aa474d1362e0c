// Typed operations that fill in the missing cells of a data table (PREDICT). Their typed part is not built
// yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::predictFunc0() {
    ops::unavailable("PREDICT");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_PREDICT_OPS(I, V) template void vm_t::predictFunc0<I, V>();
