// The error bounds behind every answer of the SQM engine: how far a polynomial strays from exp relative to
// exp on an interval, and how far the logarithm of a sum can then be from log Z.
//
// Relative deviation. With P(z) = sum_i a[i] z^i, r(z) = P(z) e^-z - 1 has r'(z) = (P'(z) - P(z)) e^-z, so
// the extrema of r on [L, U] lie at L, U and the real roots of Q = P' - P, a polynomial of the same degree;
//   delta = max |r(z)| over those points.
// Roots are isolated recursively: between consecutive roots of Q' (and the ends) Q is monotone, so a sign
// change there holds exactly one root, found by bisection. Each value is taken in long double, and an
// allowance for the rounding of P's evaluation, 4 (k + 2) eps sum_i |a[i]| |z|^i e^-z, is added.
//
// Log error. If every energy lies in [L, U], sum_x P(z(x)) lies within a factor 1 +- delta of Z. A computed
// sum s whose distance from that exact polynomial sum is at most e gives
//   log Z - log s in [log(1 - e/s) - log(1 + delta), log(1 + e/s) - log(1 - delta)],
// so |log s - log Z| <= max(log(1 + delta) - log(1 - e/s), log(1 + e/s) - log(1 - delta)),
// infinite when delta >= 1 or e >= s.
//
// Rounding of the sum. A term's value a[i] prod_l w[j[l]] / prod_U Y, formed in double, carries at most k + 1
// roundings of relative size eps/2 (eps the machine epsilon of double; prod_U Y is exact below 2^53), counted
// as k + 2, and each addition to a running sum one more: with N roundings in all, the computed sum lies
// within (N eps/2) / (1 - N eps/2) sum |term| of the exact one, and so within rho = 2 N eps M, M the computed
// sum of |term|, while N eps < 1/2 (the factor 4 over N eps/2 covers the growth term and M's own rounding). A
// sum of T terms in double has N = T + k + 2. A sum kept in long double counts each addition as one such
// rounding (its own are smaller), and reading it and M as double rounds each once more: N = T + k + 4. The
// answer A = log s + log X then adds the roundings of the logarithm, of the sum with log X (and log X's own),
// and of A to the value type of epsilon eps_v: eps (|log s| + 1) + eps_v (|A| + 1) + log X's rounding.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace QZ {

// The largest log error SQM reports a result with: log Z within this of the exact value.
inline constexpr double SQM_LOG_Z_TOLERANCE = 0.05;

namespace detail {

// Q(z) = sum_i q[i] z^i in long double (Horner).
inline long double sqm_poly(const std::vector<long double>& q, long double z) {
    long double r = 0;
    for (std::size_t i = q.size(); i-- > 0;) r = r * z + q[i];
    return r;
}

// The real roots of q in (lo, hi), ascending, by recursion on the derivative (see the header comment).
inline void sqm_roots(std::vector<long double> q, long double lo, long double hi,
                      std::vector<long double>& out) {
    while (!q.empty() && q.back() == 0) q.pop_back();
    if (q.size() <= 1) return;
    std::vector<long double> dq(q.size() - 1);
    for (std::size_t i = 1; i < q.size(); ++i) dq[i - 1] = static_cast<long double>(i) * q[i];
    std::vector<long double> ends{lo};
    sqm_roots(dq, lo, hi, ends);
    ends.push_back(hi);
    for (std::size_t s = 0; s + 1 < ends.size(); ++s) {
        long double a = ends[s], b = ends[s + 1];
        long double fa = sqm_poly(q, a), fb = sqm_poly(q, b);
        if (fa == 0) {
            if (s > 0) out.push_back(a);
            continue;
        }
        if ((fa < 0) == (fb < 0)) continue;
        // 200 halvings reach adjacent long doubles on any interval of finite numbers.
        for (int it = 0; it < 200; ++it) {
            const long double m = a + (b - a) / 2;
            if (!(m > a && m < b)) break;
            const long double fm = sqm_poly(q, m);
            if ((fm < 0) == (fa < 0)) {
                a = m;
                fa = fm;
            } else {
                b = m;
            }
        }
        out.push_back(a);
    }
}

} // namespace detail

// delta: the largest |P(z) e^-z - 1| over [lo, hi] for the polynomial with coefficients a[0..k] (see the
// header comment); infinite when it is not a number.
template <typename val_t>
double sqm_relative_deviation(const val_t* a, std::size_t k, double lo, double hi) {
    std::vector<long double> p(a, a + k + 1);
    std::vector<long double> q(k + 1);
    for (std::size_t i = 0; i <= k; ++i)
        q[i] = (i < k ? static_cast<long double>(i + 1) * p[i + 1] : 0) - p[i];
    std::vector<long double> points{lo, hi};
    if (hi > lo) detail::sqm_roots(q, lo, hi, points);
    long double worst = 0;
    for (const long double z : points) {
        long double value = 0, size = 0;
        for (std::size_t i = k + 1; i-- > 0;) {
            value = value * z + p[i];
            size = size * std::abs(z) + std::abs(p[i]);
        }
        const long double e = std::exp(-z);
        const long double r =
            std::abs(value * e - 1) + 4 * static_cast<long double>(k + 2) * LDBL_EPSILON * size * e;
        if (std::isnan(r)) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, r);
    }
    const double d = static_cast<double>(worst);
    return std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
}

// The bound on |log s - log Z| for a computed sum s within e of the exact polynomial sum, whose polynomial
// deviates from exp by at most delta relative to exp (see the header comment).
inline double sqm_log_error_bound(double s, double e, double delta) {
    if (!(delta < 1) || !(s > e) || !(e >= 0)) return std::numeric_limits<double>::infinity();
    const double below = std::log1p(delta) - std::log1p(-e / s);
    const double above = std::log1p(e / s) - std::log1p(-delta);
    return std::max(below, above);
}

// The bound on |A - log Z| of the answer A = log s + log X, rounded to a value type of epsilon val_eps: s the
// computed sum, with N roundings (`roundings`) over terms of computed magnitude M, `rest` a bound on what the
// terms left out of s add, delta the fit's deviation, log_X_rounding the bound on log X's own rounding (see
// the header comment). Infinite where s is not positive or N eps reaches 1/2.
inline double sqm_answer_bound(double s, double magnitude, double roundings, double rest, double delta,
                               double val_eps, double log_X, double log_X_rounding) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    if (!(s > 0)) return INF;
    constexpr double EPS = std::numeric_limits<double>::epsilon();
    const double rho = roundings * EPS < 0.5 ? 2 * roundings * EPS * magnitude : INF;
    const double log_s = std::log(s);
    return sqm_log_error_bound(s, rest + rho, delta) + EPS * (std::abs(log_s) + 1) +
           val_eps * (std::abs(log_s + log_X) + 1) + log_X_rounding;
}

} // namespace QZ
