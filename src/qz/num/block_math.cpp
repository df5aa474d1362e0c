// The vector loops of the block exponential and logarithm. The build compiles this file on its own with
// -fno-trapping-math (see CMakeLists.txt): without trapping floating-point semantics the compiler may
// evaluate both arms of the range selects, which lets it run the loops on vector lanes; rounding is unchanged
// (no contraction, no reassociation). The AVX2 clone runs four lanes where the processor has it, with the
// same operations as the baseline clone, so every value is the same on either.

#include "qz/num/block_math.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace QZ {

__attribute__((target_clones("avx2", "default"))) void exp_core_block(const double* __restrict x,
                                                                      double* __restrict y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        y[i] = detail::exp_core(detail::in_exp_core(v) ? v : 0.0);
    }
}

__attribute__((target_clones("avx2", "default"))) void log_core_block(const double* __restrict x,
                                                                      double* __restrict y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        y[i] = detail::log_core(detail::in_log_core(v) ? v : 1.0);
    }
}

// Eight running maxima, one per lane, so that the scan runs on vector lanes; they are combined at the end.
__attribute__((target_clones("avx2", "default"))) double largest_value(const double* __restrict a,
                                                                       std::size_t n) {
    constexpr std::size_t W = 8;
    constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
    double m[W];
    std::fill(m, m + W, NEG_INF);
    std::size_t i = 0;
    for (; i + W <= n; i += W)
        for (std::size_t k = 0; k < W; ++k) m[k] = a[i + k] > m[k] ? a[i + k] : m[k];
    double r = NEG_INF;
    for (; i < n; ++i) r = a[i] > r ? a[i] : r;
    for (std::size_t k = 0; k < W; ++k) r = m[k] > r ? m[k] : r;
    return r;
}

__attribute__((target_clones("avx2", "default"))) bool
any_shifted_between(const double* __restrict a, std::size_t n, double top, double low, double high) {
    long found = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = a[i] - top;
        found |= long(t >= low) & long(t < high);
    }
    return found != 0;
}

// In blocks: the exponents kept on the stack, the core on every lane, and the maths library for the rare
// exponent that is kept but lies past the core's range.
__attribute__((target_clones("avx2", "default"))) void
exp_shifted_or_zero(double* __restrict a, std::size_t n, double top, double cut) {
    constexpr std::size_t BLOCK = 256;
    double t[BLOCK];
    for (std::size_t i0 = 0; i0 < n; i0 += BLOCK) {
        const std::size_t L = std::min(BLOCK, n - i0);
        double* ai = a + i0;
        long outside = 0;
        for (std::size_t j = 0; j < L; ++j) {
            const double v = ai[j] - top;
            t[j] = v;
            const bool zero = v < cut, core = detail::in_exp_core(v);
            ai[j] = zero ? 0.0 : detail::exp_core(core ? v : 0.0);
            outside |= long(!zero) & long(!core);
        }
        if (outside)
            for (std::size_t j = 0; j < L; ++j)
                if (!(t[j] < cut) && !detail::in_exp_core(t[j])) ai[j] = std::exp(t[j]);
    }
}

} // namespace QZ
