/* Quantile discretization: continuous values to 16-bit bin codes (C interface). */
#ifndef QZ_DISCRETIZE_H
#define QZ_DISCRETIZE_H

#include <stddef.h>

#ifdef __cplusplus
#include <tuple>
#include <utility>
extern "C" {
#endif

/* Bins made by discretize: bin j is the closed interval [intervals[2j], intervals[2j+1]] and
   moments[4j..4j+3] are mean, variance, skewness and excess kurtosis of the values in it. Both
   arrays are allocated with array new and belong to the caller. */
typedef struct DiscretizationModel {
    size_t num_intervals;
    size_t num_moments;
    double* intervals;
    double* moments;
} DiscretizationModel;

/* Cuts the N values of in at equally spaced quantiles into at most _q bins (at most 65535) and
   writes each value's bin number to out; NaN is coded 0xFFFF and takes no part in the cuts. */
DiscretizationModel discretize(unsigned short* out, double* in, size_t N, size_t _q);

/* Writes into out[i] the first bin of M whose interval holds in[i], or 0xFFFF when none does. */
void discretize_precomputed(unsigned short* out, double* in, size_t N, DiscretizationModel M);

#ifdef __cplusplus
}

/* The quantile of the n sorted values x at probability p: (position, value), position
   ceil((n - 1) * p). */
std::pair<double, double> pQ(double* x, const size_t& n, double p);

/* Mean, variance (n - 1), skewness and excess kurtosis of x[0..n-1]. */
std::tuple<double, double, double, double> estimateMoments(double* x, const size_t& n);
#endif

#endif
