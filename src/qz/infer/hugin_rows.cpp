// The separator rows of Hugin propagation (hugin_rows.h). The build compiles this file on its own with
// -fno-trapping-math (see CMakeLists.txt), so that the compiler may evaluate both arms of a select and run
// the loops on vector lanes.

#include "qz/infer/hugin_rows.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace QZ {

namespace {

// a where c holds, b elsewhere, selected in the integer domain: the compiler may push an arithmetic operation
// through a select of values and evaluate it on both (0 / 0, -inf - (-inf)), raising the invalid operation
// that a host may trap; it does not see through the bits.
template <typename val_t>
[[gnu::always_inline]] inline val_t pick(bool c, val_t a, val_t b) {
    using bits_t = std::conditional_t<sizeof(val_t) == 8, std::uint64_t, std::uint32_t>;
    const bits_t mask = bits_t(0) - bits_t(c);
    return std::bit_cast<val_t>(
        bits_t((std::bit_cast<bits_t>(a) & mask) | (std::bit_cast<bits_t>(b) & ~mask)));
}

template <typename val_t>
[[gnu::always_inline]] inline void absorb_log(val_t* __restrict sep, val_t* __restrict now, std::size_t n) {
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
        const val_t to = now[j], old = sep[j];
        sep[j] = to;
        const bool impossible = (to == NEG_INF) | (old == NEG_INF);
        const val_t ratio = pick(impossible, val_t(0), to) - pick(impossible, val_t(0), old);
        now[j] = impossible ? NEG_INF : ratio;
    }
}

// `old` is sep itself or a row apart from it, so that neither is restrict: each entry is read before it is
// written, at the same index.
template <typename val_t>
[[gnu::always_inline]] inline void collect_divide(val_t* sep, val_t* __restrict ratio,
                                                  const val_t* __restrict sum, const val_t* old,
                                                  val_t inverse, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const val_t now = sum[j] * inverse, before = old[j];
        const bool none = before == 0;
        const val_t q = now / pick(none, val_t(1), before);
        ratio[j] = none ? val_t(0) : q;
        sep[j] = now;
    }
}

template <typename val_t>
[[gnu::always_inline]] inline void distribute(val_t* __restrict sep, val_t* __restrict ratio,
                                              const val_t* __restrict sum, val_t scale, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const val_t old = sep[j] * scale;
        ratio[j] = sum[j] / pick(old == 0, val_t(1), old);
        sep[j] = sum[j];
    }
}

} // namespace

#define QZ_ROW_CLONES __attribute__((target_clones("avx2", "default")))

QZ_ROW_CLONES void absorb_log_row(double* sep, double* now, std::size_t n) {
    absorb_log(sep, now, n);
}
QZ_ROW_CLONES void absorb_log_row(float* sep, float* now, std::size_t n) {
    absorb_log(sep, now, n);
}
QZ_ROW_CLONES void collect_divide_row(double* sep, double* ratio, const double* sum, const double* old,
                                      double inverse, std::size_t n) {
    collect_divide(sep, ratio, sum, old, inverse, n);
}
QZ_ROW_CLONES void collect_divide_row(float* sep, float* ratio, const float* sum, const float* old,
                                      float inverse, std::size_t n) {
    collect_divide(sep, ratio, sum, old, inverse, n);
}
QZ_ROW_CLONES void distribute_row(double* sep, double* ratio, const double* sum, double scale,
                                  std::size_t n) {
    distribute(sep, ratio, sum, scale, n);
}
QZ_ROW_CLONES void distribute_row(float* sep, float* ratio, const float* sum, float scale, std::size_t n) {
    distribute(sep, ratio, sum, scale, n);
}

} // namespace QZ
