// An exact engine that answers every inference by enumerating the joint states: the reference for small
// models, and a concrete engine for models and tests that need exact marginals.
#pragma once

#include <cstddef>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/memory_budget.h"
#include "qz/infer/inference_algorithm.h"

namespace QZ {

template <typename idx_t, typename val_t>
class ExhaustiveEngine final : public InferenceAlgorithm<idx_t, val_t> {
    using Base = InferenceAlgorithm<idx_t, val_t>;

public:
    using Base::Base;

    // Every mode runs exhaustive inference, then sums each edge block once for the marginals.
    void infer(const idx_t& mode) override {
        block_mass_.clear();
        this->infer_slow(mode);
        const std::size_t m = this->G->edges();
        if (block_charge_.bytes() == 0) block_charge_.grow("exhaustive inference", m * sizeof(val_t));
        block_mass_.resize(m);
        for (std::size_t e = 0; e < m; ++e)
            block_mass_[e] = this->exhaustive_block_mass(static_cast<idx_t>(e));
    }

    // Marginals from the masses of the last (exhaustive) inference.
    void vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const override {
        this->exhaustive_vertex_marginal(v, x, psi, Z);
    }

    void edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& psi, val_t& Z) const override {
        if (std::size_t(e) >= block_mass_.size()) { // before any inference
            this->exhaustive_edge_marginal(e, x, y, psi, Z);
            return;
        }
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        psi = this->mu[std::size_t(this->woff[e]) + std::size_t(x) * this->Y[t] + y];
        Z = block_mass_[e];
    }

private:
    std::vector<val_t> block_mass_; // the sum of each edge block after the last inference
    MemoryCharge block_charge_;
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class ExhaustiveEngine)
} // namespace QZ
