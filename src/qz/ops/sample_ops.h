// Typed operations that draw samples from the model (SAMPLE). Their typed part is not built yet: each refuses
// with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::sampleFunc0() {
    ops::unavailable("SAMPLE");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_SAMPLE_OPS(I, V) template void vm_t::sampleFunc0<I, V>();
