// Typed operations that read the sizes of a model container: DIM, GNX, TRANSLATE and GNN. Their typed part is
// not built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
size_t vm_t::getDim0() const {
    ops::unavailable("DIM");
}

template <typename idx_t, typename val_t>
size_t vm_t::getCliqueStates0(size_t) const {
    ops::unavailable(op == TRANS ? "TRANSLATE" : "GNX");
}

template <typename idx_t, typename val_t>
size_t vm_t::getDegree0(size_t) const {
    ops::unavailable("GNN");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_LOAD_OPS(I, V)                                                                          \
    template size_t vm_t::getDim0<I, V>() const;                                                             \
    template size_t vm_t::getCliqueStates0<I, V>(size_t) const;                                              \
    template size_t vm_t::getDegree0<I, V>(size_t) const;
