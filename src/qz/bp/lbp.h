// Belief propagation in the natural-log domain for floating-point models: a message-domain value a stands for
// the linear value e^a, and messages are normalised so that their linear values sum to 1.
//
// With B_v(x) the belief of v (sum of the messages into v), B_s\t the belief of s without t's message and
// theta_e the weights of edge e = (s, t):
//   vertex marginal  p_v(x)    = E(B_v(x)) / sum_y E(B_v(y))
//   edge marginal    p_e(x, y) = E(theta_e(x, y) + B_s\t(x) + B_t\s(y) - C_e) / Z_e,
//                    C_e the mean of the exponent over the joint states, Z_e the sum of the numerators
//   log partition    A = sum_v (d_v - 1) sum_x p_v ln p_v - sum_e sum_{x,y} p_e (ln p_e - theta_e)   (Bethe)
//
// Sum-product sweeps send the two messages of an edge between two unobserved binary vertices in closed form.
// With E(x, y) = e^(theta(x, y) - max theta) for sender state x and receiver state y, and r = e^(inc(1) -
// inc(0)) the ratio of the sender's incoming beliefs, the normalised message is
//   q = (E(0, 1) + r E(1, 1)) / (E(0, 0) + r E(1, 0)),   u(0) = -ln(1 + q),   u(1) = ln q + u(0),
// with linear values 1 / (1 + q) and q / (1 + q): one exponential and two logarithms per message instead of
// the general update's eleven transcendentals, the same values up to rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qz/bp/pairwise_bp.h"
#include "qz/core/configurations.h"

namespace QZ {

template <typename idx_t, typename val_t>
class LBP final : public PairwiseBP<idx_t, val_t> {
    static_assert(std::is_floating_point_v<val_t>, "LBP works on float or double values");
    using Frame = PairwiseBP<idx_t, val_t>;
    friend class PairwiseBP<idx_t, val_t>;

public:
    // _ts true: exact two-pass propagation (the graph must be a forest); false: loopy propagation.
    LBP(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E, val_t* _W, bool _ts)
        : Frame(_G, _Y, _E, _W, _ts) {}
    ~LBP() override = default;

    void vertex_marginal(const idx_t& v, const idx_t& _x, val_t& q, val_t& Z) const override;
    void edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& psi, val_t& Z) const override;
    val_t A_local() const override;

protected:
    void prepareEdgeZ() override;
    void postProcess() override;

    // Natural logarithm, with 0 for 0.
    val_t project_L(const val_t& m) const override {
        if (m == 0) return 0;
        return QZ::log(m);
    }
    // Exponential kept within the positive finite range: underflow to 0 gives the smallest normal value,
    // overflow the largest finite value; NaN stays NaN.
    val_t project_E(const val_t& m) const override {
        const val_t r = QZ::exp(m);
        if (r == 0) return std::numeric_limits<val_t>::min();
        if (r > std::numeric_limits<val_t>::max()) return std::numeric_limits<val_t>::max();
        return r;
    }
    // The larger of the two (a NaN operand yields the other).
    val_t project_M(const val_t& x, const val_t& z) const override {
        return static_cast<val_t>(std::fmax(static_cast<double>(x), static_cast<double>(z)));
    }
    void propagate(bool max_product) override { this->template dispatch<LBP>(max_product); }

private:
    void prepare_team(int) {}
    // Per edge, the four E(x, y) of its weights relative to their largest (s's state x, t's state y), or NaN
    // in the first when the edge is not binary or its weights' range leaves the closed form's safe range:
    // size_sweeps makes room (before the team forms), prepare_sweep_edges fills edges lo..hi-1.
    void size_sweeps() { ew_.resize(4 * this->m_); }
    void prepare_sweep_edges(std::size_t lo, std::size_t hi);
    // Sends both messages of edge e in closed form, normalised, stores their linear values and the copy at
    // distance half, and raises pmax to their change; false (nothing written) when the closed form does not
    // apply to the edge this sweep.
    bool sweep_binary_edge(std::size_t e, std::size_t half, val_t& pmax);
    // Largest |exponent| the closed form takes: far inside the exponential's range.
    static constexpr val_t SAFE = std::is_same_v<val_t, float> ? val_t(30) : val_t(280);
    LargeArray<val_t> ew_;

    // A loopy run ends with one phase over the vertices, then the edges (items 0..n+m-1): each edge's
    // normaliser, then its Bethe term, each vertex's term; the terms of every block of FINISH_CHUNK items
    // are added in item order into bethe_, and the blocks in order by finish_total, so A does not depend
    // on the team.
    static constexpr bool FINISH_IN_RUN = true;
    static constexpr std::size_t FINISH_CHUNK = 1024;
    std::size_t finish_items() {
        const std::size_t items = this->n_ + this->m_;
        bethe_.resize((items + FINISH_CHUNK - 1) / FINISH_CHUNK);
        return items;
    }
    void finish(std::size_t lo, std::size_t hi);
    val_t finish_total() const;
    std::vector<double> bethe_;
    void normalize_message(val_t* u, std::size_t K) const;
    void normalize_edge(std::size_t e);
    void prepare_edge(std::size_t e);
    // (d_v - 1) * sum_x p_v(x) ln p_v(x), and sum_{x,y} (ln p_e(x, y) - theta_e(x, y)) p_e(x, y).
    val_t vertex_entropy_term(std::size_t v) const;
    val_t edge_entropy_term(std::size_t e) const;
};

// Centres the message on its mean, then shifts it so that its linear values sum to 1.
template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::normalize_message(val_t* u, std::size_t K) const {
    if (K == 0) return;
    val_t c = 0;
    for (std::size_t y = 0; y < K; ++y) c = c + u[y];
    c = c / static_cast<val_t>(K);
    val_t z = 0;
    for (std::size_t y = 0; y < K; ++y) {
        u[y] = u[y] - c;
        z = z + project_E(u[y]);
    }
    const val_t lz = project_L(z);
    for (std::size_t y = 0; y < K; ++y) u[y] = u[y] - lz;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::normalize_edge(std::size_t e) {
    const idx_t* Y = this->Y;
    val_t* M = this->M.data();
    normalize_message(M + this->offsets[2 * e], Y[this->ends_[2 * e + 1]]);
    normalize_message(M + this->offsets[2 * e + 1], Y[this->ends_[2 * e]]);
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::prepare_sweep_edges(std::size_t lo, std::size_t hi) {
    const idx_t* Y = this->Y;
    for (std::size_t e = lo; e < hi; ++e) {
        val_t* E = ew_.data() + 4 * e;
        E[0] = std::numeric_limits<val_t>::quiet_NaN();
        const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
        if (Y[s] != 2 || Y[t] != 2 || Frame::is_state(this->O[s], 2) || Frame::is_state(this->O[t], 2)) continue;
        const val_t* th = this->w + this->woff[e];
        val_t hi_w = th[0], lo_w = th[0];
        for (int k = 1; k < 4; ++k) {
            hi_w = std::max(hi_w, th[k]);
            lo_w = std::min(lo_w, th[k]);
        }
        if (!(hi_w - lo_w < SAFE)) continue; // also a NaN or an infinite weight
        for (int k = 3; k >= 0; --k) E[k] = QZ::exp(static_cast<val_t>(th[k] - hi_w));
    }
}

template <typename idx_t, typename val_t>
bool LBP<idx_t, val_t>::sweep_binary_edge(std::size_t e, std::size_t half, val_t& pmax) {
    const val_t* E = ew_.data() + 4 * e;
    if (std::isnan(E[0])) return false;
    const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
    val_t* M = this->M.data();
    const std::size_t o_st = this->offsets[2 * e], o_ts = this->offsets[2 * e + 1];
    const val_t* ps = this->prods.data() + this->Yoff[s];
    const val_t* pt = this->prods.data() + this->Yoff[t];
    const val_t* back_s = M + this->off + o_ts; // t -> s, read by s's message
    const val_t* back_t = M + this->off + o_st; // s -> t, read by t's message
    const val_t ds = static_cast<val_t>(ps[1] - back_s[1]) - static_cast<val_t>(ps[0] - back_s[0]);
    const val_t dt = static_cast<val_t>(pt[1] - back_t[1]) - static_cast<val_t>(pt[0] - back_t[0]);
    if (!(std::fabs(ds) < SAFE && std::fabs(dt) < SAFE)) return false;
    const val_t rs = QZ::exp(ds), rt = QZ::exp(dt);
    // s -> t: sender state x is s's, receiver state y is t's, E(x, y) = E[2x + y]; t -> s transposes it.
    const val_t q[2] = {(E[1] + rs * E[3]) / (E[0] + rs * E[2]), (E[2] + rt * E[3]) / (E[0] + rt * E[1])};
    const std::size_t at[2] = {o_st, o_ts};
    constexpr val_t TINY = std::numeric_limits<val_t>::min();
    for (int k = 0; k < 2; ++k) {
        const val_t qk = q[k];
        // Logarithms of 1 + q and q: glibc's log is several times faster than its log1p, and an absolute error
        // of rounding size is all a log-domain value needs.
        const val_t u0 = -QZ::log(static_cast<val_t>(val_t(1) + qk));
        const val_t u[2] = {u0, static_cast<val_t>(QZ::log(qk) + u0)};
        const val_t lin[2] = {std::max(val_t(1) / (val_t(1) + qk), TINY), std::max(qk / (val_t(1) + qk), TINY)};
        for (int y = 0; y < 2; ++y) {
            const std::size_t j = at[k] + y;
            const val_t c = std::fabs(lin[y] - this->lin_[j]);
            if (c > pmax) pmax = c;
            this->lin_[j] = lin[y];
            M[j] = u[y];
            M[half + j] = u[y];
        }
    }
    return true;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::postProcess() {
#pragma omp for schedule(static)
    for (std::size_t e = 0; e < this->m_; ++e) normalize_edge(e);
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::prepare_edge(std::size_t e) {
    const idx_t* Y = this->Y;
    const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
    const idx_t ee = static_cast<idx_t>(e);
    const std::size_t Ys = Y[s], Yt = Y[t];
    const val_t* th = this->w + this->woff[e];
    val_t C = 0;
    for (std::size_t x = 0; x < Ys; ++x) {
        const val_t a = this->blM(s, static_cast<idx_t>(x), t, ee);
        for (std::size_t y = 0; y < Yt; ++y)
            C = C + th[x * Yt + y] + a + this->blM(t, static_cast<idx_t>(y), s, ee);
    }
    C = C / static_cast<val_t>(Ys * Yt);
    val_t Z = 0;
    for (std::size_t x = 0; x < Ys; ++x) {
        const val_t a = this->blM(s, static_cast<idx_t>(x), t, ee);
        for (std::size_t y = 0; y < Yt; ++y)
            Z = Z + project_E(th[x * Yt + y] + a + this->blM(t, static_cast<idx_t>(y), s, ee) - C);
    }
    this->edgeC[e] = C;
    this->edgeZ[e] = Z;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::prepareEdgeZ() {
#pragma omp for schedule(static)
    for (std::size_t e = 0; e < this->m_; ++e) prepare_edge(e);
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::vertex_marginal(const idx_t& v, const idx_t& _x, val_t& q, val_t& Z) const {
    q = project_E(this->blM(v, _x, Frame::none(), 0));
    if (!(this->nodeZ[v] == val_t(-1))) {
        Z = this->nodeZ[v];
        return;
    }
    for (idx_t y = 0; y < this->Y[v]; ++y) Z = Z + project_E(this->blM(v, y, Frame::none(), 0));
    this->nodeZ[v] = Z;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& psi,
                                      val_t& Z) const {
    const idx_t s = this->ends_[2 * std::size_t(e)], t = this->ends_[2 * std::size_t(e) + 1];
    const std::size_t Yt = this->Y[t];
    const std::size_t idx = std::size_t(this->woff[e]) + std::size_t(_x) * Yt + _y;
    const val_t a = this->blM(s, _x, t, e);
    const val_t b = this->blM(t, _y, s, e);
    if (this->mu_samples[idx] > 0) {
        // Masses left by exhaustive inference (whose divisors are all 1).
        this->exhaustive_edge_marginal(e, _x, _y, psi, Z);
        return;
    }
    psi = project_E(this->w[idx] + a + b - this->edgeC[e]);
    Z = this->edgeZ[e];
}

template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::vertex_entropy_term(std::size_t v) const {
    const idx_t vv = static_cast<idx_t>(v);
    val_t h = 0, Z = 0;
    for (idx_t x = 0; x < this->Y[v]; ++x) {
        val_t q = 0;
        vertex_marginal(vv, x, q, Z);
        const val_t mu = q / Z;
        h = h + mu * project_L(mu);
    }
    const std::int64_t deg = static_cast<std::int64_t>(this->inc_start_[v + 1] - this->inc_start_[v]);
    return static_cast<val_t>(deg - 1) * h;
}

template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::edge_entropy_term(std::size_t e) const {
    const idx_t ee = static_cast<idx_t>(e);
    const std::size_t Ys = this->Y[this->ends_[2 * e]], Yt = this->Y[this->ends_[2 * e + 1]];
    const val_t* th = this->w + this->woff[e];
    val_t h = 0;
    for (std::size_t x = 0; x < Ys; ++x)
        for (std::size_t y = 0; y < Yt; ++y) {
            val_t psi = 0, Z = 0;
            edge_marginal(ee, static_cast<idx_t>(x), static_cast<idx_t>(y), psi, Z);
            const val_t mu = psi / Z;
            h = h + (project_L(mu) - th[x * Yt + y]) * mu;
        }
    return h;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::finish(std::size_t lo, std::size_t hi) {
    const std::size_t n = this->n_;
    double h = 0;
    for (std::size_t i = lo; i < hi; ++i) {
        if (i < n) {
            h = h + static_cast<double>(vertex_entropy_term(i));
        } else {
            prepare_edge(i - n);
            h = h - static_cast<double>(edge_entropy_term(i - n));
        }
    }
    bethe_[lo / FINISH_CHUNK] = h;
}

template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::finish_total() const {
    double H = 0;
    for (const double h : bethe_) H = H + h;
    return static_cast<val_t>(H);
}

// The terms of every vertex and edge are independent (a vertex's normaliser is cached in its own entry), so a
// large model forms them in parallel; they are then added on one thread in vertex, then edge order, so the
// sum is the same whatever the team.
template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::A_local() const {
    const std::size_t n = this->n_, m = this->m_;
    std::vector<val_t> hv(n), he(m);
#pragma omp parallel num_threads(this->team_size())
    {
#pragma omp for schedule(static) nowait
        for (std::size_t v = 0; v < n; ++v) hv[v] = vertex_entropy_term(v);
#pragma omp for schedule(static) nowait
        for (std::size_t e = 0; e < m; ++e) he[e] = edge_entropy_term(e);
    }
    // Summed in double: a float sum over a long chain would lose the last digits of A.
    double H = 0;
    for (std::size_t v = 0; v < n; ++v) H = H + static_cast<double>(hv[v]);
    for (std::size_t e = 0; e < m; ++e) H = H - static_cast<double>(he[e]);
    return static_cast<val_t>(H);
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class LBP)
} // namespace QZ
