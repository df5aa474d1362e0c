// Plain gradient descent: x <- x - stp * g.
#pragma once

#include <type_traits>

#include "qz/core/configurations.h"
#include "qz/opt/optimizer.h"

namespace QZ {

template <typename idx_t, typename val_t>
class GradientDescent : public Optimizer<idx_t, val_t, true> {
    static_assert(std::is_floating_point_v<val_t>);

public:
    using typename Optimizer<idx_t, val_t, true>::State;
    using typename Optimizer<idx_t, val_t, true>::Hook;

    // The gradient hook is kept for the host's sake but never called: the loop's update hook
    // already sees every step.
    explicit GradientDescent(Hook g) : gradient_hook(g) {}
    ~GradientDescent() override = default;

protected:
    void update(Function<idx_t, val_t>*, State* o) override {
        for (idx_t i = 0; i < o->dim; ++i) o->weights[i] = o->weights[i] - o->stp * o->gradient[i];
    }

private:
    Hook gradient_hook;
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class GradientDescent)
} // namespace QZ
