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
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/sqm.h"
#include "qz/sqm/sqm.h"

namespace QZ {

namespace detail {

// The distinct terms counted so far, by degree, and the bound they give (see the header comment).
class SqmCountedTerms {
public:
    // a_abs[i] = |a[i]|, m edges, w_max the largest |weight|, w_sum the sum over the edges of each edge's
    // largest |weight|, tau_per_state = sum_i |a[i]| m^i.
    SqmCountedTerms(std::vector<double> a_abs, double m, double w_max, double w_sum, double tau_per_state)
        : a_abs_(std::move(a_abs)), m_(m) {
        const std::size_t k = a_abs_.size() - 1;
        const double slack = 1 + 4 * double(k + 2) * DBL_EPSILON;
        for (std::size_t i = 0; i <= k; ++i) {
            by_probability_.push_back(std::pow(m * w_max, double(i)) * slack);
            by_size_.push_back(std::pow(w_sum, double(i)) * slack);
            degree_weight_.push_back(a_abs_[i] * std::pow(m, double(i)) / tau_per_state);
        }
        found_probability_.assign(k + 1, 0);
        found_size_.assign(k + 1, 0);
        found_.assign(k + 1, 0);
    }

    // Counts a term of degree i with the exact value `value`, weight product `product` and product xu of Y
    // over its vertices.
    void add(std::size_t i, double value, double product, double xu) {
        found_probability_[i] += 1 / (static_cast<long double>(std::pow(m_, double(i))) * xu);
        found_size_[i] += std::abs(product) / xu;
        ++found_[i];
        sum_ += value;
        magnitude_ += std::abs(value);
        ++terms_;
    }

    // The bound on |log sum - log Z|, with delta the fit's relative deviation, eps that of the value type
    // the answer is rounded to, and log_X, its rounding `log_X_rounding`, the log of the joint state count.
    double bound(double delta, double eps, double log_X, double log_X_rounding) const {
        const std::size_t k = a_abs_.size() - 1;
        double rest = 0;
        for (std::size_t i = 0; i <= k; ++i) {
            if (a_abs_[i] == 0) continue;
            const double n = double(found_[i]) + double(k) + 4;
            const double left = std::max(0.0, double(1 - found_probability_[i] + 2 * n * LDBL_EPSILON));
            const double p_part = left > 0 ? by_probability_[i] * left : 0;
            const double s_part =
                std::max(0.0, by_size_[i] - double(found_size_[i]) + n * DBL_EPSILON * by_size_[i]);
            rest += a_abs_[i] * std::min(p_part, s_part);
        }
        // A sum in long double read as double: N = terms + k + 4 (error_bound.h).
        const double roundings = double(terms_) + double(k) + 4;
        return sqm_answer_bound(double(sum_), double(magnitude_), roundings, rest, delta, eps, log_X,
                                log_X_rounding);
    }

    // The probability of the terms not yet counted.
    double unfound() const {
        double r = 0;
        for (std::size_t i = 0; i < a_abs_.size(); ++i)
            if (a_abs_[i] != 0) r += degree_weight_[i] * double(1 - found_probability_[i]);
        return r;
    }

    double sum() const { return double(sum_); }
    std::uint64_t terms() const { return terms_; }

private:
    std::vector<double> a_abs_;
    double m_;
    std::vector<double> by_probability_, by_size_, degree_weight_; // (m Wmax)^i, Wsum^i, p(i)
    std::vector<long double> found_probability_, found_size_;      // F[i], G[i]
    std::vector<std::uint64_t> found_;
    long double sum_ = 0, magnitude_ = 0;
    std::uint64_t terms_ = 0;
};

} // namespace detail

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

    // Whether the operation running the engine would take SLW 1 for the exact truncated sum, so that the
    // refusal above may suggest it (INFER and SCORE without SLW; ESTIMATE never runs it).
    bool offer_exact_sum = false;

    // The bytes one identity of `entries` indices (at least one) takes in KNOWN: the tree node with its
    // vector, and the vector's array.
    static constexpr std::uint64_t known_term_bytes(std::uint64_t entries) {
        return tree_node_bytes<std::vector<idx_t>>() + heap_block_bytes(entries * sizeof(idx_t));
    }

private:
    // The counted terms of a new run, with the weight bounds of the current weights.
    detail::SqmCountedTerms counted_terms() const;
    // Counts the new term (i, j): its exact value into `counted`, its shares into `masses`.
    void count_term(const idx_t* j, idx_t i, detail::SqmCountedTerms& counted, std::vector<double>& masses);
};

template <typename idx_t, typename val_t>
detail::SqmCountedTerms SQMplus<idx_t, val_t>::counted_terms() const {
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
    std::vector<double> a_abs;
    for (const val_t x : this->a) a_abs.push_back(std::abs(double(x)));
    return detail::SqmCountedTerms(std::move(a_abs), double(this->G->edges()), w_max, w_sum,
                                   this->tau_per_state);
}

template <typename idx_t, typename val_t>
void SQMplus<idx_t, val_t>::count_term(const idx_t* j, idx_t i, detail::SqmCountedTerms& counted,
                                       std::vector<double>& masses) {
    double xu = 1, product = 1;
    for (std::size_t l = 0; l < i; ++l) {
        this->push_factor(j[l], xu);
        product *= static_cast<double>(this->w[j[l]]);
    }
    const double value = static_cast<double>(this->a[i]) * product / xu;
    for (std::size_t h = 0; h < static_cast<std::size_t>(this->d); ++h) {
        if (!this->agrees(h)) continue;
        masses[h] += static_cast<double>(this->share(h)) * value;
        ++this->fed[h];
    }
    for (std::size_t l = i; l-- > 0;) this->pop_factor(j[l]);
    counted.add(i, value, product, xu);
    this->sum_estimate(static_cast<val_t>(value));
}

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
    const std::size_t d = this->d;
    const std::uint64_t max_iter = this->maxIter;
    detail::SqmCountedTerms counted = counted_terms();
    std::vector<double> masses(d, 0.0); // every term's shares, in double; mu once the answer is accepted
    const double eps = std::numeric_limits<val_t>::epsilon();

    std::vector<idx_t> jv(std::size_t(this->k) + 1, idx_t(0));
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
        count_term(j, i, counted, masses);
        min_samples = this->least_count();
        answer = counted.bound(this->delta, eps, this->log_X, this->log_X_rounding);
        if (answer <= SQM_LOG_Z_TOLERANCE || counted.unfound() < 1e-9) break;
    }
    if (!(answer <= this->tolerance))
        throw std::logic_error(msg::sqm_terms_outside_tolerance(max_iter, counted.terms(), answer,
                                                                SQM_LOG_Z_TOLERANCE, offer_exact_sum));
    // Every term counted once with its exact value: one sample per entry.
    this->PSUM = 1;
    this->S = static_cast<val_t>(counted.sum());
    this->samples = 1;
    std::fill(this->mu_samples, this->mu_samples + d, val_t(1));
    for (std::size_t h = 0; h < d; ++h) this->mu[h] = static_cast<val_t>(masses[h]);
    this->answer_bound = answer;
    this->A_val = static_cast<val_t>(std::log(counted.sum()) + this->log_X);
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class SQMplus)
} // namespace QZ
