// An exact engine that answers every inference by enumerating the joint states: the reference for small
// models, and a concrete engine for models and tests that need exact marginals.
#pragma once

#include <cstddef>

#include "qz/core/configurations.h"
#include "qz/infer/inference_algorithm.h"

namespace QZ {

template <typename idx_t, typename val_t>
class ExhaustiveEngine final : public InferenceAlgorithm<idx_t, val_t> {
    using Base = InferenceAlgorithm<idx_t, val_t>;

public:
    using Base::Base;

    // Every mode runs exhaustive inference.
    void infer(const idx_t& mode) override { this->infer_slow(mode); }

    // Marginals from the masses of the last (exhaustive) inference.
    void vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const override {
        this->exhaustive_vertex_marginal(v, x, psi, Z);
    }

    void edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& psi, val_t& Z) const override {
        this->exhaustive_edge_marginal(e, x, y, psi, Z);
    }
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class ExhaustiveEngine)
} // namespace QZ
