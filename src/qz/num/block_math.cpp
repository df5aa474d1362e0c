// The vector loops of the block exponential and logarithm. The build compiles this file on its own with
// -fno-trapping-math (see CMakeLists.txt): without trapping floating-point semantics the compiler may
// evaluate both arms of the range selects, which lets it run the loops on vector lanes; rounding is unchanged
// (no contraction, no reassociation). The AVX2 clone runs four lanes where the processor has it, with the
// same operations as the baseline clone, so every value is the same on either.

#include "qz/num/block_math.h"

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

} // namespace QZ
