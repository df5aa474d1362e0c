// FISTA: accelerated proximal gradient. Each step takes the gradient at the extrapolated point y,
// steps from there (or lets the proximal hook do it), then
//   t' = (1 + sqrt(4 t^2 + 1)) / 2,   y = x + ((t - 1) / t') (x - x_old).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/opt/optimizer.h"

namespace QZ {

template <typename idx_t, typename val_t>
class FISTA : public Optimizer<idx_t, val_t, true> {
    static_assert(std::is_floating_point_v<val_t>);

public:
    using typename Optimizer<idx_t, val_t, true>::State;
    using typename Optimizer<idx_t, val_t, true>::Hook;

    FISTA(Hook g, Hook p) : gradient_hook(g), prox_hook(p) { reset(); }
    ~FISTA() override = default;

    // Forgets the extrapolated point and the momentum: the next step behaves as a first one.
    void reset() override {
        y.clear();
        y.shrink_to_fit();
        x_old.clear();
        x_old.shrink_to_fit();
        t = 1;
    }

protected:
    Hook proximal_hook() const override { return prox_hook; }

    void update(Function<idx_t, val_t>* f, State* o) override {
        const std::size_t n = o->dim;
        val_t* x = f->current_point();

        if (x_old.empty()) x_old.resize(n);
        std::copy_n(x, n, x_old.data());
        if (y.empty()) {
            y.assign(x, x + n);
        } else {
            std::copy_n(y.data(), n, x);
        }
        o->extra = y.data();

        f->decode_weights();
        o->gradient = f->comp_gradient();
        if (gradient_hook) gradient_hook(o);

        if (prox_hook) {
            prox_hook(o);
        } else {
            for (std::size_t i = 0; i < n; ++i) x[i] = y[i] - o->stp * o->gradient[i];
        }

        // Momentum in double precision; the differences in val_t, the update rounded on storing.
        const double t_old = t;
        t = static_cast<val_t>(
            (1.0 + std::sqrt(4.0 * static_cast<double>(t) * static_cast<double>(t) + 1.0)) / 2.0);
        const double c = (t_old - 1.0) / static_cast<double>(t);
        for (std::size_t i = 0; i < n; ++i) {
            const val_t diff = x[i] - x_old[i];
            y[i] = static_cast<val_t>(static_cast<double>(x[i]) + c * static_cast<double>(diff));
        }
    }

private:
    std::vector<val_t> y;     // extrapolated point, made by the first step
    std::vector<val_t> x_old; // point before the current step
    val_t t = 0;              // momentum parameter
    Hook gradient_hook;       // called once per step, after the gradient at y
    Hook prox_hook;           // writes the new point in place of the plain step
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class FISTA)
} // namespace QZ
