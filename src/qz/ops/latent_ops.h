// Typed operations that initialise the latent columns of a data table (INITLATENT). Their typed part is not
// built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::initLatent0() {
    ops::unavailable("INITLATENT");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_LATENT_OPS(I, V) template void vm_t::initLatent0<I, V>();
