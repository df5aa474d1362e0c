// Belief propagation for integer models in bit lengths: a message-domain value a stands for 2^a, so products
// of potentials are sums of exponents, and sums of linear values are formed exactly and read back as their
// bit length:  sum-product entry = bl( sum_x 2^(incoming(x) + theta(x, y)) ),  bl(v) = floor(log2 v) + 1.
// Marginals are pairs (psi, Z) with psi / Z the probability, both shifted right until Z and 255 * psi fit the
// W bits of idx_t. Messages and beliefs are stored as idx_t values; exponents and sums are formed in 128
// bits, and a run whose message (after lowering to a zero minimum) or belief does not fit idx_t is refused.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "qz/bp/exact_bit_sum.h"
#include "qz/bp/pairwise_bp.h"
#include "qz/core/configurations.h"
#include "qz/core/messages/infer.h"

namespace QZ {

template <typename idx_t>
class BitLengthBP final : public PairwiseBP<idx_t, idx_t> {
    static_assert(std::is_unsigned_v<idx_t>, "BitLengthBP works on unsigned index values");
    using val_t = idx_t;
    using Frame = PairwiseBP<idx_t, idx_t>;
    using typename Frame::wide_t;
    friend class PairwiseBP<idx_t, idx_t>;
    static constexpr unsigned W = 8 * sizeof(idx_t);
    static constexpr std::size_t NOT_COMPUTED = ~std::size_t(0);

public:
    // _ts true: exact two-pass propagation (the graph must be a forest); false: loopy propagation.
    BitLengthBP(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E, idx_t* _W,
                bool _ts, bool _frame = true)
        : Frame(_G, _Y, _E, _W, _ts, _frame), mY(0), msgBitData(1) {}
    ~BitLengthBP() override = default;

    // Adds 2^b to the calling thread's exact sum, after clearing it when reset is non-zero; answers the sum's
    // bit length. Threads of a running propagation use one sum each; any other caller uses the first.
    idx_t project_M(const idx_t& b, const idx_t& reset) const override {
        std::size_t slot = static_cast<std::size_t>(omp_get_thread_num());
        if (slot >= msgBitData.size()) slot = 0;
        return static_cast<idx_t>(exact_term(slot, b, reset != 0));
    }

    void vertex_marginal(const idx_t& v, const idx_t& _x, idx_t& psi, idx_t& Z) const override;
    void edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, idx_t& psi, idx_t& Z) const override;
    // Bit length of the summed belief of vertex 0; 0 for a graph without vertices. Throws std::logic_error
    // after a sum-product run where it does not fit idx_t.
    idx_t A_local() const override;

private:
    void prepareEdgeZ() override {}
    void postProcess() override {
#pragma omp for schedule(static)
        for (std::size_t e = 0; e < this->m_; ++e) normalize_edge(e);
    }
    idx_t project_L(const idx_t& m) const override {
        return m;
    }
    idx_t project_E(const idx_t& m) const override {
        return m;
    }
    void propagate(bool max_product) override {
        std::fill(vsum_count_.begin(), vsum_count_.end(), NOT_COMPUTED);
        std::fill(esum_count_.begin(), esum_count_.end(), NOT_COMPUTED);
        max_product_ = max_product;
        this->template dispatch<BitLengthBP>(max_product);
    }

    // Edge normalisers are not needed and the estimate of A is read after the run.
    static constexpr bool FINISH_IN_RUN = false;
    static constexpr std::size_t FINISH_CHUNK = 1;
    // One exact sum per thread of the team about to run, each with room for a message's terms.
    void prepare_team(int threads) {
        msgBitData.resize(static_cast<std::size_t>(std::max(threads, 1)));
        for (auto& acc : msgBitData) acc.reserve(this->ymax_);
    }
    std::uint64_t exact_term(std::size_t slot, std::uint64_t b, bool reset) const {
        ExactBitSum& acc = msgBitData[slot];
        if (reset) acc.reset();
        acc.add_pow2(b);
        return acc.bit_length();
    }
    // Lowers each message of edge e by its smallest entry.
    void normalize_edge(std::size_t e) {
        const idx_t* Y = this->Y;
        idx_t* M = this->M.data();
        for (int k = 0; k < 2; ++k) {
            idx_t* u = M + this->offsets[2 * e + k];
            const std::size_t K = Y[this->ends_[2 * e + 1 - k]];
            idx_t z = std::numeric_limits<idx_t>::max();
            for (std::size_t y = 0; y < K; ++y) z = std::min(z, u[y]);
            for (std::size_t y = 0; y < K; ++y) u[y] = static_cast<idx_t>(u[y] - z);
        }
    }

    // Exact belief sums of the last run, formed on first use: of vertex v (sum_x 2^B_v(x)) at Yoff[v], of
    // edge e (sum over its joint states) at woff[e]; each has at most as many one bits as terms.
    const std::uint64_t* vertex_sum(std::size_t v, std::size_t& count) const;
    const std::uint64_t* edge_sum(std::size_t e, std::size_t& count) const;
    // The exponent of joint state (x, y) of edge e, in 128 bits.
    wide_t edge_exponent(std::size_t e, idx_t x, idx_t y) const {
        const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
        const idx_t ee = static_cast<idx_t>(e);
        return wide_t(this->blM(s, x, t, ee)) + this->w[this->woff[e] + std::size_t(x) * this->Y[t] + y] +
               this->blM(t, y, s, ee);
    }
    // At 64 bits, the exponent the positions of each belief sum of the last run are taken relative to: 0
    // where every exponent is a position, else the largest less POSITION_TOP. Terms below it are left out:
    // they lie almost 2^64 bits below the largest, where no read-out looks (only a sum's top W bits are
    // read), and they cannot carry across that gap (a sum of k powers of two has at most k one bits). Below
    // 64 bits every exponent is a position.
    void place_sums() const;
    template <class F>
    static wide_t position_base(std::size_t k, F exponent);
    // The position of exponent b in a sum based at base; a term left out reads as position 0, whose share is
    // read as 0 (the sum's top lies POSITION_TOP above).
    static std::uint64_t position(wide_t b, wide_t base) {
        return b < base ? 0 : static_cast<std::uint64_t>(b - base);
    }
    wide_t vertex_base(std::size_t v) const {
        if constexpr (W == 64) return v < vbase_.size() ? vbase_[v] : 0;
        return 0;
    }
    wide_t edge_base(std::size_t e) const {
        if constexpr (W == 64) return e < ebase_.size() ? ebase_[e] : 0;
        return 0;
    }

    idx_t mY;
    mutable std::vector<ExactBitSum> msgBitData;
    mutable std::vector<std::uint64_t> vsum_bits_, esum_bits_;
    mutable std::vector<std::size_t> vsum_count_, esum_count_;
    mutable std::vector<wide_t> vbase_, ebase_;
    bool max_product_ = false; // the mode of the last run
};

template <typename idx_t>
const std::uint64_t* BitLengthBP<idx_t>::vertex_sum(std::size_t v, std::size_t& count) const {
    if (vsum_count_.size() != this->n_) {
        vsum_bits_.assign(std::size_t(this->_Yl) + 1, 0);
        vsum_count_.assign(this->n_, NOT_COMPUTED);
    }
    std::uint64_t* bits = vsum_bits_.data() + this->Yoff[v];
    if (vsum_count_[v] == NOT_COMPUTED) {
        std::size_t c = 0;
        const wide_t base = vertex_base(v);
        for (idx_t x = 0; x < this->Y[v]; ++x) {
            const wide_t b = this->blM(v, x, Frame::none(), 0);
            if (b >= base) bitsum::add_pow2(bits, c, static_cast<std::uint64_t>(b - base));
        }
        vsum_count_[v] = c;
    }
    count = vsum_count_[v];
    return bits;
}

template <typename idx_t>
const std::uint64_t* BitLengthBP<idx_t>::edge_sum(std::size_t e, std::size_t& count) const {
    if (esum_count_.size() != this->m_) {
        esum_bits_.assign(std::size_t(this->d) + 1, 0);
        esum_count_.assign(this->m_, NOT_COMPUTED);
    }
    std::uint64_t* bits = esum_bits_.data() + this->woff[e];
    if (esum_count_[e] == NOT_COMPUTED) {
        const idx_t Ys = this->Y[this->ends_[2 * e]], Yt = this->Y[this->ends_[2 * e + 1]];
        const wide_t base = edge_base(e);
        std::size_t c = 0;
        for (idx_t x = 0; x < Ys; ++x)
            for (idx_t y = 0; y < Yt; ++y) {
                const wide_t b = edge_exponent(e, x, y);
                if (b >= base) bitsum::add_pow2(bits, c, static_cast<std::uint64_t>(b - base));
            }
        esum_count_[e] = c;
    }
    count = esum_count_[e];
    return bits;
}

template <typename idx_t>
void BitLengthBP<idx_t>::vertex_marginal(const idx_t& v, const idx_t& _x, idx_t& psi, idx_t& Z) const {
    if (this->Y[v] == 1) {
        psi = Z = 1;
        return;
    }
    std::size_t count = 0;
    const std::uint64_t* bits = vertex_sum(v, count);
    std::uint64_t a = 0, b = 0;
    bitsum::scale_pair(bits, count, position(this->blM(v, _x, Frame::none(), 0), vertex_base(v)), W, a, b);
    psi = static_cast<idx_t>(a);
    Z = static_cast<idx_t>(b);
}

template <typename idx_t>
void BitLengthBP<idx_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, idx_t& psi,
                                       idx_t& Z) const {
    const std::size_t ee = e;
    if (std::size_t(this->Y[this->ends_[2 * ee]]) * this->Y[this->ends_[2 * ee + 1]] == 1) {
        psi = Z = 1;
        return;
    }
    std::size_t count = 0;
    const std::uint64_t* bits = edge_sum(ee, count);
    std::uint64_t a = 0, b = 0;
    bitsum::scale_pair(bits, count, position(edge_exponent(ee, _x, _y), edge_base(ee)), W, a, b);
    psi = static_cast<idx_t>(a);
    Z = static_cast<idx_t>(b);
}

// 0 where the largest of the k exponents is a position, else the largest less POSITION_TOP.
template <typename idx_t>
template <class F>
typename BitLengthBP<idx_t>::wide_t BitLengthBP<idx_t>::position_base(std::size_t k, F exponent) {
    wide_t hi = 0;
    for (std::size_t i = 0; i < k; ++i) hi = std::max(hi, exponent(i));
    return hi <= Frame::POSITION_TOP ? 0 : hi - Frame::POSITION_TOP;
}

template <typename idx_t>
void BitLengthBP<idx_t>::place_sums() const {
    if constexpr (W == 64) {
        vbase_.assign(this->n_, 0);
        ebase_.assign(this->m_, 0);
        for (std::size_t v = 0; v < this->n_; ++v)
            vbase_[v] = position_base(this->Y[v], [&](std::size_t x) {
                return wide_t(this->prods[std::size_t(this->Yoff[v]) + x]);
            });
        for (std::size_t e = 0; e < this->m_; ++e) {
            const idx_t Yt = this->Y[this->ends_[2 * e + 1]];
            const std::size_t k = std::size_t(this->Y[this->ends_[2 * e]]) * Yt;
            ebase_[e] = position_base(k, [&](std::size_t i) {
                return edge_exponent(e, static_cast<idx_t>(i / Yt), static_cast<idx_t>(i % Yt));
            });
        }
    }
}

template <typename idx_t>
idx_t BitLengthBP<idx_t>::A_local() const {
    place_sums();
    if (this->n_ == 0) return 0;
    std::size_t count = 0;
    const std::uint64_t* bits = vertex_sum(0, count);
    const wide_t a = vertex_base(0) + bitsum::bit_length(bits, count);
    // A sum-product run's value estimates the log partition function and is refused beyond idx_t; a
    // max-product run's (read by no one as a log partition function: its runs pick states) saturates.
    if (a > std::numeric_limits<idx_t>::max()) {
        if (!max_product_) throw std::logic_error(msg::bit_length_bp_out_of_range(W));
        return std::numeric_limits<idx_t>::max();
    }
    return static_cast<idx_t>(a);
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class BitLengthBP)
} // namespace QZ
