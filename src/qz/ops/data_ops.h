// Typed operations that load data tables (LDX on DPT). Their typed part is not built yet: each refuses with
// "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::loadData0() {
    ops::unavailable("LDX");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_DATA_OPS(I, V) template void vm_t::loadData0<I, V>();
