// Whether an engine's log potentials stay within the floating-point value type's range: the largest
// finite weight of every edge in magnitude, summed in long double, bounds every joint state's log
// potential. Engines that sum exp(log potential) relative to one another answer inf, NaN or 0/0 past it.
// The passes over the edges below check for a stop once per stride.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "qz/core/interrupt.h"
#include "qz/core/messages/infer.h"
#include "qz/infer/inference_algorithm.h"

namespace QZ {

// The largest finite weight of every edge in magnitude, summed. Infinite weights do not count: -inf is a
// zero potential, which every engine handles.
template <typename idx_t, typename val_t>
long double log_potential_reach(const InferenceAlgorithm<idx_t, val_t>& engine) {
    const AbstractGraph<idx_t>& g = *engine.graph();
    const idx_t* Y = engine.getStateSpaces();
    const val_t* w = engine.getParameters();
    long double reach = 0;
    const StopCheck stop_check;
    for (idx_t e = 0; e < g.edges(); ++e) {
        check_stride(stop_check, e);
        idx_t s = 0, t = 0;
        g.edge(e, s, t);
        const std::size_t first = engine.edgeWeightOffset(e), last = first + std::size_t(Y[s]) * Y[t];
        val_t largest = 0;
        for (std::size_t i = first; i < last; ++i)
            if (std::isfinite(w[i]) && std::fabs(w[i]) > largest) largest = std::fabs(w[i]);
        reach += largest;
    }
    return reach;
}

// Refuses, naming the first (edge, states), a weight that is +inf or NaN: a potential of e^+inf takes all of
// any sum it enters (inf/inf is NaN) and a NaN weight has no value. -inf is a zero potential, which every
// engine handles.
template <typename idx_t, typename val_t>
void refuse_weights_without_potential(const InferenceAlgorithm<idx_t, val_t>& engine) {
    if constexpr (std::is_floating_point_v<val_t>) {
        const AbstractGraph<idx_t>& g = *engine.graph();
        const idx_t* Y = engine.getStateSpaces();
        const val_t* w = engine.getParameters();
        const StopCheck stop_check;
        for (idx_t e = 0; e < g.edges(); ++e) {
            check_stride(stop_check, e);
            idx_t s = 0, t = 0;
            g.edge(e, s, t);
            const std::size_t first = engine.edgeWeightOffset(e), count = std::size_t(Y[s]) * Y[t];
            // Tested by quiet comparisons: an ordered one would raise FE_INVALID on a NaN.
            for (std::size_t i = 0; i < count; ++i) {
                const val_t v = w[first + i];
                const bool nan = std::isnan(v);
                if (nan || v == std::numeric_limits<val_t>::infinity())
                    throw std::logic_error(msg::weight_without_potential(e, s, t, i / Y[t], i % Y[t], nan));
            }
        }
    } else {
        (void)engine;
    }
}

// The refusal naming the range, for an engine whose sums left it.
template <typename idx_t, typename val_t>
[[noreturn]] void throw_log_potentials_past_range(const InferenceAlgorithm<idx_t, val_t>& engine) {
    static_assert(std::is_floating_point_v<val_t>);
    throw std::logic_error(msg::log_potentials_past_range(
        log_potential_reach(engine), std::is_same_v<val_t, float> ? "float" : "double",
        static_cast<double>(std::numeric_limits<val_t>::max())));
}

// Refuses, naming the range, log potentials whose reach lies past the value type's largest value.
template <typename idx_t, typename val_t>
void refuse_log_potentials_past_range(const InferenceAlgorithm<idx_t, val_t>& engine) {
    if (log_potential_reach(engine) > std::numeric_limits<val_t>::max())
        throw_log_potentials_past_range(engine);
}

} // namespace QZ
