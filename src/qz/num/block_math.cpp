// The vector loops of the block exponential and logarithm. The build compiles this file on its own with
// -fno-trapping-math (see CMakeLists.txt): without trapping floating-point semantics the compiler may
// evaluate both arms of the range selects, which lets it run the loops on vector lanes; rounding is unchanged
// (no contraction, no reassociation). The AVX2 clone runs four lanes where the processor has it, with the
// same operations as the baseline clone, so every value is the same on either.

#include "qz/num/block_math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace QZ {

namespace {

// v where it lies within the exponential's core range, +0 elsewhere, for lanes that compute the core whatever
// the value. Selected in the integer domain: the compiler would otherwise push the core through a select of
// values (folding the core of a constant) and evaluate it on v itself, where an infinite v forms inf - inf
// and a host that traps the invalid operation dies of it.
[[gnu::always_inline]] inline double into_exp_core(double v) {
    const std::uint64_t keep = std::uint64_t(0) - std::uint64_t(detail::in_exp_core(v));
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & keep);
}

} // namespace

__attribute__((target_clones("avx2", "default"))) void exp_core_block(const double* __restrict x,
                                                                      double* __restrict y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] = detail::exp_core(into_exp_core(x[i]));
}

__attribute__((target_clones("avx2", "default"))) void log_core_block(const double* __restrict x,
                                                                      double* __restrict y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        y[i] = detail::log_core(detail::in_log_core(v) ? v : 1.0);
    }
}

// Eight running maxima, so that eight comparisons are in flight at once; they are combined at the end.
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

namespace {

// 2^(j / 256) for j < 256, each rounded to double from long double.
struct PowersOfTwo {
    double v[256];
    PowersOfTwo() {
        for (int j = 0; j < 256; ++j)
            v[j] = static_cast<double>(std::exp2l(static_cast<long double>(j) / 256));
    }
};
const PowersOfTwo POW2;

// e^x for |x| <= EXP_CORE_LIMIT: x = (256 k + j) ln2 / 256 + r with |r| <= ln2 / 512, e^r by its Taylor
// series to degree 4 (truncation below 4e-17 relative), times 2^(j / 256) from the table and 2^k in the
// exponent field. Within about one unit in the last place, for about half of exp_core's operations.
[[gnu::always_inline]] inline double exp_by_table(double x) {
    constexpr double N_LOG2E = 256 * 1.4426950408889634074;
    constexpr double STEP_HI = 6.93147180369123816490e-01 / 256; // k * STEP_HI is exact, as in exp_core
    constexpr double STEP_LO = 1.90821492927058770002e-10 / 256;
    constexpr double SHIFTER = 6755399441055744.0;
    const double t = x * N_LOG2E + SHIFTER;
    const double k = t - SHIFTER;
    const std::int64_t ki = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(SHIFTER);
    const double r = (x - k * STEP_HI) - k * STEP_LO;
    double p = 1.0 / 24;
    p = p * r + 1.0 / 6;
    p = p * r + 0.5;
    p = p * r * r + r;
    const double power = POW2.v[ki & 255];
    const double scaled = std::bit_cast<double>(std::bit_cast<std::uint64_t>(power) +
                                                (static_cast<std::uint64_t>(ki >> 8) << 52));
    return scaled + scaled * p;
}

} // namespace

// In blocks: the exponents kept on the stack, the table's exponential on every lane, and the maths library
// for the rare exponent that is kept but lies past the core's range.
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
            const double e =
                exp_by_table(into_exp_core(v)); // outside a select: the table load is not speculated
            ai[j] = zero ? 0.0 : e;
            outside |= long(!zero) & long(!core);
        }
        if (outside)
            for (std::size_t j = 0; j < L; ++j)
                if (!(t[j] < cut) && !detail::in_exp_core(t[j])) ai[j] = std::exp(t[j]);
    }
}

} // namespace QZ
