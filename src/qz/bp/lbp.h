// Belief propagation in the natural-log domain for floating-point models: a message-domain value a stands for
// the linear value e^a, and messages are normalised so that their linear values sum to 1.
//
// With B_v(x) the belief of v (sum of the messages into v), B_s\t the belief of s without t's message and
// theta_e the weights of edge e = (s, t):
//   vertex marginal  p_v(x)    = E(B_v(x)) / sum_y E(B_v(y))
//   edge marginal    p_e(x, y) = E(theta_e(x, y) + B_s\t(x) + B_t\s(y) - C_e) / Z_e,
//                    C_e the mean of the exponent over the joint states, Z_e the sum of the numerators
//   log partition    A = sum_v (d_v - 1) sum_x p_v ln p_v - sum_e sum_{x,y} p_e (ln p_e - theta_e)   (Bethe)
// On a forest without observations a sum-product run takes instead the exact identity of normalised messages
//                    A = sum_e ln Z~_e - sum_v (d_v - 1) ln Z~_v,
//   Z~_e = sum_{x,y} E(theta_e(x, y) + B_s\t(x) + B_t\s(y)),  Z~_v = sum_x E(B_v(x)),
// whose terms are the normalisers' logarithms the marginals need: the Bethe sum multiplies the marginals'
// rounding by the weights, which at large weights leaves few or no digits of A.
//
// Sum-product messages over small edges take the closed or product form of edge_forms.h, chosen per edge at
// the start of every run and per message where the sender's beliefs leave a form's range; the other
// messages, and every max-product message, take the general update of message_update.h. Loopy sweeps take
// the exponentials and logarithms of a group of edges in blocks, tree runs one message at a time, both by
// the same definitions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qz/bp/edge_forms.h"
#include "qz/bp/pairwise_bp.h"
#include "qz/core/configurations.h"
#include "qz/infer/exp_log.h"
#include "qz/num/block_math.h"

namespace QZ {

template <typename idx_t, typename val_t>
class LBP final : public PairwiseBP<idx_t, val_t> {
    static_assert(std::is_floating_point_v<val_t>, "LBP works on float or double values");
    using Frame = PairwiseBP<idx_t, val_t>;
    friend class PairwiseBP<idx_t, val_t>;

public:
    // _ts true: exact two-pass propagation (the graph must be a forest); false: loopy propagation. _frame as
    // for the frame: false lays out nothing (only log potentials are read).
    LBP(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E, val_t* _W, bool _ts,
        bool _frame = true)
        : Frame(_G, _Y, _E, _W, _ts, _frame), forest_graph_(_ts || (_frame && is_forest())) {
        if (!_frame) return;
        // Made with the messages, so that no run pays for first touching them.
        make_run_state();
        nodeC_.assign(this->n_, val_t(0));
        edge_top_.assign(this->m_, MEAN);
    }
    ~LBP() override = default;

    void vertex_marginal(const idx_t& v, const idx_t& _x, val_t& q, val_t& Z) const override;
    void edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& psi, val_t& Z) const override;
    val_t A_local() const override;
    // Gives back the arrays only a run uses (the edges' factors and forms, the previous linear values): the
    // marginals and A of the last run stay readable, and a later run makes the arrays again. INFER calls it
    // before it reads the marginals: where the read-out makes a new array of them, the run's arrays go back
    // to the system at once, so that they do not count with it in the peak; where it writes over the
    // previous marginals (`keep`), they are kept for the next run of the same size (give_back).
    void release_run_state(bool keep) noexcept {
        give_back(ew_, keep);
        give_back(factor_at_, keep);
        give_back(factors_, keep);
        give_back(factor_top_, keep);
        give_back(this->lin_, keep);
        run_state_released_ = true;
    }
    // Exhaustive inference, whose masses the marginals then answer from.
    void infer_slow(const idx_t& mode) override {
        masses_ = true;
        Frame::infer_slow(mode);
    }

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
    // project_E of x[0..n-1] into y (the arrays must not overlap), the same values up to rounding.
    void project_E_block(const val_t* x, val_t* y, std::size_t n) const { exp_block<PROJECTED>(x, y, n); }
    // The larger of the two (a NaN operand yields the other).
    val_t project_M(const val_t& x, const val_t& z) const override {
        return static_cast<val_t>(std::fmax(static_cast<double>(x), static_cast<double>(z)));
    }
    void propagate(bool max_product) override {
        if (run_state_released_) {
            make_run_state();
            this->lin_.resize(std::size_t(this->numMSG) / 2);
            run_state_released_ = false;
        }
        max_product_run_ = max_product;
        this->template dispatch<LBP>(max_product);
    }

private:
    // The block exponentials and logarithms with project_E's and project_L's extremes.
    static constexpr RangePolicy PROJECTED = RangePolicy::PROJECTED;
    void prepare_team(int) {}
    using Closed = ClosedForm<val_t>;
    using Product = ProductForm<val_t>;
    // Per edge, the four E(x, y) of its weights relative to their largest (s's state x, t's state y), or NaN
    // in the first when the edge is not binary or its weights' range leaves the closed form's safe range:
    // made by the constructor, filled for edges lo..hi-1 by prepare_sweep_edges at every sum-product run.
    // Empty when no edge is binary (has_binary_ false).
    void prepare_sweep_edges(std::size_t lo, std::size_t hi);
    LargeArray<val_t> ew_;
    bool has_binary_ = false;
    // Edges of at most Product::CAP joint states other than binary ones keep their factors F(x, y) in
    // factors_ from factor_at_[e] (NO_FACTORS for the others); factor_top_[e] is the largest weight they
    // were formed with, NaN where the edge takes the general update this run.
    static constexpr std::size_t NO_FACTORS = ~std::size_t(0);
    LargeArray<std::size_t> factor_at_;
    bool has_factors_ = false; // whether any edge keeps factors
    LargeArray<val_t> factors_, factor_top_;
    void plan_factors();
    // The closed forms' and the factors' arrays (filled at every sum-product run).
    void make_run_state() {
        has_binary_ = false;
        for (std::size_t e = 0; e < this->m_ && !has_binary_; ++e)
            has_binary_ = this->Y[this->ends_[2 * e]] == 2 && this->Y[this->ends_[2 * e + 1]] == 2;
        ew_.assign(has_binary_ ? 4 * this->m_ : 0, val_t(0));
        plan_factors();
    }
    bool run_state_released_ = false; // release_run_state gave them back
    // Whether edge e's sum-product messages take the closed or the product form this run, as
    // prepare_sweep_edges chose (at most one holds); the others take the general update.
    bool closed_edge(std::size_t e) const { return has_binary_ && !std::isnan(ew_[4 * e]); }
    bool product_edge(std::size_t e) const { return !std::isnan(factor_top_[e]); }
    // The sender's belief products and the receiver's message back (read at distance off) of message 2e
    // (rev false) or 2e+1 (rev true).
    const val_t* sender_products(std::size_t e, bool rev) const {
        return this->prods.data() + this->Yoff[this->ends_[2 * e + (rev ? 1 : 0)]];
    }
    const val_t* message_back(std::size_t e, bool rev) const {
        return this->M.data() + this->off + this->offsets[2 * e + (rev ? 0 : 1)];
    }
    // A tree run's send of message 2e (rev false) or 2e+1 (rev true) in the form of its edge, normalised,
    // into the current copy; the sender's incoming beliefs are its products less the receiver's message (its
    // products alone with without_reverse). False, nothing written, where the message takes the general
    // update.
    bool tree_send(std::size_t e, bool rev, bool without_reverse);
    // Sends both messages of each of the edges lo..hi-1 (at most SWEEP_GROUP) in closed form, normalised,
    // stores their linear values and the copy at distance half, and raises pmax to their change; the
    // exponentials and logarithms of the group are taken in blocks. general[e - lo] is set (and nothing
    // written) for an edge the closed form does not take this sweep.
    static constexpr std::size_t SWEEP_GROUP = 64;
    void sweep_binary_edges(std::size_t lo, std::size_t hi, std::size_t half, val_t& pmax, bool* general);
    // As sweep_binary_edges for the edges lo..hi-1 still marked in general that take the product form this
    // sweep: sends both messages, clears their mark.
    void sweep_factor_edges(std::size_t lo, std::size_t hi, std::size_t half, val_t& pmax, bool* general);

    // A run (loopy or tree) ends with one phase over the vertices, then the edges (items 0..n+m-1): each
    // edge's normaliser, then its Bethe term, each vertex's term; the terms of every block of FINISH_CHUNK
    // items are added in item order into bethe_, and the blocks in order by finish_total, so A does not
    // depend on the team.
    static constexpr bool FINISH_IN_RUN = true;
    static constexpr std::size_t FINISH_CHUNK = 1024;
    std::size_t finish_items() {
        const std::size_t items = this->n_ + this->m_;
        bethe_.resize((items + FINISH_CHUNK - 1) / FINISH_CHUNK);
        forest_sum_ = forest_graph_ && !max_product_run_ && !any_observed();
        if (forest_sum_) forest_.resize(bethe_.size());
        return items;
    }
    void finish(std::size_t lo, std::size_t hi);
    template <bool BETHE, bool FOREST>
    void finish_chunk(std::size_t lo, std::size_t hi);
    // On a forest, a sum-product run without observations takes A from the items' log normalisers (see the
    // identity above), summed per chunk like the Bethe terms. A term that is not finite (an item of no mass,
    // an edge answering from exhaustive masses) leaves the Bethe sum in place.
    struct ForestSum {
        long double sum = 0;
        bool ok = true;
        void add(long double t) {
            if (std::isfinite(t))
                sum = sum + t;
            else
                ok = false;
        }
        void fail() { ok = false; }
        long double value() const { return ok ? sum : std::numeric_limits<long double>::quiet_NaN(); }
    };
    void forest_term(std::size_t i, val_t centre, val_t lZ, ForestSum& f) const;
    bool is_forest() const;
    bool any_observed() const {
        for (std::size_t v = 0; v < this->n_; ++v)
            if (Frame::is_state(this->O[v], this->Y[v])) return true;
        return false;
    }
    bool edge_has_masses(std::size_t e) const {
        if (!masses_) return false;
        const std::size_t w0 = this->woff[e];
        for (std::size_t j = 0; j < item_states(this->n_ + e); ++j)
            if (this->mu_samples[w0 + j] > 0) return true;
        return false;
    }
    // Whether exhaustive inference may have left masses in mu and mu_samples (it marks each entry it
    // computed), and whether weight i holds one. The masses are fresh pages until then, and reading them
    // would fault them in: an engine that never ran exhaustive inference does not look.
    bool masses_ = false;
    bool has_mass(std::size_t i) const { return masses_ && this->mu_samples[i] > 0; }
    const bool forest_graph_;      // the graph has no cycle
    bool max_product_run_ = false; // the current run is max-product
    bool forest_sum_ = false;      // the current run takes A from the log normalisers
    std::vector<long double> forest_;
    // A group of finishing items: per item whether it takes the general term and the first of its exponents
    // in arg, their exponentials, and per item its normaliser and that normaliser's logarithm.
    struct FinishGroup {
        static constexpr std::size_t GROUP = 64, CAP = 1024;
        bool general[GROUP];
        std::size_t first[GROUP];
        std::size_t na = 0;
        val_t arg[CAP], ex[CAP], nz[GROUP], lnz[GROUP];
        val_t beliefs[CAP + 1]; // an edge's B_s\t and B_t\s (Ys + Yt <= Ys * Yt + 1 <= CAP + 1)
    };
    // Phases of finish for one group: its exponents, its normalisers, each item's term.
    std::size_t finish_exponents(std::size_t g, std::size_t hi, FinishGroup& fg);
    void finish_normalisers(std::size_t g, std::size_t ge, FinishGroup& fg);
    template <bool BETHE, bool FOREST>
    void finish_term(std::size_t i, const FinishGroup& fg, std::size_t k, double& h, ForestSum& f);
    // States of finishing item i: of vertex i, or the joint states of edge i - n.
    std::size_t item_states(std::size_t i) const {
        if (i < this->n_) return this->Y[i];
        const std::size_t e = i - this->n_;
        return std::size_t(this->Y[this->ends_[2 * e]]) * this->Y[this->ends_[2 * e + 1]];
    }
    val_t finish_total();
    std::vector<double> bethe_;
    static constexpr double EXP_EXACT = Frame::EXP_EXACT;
    // Whether an edge state of this centred exponent has a marginal below the normal range, whose true term
    // mu (ln mu - theta) is 0 to val_t's precision. The clamped marginal must not stand in for it: times a
    // weight of large magnitude it would add a spurious amount to A.
    static bool vanishes(val_t exponent) { return exponent < -val_t(EXP_EXACT); }
    void normalize_message(val_t* u, std::size_t K) const;
    // The centre of a sum of exponentials whose largest exponent is m: the usual centre c (the mean of the
    // exponents, or 0), or m itself where m lies more than EXP_SPAN from c (or c is not finite), so that the
    // exponentials neither overflow nor all vanish and every finite weight keeps its exact share. c is kept
    // wherever it is safe, so results stay as they were there.
    static val_t centre(val_t c, val_t m) {
        if (std::isfinite(m) && !(std::fabs(m - c) <= val_t(Frame::EXP_SPAN))) return m;
        return c;
    }
    static void raise(val_t& m, val_t v) {
        if (v > m) m = v; // a NaN never becomes the largest
    }
    static constexpr val_t NO_TERM = -std::numeric_limits<val_t>::infinity();
    // Centre of vertex v's beliefs: 0, or their largest (see centre).
    val_t vertex_centre(std::size_t v) const {
        const val_t* p = this->prods.data() + this->Yoff[v];
        val_t m = NO_TERM;
        for (std::size_t x = 0; x < this->Y[v]; ++x) raise(m, p[x]);
        return centre(0, m);
    }
    // Per vertex, the centre its normaliser in nodeZ was formed with; valid while that entry is not -1.
    mutable LargeArray<val_t> nodeC_;
    // Sets edgeC[e] to the mean of the exponents theta_e(x, y) + B_s\t(x) + B_t\s(y) of edge e's joint
    // states, or to their largest (see centre), whose joint state it then keeps in edge_top_[e] (else MEAN).
    void edge_centre(std::size_t e);
    // The same for Ys x Yt joint states with the beliefs B_s\t(x) = a(x) and B_t\s(y) = b(y) read by the
    // caller's functions.
    template <class A, class B>
    void edge_centre(std::size_t e, std::size_t Ys, std::size_t Yt, A a, B b);
    // The finish's centred exponents of edge e's joint states into arg, with its beliefs read once into ab
    // (Ys + Yt values): edge_centre, then edge_exponent of every joint state. S and T fix Ys and Yt at
    // compile time (0: as given); every size takes the same operations in the same order.
    template <std::size_t S, std::size_t T>
    void edge_exponents(std::size_t e, std::size_t Ys, std::size_t Yt, val_t* arg, val_t* ab);
    // Centred exponent of joint state j = x * Y[t] + y of edge e, with a = B_s\t(x) and b = B_t\s(y). Centred
    // on the largest, the exponent is formed as differences term by term from that state's, so that a large
    // weight does not swallow the beliefs first.
    val_t edge_exponent(std::size_t e, std::size_t j, val_t a, val_t b) const {
        const val_t* th = this->w + this->woff[e];
        const std::size_t top = edge_top_[e];
        if (top == MEAN) return th[j] + a + b - this->edgeC[e];
        const std::size_t Yt = this->Y[this->ends_[2 * e + 1]];
        const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1], ee = static_cast<idx_t>(e);
        const val_t at = this->blM(s, static_cast<idx_t>(top / Yt), t, ee);
        const val_t bt = this->blM(t, static_cast<idx_t>(top % Yt), s, ee);
        return static_cast<val_t>(static_cast<val_t>(th[j] - th[top]) + static_cast<val_t>(a - at)) +
               static_cast<val_t>(b - bt);
    }
    static constexpr std::size_t MEAN = ~std::size_t(0);
    LargeArray<std::size_t> edge_top_;
    void normalize_edge(std::size_t e);
    void prepare_edge(std::size_t e);
    // (d_v - 1) * sum_x p_v(x) ln p_v(x), and sum_{x,y} (ln p_e(x, y) - theta_e(x, y)) p_e(x, y).
    val_t vertex_entropy_term(std::size_t v) const;
    val_t edge_entropy_term(std::size_t e) const;

    // A_local forms the Bethe terms in a parallel region: every thread of it calls entropy_terms (work-shared
    // loops without a closing barrier), which writes the term of vertex v to terms[v] and that of edge e to
    // terms[n + e]; terms_total adds them after the region, in vertex, then edge order.
    void entropy_terms(val_t* terms) const;
    val_t terms_total(const val_t* terms) const;
};

template <typename idx_t, typename val_t>
bool LBP<idx_t, val_t>::is_forest() const {
    return detail::edges_form_forest(this->n_, this->m_,
                                     [&](std::uint64_t e, std::uint64_t& s, std::uint64_t& t) {
                                         s = this->ends_[2 * e];
                                         t = this->ends_[2 * e + 1];
                                     });
}

// Centres the message on its mean (on its largest entry where that lies more than EXP_SPAN above the mean),
// then shifts it so that its linear values sum to 1.
template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::normalize_message(val_t* u, std::size_t K) const {
    if (K == 0) return;
    val_t c = 0;
    for (std::size_t y = 0; y < K; ++y) c = c + u[y];
    c = c / static_cast<val_t>(K);
    val_t m = NO_TERM;
    for (std::size_t y = 0; y < K; ++y) raise(m, u[y]);
    c = centre(c, m);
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
    // The exponentials of a group of edges in one block call.
    val_t rel[4 * SWEEP_GROUP], ex[4 * SWEEP_GROUP];
    std::size_t edge[SWEEP_GROUP];
    for (std::size_t g = lo; has_binary_ && g < hi; g += SWEEP_GROUP) {
        const std::size_t ge = std::min(hi, g + SWEEP_GROUP);
        std::size_t c = 0;
        for (std::size_t e = g; e < ge; ++e) {
            ew_[4 * e] = std::numeric_limits<val_t>::quiet_NaN();
            const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
            if (Y[s] != 2 || Y[t] != 2 || Frame::is_state(this->O[s], 2) || Frame::is_state(this->O[t], 2))
                continue;
            const val_t* th = this->w + this->woff[e];
            val_t hi_w = th[0], lo_w = th[0];
            for (int k = 1; k < 4; ++k) {
                hi_w = std::max(hi_w, th[k]);
                lo_w = std::min(lo_w, th[k]);
            }
            if (!(hi_w - lo_w < Closed::SAFE)) continue; // also a NaN or an infinite weight
            for (int k = 0; k < 4; ++k) rel[4 * c + k] = static_cast<val_t>(th[k] - hi_w);
            edge[c++] = e;
        }
        // Every exponent lies in (-SAFE, 0], inside the core's range: doubles take it without the guards.
        if constexpr (std::is_same_v<val_t, double>)
            exp_core_block(rel, ex, 4 * c);
        else
            exp_block<PROJECTED>(rel, ex, 4 * c);
        for (std::size_t k = 0; k < c; ++k)
            for (int j = 0; j < 4; ++j) ew_[4 * edge[k] + j] = ex[4 * k + j];
    }
    val_t th_rel[Product::CAP];
    for (std::size_t e = lo; e < hi; ++e) {
        if (factor_at_[e] == NO_FACTORS) continue;
        factor_top_[e] = std::numeric_limits<val_t>::quiet_NaN();
        const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
        if (Frame::is_state(this->O[s], Y[s]) || Frame::is_state(this->O[t], Y[t])) continue;
        const std::size_t K = std::size_t(Y[s]) * Y[t];
        const val_t* th = this->w + this->woff[e];
        val_t hi_w = th[0], lo_w = th[0];
        for (std::size_t k = 1; k < K; ++k) {
            hi_w = std::max(hi_w, th[k]);
            lo_w = std::min(lo_w, th[k]);
        }
        if (!(hi_w - lo_w < Product::SPAN)) continue; // also a NaN or an infinite weight
        for (std::size_t k = 0; k < K; ++k) th_rel[k] = static_cast<val_t>(th[k] - hi_w);
        exp_block<PROJECTED>(th_rel, factors_.data() + factor_at_[e], K);
        factor_top_[e] = hi_w;
    }
}

// One message of the sweeps' closed or product form: the exponential and logarithms of the closed form
// taken one by one (exp_one and log_one give the block calls' values), those of the product form in blocks
// of the one message.
template <typename idx_t, typename val_t>
bool LBP<idx_t, val_t>::tree_send(std::size_t e, bool rev, bool without_reverse) {
    const val_t* p = sender_products(e, rev);
    val_t* out = this->M.data() + this->offsets[2 * e + (rev ? 1 : 0)];
    if (closed_edge(e)) {
        const val_t d = without_reverse ? Closed::difference(p) : Closed::difference(p, message_back(e, rev));
        if (!Closed::takes(d)) return false;
        const val_t q = Closed::ratio(ew_.data() + 4 * e, exp_one<PROJECTED>(d), rev);
        Closed::entries(log_one<PROJECTED>(static_cast<val_t>(val_t(1) + q)), log_one<PROJECTED>(q), out);
        return true;
    }
    if (!product_edge(e)) return false;
    const std::size_t Ys = this->Y[this->ends_[2 * e]], Yt = this->Y[this->ends_[2 * e + 1]];
    const std::size_t K = rev ? Yt : Ys; // the sender's states
    val_t a[Product::CAP], ax[Product::CAP], v[Product::CAP];
    if (!(without_reverse ? Product::exponents(p, K, a) : Product::exponents(p, message_back(e, rev), K, a)))
        return false;
    exp_block<PROJECTED>(a, ax, K);
    const val_t* F = factors_.data() + factor_at_[e];
    if (rev)
        Product::template linear<ProductSends::TO_FIRST>(nullptr, ax, F, Ys, Yt, v);
    else
        Product::template linear<ProductSends::TO_SECOND>(ax, nullptr, F, Ys, Yt, v);
    log_block<PROJECTED>(v, out, rev ? Ys : Yt);
    return true;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::plan_factors() {
    const idx_t* Y = this->Y;
    const std::size_t m = this->m_;
    std::uint64_t total = 0;
    for (std::size_t e = 0; e < m; ++e) {
        const std::size_t Ys = Y[this->ends_[2 * e]], Yt = Y[this->ends_[2 * e + 1]];
        if (Ys != 0 && Yt != 0 && Ys * Yt <= Product::CAP && !(Ys == 2 && Yt == 2)) total += Ys * Yt;
    }
    // Held for the engine's life, as the messages: charged to the operation that builds the engine.
    const char* what = "belief propagation edge factors";
    charge_tables(what, checked_add(checked_mul(total, sizeof(val_t), what),
                                    checked_mul(m, sizeof(std::size_t) + sizeof(val_t), what), what));
    factor_at_.assign(m, NO_FACTORS);
    factor_top_.assign(m, std::numeric_limits<val_t>::quiet_NaN());
    // Hundreds of megabytes for a large model take a good part of a second to fault in: made piece by piece.
    const StopCheck stop_check;
    assign_or_stop(factors_, std::size_t(total), val_t(0), stop_check);
    std::size_t at = 0;
    for (std::size_t e = 0; e < m; ++e) {
        check_stride(stop_check, e);
        const std::size_t Ys = Y[this->ends_[2 * e]], Yt = Y[this->ends_[2 * e + 1]];
        if (Ys != 0 && Yt != 0 && Ys * Yt <= Product::CAP && !(Ys == 2 && Yt == 2)) {
            factor_at_[e] = at;
            at += Ys * Yt;
            has_factors_ = true;
        }
    }
}

// The block calls read the first 2c and 4c operands alone, each written before them, so the operand arrays
// are not cleared; GCC cannot see that through the calls and would warn of the rest.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::sweep_binary_edges(std::size_t lo, std::size_t hi, std::size_t half, val_t& pmax,
                                           bool* general) {
    val_t d[2 * SWEEP_GROUP], r[2 * SWEEP_GROUP], a[4 * SWEEP_GROUP], l[4 * SWEEP_GROUP];
    std::size_t edge[SWEEP_GROUP];
    std::size_t c = 0;
    if (!has_binary_) { // no edge takes the closed form
        std::fill(general, general + (hi - lo), true);
        if (has_factors_) sweep_factor_edges(lo, hi, half, pmax, general);
        return;
    }
    // closed_edge with its reads hoisted: the stores into general may alias the members it reads.
    const val_t* const ew = ew_.data();
    for (std::size_t e = lo; e < hi; ++e) {
        general[e - lo] = true;
        if (std::isnan(ew[4 * e])) continue;
        const val_t ds = Closed::difference(sender_products(e, false), message_back(e, false));
        const val_t dt = Closed::difference(sender_products(e, true), message_back(e, true));
        if (!(Closed::takes(ds) && Closed::takes(dt))) continue;
        general[e - lo] = false;
        edge[c] = e;
        d[2 * c] = ds;
        d[2 * c + 1] = dt;
        ++c;
    }
    // Every |d| < SAFE and every quotient below lies within e^(+-3 SAFE), inside the cores' ranges: doubles
    // take the cores without the projections' guards, the same values.
    if constexpr (std::is_same_v<val_t, double>)
        exp_core_block(d, r, 2 * c);
    else
        exp_block<PROJECTED>(d, r, 2 * c);
    for (std::size_t k = 0; k < c; ++k) {
        const val_t* E = ew + 4 * edge[k];
        const val_t rs = r[2 * k], rt = r[2 * k + 1];
        // s -> t: sender state x is s's, receiver state y is t's, E(x, y) = E[2x + y]; t -> s transposes it.
        const val_t q0 = Closed::ratio(E, rs, false), q1 = Closed::ratio(E, rt, true);
        a[4 * k] = val_t(1) + q0;
        a[4 * k + 1] = q0;
        a[4 * k + 2] = val_t(1) + q1;
        a[4 * k + 3] = q1;
    }
    if constexpr (std::is_same_v<val_t, double>)
        log_core_block(a, l, 4 * c);
    else
        log_block<PROJECTED>(a, l, 4 * c);
    constexpr val_t TINY = std::numeric_limits<val_t>::min();
    for (std::size_t k = 0; k < c; ++k) {
        const std::size_t e = edge[k];
        const std::size_t at[2] = {this->offsets[2 * e], this->offsets[2 * e + 1]};
        for (int m = 0; m < 2; ++m) {
            const val_t qk = a[4 * k + 2 * m + 1];
            val_t u[2];
            Closed::entries(l[4 * k + 2 * m], l[4 * k + 2 * m + 1], u);
            // One division: the change measure takes q / (1 + q) as q times 1 / (1 + q), within rounding.
            const val_t inv = val_t(1) / a[4 * k + 2 * m];
            const val_t lin[2] = {std::max(inv, TINY), std::max(static_cast<val_t>(qk * inv), TINY)};
            // Closed-form messages lie within the weights' range (q is a mediant of their ratios), far inside
            // the exponential's, and so do the copies they replace, of this form or the general update's.
            for (int y = 0; y < 2; ++y) this->template store_entry<true>(at[m] + y, u[y], lin[y], half, pmax);
        }
    }
    if (has_factors_) sweep_factor_edges(lo, hi, half, pmax, general);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::sweep_factor_edges(std::size_t lo, std::size_t hi, std::size_t half, val_t& pmax,
                                           bool* general) {
    // Edges are taken in batches whose incoming beliefs fill at most CAP values: their exponentials in one
    // block call, then the logarithms of their linear messages in another.
    constexpr std::size_t CAP = 1024;
    static_assert(CAP >= Product::CAP + 1, "an edge's two messages fit a batch");
    const idx_t* Y = this->Y;
    val_t arg[CAP], ex[CAP], lin[CAP], lg[CAP];
    std::size_t edge[SWEEP_GROUP], first[SWEEP_GROUP];
    std::size_t e = lo;
    while (e < hi) {
        std::size_t c = 0, na = 0;
        for (; e < hi; ++e) {
            if (!general[e - lo] || !product_edge(e)) continue;
            const std::size_t Ys = Y[this->ends_[2 * e]], Yt = Y[this->ends_[2 * e + 1]];
            if (na + Ys + Yt > CAP) break;
            if (!Product::exponents(sender_products(e, false), message_back(e, false), Ys, arg + na) ||
                !Product::exponents(sender_products(e, true), message_back(e, true), Yt, arg + na + Ys))
                continue;
            general[e - lo] = false;
            edge[c] = e;
            first[c++] = na;
            na += Ys + Yt;
        }
        exp_block<PROJECTED>(arg, ex, na);
        for (std::size_t k = 0; k < c; ++k) {
            const std::size_t ek = edge[k];
            const std::size_t Ys = Y[this->ends_[2 * ek]], Yt = Y[this->ends_[2 * ek + 1]];
            const val_t* as = ex + first[k];
            const val_t* at = as + Ys;
            const val_t* F = factors_.data() + factor_at_[ek];
            // The messages in their layout: s -> t (Yt entries), then t -> s (Ys entries).
            Product::template linear<ProductSends::BOTH>(as, at, F, Ys, Yt, lin + first[k]);
        }
        log_block<PROJECTED>(lin, lg, na);
        for (std::size_t k = 0; k < c; ++k) {
            const std::size_t ek = edge[k],
                              K = std::size_t(Y[this->ends_[2 * ek]]) + Y[this->ends_[2 * ek + 1]];
            for (std::size_t i = 0; i < K; ++i)
                this->store_entry(this->offsets[2 * ek] + i, lg[first[k] + i], lin[first[k] + i], half, pmax);
        }
    }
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
    edge_centre(e);
    val_t Z = 0;
    for (std::size_t x = 0; x < Ys; ++x) {
        const val_t a = this->blM(s, static_cast<idx_t>(x), t, ee);
        for (std::size_t y = 0; y < Yt; ++y)
            Z = Z + project_E(edge_exponent(e, x * Yt + y, a, this->blM(t, static_cast<idx_t>(y), s, ee)));
    }
    this->edgeZ[e] = Z;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::edge_centre(std::size_t e) {
    const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
    const idx_t ee = static_cast<idx_t>(e);
    edge_centre(
        e, this->Y[s], this->Y[t], [&](std::size_t x) { return this->blM(s, static_cast<idx_t>(x), t, ee); },
        [&](std::size_t y) { return this->blM(t, static_cast<idx_t>(y), s, ee); });
}

template <typename idx_t, typename val_t>
template <class A, class B>
inline void LBP<idx_t, val_t>::edge_centre(std::size_t e, std::size_t Ys, std::size_t Yt, A a, B b) {
    const val_t* th = this->w + this->woff[e];
    val_t C = 0, top = NO_TERM;
    std::size_t at = 0;
    for (std::size_t x = 0; x < Ys; ++x) {
        const val_t ax = a(x);
        for (std::size_t y = 0; y < Yt; ++y) {
            const val_t by = b(y);
            C = C + th[x * Yt + y] + ax + by;
            const val_t v = th[x * Yt + y] + ax + by;
            if (v > top) {
                top = v;
                at = x * Yt + y;
            }
        }
    }
    C = C / static_cast<val_t>(Ys * Yt);
    if (top == NO_TERM) C = 0; // no possible joint state: -inf - (-inf) would raise the invalid operation
    const bool on_top = std::isfinite(top) && !(std::fabs(top - C) <= val_t(Frame::EXP_SPAN));
    this->edgeC[e] = on_top ? top : C;
    edge_top_[e] = on_top ? at : MEAN;
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::prepareEdgeZ() {
#pragma omp for schedule(static)
    for (std::size_t e = 0; e < this->m_; ++e) prepare_edge(e);
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::vertex_marginal(const idx_t& v, const idx_t& _x, val_t& q, val_t& Z) const {
    if (!(this->nodeZ[v] == val_t(-1))) {
        Z = this->nodeZ[v];
    } else {
        const val_t c = vertex_centre(v);
        for (idx_t y = 0; y < this->Y[v]; ++y) Z = Z + project_E(this->blM(v, y, Frame::none(), 0) - c);
        nodeC_[v] = c;
        this->nodeZ[v] = Z;
    }
    q = project_E(this->blM(v, _x, Frame::none(), 0) - nodeC_[v]);
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& psi,
                                      val_t& Z) const {
    const idx_t s = this->ends_[2 * std::size_t(e)], t = this->ends_[2 * std::size_t(e) + 1];
    const std::size_t Yt = this->Y[t];
    const std::size_t idx = std::size_t(this->woff[e]) + std::size_t(_x) * Yt + _y;
    const val_t a = this->blM(s, _x, t, e);
    const val_t b = this->blM(t, _y, s, e);
    if (has_mass(idx)) {
        // Masses left by exhaustive inference (whose divisors are all 1).
        this->exhaustive_edge_marginal(e, _x, _y, psi, Z);
        return;
    }
    psi = project_E(edge_exponent(e, idx - this->woff[e], a, b));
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
    const idx_t s = this->ends_[2 * e], t = this->ends_[2 * e + 1];
    const val_t* th = this->w + this->woff[e];
    val_t h = 0;
    for (std::size_t x = 0; x < Ys; ++x)
        for (std::size_t y = 0; y < Yt; ++y) {
            const idx_t xx = static_cast<idx_t>(x), yy = static_cast<idx_t>(y);
            val_t psi = 0, Z = 0;
            edge_marginal(ee, xx, yy, psi, Z);
            if (!has_mass(this->woff[e] + x * Yt + y) &&
                vanishes(edge_exponent(e, x * Yt + y, this->blM(s, xx, t, ee), this->blM(t, yy, s, ee))))
                continue;
            const val_t mu = psi / Z;
            h = h + (project_L(mu) - th[x * Yt + y]) * mu;
        }
    return h;
}

// The terms of every vertex and edge are independent (a vertex's normaliser is cached in its own entry), so a
// large model forms them in parallel; they are then added on one thread in vertex, then edge order, so the
// sum is the same whatever the team.
template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::A_local() const {
    LargeArray<val_t> terms(this->n_ + this->m_, val_t(0));
#pragma omp parallel num_threads(this->team_size())
    entropy_terms(terms.data());
    return terms_total(terms.data());
}

template <typename idx_t, typename val_t>
void LBP<idx_t, val_t>::entropy_terms(val_t* terms) const {
    const std::size_t n = this->n_, m = this->m_;
#pragma omp for schedule(static) nowait
    for (std::size_t v = 0; v < n; ++v) terms[v] = vertex_entropy_term(v);
#pragma omp for schedule(static) nowait
    for (std::size_t e = 0; e < m; ++e) terms[n + e] = edge_entropy_term(e);
}

template <typename idx_t, typename val_t>
val_t LBP<idx_t, val_t>::terms_total(const val_t* terms) const {
    const std::size_t n = this->n_, m = this->m_;
    // Summed in double: a float sum over a long chain would lose the last digits of A.
    double H = 0;
    for (std::size_t v = 0; v < n; ++v) H = H + static_cast<double>(terms[v]);
    for (std::size_t e = 0; e < m; ++e) H = H - static_cast<double>(terms[n + e]);
    return static_cast<val_t>(H);
}

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class LBP)
} // namespace QZ
