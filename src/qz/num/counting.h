// Counting functions: binomial coefficients, Stirling numbers of the second kind, factorials and
// the combination of a given lexicographic rank.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "qz/core/messages.h"

namespace QZ {

// C(n, k) = round(exp(sum_{i=1}^{k'} (log(n - k' + i) - log i))), k' = min(k, n - k).
// The running sum is kept in val_t for float and double and in double for integer val_t, so large
// coefficients are estimates. An integer val_t that cannot hold the coefficient is refused with
// std::out_of_range.
template <typename idx_t, typename val_t>
val_t binom(const idx_t& n, idx_t k) {
    if (k == 0 || n == k) return val_t(1);
    if (k == 1 || n == static_cast<idx_t>(k + 1)) return static_cast<val_t>(n);
    if (n < k) return val_t(0);
    using sum_t = std::conditional_t<std::is_floating_point_v<val_t>, val_t, double>;
    const idx_t kk = k < static_cast<idx_t>(n - k) ? k : static_cast<idx_t>(n - k);
    sum_t result = 0;
    // Every term is at least log 2 (n - k' >= k'), so past log(DBL_MAX) the result is infinite
    // whatever follows: stopping there keeps the loop short for huge arguments.
    for (idx_t i = 1; i <= kk && result <= sum_t(710); ++i) {
        result += static_cast<sum_t>(std::log(static_cast<double>(n) - static_cast<double>(kk) + i) -
                                     std::log(static_cast<double>(i)));
        if (i == std::numeric_limits<idx_t>::max()) break;
    }
    const double c = std::round(std::exp(static_cast<double>(result)));
    if constexpr (!std::is_floating_point_v<val_t>) {
        if (!(c < std::ldexp(1.0, std::numeric_limits<val_t>::digits)))
            throw std::out_of_range(msg::BINOM_THE_COEFFICIENT_EXCEEDS_THE);
    }
    return static_cast<val_t>(c);
}

// n!, the product n·(n-1)·…·2 in val_t (floating point); 1 for n = 0.
template <typename idx_t, typename val_t>
val_t factorial(const idx_t& n) {
    static_assert(std::is_floating_point_v<val_t>, "factorial has floating-point values");
    val_t r = 1;
    // Once the product is infinite it stays so: stop there.
    for (idx_t i = n; i >= 2 && !std::isinf(r); --i) r *= static_cast<val_t>(i);
    return r;
}

// S(n, k), the number of partitions of n items into k non-empty unordered blocks, in val_t
// (floating point). Beyond the closed cases it is the inclusion-exclusion
//   S(n, k) = round( sum_{j=0}^{k} (-1)^(k-j) C(k, j) j^n / k! ).
// A sum that rounding drives negative (or to NaN) is refused with std::out_of_range "sum>=0".
template <typename idx_t, typename val_t>
val_t stirling2(const idx_t& n, const idx_t& k) {
    static_assert(std::is_floating_point_v<val_t>, "stirling2 has floating-point values");
    if (n == 0 && k == 0) return val_t(1);
    if (k == 0 || n == 0) return val_t(0);
    if (n == k || k == 1) return val_t(1);
    if (k == 2) return std::pow(val_t(2), static_cast<val_t>(n - 1)) - val_t(1);
    if (n == static_cast<idx_t>(k + 1)) return binom<idx_t, val_t>(n, 2);
    // No partition of fewer items into more blocks; the sum would cancel to 0.
    if (n < k) return val_t(0);
    val_t sum = 0;
    for (idx_t j = 0;; ++j) {
        const val_t p = j == 0 ? val_t(0) : std::pow(static_cast<val_t>(j), static_cast<val_t>(n));
        const val_t term = binom<idx_t, val_t>(k, j) * p;
        sum += (k - j) % 2 == 0 ? term : -term;
        // A NaN sum stays NaN, so the check below fails whatever the remaining terms are.
        if (j == k || std::isnan(sum)) break;
    }
    if (!(sum >= 0)) throw std::out_of_range(msg::SUM_NOT_NEGATIVE);
    return std::round(sum / factorial<idx_t, val_t>(k));
}

// Writes into C[0] .. C[P-1] the L-th (1-based) P-element subset of {1, ..., N} in lexicographic
// order, ascending. Requires 1 <= P <= N and 1 <= L <= C(N, P); other arguments are refused with
// std::out_of_range and nothing past C[P-1] is written.
template <typename idx_t, typename val_t>
void comb(const idx_t& N, const idx_t& P, const idx_t& L, idx_t* C) {
    static_assert(std::is_same_v<val_t, double>, "comb takes its binomials in double");
    if (P == 0 || P > N) throw std::out_of_range(msg::COMB_THE_SUBSET_SIZE_MUST_LIE_IN_1_N);
    if (L == 0) throw std::out_of_range(msg::COMB_RANKS_START_AT_1);
    if (P == 1) {
        if (L > N) throw std::out_of_range(msg::COMB_THE_RANK_EXCEEDS_C_N_P);
        C[0] = L;
        return;
    }
    idx_t K = 0;
    for (idx_t I = 0; I + 1 < P; ++I) {
        C[I] = I == 0 ? idx_t(0) : C[I - 1];
        for (;;) {
            ++C[I];
            const double R = binom<idx_t, val_t>(static_cast<idx_t>(N - C[I]), static_cast<idx_t>(P - I - 1));
            if (R == 0) throw std::out_of_range(msg::R_NOT_ZERO);
            // K + R is formed in double; the rank stays below L, so K fits idx_t again.
            const double s = static_cast<double>(K) + R;
            if (s >= static_cast<double>(L)) break;
            K = static_cast<idx_t>(s);
        }
    }
    const std::uint64_t last = static_cast<std::uint64_t>(C[P - 2]) + (L - K);
    if (last > N) throw std::out_of_range(msg::COMB_THE_RANK_EXCEEDS_C_N_P);
    C[P - 1] = static_cast<idx_t>(last);
}

} // namespace QZ
