// The SQM engine the command language builds: each distinct term (i, j) that sampling finds is counted once,
// with its exact value
//   t(i, j) = a[i] prod_l w[j[l]] / prod_{u in U(j)} Y[u]     (the term's share of Z / X, sign included),
// drawn with probability P0 = p(i) p_cond(j, i), p_cond(j, i) = 1 / (m^i prod_{u in U(j)} Y[u]). The sum s of
// the terms found differs from the truncated sum by what the terms not found add, which their remaining
// probability bounds: with F[i] the summed p_cond of the degree-i terms found, G[i] the summed
// |prod_l w[j[l]]| / prod_U Y of the same terms, Wmax the largest |weight| and Wsum the sum over the edges of
// each edge's largest |weight|,
//   |truncated sum - s| <= R = sum_i |a[i]| min((m Wmax)^i (1 - F[i]), Wsum^i - G[i]),
// since an unfound term's |t| = |a[i]| m^i p_cond(j, i) |prod w| <= |a[i]| (m Wmax)^i p_cond(j, i), and the
// degree-i terms together hold sum_x (sum_e |w_e(x)|)^i / X <= Wsum^i. Rounding (of the sums, of F and G)
// widens R, and the fit's delta enters as in error_bound.h. The run stops once that bound on |A - log Z| is
// within SQM_LOG_Z_TOLERANCE, once every weight index has maxIter contributions, once the terms not found
// hold less than 1e-9 of the probability, or after 1024 maxIter draws in a row that find nothing new; it
// answers only within the tolerance, and refuses naming MIL otherwise. Mode 10 (SLOW) runs the exact
// truncated expansion instead.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages.h"
#include "qz/sqm/sqm.h"

namespace QZ {

template <typename idx_t, typename val_t>
class SQMplus : public SQM<idx_t, val_t> {
    using Base = SQM<idx_t, val_t>;

public:
    using Base::Base;
    ~SQMplus() override = default;

    // Throws std::logic_error when the probability sum stops being a number or the terms counted do not bound
    // log Z within SQM_LOG_Z_TOLERANCE (naming MIL), and std::out_of_range naming MIL when the identities of
    // the distinct terms would exceed the memory budget.
    void infer(const idx_t& iii) override;

    // The bytes one identity of `entries` indices takes in KNOWN: the tree node with its vector, and the
    // vector's array, each a heap block rounded up to 16 bytes behind an 8-byte header.
    static constexpr std::uint64_t known_term_bytes(std::uint64_t entries) {
        const std::uint64_t node = 4 * sizeof(void*) + sizeof(std::vector<idx_t>);
        return heap_block(node) + heap_block(entries * sizeof(idx_t));
    }

private:
    static constexpr std::uint64_t heap_block(std::uint64_t bytes) {
        const std::uint64_t block = (bytes + 8 + 15) / 16 * 16;
        return block < 32 ? 32 : block;
    }
};

template <typename idx_t, typename val_t>
void SQMplus<idx_t, val_t>::infer(const idx_t& iii) {
    if (iii == InferenceAlgorithm<idx_t, val_t>::SLOW) {
        this->infer_slow(iii);
        return;
    }
    this->init_sqm();
    this->clear_accumulators();
    this->known_bytes = 0;
    this->known_charge.reset();
    const std::size_t d = this->d, k = this->k;
    const double m = this->G->edges();
    const std::uint64_t max_iter = this->maxIter;

    // The bounds of the weight products that terms not yet found can carry: (m Wmax)^i and Wsum^i.
    double w_max = 0, w_sum = 0;
    for (std::size_t e = 0; e < static_cast<std::size_t>(this->G->edges()); ++e) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(e), s, t);
        double most = 0;
        const std::size_t begin = this->woff[e], size = std::size_t(this->Y[s]) * this->Y[t];
        for (std::size_t h = begin; h < begin + size; ++h)
            most = std::max(most, std::abs(double(this->w[h])));
        w_max = std::max(w_max, most);
        w_sum += most;
    }
    std::vector<double> by_probability(k + 1), by_size(k + 1), degree_weight(k + 1);
    for (std::size_t i = 0; i <= k; ++i) {
        by_probability[i] = std::pow(m * w_max, double(i)) * (1 + 4 * double(k + 2) * DBL_EPSILON);
        by_size[i] = std::pow(w_sum, double(i)) * (1 + 4 * double(k + 2) * DBL_EPSILON);
        degree_weight[i] = std::abs(double(this->a[i])) * std::pow(m, double(i)) / this->tau_per_state;
    }
    std::vector<long double> found_probability(k + 1, 0), found_size(k + 1, 0);
    std::vector<double> masses(d, 0.0); // every term's shares, in double; mu once the answer is accepted
    std::vector<std::uint64_t> found(k + 1, 0);
    long double sum = 0, magnitude = 0;
    std::uint64_t terms = 0;

    // The bound on |log sum - log Z| (see the header comment), and the probability of the terms not found.
    const double eps = std::numeric_limits<val_t>::epsilon();
    double unfound = 1;
    auto bound = [&]() {
        double rest = 0;
        unfound = 0;
        for (std::size_t i = 0; i <= k; ++i) {
            if (this->a[i] == 0) continue;
            const double n = double(found[i]) + double(k) + 4;
            const double left = std::max(0.0, double(1 - found_probability[i] + 2 * n * LDBL_EPSILON));
            unfound += degree_weight[i] * double(1 - found_probability[i]);
            const double p_part = left > 0 ? by_probability[i] * left : 0;
            const double s_part =
                std::max(0.0, by_size[i] - double(found_size[i]) + n * DBL_EPSILON * by_size[i]);
            rest += std::abs(double(this->a[i])) * std::min(p_part, s_part);
        }
        if (!(sum > 0)) return std::numeric_limits<double>::infinity();
        const double rounding = 2 * (double(terms) + double(k) + 4) * DBL_EPSILON * double(magnitude);
        const double log_sum = std::log(double(sum));
        return sqm_log_error_bound(double(sum), rest + rounding, this->delta) +
               DBL_EPSILON * (std::abs(log_sum) + 1) + eps * (std::abs(log_sum + this->log_X) + 1) +
               this->log_X_rounding;
    };

    std::vector<idx_t> jv(k + 1, idx_t(0));
    idx_t* j = jv.data();
    std::vector<idx_t> identity;
    double answer = std::numeric_limits<double>::infinity();
    // The stop request is checked once per block of STOP_BLOCK draws.
    constexpr std::size_t STOP_BLOCK = 1024;
    const StopCheck stop_check;
    const std::uint64_t futile = 1024 * std::max<std::uint64_t>(max_iter, 1);
    std::uint64_t repeats = 0;
    for (std::uint64_t min_samples = 0; min_samples < max_iter && repeats < futile;) {
        if ((std::size_t(this->draws) & (STOP_BLOCK - 1)) == STOP_BLOCK - 1) throw_if_stopped(stop_check);
        idx_t i = 0;
        this->sample(j, i);
        ++this->draws;
        identity.assign(1, i);
        identity.insert(identity.end(), j, j + i);
        if (this->KNOWN.count(identity) != 0) {
            ++repeats;
            continue;
        }
        repeats = 0;
        // The set grows by one node per distinct term, up to MIL terms per weight index: held to the budget.
        const std::uint64_t more = known_term_bytes(identity.size());
        this->known_charge.grow(msg::SQM_KNOWN_TERMS, more);
        this->KNOWN.insert(identity);
        this->known_bytes += more;
        const double P0 = static_cast<double>(this->p_cond(j, i)) * static_cast<double>(this->p(i));
        this->PSUM += P0;
        if (!std::isfinite(this->PSUM)) throw std::logic_error(msg::SQM_PROBABILITY_NOT_A_NUMBER);

        // The term's exact value, and its shares of the masses of the weight indices that agree with it.
        double xu = 1, product = 1;
        for (std::size_t l = 0; l < i; ++l) {
            this->push_factor(j[l], xu);
            product *= static_cast<double>(this->w[j[l]]);
        }
        const double value = static_cast<double>(this->a[i]) * product / xu;
        const val_t fed_value = static_cast<val_t>(value);
        for (std::size_t h = 0; h < d; ++h) {
            if (!this->agrees(h)) continue;
            masses[h] += static_cast<double>(this->share(h)) * value;
            ++this->fed[h];
        }
        for (std::size_t l = i; l-- > 0;) this->pop_factor(j[l]);
        found_probability[i] += 1 / (static_cast<long double>(std::pow(m, double(i))) * xu);
        found_size[i] += std::abs(product) / xu;
        ++found[i];
        sum += value;
        magnitude += std::abs(value);
        ++terms;
        this->sum_estimate(fed_value);
        min_samples = this->least_count();
        answer = bound();
        if (answer <= SQM_LOG_Z_TOLERANCE || unfound < 1e-9) break;
    }
    if (!(answer <= this->tolerance))
        throw std::logic_error(
            msg::sqm_terms_outside_tolerance(max_iter, terms, answer, SQM_LOG_Z_TOLERANCE));
    // Every term counted once with its exact value: one sample per entry.
    this->PSUM = 1;
    this->S = static_cast<val_t>(sum);
    this->samples = 1;
    std::fill(this->mu_samples, this->mu_samples + d, val_t(1));
    for (std::size_t h = 0; h < d; ++h) this->mu[h] = static_cast<val_t>(masses[h]);
    this->answer_bound = answer;
    this->A_val = static_cast<val_t>(std::log(double(sum)) + this->log_X);
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class SQMplus)
} // namespace QZ
