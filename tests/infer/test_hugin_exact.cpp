// Junction-tree inference against exact sums over every joint state, in long double: thousands of small
// random models (3-6 vertices of 2-3 states; trees, forests and graphs with cycles) per mix of weight scales,
// and the hand-worked chains where an edge's largest weight is one that no probable state holds.
//
// An answer is right when some weights, each within a small relative rounding of the given one, have it as
// their exact answer: with each joint state x's exact log potential v(x) (summed without rounding) and its
// allowance d(x) = 8 eps m sum_e |w_e(x)| (m edges), ln Z lies in [ln sum e^(v - d), ln sum e^(v + d)], and
// P(X = k) between S_k(v - d) / (S_k(v - d) + S_-k(v + d)) and S_k(v + d) / (S_k(v + d) + S_-k(v - d)), S the
// sum of e^. over the states in the set; eps times a small multiple of |ln Z| and of the model's size is
// added for the rounding of the sums themselves. Max-marginal decoding (PREDICT) must choose, per vertex, a
// state that some weights within the allowance make most probable. The mixes of the first rounds are held
// as well to the rounding of the weights that count: eps times the number of edges times the largest sum of
// |w_e(x)| over the joint states x within a factor 1e-9 of the most probable, summed in long double.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/hugin.h"
#include "qz/infer/hugin_probability.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "qz/infer/sub_table.h"
#include "small_models.h"
#include "test_support.h"

using namespace qz_test;

namespace exact_sums {

using Real = long double;

using Model = SmallModel;

// The bounds that some weights within the allowance reach: ln Z and every vertex marginal.
struct Interval {
    Real A_low = -std::numeric_limits<Real>::infinity(), A_high = -std::numeric_limits<Real>::infinity();
    std::vector<std::vector<Real>> p_low, p_high;
};

struct Exact {
    bool possible = false;
    Real A = -std::numeric_limits<Real>::infinity();
    Real counting = 0; // the largest sum of |w_e(x)| over the states that count
    std::vector<std::vector<Real>> vertex;
    Interval allowed; // with eps of the value type enumerate was given
};

// The exact sum of the weights, rounded once: a non-overlapping expansion grown by error-free sums in long
// double, which holds every sum of a few finite doubles without overflow.
Real exact_sum(const std::vector<double>& weights) {
    std::vector<Real> parts;
    for (const double w : weights) {
        Real q = w;
        std::vector<Real> next;
        for (const Real p : parts) {
            const Real s = q + p, bp = s - q, e = (q - (s - bp)) + (p - bp);
            if (e != 0) next.push_back(e);
            q = s;
        }
        if (q != 0) next.push_back(q);
        parts.swap(next);
    }
    Real sum = 0; // smallest parts first: within an ulp of the exact sum
    for (const Real p : parts) sum += p;
    return sum;
}

// ln sum_i e^(a_i) over the states i with in(i), -inf for none.
template <typename In>
Real log_sum(const std::vector<Real>& a, In&& in) {
    Real top = -std::numeric_limits<Real>::infinity();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (in(i)) top = std::max(top, a[i]);
    if (!std::isfinite(top)) return top;
    Real z = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (in(i)) z += a[i] - top < -12000 ? 0 : std::exp(a[i] - top);
    return top + std::log(z);
}

// The interval of ln Z and of every vertex marginal over the states' exact potentials v and allowances d.
Interval allowed_interval(const Model& m, const std::vector<std::vector<std::size_t>>& states,
                          const std::vector<Real>& v, const std::vector<Real>& d) {
    std::vector<Real> low(v.size()), high(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        low[i] = v[i] - d[i];
        high[i] = v[i] + d[i];
    }
    auto all = [](std::size_t) { return true; };
    Interval r;
    r.A_low = log_sum(low, all);
    r.A_high = log_sum(high, all);
    for (std::size_t u = 0; u < m.y.size(); ++u) {
        r.p_low.emplace_back(m.y[u], 0);
        r.p_high.emplace_back(m.y[u], 0);
        for (std::size_t k = 0; k < m.y[u]; ++k) {
            auto in = [&](std::size_t i) { return states[i][u] == k; };
            auto out = [&](std::size_t i) { return states[i][u] != k; };
            // P = 1 / (1 + e^(ln S_-k - ln S_k)), at the ends that give its least and largest value.
            auto share = [](Real lk, Real lrest) {
                if (lk == -INFINITY) return Real(0);
                return lrest == -INFINITY ? Real(1) : 1 / (1 + std::exp(lrest - lk));
            };
            r.p_low[u][k] = share(log_sum(low, in), log_sum(high, out));
            r.p_high[u][k] = share(log_sum(high, in), log_sum(low, out));
        }
    }
    return r;
}

// eps: the value type's, for the allowance.
Exact enumerate(const Model& m, Real eps) {
    const std::size_t n = m.y.size();
    std::vector<std::vector<std::size_t>> states;
    std::vector<Real> potential, magnitude, exact;
    for_each_possible_state(m, [&](const std::vector<std::size_t>& x, const std::vector<double>& weights) {
        Real sum = 0, size = 0;
        for (const double w : weights) {
            sum += w;
            size += std::fabs(Real(w));
        }
        states.push_back(x);
        potential.push_back(sum);
        magnitude.push_back(size);
        exact.push_back(exact_sum(weights));
    });
    Exact r;
    r.vertex.resize(n);
    for (std::size_t v = 0; v < n; ++v) r.vertex[v].assign(m.y[v], 0);
    if (states.empty()) return r;
    r.possible = true;
    const Real top = *std::max_element(potential.begin(), potential.end());
    Real z = 0;
    std::vector<Real> p(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        const Real d = potential[i] - top;
        p[i] = d < -12000 ? 0 : std::exp(d); // past long double's range: 0 without its underflow path
        z += p[i];
        if (d >= std::log(Real(1e-9))) r.counting = std::max(r.counting, magnitude[i]);
    }
    r.A = top + std::log(z);
    for (std::size_t i = 0; i < states.size(); ++i)
        for (std::size_t v = 0; v < n; ++v) r.vertex[v][states[i][v]] += p[i] / z;
    std::vector<Real> d(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) d[i] = 8 * eps * Real(m.edges.size()) * magnitude[i];
    r.allowed = allowed_interval(m, states, exact, d);
    return r;
}

// What each check found, for the failure message.
struct Outcome {
    bool ok = true;
    std::string why;
};

// Runs the engine on m and holds A, every vertex marginal and the max-marginal decoding to the interval of
// the allowance and, with `forward`, A and the marginals to the rounding of the weights that count as well;
// keeps P(x = 1) of each vertex in p1 when given.
template <typename idx_t, typename val_t>
Outcome check(Model m, std::vector<double>* p1 = nullptr, bool forward = true) {
    for (auto& we : m.w)
        for (double& v : we) v = double(static_cast<val_t>(v));
    const Exact exact = enumerate(m, std::numeric_limits<val_t>::epsilon());
    const Interval& allowed = exact.allowed;
    std::vector<std::pair<idx_t, idx_t>> edges;
    for (const auto& [a, b] : m.edges) edges.emplace_back(static_cast<idx_t>(a), static_cast<idx_t>(b));
    const EdgeListGraph<idx_t> g(static_cast<idx_t>(m.y.size()), edges);
    const std::vector<idx_t> Y(m.y.begin(), m.y.end());
    std::vector<val_t> w;
    for (const auto& we : m.w)
        for (const double v : we) w.push_back(static_cast<val_t>(v));
    static std::mt19937 rng(1); // not drawn from: exact inference
    QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
    for (std::size_t v = 0; v < m.observed.size(); ++v)
        if (m.observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(m.observed[v]));

    const Real eps = std::numeric_limits<val_t>::epsilon(), top = std::numeric_limits<val_t>::max();
    const Real size = Real(m.y.size() + m.edges.size() + 1);
    const Real input = eps * Real(m.edges.size()) * exact.counting;
    const Real tol_A = input + 16 * eps * (std::fabs(exact.A) + size);
    Outcome out;
    auto fail = [&](const std::string& why) {
        out.ok = false;
        out.why += why + "; ";
    };
    if (exact.possible && exact.A < -top - tol_A) {
        try {
            eng.infer(0);
            fail("ln Z below the range answered " + std::to_string(double(eng.A())));
        } catch (const std::logic_error&) {
        }
        return out;
    }
    try {
        eng.infer(0);
    } catch (const std::exception& e) {
        fail(std::string("refused: ") + e.what());
        return out;
    }
    const Real A = Real(eng.A());
    if (!exact.possible) {
        if (A != -INFINITY) fail("A " + std::to_string(double(A)) + " for no possible state");
        return out;
    }
    if (forward && exact.A > top + tol_A) {
        if (A != INFINITY) fail("A " + std::to_string(double(A)) + " for ln Z past the range");
    } else if (forward && exact.A >= -top + tol_A && exact.A <= top - tol_A &&
               !(std::fabs(A - exact.A) <= tol_A)) {
        fail("A " + std::to_string(double(A)) + " against " + std::to_string(double(exact.A)));
    }
    const Real rounding_A = 16 * eps * (std::fabs(allowed.A_low) + size);
    if (std::isfinite(A) ? !(A >= allowed.A_low - rounding_A && A <= allowed.A_high + rounding_A)
                         : !(A == INFINITY && allowed.A_high >= top))
        fail("A " + std::to_string(double(A)) + " outside [" + std::to_string(double(allowed.A_low)) + ", " +
             std::to_string(double(allowed.A_high)) + "]");
    // A state's log potential off by d moves each probability by a factor within e^(+-2d); past the range of
    // that bound the marginals are the input's rounding.
    const Real tol_p = std::expm1(2 * (input + 16 * eps * size)), rounding_p = std::expm1(32 * eps * size);
    const Real abs_p = 16 * eps * size;
    std::vector<std::vector<Real>> got(m.y.size());
    for (std::size_t v = 0; v < m.y.size(); ++v)
        for (std::size_t x = 0; x < m.y[v]; ++x) {
            val_t q = 0, Z = 0;
            eng.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q, Z);
            const Real p = exact.vertex[v][x];
            got[v].push_back(Real(q) / Real(Z));
            const std::string named = "P(x" + std::to_string(v) + " = " + std::to_string(x) + ") " +
                                      std::to_string(double(got[v][x]));
            if (p1 != nullptr && x == 1) p1->push_back(double(got[v][x]));
            if (forward && std::isfinite(tol_p) && !(std::fabs(got[v][x] - p) <= tol_p * p + abs_p))
                fail(named + " against " + std::to_string(double(p)));
            const Real low = allowed.p_low[v][x], high = allowed.p_high[v][x];
            if (!(got[v][x] >= low * (1 - rounding_p) - abs_p &&
                  got[v][x] <= high * (1 + rounding_p) + abs_p))
                fail(named + " outside [" + std::to_string(double(low)) + ", " +
                     std::to_string(double(high)) + "]");
        }
    // The decoding: per free vertex a state whose largest allowed probability reaches every state's least
    // (the decoding's scores resolve 1e-8).
    std::vector<val_t> decoded(m.y.size());
    eng.MM(decoded.data());
    for (std::size_t v = 0; v < m.y.size(); ++v) {
        if (m.observed[v] >= 0) continue;
        const std::size_t k = std::size_t(decoded[v]);
        const Real reach = allowed.p_high[v][k] * (1 + rounding_p) + abs_p + 1e-8;
        for (std::size_t x = 0; x < m.y[v]; ++x)
            if (reach < allowed.p_low[v][x])
                fail("decoded x" + std::to_string(v) + " = " + std::to_string(k) + ", at most " +
                     std::to_string(double(allowed.p_high[v][k])) + ", beside state " + std::to_string(x) +
                     " at least " + std::to_string(double(allowed.p_low[v][x])));
    }
    return out;
}

// The model in one line, to repeat a failure: state counts | (ends): weights; ... | observed states.
std::string describe(const Model& m) {
    std::string d;
    for (const std::size_t y : m.y) d += std::to_string(y) + " ";
    d += "|";
    char b[40];
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        d += " (" + std::to_string(m.edges[e].first) + "," + std::to_string(m.edges[e].second) + "):";
        for (const double x : m.w[e]) {
            std::snprintf(b, sizeof b, " %.17g", x);
            d += b;
        }
        d += ";";
    }
    d += " |";
    for (const int o : m.observed) d += " " + std::to_string(o);
    return d;
}

// The weight mixes: each draws one weight.
enum class Mix { SMALL, WIDE_WITH_NEG_INF, WIDE, MODERATE, HUGE_POSITIVE, NEAR_THE_RANGE };

template <typename val_t>
double draw(Mix mix, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0, 1);
    const double sign = rng() % 2 == 0 ? -1 : 1, top = double(std::numeric_limits<val_t>::max());
    const double widest = std::is_same_v<val_t, float> ? 36 : 306;
    switch (mix) {
    case Mix::SMALL: // mostly in probabilities
        return sign * std::pow(10.0, -3 + 5.5 * unit(rng));
    case Mix::WIDE_WITH_NEG_INF:
        if (rng() % 8 == 0) return -INFINITY;
        [[fallthrough]];
    case Mix::WIDE:
        return sign * std::pow(10.0, -2 + (widest + 2) * unit(rng));
    case Mix::MODERATE:
        return sign * std::pow(10.0, -3 + 28 * unit(rng));
    case Mix::HUGE_POSITIVE:
        return top * (0.05 + 0.95 * unit(rng));
    case Mix::NEAR_THE_RANGE: { // exact cancellations of the largest weights beside small ones
        const double s = top / 1.25;
        const double pick[] = {s, -s, s / 2, -s / 2, std::ldexp(s, -40), unit(rng) - 0.5};
        return pick[rng() % 6];
    }
    }
    return 0;
}

Model random_model(Mix mix, std::mt19937& rng, bool single) {
    auto pick = [&](std::size_t k) { return std::size_t(rng() % k); };
    Model m;
    const std::size_t n = 3 + pick(4);
    for (std::size_t v = 0; v < n; ++v) m.y.push_back(2 + pick(2));
    switch (pick(3)) {
    case 0: // a tree
        for (std::size_t v = 1; v < n; ++v) m.edges.emplace_back(int(pick(v)), int(v));
        break;
    case 1: // a forest
        for (std::size_t v = 1; v < n; ++v)
            if (pick(5) < 3) m.edges.emplace_back(int(pick(v)), int(v));
        break;
    default: // a graph, cycles likely
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b)
                if (pick(2) == 0) m.edges.emplace_back(int(a), int(b));
    }
    for (const auto& [a, b] : m.edges) {
        m.w.emplace_back();
        for (std::size_t i = 0; i < m.y[a] * m.y[b]; ++i)
            m.w.back().push_back(single ? draw<float>(mix, rng) : draw<double>(mix, rng));
    }
    m.observed.assign(n, -1);
    if (pick(4) == 0) {
        const std::size_t v = pick(n);
        m.observed[v] = int(pick(m.y[v]));
    }
    return m;
}

// A model of 3-8 vertices (2 states, a few 3) whose small weights N(0, 1) hold one or two pairs of weights
// +-H, H = 2^60 .. 2^1000 (2^24 .. 2^120 in float), that cancel inside the states holding both: on edges
// (a, b) and (a, c), +H at (x_a, x_b) and -H at every (x_a, .), so that a state with x_a holds -H or
// nothing. A third edge at a or b, where there is one, takes 40-400 off the states with x_a or x_b, which
// puts the cancelling states that far below the top. The edges are listed in a random order: rounding the
// sum -H + (small) + H in one order lifts such a state to the top.
Model cancelling_model(std::mt19937& rng, bool single) {
    auto pick = [&](std::size_t k) { return std::size_t(rng() % k); };
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> unit(0, 1);
    Model m;
    const std::size_t n = 3 + pick(6);
    for (std::size_t v = 0; v < n; ++v) m.y.push_back(pick(4) == 0 ? 3 : 2);
    for (std::size_t v = 1; v < n; ++v) m.edges.emplace_back(int(pick(v)), int(v)); // a tree
    for (std::size_t k = pick(3); k > 0; --k) {                                     // and cycles
        const std::size_t a = pick(n), b = pick(n);
        if (a < b) m.edges.emplace_back(int(a), int(b));
    }
    for (const auto& [a, b] : m.edges) {
        m.w.emplace_back();
        for (std::size_t i = 0; i < m.y[a] * m.y[b]; ++i) m.w.back().push_back(normal(rng));
    }
    auto other = [](std::pair<int, int> e, int v) { return e.first == v ? e.second : e.first; };
    auto set = [&](std::size_t e, int u, std::size_t xu, int t, std::size_t xt, auto&& f) {
        const auto [s, r] = m.edges[e];
        for (std::size_t xs = 0; xs < m.y[std::size_t(s)]; ++xs)
            for (std::size_t xr = 0; xr < m.y[std::size_t(r)]; ++xr) {
                const std::size_t at_u = s == u ? xs : xr, at_t = s == u ? xr : xs;
                if (at_u == xu && (t < 0 || at_t == xt)) f(m.w[e][xs * m.y[std::size_t(r)] + xr]);
            }
    };
    for (std::size_t pair = 1 + pick(2); pair > 0; --pair) {
        const std::size_t e1 = pick(m.edges.size()), e2 = pick(m.edges.size());
        const int a = m.edges[e1].first == m.edges[e2].first || m.edges[e1].first == m.edges[e2].second
                          ? m.edges[e1].first
                          : m.edges[e1].second;
        if (e1 == e2 || (m.edges[e2].first != a && m.edges[e2].second != a)) continue;
        const int b = other(m.edges[e1], a), c = other(m.edges[e2], a);
        const std::size_t xa = pick(m.y[std::size_t(a)]), xb = pick(m.y[std::size_t(b)]);
        const double H = single ? std::ldexp(1.0, 24 + int(pick(97))) : std::ldexp(1.0, 60 + int(pick(941)));
        set(e1, a, xa, b, xb, [&](double& w) { w = H; });
        set(e2, a, xa, -1, 0, [&](double& w) { w = -H; });
        const double D = 40 + 360 * unit(rng);
        for (std::size_t e = 0; e < m.edges.size(); ++e) {
            const auto [s, t] = m.edges[e];
            if (e == e1 || e == e2 || other(m.edges[e], c) == c) continue;
            if (s == a || t == a) {
                set(e, a, xa, -1, 0, [&](double& w) { w -= D; });
                break;
            }
            if (s == b || t == b) {
                set(e, b, xb, -1, 0, [&](double& w) { w -= D; });
                break;
            }
        }
    }
    std::vector<std::size_t> order(m.edges.size());
    for (std::size_t e = 0; e < order.size(); ++e) order[e] = e;
    std::shuffle(order.begin(), order.end(), rng);
    Model shuffled = m;
    for (std::size_t e = 0; e < order.size(); ++e) {
        shuffled.edges[e] = m.edges[order[e]];
        shuffled.w[e] = m.w[order[e]];
    }
    shuffled.observed.assign(n, -1);
    if (pick(4) == 0) {
        const std::size_t v = pick(n);
        shuffled.observed[v] = int(pick(m.y[v]));
    }
    return shuffled;
}

template <typename C>
class HuginExact : public ::testing::Test {};
using ExactConfigs = ::testing::Types<Config<std::uint16_t, float>, Config<std::uint32_t, double>>;
TYPED_TEST_SUITE(HuginExact, ExactConfigs);

TYPED_TEST(HuginExact, RandomModelsOfEveryScaleMatchEnumeration) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const struct {
        Mix mix;
        const char* name;
    } mixes[] = {{Mix::SMALL, "|w| <= 316"},
                 {Mix::WIDE_WITH_NEG_INF, "mixed scales with -inf"},
                 {Mix::WIDE, "mixed scales"},
                 {Mix::MODERATE, "|w| <= 1e25"},
                 {Mix::HUGE_POSITIVE, "huge positive"},
                 {Mix::NEAR_THE_RANGE, "near the range, cancelling"}};
    std::mt19937 rng(2026);
    for (const auto& mix : mixes) {
        int failures = 0;
        for (int r = 0; r < 1000; ++r) {
            const Model m = random_model(mix.mix, rng, std::is_same_v<val_t, float>);
            const Outcome o = check<idx_t, val_t>(m);
            if (!o.ok && ++failures <= 3)
                ADD_FAILURE() << mix.name << ", model " << r << ": " << o.why << "\n" << describe(m);
        }
        EXPECT_EQ(failures, 0) << mix.name;
    }
}

// Pairs of weights +-H that cancel inside states below the top (cancelling_model): held to the interval of
// the allowance alone, as the rounding of their long-double sums is no reference.
TYPED_TEST(HuginExact, CancellingPairsBelowTheTopStayWithinTheAllowance) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(72);
    int failures = 0;
    for (int r = 0; r < 400; ++r) {
        const Model m = cancelling_model(rng, std::is_same_v<val_t, float>);
        const Outcome o = check<idx_t, val_t>(m, nullptr, false);
        if (!o.ok && ++failures <= 3) ADD_FAILURE() << "model " << r << ": " << o.why << "\n" << describe(m);
    }
    EXPECT_EQ(failures, 0);
}

// A state whose rounding lifts it to the top, in every order of the edges and labelling of the vertices: the
// triangle a, b, c and the star a - b, a - c, a - d (binary) hold w = -1, -2, -L, -L on (b, c) or (a, d),
// -H at a = 1 on (a, c) and +H at a = b = 1 on (a, b); H = 2^60 and L = 100 (float: 1e9 and 30, which
// -H - L rounds to -H). Only the states with a = 0 count: ln Z = ln(e^-1 + e^-2) on the triangle (b = 0;
// P(b = 1) is about e^-L), and ln 4 more on the star (b, c free).
TYPED_TEST(HuginExact, AStateLiftedToTheTopByRoundingTakesNoBase) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const bool single = std::is_same_v<val_t, float>;
    const double H = single ? 1e9 : std::ldexp(1.0, 60), L = single ? 30 : 100;
    const std::vector<double> low{-1, -2, -L, -L}, minus{0, 0, -H, -H}, plus{0, 0, 0, H};
    const Real counting = std::log(std::exp(Real(-1)) + std::exp(Real(-2)));
    const struct {
        const char* name;
        Model m;
        Real A;
    } cases[] = {
        {"triangle", {{2, 2, 2}, {{1, 2}, {0, 2}, {0, 1}}, {low, minus, plus}, {-1, -1, -1}}, counting},
        {"star",
         {{2, 2, 2, 2}, {{0, 3}, {0, 2}, {0, 1}}, {low, minus, plus}, {-1, -1, -1, -1}},
         counting + std::log(Real(4))},
    };
    for (const auto& c : cases) {
        const Exact exact = enumerate(c.m, 0);
        ASSERT_NEAR(double(exact.allowed.A_low), double(c.A), 1e-12) << c.name << ": the enumeration";
        std::vector<int> label(c.m.y.size());
        for (std::size_t v = 0; v < label.size(); ++v) label[v] = int(v);
        do {
            std::vector<std::size_t> order{0, 1, 2};
            do {
                Model m = c.m;
                std::string named = std::string(c.name) + ", labels";
                for (const int v : label) named += " " + std::to_string(v);
                named += ", edges";
                for (std::size_t e = 0; e < 3; ++e) {
                    const auto [a, b] = c.m.edges[order[e]];
                    m.edges[e] = {label[std::size_t(a)], label[std::size_t(b)]};
                    m.w[e] = c.m.w[order[e]];
                    named += " " + std::to_string(order[e]);
                }
                const Outcome o = check<idx_t, val_t>(m, nullptr, false);
                EXPECT_TRUE(o.ok) << named << ": " << o.why;
            } while (std::next_permutation(order.begin(), order.end()));
        } while (std::next_permutation(label.begin(), label.end()));
    }
}

// Each infer plans its own bases and halvings. A chain a - b - c with a = 0 observed and +inf at a = 1, which
// the observation rules out, infers on the weights as given (no scale); before it, the same engine inferred
// nothing, weights near the range (halved), or weights of 1e6 (based at an edge's weight). ln Z and the
// marginals as the enumeration of the finite model.
TYPED_TEST(HuginExact, EachInferPlansAfresh) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double top = double(std::numeric_limits<val_t>::max());
    const Model ruled_out{
        {2, 2, 2}, {{0, 1}, {1, 2}}, {{0.3, -0.2, INFINITY, INFINITY}, {0.5, 1.0, -0.7, 2.0}}, {0, -1, -1}};
    Model finite = ruled_out;
    finite.w[0] = {0.3, -0.2, 0, 0};
    const Exact exact = enumerate(finite, 0);
    const struct {
        const char* name;
        std::vector<double> before; // the weights of an infer before, none for none
    } cases[] = {
        {"fresh", {}},
        {"after weights near the range",
         {0.8 * top, -0.8 * top, 0.8 * top, 0.1, 0.7 * top, 0.2, -0.7 * top, 0.3}},
        {"after weights of 1e6", {1e6, 1e6 + 1, 1e6, 0.5, 1e6 + 2, 1e6, 0.25, 1e6}},
    };
    for (const auto& c : cases) {
        const EdgeListGraph<idx_t> g(3, {{0, 1}, {1, 2}});
        const std::vector<idx_t> Y(3, 2);
        std::vector<val_t> w(8);
        std::mt19937 rng(1);
        QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        eng.observe(0, 0);
        if (!c.before.empty()) {
            for (std::size_t i = 0; i < 8; ++i) w[i] = static_cast<val_t>(c.before[i]);
            eng.infer(0);
        }
        for (std::size_t i = 0; i < 8; ++i) w[i] = static_cast<val_t>(ruled_out.w[i / 4][i % 4]);
        eng.infer(0);
        const double eps = std::numeric_limits<val_t>::epsilon();
        EXPECT_NEAR(double(eng.A()), double(exact.A), 64 * eps) << c.name;
        for (std::size_t v = 0; v < 3; ++v) {
            val_t q = 0, Z = 0;
            eng.vertex_marginal(static_cast<idx_t>(v), 1, q, Z);
            EXPECT_NEAR(double(q / Z), double(exact.vertex[v][1]), 64 * eps) << c.name << ", vertex " << v;
        }
    }
}

// Hand-worked chains a - b - c (binary unless said): ln Z and P(x = 1) for each vertex.
TYPED_TEST(HuginExact, ChainsWhoseEdgeTopsCountForNothing) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double top = double(std::numeric_limits<val_t>::max());
    const double e = std::exp(1.0), s = 0.6 * top;
    const struct {
        const char* name;
        Model m;
        double A;
        std::vector<double> p1; // P(x = 1) per vertex
    } cases[] = {
        {"b = 1 ruled out by -1e18, 1e17 at b = 1",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{0, -1e18, 0, -1e18}, {0, 1, 1e17, 0}}, {-1, -1, -1}},
         std::log(2.0) + std::log(1 + e),
         {0.5, 0, e / (1 + e)}},
        {"four states at 0 between weights of +-s, the others -2s",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{-s, -s, -s, s}, {s, -s, -s, -s}}, {-1, -1, -1}},
         std::log(4.0),
         {0.75, 0.5, 0.25}},
        {"the largest weights twice in one state: ln Z past the range",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{0.8 * top, 0, 0, 0}, {0.8 * top, 0, 0, 0}}, {-1, -1, -1}},
         INFINITY,
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Exact exact = enumerate(c.m, std::numeric_limits<val_t>::epsilon());
        if (std::isfinite(c.A)) {
            ASSERT_NEAR(double(exact.A), c.A, 1e-12) << c.name << ": the enumeration";
        }
        std::vector<double> p1;
        const Outcome o = check<idx_t, val_t>(c.m, &p1);
        EXPECT_TRUE(o.ok) << c.name << ": " << o.why;
        ASSERT_EQ(p1.size(), 3u) << c.name;
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_NEAR(double(exact.vertex[v][1]), c.p1[v], 1e-12) << c.name << ": the enumeration";
            EXPECT_NEAR(p1[v], c.p1[v], 8 * std::numeric_limits<val_t>::epsilon())
                << c.name << ": vertex " << v;
        }
    }
}

// Chains with 3, 2 and 3 states whose weights reach 1e251: the most probable state holds 1.307 + 2.742e64,
// no cancellation.
TEST(HuginExactDouble, ChainOfWideWeightsAnswersItsLargestState) {
    const Model m{{3, 2, 3},
                  {{0, 1}, {1, 2}},
                  {{-2.361e251, -2.015e186, -INFINITY, 1.307, -8.071e230, -3.75e175},
                   {6.801e216, -4.19e126, 0.5084, 2.742e64, -0.1958, -8.796e240}},
                  {-1, -1, -1}};
    const Exact exact = enumerate(m, std::numeric_limits<double>::epsilon());
    ASSERT_NEAR(double(exact.A), 2.742e64, 1e50);
    const Outcome o = check<std::uint32_t, double>(m);
    EXPECT_TRUE(o.ok) << o.why;
}

// Float models of many parts: a 3-chain and 20,000 free binary vertices. ln Z = ln Z(chain) + 20,000 ln 2,
// summed over the parts wider than float and rounded once, on the probability path (every weight 0) and on
// the log path (a weight of -100, whose exponential float holds only as a subnormal, beside 20,000 parts).
TEST(HuginExactFloat, ManyPartsSumTheirLogZOnce) {
    using Engine = QZ::HuginAlgorithm<std::uint32_t, float>;
    const std::size_t free = 20000, n = 3 + free;
    const EdgeListGraph<std::uint32_t> g(std::uint32_t(n), {{0, 1}, {1, 2}});
    const std::vector<std::uint32_t> Y(n, 2);
    const struct {
        std::vector<float> w;
        Real chain; // ln Z of the chain
        Engine::Path path;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 3 * std::log(Real(2)), Engine::Path::PROBABILITY},
        {{0, -100, 0, 0, 0, 0, 0, 0}, std::log(2 * (3 + std::exp(Real(-100)))), Engine::Path::LOG},
    };
    for (const auto& c : cases) {
        std::vector<float> w = c.w;
        std::mt19937 rng(1);
        Engine eng(&g, Y.data(), &rng, w.data());
        eng.infer(0);
        EXPECT_EQ(int(eng.last_path()), int(c.path));
        const Real exact = c.chain + Real(free) * std::log(Real(2));
        EXPECT_LE(std::fabs(Real(eng.A()) - exact), exact * std::numeric_limits<float>::epsilon())
            << eng.A() << " against " << double(exact);
        float q = 0, Z = 0;
        eng.vertex_marginal(2, 1, q, Z);
        EXPECT_NEAR(q / Z, 0.5f, 1e-6f);
        eng.vertex_marginal(std::uint32_t(n - 1), 1, q, Z);
        EXPECT_NEAR(q / Z, 0.5f, 1e-6f);
    }
}

// The bounded probability passes in float, on a binary chain's two cliques: the child clique sums to 2^-60
// at one state of their separator and to 1 at the other, against old separator entries 2^100 and 1. The
// ratio 2^-160 is below float's range: a positive sum that would form a zero, so the collect pass stops
// (the engine then takes the log path) rather than multiplying the parent by 0.
TEST(HuginBoundedPasses, APositiveSumThatFormsAZeroRatioStopsThePass) {
    const EdgeListGraph<std::uint32_t> g = chain<std::uint32_t>(3);
    const std::vector<std::uint32_t> Y(3, 2);
    const QZ::JunctionLayout<std::uint32_t> layout(g, Y.data());
    ASSERT_EQ(layout.cliques(), 2u);
    ASSERT_EQ(layout.nodes(), 3u);
    QZ::JunctionWalk<std::uint32_t> walk(layout);
    QZ::HuginTables<float> tables;
    tables.M.resize(layout.table_entries());
    tables.row_max.resize(layout.largest_separator());
    tables.row_sum.resize(layout.largest_separator());
    tables.sep_scale.resize(1);
    tables.bounds.resize(3);
    // Collect sends from clique 1 to clique 0 through node 2.
    std::fill(tables.M.data(), tables.M.data() + tables.M.size(), 1.0f);
    const float child[2] = {std::ldexp(1.0f, -61), 0.5f}, old[2] = {std::ldexp(1.0f, 100), 1.0f};
    QZ::apply_sub(layout.side(2, 1), layout.runs(), walk.digit(), tables.M.data() + layout.table_offset(1),
                  child, [](float& t, float v) { t = v; });
    std::copy(old, old + 2, tables.M.data() + layout.table_offset(2));
    tables.bounds[0] = {0, 1};
    tables.bounds[1] = {-61, 0};
    tables.bounds[2] = {0, 101};
    QZ::HuginProbabilityPasses<std::uint32_t, float> passes(layout, walk, tables, false, true);
    float A = 0;
    EXPECT_FALSE(passes.collect(0, A));
}

} // namespace exact_sums
