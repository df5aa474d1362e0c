// The exact truncated expansion of the SQM engine:
//   r = sum_{i=0..k} sum_{consistent ordered i-tuples j} a[i] count(j) prod_l w[j[l]] = sum_x P(z(x)),
//   mu[h] = the same sum over the terms that agree with h, each weighted by importance_weight(h, U(j)),
//         = sum_{x that set h} P(z(x)),
// kept divided by X, and A = log r + log X. The tuples of each degree i are visited depth first, position i-1
// outermost and position 0 innermost, each ascending: the order of an odometer whose position 0 changes
// fastest, restricted to the consistent tuples, since a prefix that gives some vertex two states is cut with
// everything below it. The run visits d^0 + ... + d^k tuples at worst and scans all d weight indices per
// consistent tuple.
//
// The answer's bound: the exact polynomial sum lies within a factor 1 +- delta of Z, and the sum, kept in
// double, within rho = 2 N eps sum |term| of the exact one, N = (terms) + k + 2 counting the roundings of a
// term's value and of the running sum (error_bound.h). A run whose bound on |A - log Z| exceeds
// SQM_LOG_Z_TOLERANCE is refused naming KXX before A or the masses are read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/messages/sqm.h"
#include "qz/sqm/sqm.h"

namespace QZ {

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::infer_slow(const idx_t& /*mode*/) {
    this->init_sqm();
    const std::size_t d = this->d;
    std::fill(this->mu, this->mu + d, val_t(0));
    std::fill(this->mu_samples, this->mu_samples + d, val_t(0));
    std::fill(term_uses.begin(), term_uses.end(), std::uint8_t(0));
    consistent_terms = 0;
    // The sums are kept in double for both value types, so that their rounding (bounded below) stays small
    // next to the tolerance also for float; the masses become val_t once the answer is accepted.
    double r = 0;
    double magnitude = 0; // sum of |term value|, for the rounding bound
    std::vector<double> masses(d, 0.0);
    std::vector<idx_t> j(std::size_t(k) + 1, idx_t(0));

    // Adds the term of degree i held in j[0..i-1] (consistent, its vertices marked in term_state), with xu
    // the product of Y over its vertices.
    auto add_term = [&](std::size_t i, double xu) {
        ++consistent_terms;
        double ww = 1;
        for (std::size_t l = 0; l < i; ++l) ww *= static_cast<double>(this->w[j[l]]);
        const double value = static_cast<double>(a[i]) * ww / xu;
        r += value;
        magnitude += std::abs(value);
        for (std::size_t h = 0; h < d; ++h) {
            if (!agrees(h)) continue;
            masses[h] += value * static_cast<double>(share(h));
            this->mu_samples[h] = 1;
        }
    };
    // The stop request is checked once per block of STOP_BLOCK tuples visited.
    constexpr std::size_t STOP_BLOCK = std::size_t(1) << 12;
    const StopCheck stop_check;
    std::size_t visited = 0;
    // Fills positions p-1 down to 0 of a tuple of degree i whose positions p..i-1 are set.
    auto descend = [&](auto&& self, std::size_t i, std::size_t p, double xu) -> void {
        if ((++visited & (STOP_BLOCK - 1)) == 0) throw_if_stopped(stop_check);
        if (p == 0) {
            add_term(i, xu);
            return;
        }
        for (std::size_t h = 0; h < d; ++h) {
            double nxu = xu;
            if (!push_factor(h, nxu)) continue;
            j[p - 1] = static_cast<idx_t>(h);
            self(self, i, p - 1, nxu);
            pop_factor(h);
        }
    };
    for (std::size_t i = 0; i <= static_cast<std::size_t>(k); ++i) descend(descend, i, i, 1.0);

    // The polynomial can be negative at energies far from where it fits exp well (a low degree on a wide
    // interval, or energies outside an interval scaled to width 64); a sum that is not positive is no
    // partition function, and its marginals leave [0, 1]. Refused before anything is read out.
    if (!(r > 0) || !std::isfinite(r)) throw std::logic_error(msg::sqm_expansion_not_positive(k, r));
    // A sum of every term in double: N = terms + k + 2, nothing left out.
    const double roundings = static_cast<double>(consistent_terms) + static_cast<double>(k) + 2;
    const double bound = sqm_answer_bound(r, magnitude, roundings, 0, delta,
                                          std::numeric_limits<val_t>::epsilon(), log_X, log_X_rounding);
    if (!(bound <= tolerance))
        throw std::logic_error(
            msg::sqm_exact_sum_outside_tolerance(k, bound, fit_bound, SQM_LOG_Z_TOLERANCE));
    answer_bound = bound;
    for (std::size_t h = 0; h < d; ++h) this->mu[h] = static_cast<val_t>(masses[h]);
    this->A_val = static_cast<val_t>(std::log(r) + log_X);
}

} // namespace QZ
