// Proximal gradient: the host's proximal hook writes the new point, or a plain gradient step
// x <- x - stp * g is taken when there is none.
#pragma once

#include <type_traits>

#include "qz/core/configurations.h"
#include "qz/opt/optimizer.h"

namespace QZ {

template <typename idx_t, typename val_t>
class ProximalGradient : public Optimizer<idx_t, val_t, true> {
    static_assert(std::is_floating_point_v<val_t>);

public:
    using typename Optimizer<idx_t, val_t, true>::State;
    using typename Optimizer<idx_t, val_t, true>::Hook;

    ProximalGradient(Hook g, Hook p) : gradient_hook(g), prox_hook(p) {}
    ~ProximalGradient() override = default;

protected:
    Hook proximal_hook() const override { return prox_hook; }

    void update(Function<idx_t, val_t>* f, State* o) override {
        val_t* x = f->current_point();
        const val_t* g = f->get_gradient();
        if (prox_hook) {
            prox_hook(o);
            return;
        }
        for (idx_t i = 0; i < o->dim; ++i) x[i] = x[i] - o->stp * g[i];
    }

private:
    Hook gradient_hook; // kept, never called
    Hook prox_hook;
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class ProximalGradient)
} // namespace QZ
