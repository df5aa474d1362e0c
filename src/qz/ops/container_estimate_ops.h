// Typed operations that read and write single weights, statistics and marginals (LDW, STW, LDE, LDP). Their
// typed part is not built yet: each refuses with "operation not available: " and its keyword.
#pragma once

#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
double vm_t::getW0(size_t) const {
    ops::unavailable("LDW");
}

template <typename idx_t, typename val_t>
void vm_t::setW0(size_t, double) {
    ops::unavailable("STW");
}

template <typename idx_t, typename val_t>
double vm_t::getE0(size_t) const {
    ops::unavailable("LDE");
}

template <typename idx_t, typename val_t>
double vm_t::getP0(size_t) const {
    ops::unavailable("LDP");
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_ESTIMATE_OPS(I, V)                                                                      \
    template double vm_t::getW0<I, V>(size_t) const;                                                         \
    template void vm_t::setW0<I, V>(size_t, double);                                                         \
    template double vm_t::getE0<I, V>(size_t) const;                                                         \
    template double vm_t::getP0<I, V>(size_t) const;
