// The objective that every optimizer minimises: a point, its value, its gradient with a norm and a
// Lipschitz value from which the optimizer derives its smallest step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qz/core/checked_size.h"
#include "qz/core/configurations.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/team.h"

namespace QZ {

template <typename idx_t, typename val_t>
class Function {
public:
    // The gradient of d values is made on first use (see gradient()).
    explicit Function(idx_t _d) : d(_d), g_length_(static_cast<std::size_t>(_d)) {}

    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;

    // Turns the current point into the engine's weights (nothing when the point is the weights).
    virtual void decode_weights() = 0;
    // The live parameter vector the optimizer works on; writes through it change the objective.
    virtual val_t* current_point() = 0;
    // The objective's value at the current point.
    virtual val_t eval() = 0;
    // Computes g and g_nrm at the current point and returns g.
    virtual val_t* comp_gradient() = 0;
    // The gradient as the last comp_gradient left it (zeros before the first); computes nothing.
    virtual val_t* get_gradient() { return gradient(); }

    idx_t dim() const { return d; }
    val_t get_gradient_norm() const { return g_nrm; }
    val_t L() const { return lip; }

protected:
    // Not virtual: an objective is deleted as its concrete class or through AbstractMRF.
    ~Function() = default;

    // The gradient array, made, charged and zeroed at its first use: an operation that only infers over
    // the model (INFER, PREDICT, SAMPLE) never asks for it, so it neither holds nor faults in its pages.
    // A large one is zeroed by a team (see core/team.h).
    val_t* gradient() {
        if (!g_made_) {
            MemoryCharge charge("model gradient",
                                checked_mul(std::uint64_t(g_length_), sizeof(val_t), "model gradient"));
            g.resize(g_length_);
            val_t* p = g.data();
            parallel_items(g.size(), 1, std::size_t(1) << 16,
                           [p](std::size_t lo, std::size_t hi) { std::fill(p + lo, p + hi, val_t(0)); });
            g_charge_ = std::move(charge);
            g_made_ = true;
        }
        return g.data();
    }
    // Sets the gradient's length (d unless a model's parameters are laid out otherwise); called before
    // the gradient's first use.
    void set_gradient_length(std::size_t n) { g_length_ = n; }

    idx_t d;
    LargeArray<val_t> g;
    val_t g_nrm = 0;
    val_t lip = 0;

private:
    std::size_t g_length_;
    bool g_made_ = false;
    MemoryCharge g_charge_; // the gradient's bytes, while it is held
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class Function)
} // namespace QZ
