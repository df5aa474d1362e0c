// An exact engine that answers every inference by enumerating the joint states: the reference for small
// models, and a concrete engine for models and tests that need exact marginals.
#pragma once

#include <cstddef>

#include "qz/infer/inference_algorithm.h"

namespace QZ {

template <typename idx_t, typename val_t>
class ExhaustiveEngine final : public InferenceAlgorithm<idx_t, val_t> {
    using Base = InferenceAlgorithm<idx_t, val_t>;

public:
    using Base::Base;

    // Every mode runs exhaustive inference.
    void infer(const idx_t& mode) override { this->infer_slow(mode); }

    // The masses of state x summed over the other end of v's first incident edge, over that edge's total
    // mass. A vertex without edges is uniform, or certain of its observed state.
    void vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const override {
        if (this->G->num_neighbors(v) == 0) {
            if (this->is_observed(v)) {
                psi = x == this->observed_state(v) ? val_t(1) : val_t(0);
                Z = 1;
            } else {
                psi = 1;
                Z = static_cast<val_t>(this->Y[v]);
            }
            return;
        }
        const idx_t e = this->G->in_edge(v, 0);
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        const std::size_t base = this->woff[e];
        const idx_t ys = this->Y[s], yt = this->Y[t];
        psi = 0;
        if (v == s)
            for (idx_t y = 0; y < yt; ++y) psi += this->mu[base + std::size_t(x) * yt + y];
        else
            for (idx_t y = 0; y < ys; ++y) psi += this->mu[base + std::size_t(y) * yt + x];
        Z = block_mass(e);
    }

    void edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& psi, val_t& Z) const override {
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        psi = this->mu[std::size_t(this->woff[e]) + std::size_t(x) * this->Y[t] + y];
        Z = block_mass(e);
    }

private:
    // Total mass of the block of edge e: the partition sum, formed from that edge's masses.
    val_t block_mass(idx_t e) const {
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        const std::size_t base = this->woff[e];
        const std::size_t size = std::size_t(this->Y[s]) * this->Y[t];
        val_t Z = 0;
        for (std::size_t i = 0; i < size; ++i) Z += this->mu[base + i];
        return Z;
    }
};

} // namespace QZ
