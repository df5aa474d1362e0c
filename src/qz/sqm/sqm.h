// The SQM engine: inference over a pairwise model with the exponential replaced by a fitted polynomial.
//
// With z(x) the energy of joint state x (one weight per edge) and P(z) = sum_{i=0..k} a[i] z^i the Remez fit
// of exp on an interval [l, u] that holds every energy,
//   Z ~ sum_x P(z(x)) = sum_i a[i] sum_{ordered i-tuples j of weight indices} count(j) prod_l w[j[l]],
// where count(j) = X / prod_{u in U(j)} Y[u] is the number of joint states that set every index of j (U(j)
// the ends of j's edges; 0 when j gives a vertex two states) and X = prod_v Y[v]. Term (i, j) is drawn with
// probability p(i) p_cond(j, i), where
//   p(i) = |a[i]| m^i / sum_{i'} |a[i']| m^i',   p_cond(j, i) = 1 / (m^i prod_{u in U(j)} Y[u]),
// m the number of edges. X is factored out of every probability and term value, so models with more than
// 2^1023 joint states and float models with large X stay finite: the sums are kept divided by X and the log
// partition function adds log X = sum_v log Y[v]. The members b[i] = X m^i and tau = sum_i |a[i]| b[i] keep
// their unfactored values for inspection only.
//
// Every answer carries a bound on |A - log Z| (error_bound.h: the fit's deviation from exp relative to exp
// over the energies, the rounding of the sums, and for the distinct-term run what the terms not found can
// still add); a run whose bound exceeds its tolerance (SQM_LOG_Z_TOLERANCE) is refused before A or the
// masses are read.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/sqm.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/sqm/error_bound.h"
#include "qz/sqm/remez.h"

namespace QZ {

template <typename idx_t, typename val_t>
class SQM : public InferenceAlgorithm<idx_t, val_t> {
    static_assert(std::is_floating_point_v<val_t>, "SQM works on float or double values");
    using Base = InferenceAlgorithm<idx_t, val_t>;

public:
    // The largest degree whose terms the partition and permutation tables can hold: 13, and 8 with 8-bit
    // indices (whose partition tables end at 8 items).
    static constexpr idx_t MAX_DEGREE = sizeof(idx_t) == 1 ? 8 : 13;

    // Borrows the graph, the state counts, the random engine and (when not null) the weights. Throws
    // std::out_of_range for a degree above MAX_DEGREE.
    SQM(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E, val_t* _W,
        const idx_t _k);
    ~SQM() override = default;

    // Importance sampling of the expansion: draws terms until every weight index has maxIter contributions
    // (maxIter samples without weights); A = log of the mean estimate of the first maxIter samples. mode is
    // not read.
    void infer(const idx_t& mode) override;
    // The exact truncated expansion: sums every consistent term of degree 0..k. mode is not read.
    void infer_slow(const idx_t& mode) override;

    void vertex_marginal(const idx_t& v, const idx_t& _x, val_t& q, val_t& ZZ) const override;
    void edge_marginal(const idx_t& e, const idx_t& _x, const idx_t& _y, val_t& psi, val_t& Z) const override;

    // The per-run set-up: interval of the energies, Remez fit of exp with 100 iterations, a, b and tau.
    // Throws std::logic_error for a weight that is not finite, a singular fit, coefficients that are not
    // finite, or a fit whose deviation from exp alone could put log Z further than SQM_LOG_Z_TOLERANCE
    // from its exact value (see error_bound.h).
    virtual void init_sqm();

    // The interval [lo, hi] that holds every energy: the sums over the edges of each edge's smallest and
    // largest weight, widened by the rounding of those sums.
    void energy_interval(double& lo, double& hi) const;
    // The bound on |A - log Z| of the last answer; infinite before the first, and after the importance
    // sampling run (infer of this class), which gives none.
    double log_z_bound() const { return answer_bound; }

    // b[i] = X m^i, with X read as a double (0 from 2^1023 joint states on).
    val_t chi_sum(const idx_t& i) const;
    static val_t mexp(const val_t& x) { return QZ::exp<val_t>(x); }

    // The probability of degree i: |a[i]| m^i / sum_i' |a[i']| m^i'.
    val_t p(const idx_t& i) const;
    // Whether the _n weight indices j[0.._n-1] agree on every vertex they touch; vcnt receives the number of
    // vertices met (up to the failing factor on a false answer).
    bool valid(const idx_t* j, const idx_t& _n, idx_t& vcnt) const;
    // The probability, given degree i, of the term j[0..i-1]: 1 / (m^i prod_{u in U} Y[u]). other, when not
    // null, is the term's vertex set.
    val_t p_cond(const idx_t* j, const idx_t& i, const std::set<idx_t>* other = nullptr) const;

    // Draws one term: its degree into i and its weight indices into j[0..i-1] (j has k entries; the others
    // become 0). Advances the random engine by five draws, one for degree 0. Throws std::out_of_range when a
    // count it draws over does not fit 64 bits.
    void sample(idx_t*& j, idx_t& i) const;
    // The term of degree i >= 1 that the draws (l distinct edges, lexicographic subset rank, member, joint
    // state) select, into j[0..i-1]: factor position h lies in block b = P[h] of row member div l! of the
    // partition table of (i, l) and takes the chosen edge at place pi[b] of row member mod l! of the
    // permutation table of l, in the state pair that the joint state gives that edge.
    void term_of(idx_t i, std::uint64_t l, std::uint64_t rank, std::uint64_t member, std::uint64_t state,
                 idx_t* j) const;

protected:
    std::vector<val_t> a;                                         // k + 1 power-basis coefficients of the fit
    std::vector<val_t> b;                                         // k + 1 degree weights X m^i
    val_t tau = 0;                                                // sum_i |a[i]| b[i]
    val_t veps = 0;                                               // levelled error of the fit's last solve
    val_t samples = 0;                                            // number of term estimates summed into S
    val_t S = 0;                                                  // sum of term estimates (divided by X)
    std::unique_ptr<ChebyshevApproximationRemez<idx_t, val_t>> g; // the current fit
    const idx_t k;

    // The terms counted in the current distinct-term run (each its degree, then its weight indices in order)
    // and the sum of their probabilities; emptied by every set-up.
    struct TermOrder {
        bool operator()(const std::vector<idx_t>& x, const std::vector<idx_t>& y) const {
            if (x.size() != y.size()) return x.size() < y.size();
            for (std::size_t l = 0; l < x.size(); ++l)
                if (x[l] != y[l]) return x[l] < y[l];
            return false;
        }
    };
    std::set<std::vector<idx_t>, TermOrder> KNOWN;
    double PSUM = 0;

    double tau_per_state = 0;           // tau / X = sum_i |a[i]| m^i
    double log_X = 0;                   // log of the joint state count, sum_v log Y[v]
    double log_X_rounding = 0;          // a bound on the rounding of log_X (one rounding per vertex)
    std::uint64_t consistent_terms = 0; // terms summed by the last exact expansion
    std::uint64_t draws = 0;            // terms drawn by the last sampling run
    double delta = 0;     // the fit's largest deviation from exp relative to exp over the energies, measured
    double fit_bound = 0; // the log error that delta alone allows: max(log(1 + delta), -log(1 - delta))
    double answer_bound = std::numeric_limits<double>::infinity(); // see log_z_bound
    // The largest bound on |A - log Z| a run answers with; above it the run is refused. SQM_LOG_Z_TOLERANCE
    // for every engine the operations build; only tests of the sums' mechanics widen it.
    double tolerance = SQM_LOG_Z_TOLERANCE;
    double energy_lo = 0, energy_hi = 0; // see energy_interval

    // The contributions per weight index and the estimates summed into S, counted exactly: mu_samples and
    // samples hold them in val_t, where float stops counting at 2^24, so the loops compare these instead.
    std::vector<std::uint64_t> fed;
    std::uint64_t summed = 0;
    // Bytes the distinct-term identities in KNOWN take, estimated per node (see known_term_bytes), and
    // their charge in the memory budget while KNOWN holds them.
    std::uint64_t known_bytes = 0;
    MemoryCharge known_charge;

    // The l edges (1-based, ascending) of the l-subset of lexicographic rank `rank` among those of the m
    // edges.
    void subset_of_rank(std::uint64_t l, std::uint64_t rank, idx_t* edges) const;

    // The estimate of Z / X of a drawn term: sign(a[i]) tau / X times its weights, 0 when negative.
    val_t estimate(const idx_t* j, idx_t i) const;
    // Adds value times the share of each weight index that agrees with the term j[0..i-1] and has fewer than
    // maxIter contributions, counting one contribution each.
    void feed(const idx_t* j, idx_t i, val_t value);
    // The smallest count of contributions, or the number of estimates summed when there are no weights.
    std::uint64_t least_count() const;
    // Empties mu, mu_samples and the exact counts, S and samples, for a new sampling run.
    void clear_accumulators();
    // Adds Zkji to S while fewer than maxIter estimates are summed.
    void sum_estimate(val_t Zkji);
    // A = log(|S| / samples) + log X, or log(1 / samples) when S is 0.
    void set_log_partition();

    // Writes the interval of the energies: l the sum of the m smallest weights, u that of the m largest,
    // widened by 0.125 each side when equal and scaled to width 64 when wider.
    virtual void lowerupper(val_t& l, val_t& u) const;

    // Both end vertices of each of the _n 1-based edge numbers j[0.._n-1], ascending.
    std::set<idx_t> vertex_set(const idx_t* j, const idx_t& _n) const;
    // The number of joint states of vertex_set(j, _n), exact; std::out_of_range when it exceeds 64 bits.
    std::uint64_t clique_tuple_state_space_size(const idx_t* j, const idx_t& _n) const;
    // Whether weight index j1 agrees with each of the i weight indices j[0..i-1].
    bool valid_pair(const idx_t& j1, const idx_t* j, const idx_t& i) const;
    // 1 / prod of Y over the ends of h's edge that are not in U.
    val_t importance_weight(const idx_t& h, const std::set<idx_t>& U) const;

    // A weight index decoded once: the ends of its edge and the state pair it sets.
    struct WeightCell {
        idx_t s, t, xs, xt;
    };
    std::vector<WeightCell> cells;

    // The joint state that the factors of the current term fix, for O(1) tests per weight index: state[v] is
    // meaningful while uses[v] > 0 (the number of factor ends at v).
    std::vector<idx_t> term_state;
    std::vector<std::uint8_t> term_uses;

    // Adds factor h to the current term when it agrees with it, multiplying xu by Y of each newly touched
    // vertex; answers false and changes nothing otherwise.
    bool push_factor(std::size_t h, double& xu);
    // Removes factor h, added last among those not yet removed.
    void pop_factor(std::size_t h);
    // valid_pair against the current term.
    bool agrees(std::size_t h) const {
        const WeightCell& c = cells[h];
        return (term_uses[c.s] == 0 || term_state[c.s] == c.xs) &&
               (term_uses[c.t] == 0 || term_state[c.t] == c.xt);
    }
    // importance_weight against the vertex set of the current term.
    val_t share(std::size_t h) const {
        const WeightCell& c = cells[h];
        double r = 1;
        if (term_uses[c.s] == 0) r *= static_cast<double>(this->Y[c.s]);
        if (c.t != c.s && term_uses[c.t] == 0) r *= static_cast<double>(this->Y[c.t]);
        return static_cast<val_t>(1.0 / r);
    }

private:
    static idx_t checked_degree(idx_t _k);
};

template <typename idx_t, typename val_t>
idx_t SQM<idx_t, val_t>::checked_degree(idx_t _k) {
    if (_k > MAX_DEGREE) throw std::out_of_range(msg::sqm_degree_above(_k, MAX_DEGREE, sizeof(idx_t) == 1));
    return _k;
}

template <typename idx_t, typename val_t>
SQM<idx_t, val_t>::SQM(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E,
                       val_t* _W, const idx_t _k)
    : Base(_G, _Y, _E, _W), k(checked_degree(_k)) {
    a.assign(std::size_t(k) + 1, val_t(0));
    b.assign(std::size_t(k) + 1, val_t(0));
    const std::size_t n = this->G->vertices();
    const std::size_t d = this->d;
    // The engine's own tables per weight index and per vertex, refused above the budget before allocating.
    const char* what = "SQM engine";
    charge_tables(what, checked_add(checked_mul(d, sizeof(WeightCell) + sizeof(std::uint64_t), what),
                                    checked_mul(n, sizeof(idx_t) + 1, what), what));
    fed.assign(d, 0);
    cells.resize(d);
    for (std::size_t h = 0; h < d; ++h) {
        const idx_t e = this->wrev[h];
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        const std::size_t r = h - std::size_t(this->woff[e]);
        cells[h] = WeightCell{s, t, static_cast<idx_t>(r / this->Y[t]), static_cast<idx_t>(r % this->Y[t])};
    }
    term_state.assign(n, idx_t(0));
    term_uses.assign(n, std::uint8_t(0));
    for (std::size_t v = 0; v < n; ++v) log_X += std::log(static_cast<double>(this->Y[v]));
    log_X_rounding = 2 * static_cast<double>(n + 1) * DBL_EPSILON * log_X;
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::lowerupper(val_t& l, val_t& u) const {
    const std::size_t d = this->d;
    // A NaN would break the ordering the sort relies on, and an infinite weight leaves nothing to fit.
    for (std::size_t h = 0; h < d; ++h)
        if (!std::isfinite(this->w[h])) throw std::logic_error(msg::sqm_weight_not_finite(h));
    std::vector<val_t> s(this->w, this->w + d);
    std::sort(s.begin(), s.end());
    l = 0;
    u = 0;
    // Every joint state selects one weight per edge; an edge with a stateless end has no weights at all.
    const std::size_t m = std::min<std::size_t>(this->G->edges(), d);
    for (std::size_t i = 0; i < m; ++i) {
        l += s[i];
        u += s[d - 1 - i];
    }
    if (l == u) {
        l -= val_t(0.125);
        u += val_t(0.125);
    }
    if (std::abs(l - u) > val_t(64)) {
        const val_t r = std::abs(l - u);
        const double f = 64.0 / static_cast<double>(r);
        l = static_cast<val_t>(static_cast<double>(l) * f);
        u = static_cast<val_t>(static_cast<double>(u) * f);
    }
}

template <typename idx_t, typename val_t>
val_t SQM<idx_t, val_t>::chi_sum(const idx_t& i) const {
    const val_t mi =
        static_cast<val_t>(std::pow(static_cast<double>(this->G->edges()), static_cast<double>(i)));
    return static_cast<val_t>(static_cast<double>(mi) * this->X.to_double());
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::energy_interval(double& lo, double& hi) const {
    long double l = 0, u = 0, size = 0;
    const std::size_t m = this->G->edges();
    for (std::size_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(e), s, t);
        const std::size_t begin = this->woff[e], size_e = std::size_t(this->Y[s]) * this->Y[t];
        if (size_e == 0) continue;
        const auto [least, most] = std::minmax_element(this->w + begin, this->w + begin + size_e);
        l += *least;
        u += *most;
        size +=
            std::max(std::abs(static_cast<long double>(*least)), std::abs(static_cast<long double>(*most)));
    }
    // Each sum carries at most m roundings of long double; the ends are then rounded outwards to double.
    const long double slack = 2 * static_cast<long double>(m + 1) * LDBL_EPSILON * size;
    lo = std::nextafter(static_cast<double>(l - slack), -std::numeric_limits<double>::infinity());
    hi = std::nextafter(static_cast<double>(u + slack), std::numeric_limits<double>::infinity());
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::init_sqm() {
    answer_bound = std::numeric_limits<double>::infinity();
    val_t l = 0, u = 0;
    lowerupper(l, u);
    g.reset();
    g = std::make_unique<ChebyshevApproximationRemez<idx_t, val_t>>(k, l, u);
    std::function<val_t(const val_t&)> F = &SQM::mexp;
    try {
        g->apx(F, F, F, 100);
    } catch (const std::logic_error&) {
        // The only refusal of the fit: a singular system, whose cure is a lower degree.
        throw std::logic_error(msg::sqm_fit_singular(k, l, u));
    }
    veps = g->error();
    tau = 0;
    KNOWN.clear();
    PSUM = 0;
    tau_per_state = 0;
    const double m = this->G->edges();
    for (std::size_t i = 0; i <= k; ++i) {
        a[i] = g->coefficient(static_cast<idx_t>(i));
        if (!std::isfinite(a[i])) throw std::logic_error(msg::sqm_fit_not_finite(l, u));
        b[i] = chi_sum(static_cast<idx_t>(i));
        tau = static_cast<val_t>(static_cast<double>(tau) +
                                 static_cast<double>(std::abs(a[i])) * static_cast<double>(b[i]));
        tau_per_state += static_cast<double>(std::abs(a[i])) * std::pow(m, static_cast<double>(i));
    }
    // Every answer rests on the fit: measured over the energies (not over the fit's interval, which a
    // rescaling to width 64 can leave short of them), its deviation alone must keep log Z within tolerance.
    energy_interval(energy_lo, energy_hi);
    delta = sqm_relative_deviation(a.data(), k, energy_lo, energy_hi);
    fit_bound = sqm_log_error_bound(1, 0, delta);
    if (!(fit_bound <= tolerance))
        throw std::logic_error(msg::sqm_fit_outside_tolerance(k, MAX_DEGREE, energy_lo, energy_hi, delta,
                                                              fit_bound, SQM_LOG_Z_TOLERANCE));
    if (!(tau_per_state > 0) || !std::isfinite(tau_per_state))
        throw std::logic_error(msg::SQM_DEGREE_WEIGHTS_NOT_A_DISTRIBUTION);
}

template <typename idx_t, typename val_t>
val_t SQM<idx_t, val_t>::p(const idx_t& i) const {
    const double m = this->G->edges();
    return static_cast<val_t>(static_cast<double>(std::abs(a[i])) * std::pow(m, static_cast<double>(i)) /
                              tau_per_state);
}

template <typename idx_t, typename val_t>
std::set<idx_t> SQM<idx_t, val_t>::vertex_set(const idx_t* j, const idx_t& _n) const {
    std::set<idx_t> U;
    for (std::size_t l = 0; l < static_cast<std::size_t>(_n); ++l) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(j[l] - 1), s, t);
        U.insert(s);
        U.insert(t);
    }
    return U;
}

template <typename idx_t, typename val_t>
std::uint64_t SQM<idx_t, val_t>::clique_tuple_state_space_size(const idx_t* j, const idx_t& _n) const {
    std::uint64_t r = 1;
    for (const idx_t v : vertex_set(j, _n)) r = checked_mul(r, this->Y[v], "SQM joint states of a term");
    return r;
}

template <typename idx_t, typename val_t>
bool SQM<idx_t, val_t>::push_factor(std::size_t h, double& xu) {
    if (!agrees(h)) return false;
    const WeightCell& c = cells[h];
    if (c.s == c.t && c.xs != c.xt) return false;
    if (term_uses[c.s]++ == 0) {
        term_state[c.s] = c.xs;
        xu *= static_cast<double>(this->Y[c.s]);
    }
    if (term_uses[c.t]++ == 0) {
        term_state[c.t] = c.xt;
        xu *= static_cast<double>(this->Y[c.t]);
    }
    return true;
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::pop_factor(std::size_t h) {
    const WeightCell& c = cells[h];
    --term_uses[c.s];
    --term_uses[c.t];
}

} // namespace QZ

#include "qz/sqm/exact_expansion.h"
#include "qz/sqm/readout.h"
#include "qz/sqm/sampling_inference.h"
#include "qz/sqm/term_sampler.h"
#include "qz/sqm/term_tests.h"

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class SQM)
} // namespace QZ
