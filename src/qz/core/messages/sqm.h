// Message texts of polynomial approximation and the SQM engines: fits, tolerances and the terms counted.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

inline constexpr char INVERT_SINGULAR[] = "invert: the matrix is singular";
inline constexpr char SQM_PROBABILITY_NOT_A_NUMBER[] =
    "SQM: the probability of the terms counted is not a number";
inline constexpr char SQM_DEGREE_WEIGHTS_NOT_A_DISTRIBUTION[] =
    "SQM: the degree weights of the fit do not form a distribution";
// `word`: the INF word of an engine that reads no observations; `choices`: the engines that do, as
// "LBP or JT".
inline std::string engine_ignores_observations(const std::string& word, const std::string& choices) {
    return word + " does not condition on observations: choose " + choices + " for this operation";
}

// `narrow`: the limit is that of 8-bit indices.
inline std::string sqm_degree_above(std::uint64_t k, std::uint64_t most, bool narrow) {
    return "SQM: degree " + detail::num(k) + " is above " + detail::num(most) +
           ", the largest degree the term tables hold" + (narrow ? " with 8-bit indices" : "");
}

inline std::string sqm_weight_not_finite(std::uint64_t h) {
    return "SQM: weight " + detail::num(h) + " is not a finite number";
}

inline std::string sqm_fit_not_finite(double l, double u) {
    return "SQM: the polynomial fit of exp on [" + std::to_string(l) + ", " + std::to_string(u) +
           "] is not finite";
}

// The fit of degree k deviates from exp by up to `delta` relative to exp over the model's energies [lo, hi],
// which alone allows log Z an error of `bound`, above `tolerance`.
inline std::string sqm_fit_outside_tolerance(std::uint64_t k, std::uint64_t most, double lo, double hi,
                                             double delta, double bound, double tolerance) {
    return "KXX: the polynomial fit of exp of degree " + detail::num(k) + " deviates from exp by up to " +
           detail::g(delta) + " of its value over the model's energies [" + detail::g(lo) + ", " +
           detail::g(hi) + "], so " +
           (std::isfinite(bound)
                ? "log Z could be off by " + detail::g(bound) + ", more than SQM's tolerance of " +
                      detail::g(tolerance)
                : "it does not bound log Z at all (SQM's tolerance is " + detail::g(tolerance) + ")") +
           "; " +
           (k < most ? "a higher KXX (at most " + detail::num(most) + "), smaller weights"
                     : "smaller weights") +
           " or an exact engine (ALG JT) would help";
}

// The exact truncated sum of degree k: the fit and the rounding of the sum together allow log Z an error of
// `bound`, above `tolerance`.
inline std::string sqm_exact_sum_outside_tolerance(std::uint64_t k, double bound, double fit_bound,
                                                   double tolerance) {
    const std::string within = std::isfinite(bound) ? "bounds log Z only to within " + detail::g(bound)
                                                    : "does not bound log Z at all";
    return "KXX: the truncated expansion of degree " + detail::num(k) + " " + within + " (the fit alone " +
           detail::g(fit_bound) + ", the rest the rounding of its terms; SQM's tolerance is " +
           detail::g(tolerance) + "); a lower KXX, smaller weights or an exact engine (ALG JT) would help";
}

// The distinct terms counted (`terms` of them, MIL `mil`) leave log Z uncertain by `bound`, above
// `tolerance`: the terms not found could still add that much. `exact_sum`: the operation takes SLW 1 for the
// exact truncated sum.
inline std::string sqm_terms_outside_tolerance(std::uint64_t mil, std::uint64_t terms, double bound,
                                               double tolerance, bool exact_sum) {
    const std::string within =
        std::isfinite(bound) ? "bound log Z only to within " + detail::g(bound) + ", more than"
                             : "do not bound log Z at all (the terms not found could outweigh them), beyond";
    return "MIL: the " + detail::num(terms) + " distinct terms SQM counted with MIL " + detail::num(mil) +
           " " + within + " SQM's tolerance of " + detail::g(tolerance) +
           (exact_sum
                ? "; a larger MIL, the exact truncated sum (SLW 1) or an exact engine (ALG JT) would help"
                : "; a larger MIL or an exact engine (ALG JT) would help");
}

// The fit's linear system became singular: its nodes met, as on an interval of width 0 or when the iteration
// of a high degree breaks down in the value type.
inline std::string sqm_fit_singular(std::uint64_t k, double l, double u) {
    return "KXX: the polynomial fit of exp of degree " + detail::num(k) + " on [" + detail::g(l) + ", " +
           detail::g(u) + "] met a singular system; choose a lower KXX";
}

// The exact truncated expansion of degree k summed to a value that is not a positive finite number (`sum`
// the partition function divided by the joint state count): the polynomial is negative where the model's
// energies lie.
inline std::string sqm_expansion_not_positive(std::uint64_t k, double sum) {
    return "KXX: the truncated expansion of degree " + detail::num(k) + " sums to " + detail::g(sum) +
           " times the joint state count, not a positive finite number; the polynomial does not "
           "approximate " +
           "exp over the model's energies: choose another KXX or an exact engine";
}

// A marginal of SQM's expansion outside [0, 1] (entry `i` of the marginals array): the polynomial misses exp
// where the model's energies lie, though the total sum stayed positive.
inline std::string sqm_marginal_not_probability(std::uint64_t k, std::size_t i, double p) {
    return "KXX: the truncated expansion of degree " + detail::num(k) + " gives marginal " + detail::num(i) +
           " the value " + detail::g(p) + ", not a probability; choose another KXX or an exact engine";
}

// The identities of the distinct terms SQM counts grow with MIL; `what` of the memory-budget refusal.
inline constexpr char SQM_KNOWN_TERMS[] = "SQM: the set of distinct terms counted (bounded by MIL)";

} // namespace QZ::msg
