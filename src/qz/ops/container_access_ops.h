// Typed operations that read and write single weights, statistics and marginals (LDW, STW, LDE,
// LDP). An index at or beyond its array is refused with std::out_of_range before anything is read
// or written.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/held.h"

namespace QZ {

namespace ops {

[[noreturn]] inline void index_beyond(const char* what, std::size_t i, std::size_t size) {
    throw std::out_of_range(msg::index_beyond(what, i, size));
}

// Entries of the container's statistics: the counted blocks, or the dim values a model file carried.
template <typename idx_t, typename val_t>
std::size_t statistics_length(const IO<idx_t, val_t>& io) {
    if (io.E == nullptr) return 0;
    return io.has_statistics() ? std::size_t(io.sdim) : std::size_t(io.dim);
}

} // namespace ops

template <typename idx_t, typename val_t>
double vm_t::getW0(size_t i) const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const std::size_t size = io.w == nullptr ? 0 : io.dim;
    if (i >= size) ops::index_beyond("weight", i, size);
    return static_cast<double>(io.w[i]);
}

template <typename idx_t, typename val_t>
void vm_t::setW0(size_t i, double x) {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const std::size_t size = io.w == nullptr ? 0 : io.dim;
    if (i >= size) ops::index_beyond("weight", i, size);
    io.w[i] = to_value<val_t>(x);
}

template <typename idx_t, typename val_t>
double vm_t::getE0(size_t i) const {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const std::size_t size = ops::statistics_length(io);
    if (i >= size) ops::index_beyond("statistic", i, size);
    return static_cast<double>(io.E[i]);
}

template <typename idx_t, typename val_t>
double vm_t::getP0(size_t i) const {
    const auto* P = static_cast<const double*>(getP(PPT));
    if (P == nullptr)
        throw std::out_of_range(msg::explained(
            msg::requires_infer(std::to_string(static_cast<unsigned>(LDP))), msg::LDP_NEEDS_INFER));
    std::size_t size = 0;
    if (P == marginalsArray() && owned().find(P) != nullptr) {
        size = marginalsLength();
    } else if (const IO<idx_t, val_t>* io = ops::held_model<idx_t, val_t>(*this); io != nullptr && io->G) {
        // An array the context did not make: its length follows from the model's layout.
        size = io->dim;
        for (idx_t v = 0; v < io->G->vertices(); ++v) size += io->Y[v];
    }
    if (i >= size) ops::index_beyond("marginal", i, size);
    return P[i];
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_ACCESS_OPS(I, V)                                                                        \
    template double vm_t::getW0<I, V>(size_t) const;                                                         \
    template void vm_t::setW0<I, V>(size_t, double);                                                         \
    template double vm_t::getE0<I, V>(size_t) const;                                                         \
    template double vm_t::getP0<I, V>(size_t) const;
