// Natural exponential and logarithm over every value type of an engine.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace QZ {

namespace detail {

// Converts a double to the integral type T by truncation toward zero, saturating at the range of T (NaN gives
// 0), so no out-of-range conversion ever happens.
template <typename T>
T saturate_to(double v) {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(v)) return T(0);
    if (v <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    if (v >= std::ldexp(1.0, std::numeric_limits<T>::digits)) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

} // namespace detail

// exp(x) in T's own precision for float and double (no guard: overflow gives +inf). For an integral T the
// exponential of x taken in double, truncated toward zero and saturated to the range of T.
template <typename T>
T exp(T x) {
    if constexpr (std::is_floating_point_v<T>)
        return std::exp(x);
    else
        return detail::saturate_to<T>(std::exp(static_cast<double>(x)));
}

// log(x) in T's own precision for float and double (log 0 = -inf, negative or NaN gives NaN). For an integral
// T the logarithm of x taken in double, truncated toward zero and saturated (log 0 gives the lowest T).
template <typename T>
T log(T x) {
    if constexpr (std::is_floating_point_v<T>)
        return std::log(x);
    else
        return detail::saturate_to<T>(std::log(static_cast<double>(x)));
}

} // namespace QZ
