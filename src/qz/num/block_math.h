// Exponentials and logarithms of whole blocks of doubles, for the hot loops of the log-domain engines.
//
// The double versions are written without branches so that the compiler runs several lanes at once; each
// value is computed by the same operations wherever it sits in a block (vector lanes and the scalar remainder
// execute the same IEEE operations in the same order), so results never depend on how a caller cuts its work.
// They agree with the maths library to within a few units in the last place.
//   exp: x = k ln2 + r with |r| <= ln2 / 2 (ln2 split so that k ln2_hi is exact), e^r by its Taylor series to
//        degree 13 (truncation below 1e-17 relative), times 2^k built in the exponent field.
//   log: x = 2^k m with m in [sqrt(1/2), sqrt(2)), f = m - 1, s = f / (2 + f),
//        ln m = f - f^2/2 + s (f^2/2 + R(s^2)), R the minimax series of 2 atanh(s) / s - 2 past its first
//        term.
// Values outside the cores' ranges (|x| > 700 for exp, non-normal or non-positive x for log), and every
// float, take the maths library, with what a caller's RangePolicy makes of its extremes.
// The shifted exponential of whole tables (exp_shifted_or_zero) trades exp's series for a table of 2^(j/256)
// and a series to degree 4: within about one unit in the last place, for about half the operations.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace QZ {

namespace detail {

inline constexpr double EXP_CORE_LIMIT = 700.0;

// Whether v lies within the exponential's core range, the logarithm's (positive, normal and finite).
inline bool in_exp_core(double v) {
    return std::fabs(v) <= EXP_CORE_LIMIT;
}
inline bool in_log_core(double v) {
    return v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max();
}

// e^x for |x| <= EXP_CORE_LIMIT.
inline double exp_core(double x) {
    constexpr double LOG2E = 1.4426950408889634074;
    constexpr double LN2_HI = 6.93147180369123816490e-01; // 0x3FE62E42FEE00000: k * LN2_HI is exact
    constexpr double LN2_LO = 1.90821492927058770002e-10;
    constexpr double SHIFTER =
        6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer in the low bits
    const double t = x * LOG2E + SHIFTER;
    const double k = t - SHIFTER;
    const std::int64_t ki = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(SHIFTER);
    const double r = (x - k * LN2_HI) - k * LN2_LO;
    double p = 1.0 / 6227020800.0; // 1/13!
    p = p * r + 1.0 / 479001600.0;
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r * r + r; // r + r^2/2 + ..., kept apart from the leading 1 for accuracy
    const double scale = std::bit_cast<double>(static_cast<std::uint64_t>(ki + 1023) << 52);
    return (1.0 + p) * scale;
}

// ln x for a positive normal finite x.
inline double log_core(double x) {
    constexpr double LN2_HI = 6.93147180369123816490e-01;
    constexpr double LN2_LO = 1.90821492927058770002e-10;
    constexpr double TWO52 = 4503599627370496.0;
    constexpr double LG1 = 6.666666666666735130e-01, LG2 = 3.999999999940941908e-01,
                     LG3 = 2.857142874366239149e-01, LG4 = 2.222219843214978396e-01,
                     LG5 = 1.818357216161805012e-01, LG6 = 1.531383769920937332e-01,
                     LG7 = 1.479819860511658591e-01;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    // The biased exponent as a double, through the exponent field of 2^52 (no integer conversion).
    double k = std::bit_cast<double>(0x4330000000000000ull | (bits >> 52)) - (TWO52 + 1023.0);
    double m = std::bit_cast<double>((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull); // in [1, 2)
    const bool high = m > 1.4142135623730951;
    m = high ? 0.5 * m : m;
    k = high ? k + 1.0 : k;
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (LG2 + w * (LG4 + w * LG6));
    const double t2 = z * (LG1 + w * (LG3 + w * (LG5 + w * LG7)));
    const double R = t2 + t1;
    const double hfsq = 0.5 * f * f;
    return k * LN2_HI - ((hfsq - (s * (hfsq + R) + k * LN2_LO)) - f);
}

} // namespace detail

// Block cores (block_math.cpp): y[i] = exp_core(x[i]) where |x[i]| <=
// EXP_CORE_LIMIT, y[i] = log_core(x[i]) where x[i] is positive, normal and finite; other entries are left
// to the caller. x and y must not overlap.
void exp_core_block(const double* x, double* y, std::size_t n);
void log_core_block(const double* x, double* y, std::size_t n);

// Scans and transforms of whole tables on the same vector lanes (block_math.cpp).
// The largest of a[0 .. n), -inf for none; NaN entries are passed over.
double largest_value(const double* a, std::size_t n);
// Whether low <= a[i] - top < high for some i.
bool any_shifted_between(const double* a, std::size_t n, double top, double low, double high);
// a[i] = e^(a[i] - top) where a[i] - top >= cut, 0 elsewhere.
void exp_shifted_or_zero(double* a, std::size_t n, double top, double cut);

// What the block functions give where the maths library's value is extreme.
//   IEEE:      that value (exp: 0 far below, +inf far above; log: -inf for 0, NaN below it).
//   PROJECTED: the log-domain engine's projection, which keeps a message within the positive finite range:
//              an exponential that underflows to 0 gives the smallest normal value, one that overflows the
//              largest finite value; the logarithm of 0 (of either sign) is 0. NaN stays NaN.
enum class RangePolicy { IEEE, PROJECTED };

namespace detail {

// e^v and ln v of one value by the maths library, under policy R.
template <RangePolicy R, typename val_t>
val_t exp_library(val_t v) {
    const val_t r = std::exp(v);
    if constexpr (R == RangePolicy::PROJECTED) {
        if (r == 0) return std::numeric_limits<val_t>::min();
        if (r > std::numeric_limits<val_t>::max()) return std::numeric_limits<val_t>::max();
    }
    return r;
}

template <RangePolicy R, typename val_t>
val_t log_library(val_t v) {
    if constexpr (R == RangePolicy::PROJECTED)
        if (v == 0) return val_t(0);
    return std::log(v);
}

} // namespace detail

// y = e^x for float or double under policy R: the block core for doubles, the maths library for floats and
// for what lies outside the core's range. x and y must not overlap.
template <RangePolicy R, typename val_t>
void exp_block(const val_t* x, val_t* y, std::size_t n) {
    static_assert(std::is_floating_point_v<val_t>);
    if constexpr (std::is_same_v<val_t, double>) {
        exp_core_block(x, y, n);
        // One pass without branches finds whether any entry lies outside the core, the rare case.
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any |= !detail::in_exp_core(x[i]);
        if (any)
            for (std::size_t i = 0; i < n; ++i)
                if (!detail::in_exp_core(x[i])) y[i] = detail::exp_library<R>(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = detail::exp_library<R>(x[i]);
    }
}

// y = ln x as exp_block. x and y must not overlap.
template <RangePolicy R, typename val_t>
void log_block(const val_t* x, val_t* y, std::size_t n) {
    static_assert(std::is_floating_point_v<val_t>);
    if constexpr (std::is_same_v<val_t, double>) {
        log_core_block(x, y, n);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) any |= !detail::in_log_core(x[i]);
        if (any)
            for (std::size_t i = 0; i < n; ++i)
                if (!detail::in_log_core(x[i])) y[i] = detail::log_library<R>(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = detail::log_library<R>(x[i]);
    }
}

// exp_block and log_block of a single value, with the same result; for a double within the cores' ranges the
// core runs inline, so that a chain of dependent values pays no call per value.
template <RangePolicy R, typename val_t>
[[gnu::always_inline]] inline val_t exp_one(val_t x) {
    if constexpr (std::is_same_v<val_t, double>)
        if (detail::in_exp_core(x)) return detail::exp_core(x);
    return detail::exp_library<R>(x);
}

template <RangePolicy R, typename val_t>
[[gnu::always_inline]] inline val_t log_one(val_t x) {
    if constexpr (std::is_same_v<val_t, double>)
        if (detail::in_log_core(x)) return detail::log_core(x);
    return detail::log_library<R>(x);
}

// exp_block and log_block with the maths library's extremes.
template <typename val_t>
void exp_values(const val_t* x, val_t* y, std::size_t n) {
    exp_block<RangePolicy::IEEE>(x, y, n);
}

template <typename val_t>
void log_values(const val_t* x, val_t* y, std::size_t n) {
    log_block<RangePolicy::IEEE>(x, y, n);
}

} // namespace QZ
