// Typed operations that score a data table under the model (SCORE). Their typed part is not built yet: each
// refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::scoreFunc0() {
    ops::unavailable("SCORE");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_SCORE_OPS(I, V) template void vm_t::scoreFunc0<I, V>();
