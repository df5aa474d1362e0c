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
// Values outside the cores' ranges (|x| > 700 for exp, non-normal or non-positive x for log) are left to the
// caller, who redoes them one by one with the maths library.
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

// y = e^x for float or double: the block core for doubles, the maths library for floats and for what lies
// outside the core's range (0 far below, +inf far above, NaN for NaN). x and y must not overlap.
template <typename val_t>
void exp_values(const val_t* x, val_t* y, std::size_t n) {
    if constexpr (std::is_same_v<val_t, double>) {
        exp_core_block(x, y, n);
        for (std::size_t i = 0; i < n; ++i)
            if (!(std::fabs(x[i]) <= detail::EXP_CORE_LIMIT)) y[i] = std::exp(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = std::exp(x[i]);
    }
}

// y = ln x as exp_values (-inf for 0, NaN below it). x and y must not overlap.
template <typename val_t>
void log_values(const val_t* x, val_t* y, std::size_t n) {
    if constexpr (std::is_same_v<val_t, double>) {
        log_core_block(x, y, n);
        for (std::size_t i = 0; i < n; ++i)
            if (!(x[i] >= std::numeric_limits<double>::min() && x[i] <= std::numeric_limits<double>::max()))
                y[i] = std::log(x[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i) y[i] = std::log(x[i]);
    }
}

} // namespace QZ
