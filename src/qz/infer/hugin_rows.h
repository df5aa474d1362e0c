// The separator rows of Hugin propagation's messages (hugin_log.h, hugin_probability.h): element-wise updates
// whose selects run on vector lanes only without trapping floating-point semantics, so they are compiled on
// their own (hugin_rows.cpp). Rounding is unchanged, and the AVX2 clone gives the same values.
#pragma once

#include <cstddef>

namespace QZ {

// Log passes: sep[j] takes now[j], and now[j] the new entry less the old; -inf where either is -inf.
void absorb_log_row(double* sep, double* now, std::size_t n);
void absorb_log_row(float* sep, float* now, std::size_t n);

// Collect in probabilities: sep[j] takes sum[j] * inverse, and ratio[j] that over old[j] (sep itself, or a
// row of ones); 0 where old[j] is 0.
void collect_divide_row(double* sep, double* ratio, const double* sum, const double* old, double inverse,
                        std::size_t n);
void collect_divide_row(float* sep, float* ratio, const float* sum, const float* old, float inverse,
                        std::size_t n);

// Distribute in probabilities: ratio[j] = sum[j] / (sep[j] * scale), sum[j] where that product is 0; sep[j]
// takes sum[j].
void distribute_row(double* sep, double* ratio, const double* sum, double scale, std::size_t n);
void distribute_row(float* sep, float* ratio, const float* sum, float scale, std::size_t n);

} // namespace QZ
