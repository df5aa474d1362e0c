// (1+1) evolutionary algorithm: every bit of every weight flips with probability 1/(dim b); a
// flip that leaves 0 ... k - 1 is refused. Run with elite on, the loop keeps only improvements.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "qz/core/configurations.h"
#include "qz/core/messages/opt.h"
#include "qz/opt/optimizer.h"

namespace QZ {

template <typename idx_t, typename val_t>
class EA11 : public Optimizer<idx_t, val_t, true> {
    static_assert(std::is_same_v<idx_t, val_t>,
                  "integer optimizers work on integer weights of the index type");

public:
    using typename Optimizer<idx_t, val_t, true>::State;

    // _r is borrowed: every draw comes from it. k must be at least 2, else a weight has no bit.
    EA11(idx_t _k, std::mt19937* _r) : k(check_k(_k)), b(bits_for(_k)) { this->random_engine = _r; }
    ~EA11() override = default;

protected:
    void update(Function<idx_t, val_t>* f, State*) override {
        val_t* x = f->current_point();
        if (f->dim() != ldim) {
            ldim = f->dim();
            flip = 1.0 / static_cast<double>(bits_in_point());
        }
        for (idx_t i = 0; i < ldim; ++i) {
            for (idx_t j = 0; j < b; ++j) {
                if (!trial()) continue;
                const idx_t y = static_cast<idx_t>(x[i] ^ (idx_t(1) << j));
                if (y < k) x[i] = y;
            }
        }
    }

    const idx_t k;   // number of values of a weight
    const idx_t b;   // bits per weight: the bits needed to write k - 1
    double flip = 0; // success probability of one bit flip, 1/(ldim b), made at the first step
    idx_t ldim = 0;  // dimension for which flip was made

private:
    static idx_t check_k(idx_t _k) {
        if (_k < 2) throw std::logic_error(msg::EA11_NEEDS_TWO_VALUES);
        return _k;
    }

    // 1 + floor(ln(k - 1) / ln 2) in double precision.
    static idx_t bits_for(idx_t _k) {
        double km1;
        if constexpr (sizeof(idx_t) < 4)
            km1 = static_cast<double>(static_cast<std::int32_t>(_k) - 1);
        else
            km1 = static_cast<double>(static_cast<idx_t>(_k - 1));
        return static_cast<idx_t>(1.0 + std::floor(std::log(km1) / std::log(2.0)));
    }

    // ldim b, in 32-bit signed arithmetic for the narrow index types and in idx_t otherwise.
    double bits_in_point() const {
        if constexpr (sizeof(idx_t) < 4)
            return static_cast<double>(static_cast<std::int32_t>(ldim) * static_cast<std::int32_t>(b));
        else
            return static_cast<double>(static_cast<idx_t>(ldim * b));
    }

    // One Bernoulli trial: u in [0, 1) from two successive 32-bit outputs, (r1 + r2 2^32) / 2^64.
    bool trial() {
        const double r1 = static_cast<double>((*this->random_engine)());
        const double r2 = static_cast<double>((*this->random_engine)());
        double u = (r1 + r2 * 4294967296.0) / 18446744073709551616.0;
        if (u >= 1.0) u = std::nextafter(1.0, 0.0);
        return u < flip;
    }
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_INTEGER_CONFIGS(extern template class EA11)
} // namespace QZ
