// The SQM engine the command language builds: each distinct term that sampling finds is counted once, with
// its exact value
//   (sign(a[i]) tau prod_l w[j[l]]) * P0,   P0 = p(i) p_cond(j, i) = |a[i]| count(j) / tau,
// so the sum over the distinct terms found approaches the truncated partition function as their probability
// PSUM approaches 1. The run stops once PSUM reaches 0.95 or every weight index has maxIter contributions;
// mode 10 (SLOW) runs the exact truncated expansion instead.
#pragma once

#include <cmath>
#include <stdexcept>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/messages.h"
#include "qz/sqm/sqm.h"

namespace QZ {

template <typename idx_t, typename val_t>
class SQMplus : public SQM<idx_t, val_t> {
    using Base = SQM<idx_t, val_t>;

public:
    using Base::Base;
    ~SQMplus() override = default;

    // Throws std::logic_error when the probability sum stops being a number.
    void infer(const idx_t& iii) override;
};

template <typename idx_t, typename val_t>
void SQMplus<idx_t, val_t>::infer(const idx_t& iii) {
    if (iii == InferenceAlgorithm<idx_t, val_t>::SLOW) {
        this->infer_slow(iii);
        return;
    }
    this->init_sqm();
    const std::size_t d = this->d;
    std::fill(this->mu, this->mu + d, val_t(0));
    std::fill(this->mu_samples, this->mu_samples + d, val_t(0));
    std::fill(this->term_uses.begin(), this->term_uses.end(), std::uint8_t(0));
    this->S = 0;
    this->samples = 0;
    this->draws = 0;
    std::vector<idx_t> jv(std::size_t(this->k) + 1, idx_t(0));
    idx_t* j = jv.data();
    const val_t full = static_cast<val_t>(this->maxIter);
    std::vector<idx_t> identity;
    // The stop request is checked once per block of STOP_BLOCK draws.
    constexpr std::size_t STOP_BLOCK = 1024;
    const StopCheck stop_check;
    for (idx_t min_samples = 0; min_samples < this->maxIter && this->PSUM < 0.95;) {
        if ((std::size_t(this->draws) & (STOP_BLOCK - 1)) == STOP_BLOCK - 1) throw_if_stopped(stop_check);
        idx_t i = 0;
        this->sample(j, i);
        ++this->draws;
        val_t Zkji = this->estimate(j, i);
        identity.assign(1, i);
        identity.insert(identity.end(), j, j + i);
        if (!this->KNOWN.insert(identity).second) continue;
        const double P0 = static_cast<double>(this->p_cond(j, i)) * static_cast<double>(this->p(i));
        this->PSUM += P0;
        if (!std::isfinite(this->PSUM)) throw std::logic_error(msg::SQM_PROBABILITY_NOT_A_NUMBER);
        Zkji = static_cast<val_t>(static_cast<double>(Zkji) * P0);
        this->feed(j, i, Zkji);
        if (this->samples < full) {
            this->S += Zkji;
            this->samples += 1;
        }
        min_samples = this->least_count();
    }
    // Every term counted once with its exact value: one sample per entry.
    this->PSUM = 1;
    this->samples = 1;
    std::fill(this->mu_samples, this->mu_samples + d, val_t(1));
    this->set_log_partition();
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class SQMplus)
} // namespace QZ
