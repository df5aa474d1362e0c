// Message texts of counting and arbitrary-precision numbers: binomial coefficients, subsets and their ranks.
#pragma once

#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

inline constexpr char BINOM_THE_COEFFICIENT_EXCEEDS_THE[] = "binom: the coefficient exceeds the value type";
// Some texts spell the violated condition itself, others are sentences with the operation in
// front.
inline constexpr char SUM_NOT_NEGATIVE[] = "sum>=0";
inline constexpr char COMB_THE_SUBSET_SIZE_MUST_LIE_IN_1_N[] = "comb: the subset size must lie in 1 .. N";
inline constexpr char COMB_RANKS_START_AT_1[] = "comb: ranks start at 1";
inline constexpr char COMB_THE_RANK_EXCEEDS_C_N_P[] = "comb: the rank exceeds C(N, P)";
inline constexpr char R_NOT_ZERO[] = "R!=0";
inline constexpr char COMBINATORIAL_INDEX_A_1_SUBSET_NEEDS[] =
    "combinatorial_index: a 1-subset needs a one bit";

// The coefficient itself can't be printed, so only its arguments are: C(67, 33) =
// 14226520737620288370 still fits an unsigned 64-bit integer, C(68, 34) = 28453041475240576740
// doesn't.
inline std::string binomial_exceeds_64_bits(std::uint64_t n, std::uint64_t k) {
    return "the binomial coefficient C(" + detail::num(n) + ", " + detail::num(k) + ") exceeds 64 bits";
}

// The order is rank, subset size, set size. With r = 11, h = 2 and n = 5 the text refuses rank 11,
// as C(5, 2) = 10.
inline std::string rank_has_no_subset(std::uint64_t r, std::uint64_t h, std::uint64_t n) {
    return "the rank " + detail::num(r) + " has no " + detail::num(h) + "-subset of " + detail::num(n) +
           " elements";
}

} // namespace QZ::msg
