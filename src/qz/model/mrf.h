// The pairwise model: its parameters are the engine's edge weights.
//   objective  A(w) - <emp, w>        (A the log partition function)
//   gradient   g_i = p_i(w) - emp_i   (p the model's edge marginals), norm max_i |g_i|
// With exact inference and emp the empirical marginals, this is the mean negative log-likelihood.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qz/core/configurations.h"
#include "qz/model/abstract_mrf.h"

namespace QZ {

template <typename idx_t, typename val_t>
class MRF : public AbstractMRF<idx_t, val_t> {
public:
    using typename AbstractMRF<idx_t, val_t>::Engine;

    explicit MRF(Engine* E) : AbstractMRF<idx_t, val_t>(E) {
        // 2m, in 32-bit signed arithmetic for the narrow index types (255 edges give 510).
        const idx_t m = this->G->edges();
        if constexpr (sizeof(idx_t) < 4)
            this->lip = static_cast<val_t>(2 * static_cast<std::int32_t>(m));
        else
            this->lip = static_cast<val_t>(static_cast<idx_t>(2 * m));
    }
    ~MRF() override = default;

    // The point already is the engine's weight vector.
    void decode_weights() override {}

    // Runs inference once; sums over all engine weights, also where a derived point is shorter.
    val_t eval() override {
        this->ENGINE->infer(Engine::STD);
        const idx_t W = this->ENGINE->wdim();
        val_t dot = 0;
        for (idx_t i = 0; i < W; ++i) dot += this->emp[i] * this->w[i];
        return -(dot - this->ENGINE->A());
    }

    // Runs inference once; one edgeWeightOffset and one edge_marginal per weight.
    val_t* comp_gradient() override {
        this->ENGINE->infer(Engine::STD);
        val_t* g = this->gradient();
        this->for_each_edge_cell([this, g](idx_t e, idx_t x, idx_t y, idx_t i) {
            val_t psi = 0, Z = 0;
            this->ENGINE->edge_marginal(e, x, y, psi, Z);
            g[i] = -(this->emp[i] - psi / Z);
        });
        this->g_nrm = max_norm(g, this->d);
        return g;
    }

protected:
    // max_i |v_i| over v[0 .. n-1]; a NaN entry leaves it unchanged.
    static val_t max_norm(const val_t* v, std::size_t n) {
        val_t nrm = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (nrm < magnitude(v[i])) nrm = magnitude(v[i]);
        return nrm;
    }

private:
    static val_t magnitude(val_t v) {
        if constexpr (std::is_floating_point_v<val_t>)
            return std::abs(v);
        else
            return v;
    }
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class MRF)
} // namespace QZ
