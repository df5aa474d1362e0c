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

    // Throws std::logic_error when the probability sum stops being a number, and std::out_of_range naming MIL
    // when the identities of the distinct terms would exceed the memory budget.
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
    const std::size_t d = this->d;
    std::vector<idx_t> jv(std::size_t(this->k) + 1, idx_t(0));
    idx_t* j = jv.data();
    std::vector<idx_t> identity;
    // The stop request is checked once per block of STOP_BLOCK draws.
    constexpr std::size_t STOP_BLOCK = 1024;
    const StopCheck stop_check;
    for (std::uint64_t min_samples = 0; min_samples < std::uint64_t(this->maxIter) && this->PSUM < 0.95;) {
        if ((std::size_t(this->draws) & (STOP_BLOCK - 1)) == STOP_BLOCK - 1) throw_if_stopped(stop_check);
        idx_t i = 0;
        this->sample(j, i);
        ++this->draws;
        val_t Zkji = this->estimate(j, i);
        identity.assign(1, i);
        identity.insert(identity.end(), j, j + i);
        if (this->KNOWN.count(identity) != 0) continue;
        // The set grows by one node per distinct term, up to MIL terms per weight index: held to the budget.
        const std::uint64_t more = known_term_bytes(identity.size());
        this->known_charge.grow(msg::SQM_KNOWN_TERMS, more);
        this->KNOWN.insert(identity);
        this->known_bytes += more;
        const double P0 = static_cast<double>(this->p_cond(j, i)) * static_cast<double>(this->p(i));
        this->PSUM += P0;
        if (!std::isfinite(this->PSUM)) throw std::logic_error(msg::SQM_PROBABILITY_NOT_A_NUMBER);
        Zkji = static_cast<val_t>(static_cast<double>(Zkji) * P0);
        this->feed(j, i, Zkji);
        this->sum_estimate(Zkji);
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
