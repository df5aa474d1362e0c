// The integer model: weights of the index type over bit-length belief propagation. For every
// weight it compares the empirical frequency U = 255 emp_i / N with the model's V = 255 psi / Z
// (both cut down to integers) and gives the direction +1 (V < U), -1 stored as all bits set
// (U < V), or 0 when the gap |U - V| is at most 9. Its value is the largest gap.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "qz/core/configurations.h"
#include "qz/core/messages/model.h"
#include "qz/model/mrf.h"

namespace QZ {

template <typename idx_t>
class IntegerMRF : public MRF<idx_t, idx_t> {
public:
    using typename MRF<idx_t, idx_t>::Engine;

    // k: the number of values of a weight; recorded only (the integer optimizers take it themselves).
    IntegerMRF(idx_t k, Engine* E) : MRF<idx_t, idx_t>(E), K(k), scale(255) { this->lip = 1; }
    ~IntegerMRF() override = default;

    void decode_weights() override {}

    // The largest gap of the last comp_gradient, which the optimizer loop always runs first.
    idx_t eval() override { return this->g_nrm; }

    // emp holds raw counts and N the row count. Refuses N = 0 (no rows, or a row count that wraps
    // to 0 in idx_t) and counts whose product with 255 leaves idx_t.
    idx_t* comp_gradient() override {
        check_empirical();
        idx_t gap_max = 0;
        this->ENGINE->infer(Engine::STD);
        idx_t* g = this->gradient();
        this->for_each_edge_cell([this, g, &gap_max](idx_t e, idx_t x, idx_t y, idx_t i) {
            idx_t a = 0, b = 0;
            this->ENGINE->edge_marginal(e, x, y, a, b);
            const idx_t gap = direction(i, a, b, g[i]);
            if (gap > gap_max) gap_max = gap;
        });
        this->g_nrm = gap_max;
        return g;
    }

protected:
    const idx_t K;     // number of values of a weight
    const idx_t scale; // top of the frequency scale, 255

private:
    static constexpr idx_t DOWN = std::numeric_limits<idx_t>::max();
    static constexpr bool NARROW = sizeof(idx_t) < 4; // 8 and 16-bit: 32-bit signed arithmetic

    void check_empirical() const {
        if (this->N == 0) throw std::logic_error(msg::INTEGER_MODEL_NO_ROWS);
        if constexpr (!NARROW) {
            const idx_t limit = std::numeric_limits<idx_t>::max() / scale;
            for (idx_t i = 0; i < this->d; ++i)
                if (this->emp[i] > limit) throw std::logic_error(msg::INTEGER_MODEL_COUNT_OVERFLOW);
        }
    }

    // Sets gi, the gradient's entry i, from the engine's (a, b) and the count emp[i]; returns the gap.
    idx_t direction(idx_t i, idx_t a, idx_t b, idx_t& gi) const {
        const idx_t c = this->emp[i];
        idx_t U, V;
        if constexpr (NARROW) {
            const std::int32_t sc = scale;
            assert(a <= b && b >= 1);
            U = static_cast<idx_t>(static_cast<std::int32_t>(c) * sc / static_cast<std::int32_t>(this->N));
            V = static_cast<idx_t>(sc * static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b));
        } else {
            assert(a <= b && b >= 1 && static_cast<idx_t>(a * scale) >= a);
            U = static_cast<idx_t>(c * scale / this->N);
            V = static_cast<idx_t>(scale * a / b);
        }
        const idx_t gap = U > V ? static_cast<idx_t>(U - V) : static_cast<idx_t>(V - U);
        if (gap > 9 && V < U)
            gi = 1;
        else if (gap > 9 && U < V)
            gi = DOWN;
        else
            gi = 0;
        return gap;
    }
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class IntegerMRF)
} // namespace QZ
