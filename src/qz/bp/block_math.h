// The log-domain engine's projections of whole blocks: exponentials kept within the positive finite range,
// logarithms with 0 for 0, on the cores of num/block_math.h for doubles.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "qz/infer/exp_log.h"
#include "qz/num/block_math.h"

namespace QZ {

// y[i] = e^x[i] kept within the positive finite range of val_t, as the log-domain engine's projection: an
// exponential that underflows to 0 gives the smallest normal value, one that overflows the largest finite
// value; NaN stays NaN. x and y must not overlap.
template <typename val_t>
void exp_block(const val_t* x, val_t* y, std::size_t n) {
    auto guarded = [](val_t v) {
        const val_t r = QZ::exp(v);
        if (r == 0) return std::numeric_limits<val_t>::min();
        if (r > std::numeric_limits<val_t>::max()) return std::numeric_limits<val_t>::max();
        return r;
    };
    if constexpr (std::is_same_v<val_t, double>) {
        exp_core_block(x, y, n);
        // One pass without branches finds whether any entry needs its guard, the rare case.
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any |= !(std::fabs(x[i]) <= detail::EXP_CORE_LIMIT);
        if (any)
            for (std::size_t i = 0; i < n; ++i)
                if (!(std::fabs(x[i]) <= detail::EXP_CORE_LIMIT)) y[i] = guarded(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = guarded(x[i]);
    }
}

// y[i] = ln x[i] with 0 for 0 (of either sign), as the log-domain engine's projection. x and y must not
// overlap.
template <typename val_t>
void log_block(const val_t* x, val_t* y, std::size_t n) {
    auto guarded = [](val_t v) { return v == 0 ? val_t(0) : QZ::log(v); };
    if constexpr (std::is_same_v<val_t, double>) {
        log_core_block(x, y, n);
        const auto outside = [](double v) {
            return !(v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max());
        };
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any |= outside(x[i]);
        if (any)
            for (std::size_t i = 0; i < n; ++i)
                if (outside(x[i])) y[i] = guarded(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = guarded(x[i]);
    }
}

// exp_block and log_block of a single value, with the same result; for a double within the cores' ranges
// the core runs inline, so that a chain of dependent messages pays no call per value.
template <typename val_t>
[[gnu::always_inline]] inline val_t exp_one(val_t x) {
    if constexpr (std::is_same_v<val_t, double>)
        if (std::fabs(x) <= detail::EXP_CORE_LIMIT) return detail::exp_core(x);
    val_t y;
    exp_block(&x, &y, 1);
    return y;
}

template <typename val_t>
[[gnu::always_inline]] inline val_t log_one(val_t x) {
    if constexpr (std::is_same_v<val_t, double>)
        if (x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max())
            return detail::log_core(x);
    val_t y;
    log_block(&x, &y, 1);
    return y;
}

} // namespace QZ
