// Importance sampling of the SQM expansion. A drawn term (i, j) has probability P0 = |a[i]| count(j) / tau,
// so
//   Zkji = sign(a[i]) tau prod_l w[j[l]]
// is an unbiased estimate of the truncated partition function, and importance_weight(h, U(j)) Zkji of the
// part that comes from the joint states setting weight index h, for every h that agrees with the term.
// Negative estimates count as 0. All of it is kept divided by X.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/sqm/sqm.h"

namespace QZ {

template <typename idx_t, typename val_t>
val_t SQM<idx_t, val_t>::estimate(const idx_t* j, idx_t i) const {
    double z = a[i] < 0 ? -tau_per_state : tau_per_state;
    for (std::size_t l = 0; l < static_cast<std::size_t>(i); ++l) z *= static_cast<double>(this->w[j[l]]);
    const val_t Zkji = static_cast<val_t>(z);
    return Zkji < 0 ? val_t(0) : Zkji;
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::feed(const idx_t* j, idx_t i, val_t value) {
    const std::uint64_t full = this->maxIter;
    double xu = 1;
    for (std::size_t l = 0; l < static_cast<std::size_t>(i); ++l) push_factor(j[l], xu);
    for (std::size_t h = 0; h < static_cast<std::size_t>(this->d); ++h) {
        if (fed[h] >= full || !agrees(h)) continue;
        this->mu[h] += share(h) * value;
        this->mu_samples[h] = static_cast<val_t>(++fed[h]);
    }
    for (std::size_t l = i; l-- > 0;) pop_factor(j[l]);
}

template <typename idx_t, typename val_t>
std::uint64_t SQM<idx_t, val_t>::least_count() const {
    // Without weights there is nothing to scan: the run is bounded by its samples.
    if (fed.empty()) return summed;
    return *std::min_element(fed.begin(), fed.end());
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::clear_accumulators() {
    const std::size_t d = this->d;
    std::fill(this->mu, this->mu + d, val_t(0));
    std::fill(this->mu_samples, this->mu_samples + d, val_t(0));
    std::fill(fed.begin(), fed.end(), std::uint64_t(0));
    std::fill(term_uses.begin(), term_uses.end(), std::uint8_t(0));
    S = 0;
    samples = 0;
    summed = 0;
    draws = 0;
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::sum_estimate(val_t Zkji) {
    if (summed >= std::uint64_t(this->maxIter)) return;
    S += Zkji;
    samples = static_cast<val_t>(++summed);
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::set_log_partition() {
    // S = 0 stands for the unfactored sum 1 that the run sets in its place.
    if (S == 0)
        this->A_val = QZ::log<val_t>(val_t(1) / samples);
    else
        this->A_val = static_cast<val_t>(static_cast<double>(QZ::log<val_t>(std::abs(S) / samples)) + log_X);
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::infer(const idx_t& /*mode*/) {
    this->init_sqm();
    clear_accumulators();
    std::vector<idx_t> jv(std::size_t(k) + 1, idx_t(0));
    idx_t* j = jv.data();
    // The stop request is checked once per block of STOP_BLOCK draws.
    constexpr std::size_t STOP_BLOCK = 1024;
    const StopCheck stop_check;
    for (std::uint64_t min_samples = 0; min_samples < std::uint64_t(this->maxIter);) {
        if ((std::size_t(draws) & (STOP_BLOCK - 1)) == STOP_BLOCK - 1) throw_if_stopped(stop_check);
        idx_t i = 0;
        sample(j, i);
        ++draws;
        const val_t Zkji = estimate(j, i);
        feed(j, i, Zkji);
        sum_estimate(Zkji);
        min_samples = least_count();
    }
    set_log_partition();
}

} // namespace QZ
