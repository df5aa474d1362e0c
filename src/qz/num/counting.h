// Counting functions: binomial coefficients, Stirling numbers of the second kind, factorials, the
// combination of a given lexicographic rank, and exact 64-bit binomials with the rank <-> subset
// conversion of the reverse lexicographic order.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qz/core/messages/counting.h"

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

// C(n, k) exactly, or nothing when it exceeds 64 bits; 0 when k > n. Each step
// r <- r·(n - k' + i) / i is C(n - k' + i, i), an integer; with g = gcd(r, i), i/g divides
// n - k' + i, so the step is (r/g)·((n - k' + i)/(i/g)) and only a true overflow overflows.
inline std::optional<std::uint64_t> try_binom_u64(std::uint64_t n, std::uint64_t k) {
    if (k > n) return std::uint64_t{0};
    const std::uint64_t kk = k < n - k ? k : n - k;
    std::uint64_t r = 1;
    for (std::uint64_t i = 1; i <= kk; ++i) {
        const std::uint64_t g = std::gcd(r, i);
        if (__builtin_mul_overflow(r / g, (n - kk + i) / (i / g), &r)) return std::nullopt;
    }
    return r;
}

// C(n, k) exactly; std::out_of_range when it exceeds 64 bits.
inline std::uint64_t binom_u64(std::uint64_t n, std::uint64_t k) {
    const auto r = try_binom_u64(n, k);
    if (!r) throw std::out_of_range(msg::binomial_exceeds_64_bits(n, k));
    return *r;
}

// Rank of the h-subset a_0 < a_1 < … < a_{h-1} of {0, …, n-1} in reverse lexicographic order:
//   r = sum_{j=0}^{h-1} C(n-1-a_j, h-j),
// so {n-h, …, n-1} has rank 0 and {0, …, h-1} rank C(n, h) - 1; a pair's rank is its edge
// number in the complete graph. Members must be ascending and below n, and C(n, h) must fit 64 bits.
template <typename T>
std::uint64_t subset_rank(const T* a, std::uint64_t h, std::uint64_t n) {
    std::uint64_t r = 0;
    for (std::uint64_t j = 0; j < h; ++j) r += binom_u64(n - 1 - static_cast<std::uint64_t>(a[j]), h - j);
    return r;
}

// The rank of the pair s < t < n, C(n-1-s, 2) + (n-1-t): its edge number in the complete graph.
inline std::uint64_t pair_rank(std::uint64_t s, std::uint64_t t, std::uint64_t n) {
    const std::uint64_t a = n - 1 - s;
    // a·(a-1)/2 with the even factor halved first, so nothing wraps below 2^64 pairs.
    const std::uint64_t c2 = a % 2 == 0 ? a / 2 * (a - 1) : (a - 1) / 2 * a;
    return c2 + (n - 1 - t);
}

// The h-subset of {0, …, n-1} with reverse lexicographic rank r, members ascending into a[0 .. h-1];
// r >= C(n, h) is refused with std::out_of_range. Each member is the smallest vertex whose term
// C(n-1-a, h-j) still fits the remaining rank.
template <typename T>
void subset_unrank(std::uint64_t r, std::uint64_t h, std::uint64_t n, T* a) {
    if (h > n || r >= binom_u64(n, h)) throw std::out_of_range(msg::rank_has_no_subset(r, h, n));
    std::uint64_t v = 0;
    for (std::uint64_t j = 0; j < h; ++j) {
        for (;; ++v) {
            const std::uint64_t c = binom_u64(n - 1 - v, h - j);
            if (c <= r) {
                r -= c;
                break;
            }
        }
        a[j] = static_cast<T>(v++);
    }
}

} // namespace QZ
