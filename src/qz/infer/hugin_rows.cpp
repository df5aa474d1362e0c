// The separator rows of Hugin propagation (hugin_rows.h). The build compiles this file on its own with
// -fno-trapping-math (see CMakeLists.txt), so that the compiler may evaluate both arms of a select and run
// the loops on vector lanes.

#include "qz/infer/hugin_rows.h"

#include <limits>

namespace QZ {

namespace {

template <typename val_t>
[[gnu::always_inline]] inline void absorb_log(val_t* __restrict sep, val_t* __restrict now, std::size_t n) {
    constexpr val_t NEG_INF = -std::numeric_limits<val_t>::infinity();
    for (std::size_t j = 0; j < n; ++j) {
        const val_t to = now[j], old = sep[j], ratio = to - old;
        sep[j] = to;
        const bool impossible = (to == NEG_INF) | (old == NEG_INF);
        now[j] = impossible ? NEG_INF : ratio;
    }
}

template <typename val_t>
[[gnu::always_inline]] inline void collect_divide(val_t* __restrict sep, val_t* __restrict ratio,
                                                  const val_t* __restrict sum, val_t inverse, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const val_t now = sum[j] * inverse, before = sep[j];
        const bool none = before == 0;
        const val_t q = now / (none ? val_t(1) : before);
        ratio[j] = none ? val_t(0) : q;
        sep[j] = now;
    }
}

template <typename val_t>
[[gnu::always_inline]] inline void distribute(val_t* __restrict sep, val_t* __restrict ratio,
                                              const val_t* __restrict sum, val_t scale, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) {
        const val_t old = sep[j] * scale;
        ratio[j] = sum[j] / (old == 0 ? val_t(1) : old);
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
QZ_ROW_CLONES void collect_divide_row(double* sep, double* ratio, const double* sum, double inverse,
                                      std::size_t n) {
    collect_divide(sep, ratio, sum, inverse, n);
}
QZ_ROW_CLONES void collect_divide_row(float* sep, float* ratio, const float* sum, float inverse,
                                      std::size_t n) {
    collect_divide(sep, ratio, sum, inverse, n);
}
QZ_ROW_CLONES void distribute_row(double* sep, double* ratio, const double* sum, double scale,
                                  std::size_t n) {
    distribute(sep, ratio, sum, scale, n);
}
QZ_ROW_CLONES void distribute_row(float* sep, float* ratio, const float* sum, float scale, std::size_t n) {
    distribute(sep, ratio, sum, scale, n);
}

} // namespace QZ
