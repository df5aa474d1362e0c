// Exhaustive inference, log potentials and joint-index decoding.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz/graph/generated.h"
#include "test_support.h"

using namespace qz_test;

namespace {

// ln sum exp over every joint state, and the edge masses, computed independently by decoding each joint
// index.
template <typename idx_t>
struct Reference {
    double A = 0;
    std::vector<double> edge_prob; // weight layout, normalised
};

template <typename idx_t, typename val_t>
Reference<idx_t> brute_force(const QZ::AbstractGraph<idx_t>& g, const idx_t* Y, const std::vector<val_t>& w,
                             const std::vector<int>& observed) {
    const std::size_t n = g.vertices(), m = g.edges();
    std::vector<std::size_t> off(m + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
        idx_t s, t;
        g.edge(static_cast<idx_t>(e), s, t);
        off[e + 1] = off[e] + std::size_t(Y[s]) * Y[t];
    }
    std::size_t X = 1;
    for (std::size_t v = 0; v < n; ++v) X *= Y[v];
    std::vector<double> mass(off[m], 0.0);
    double Z = 0;
    for (std::size_t i = 0; i < X; ++i) {
        std::vector<std::size_t> x(n);
        std::size_t r = i;
        bool consistent = true;
        for (std::size_t v = 0; v < n; ++v) {
            x[v] = r % Y[v];
            r /= Y[v];
            if (observed[v] >= 0 && int(x[v]) != observed[v]) consistent = false;
        }
        if (!consistent) continue;
        double lp = 0;
        for (std::size_t e = 0; e < m; ++e) {
            idx_t s, t;
            g.edge(static_cast<idx_t>(e), s, t);
            lp += double(w[off[e] + x[s] * Y[t] + x[t]]);
        }
        const double p = std::exp(lp);
        Z += p;
        for (std::size_t e = 0; e < m; ++e) {
            idx_t s, t;
            g.edge(static_cast<idx_t>(e), s, t);
            mass[off[e] + x[s] * Y[t] + x[t]] += p;
        }
    }
    Reference<idx_t> ref;
    ref.A = std::log(Z);
    for (double& p : mass) p /= Z;
    ref.edge_prob = mass;
    return ref;
}

} // namespace

TEST(Decode, MixedRadixWithVertexZeroLeastSignificant) {
    using Engine = QZ::InferenceAlgorithm<std::uint8_t, double>;
    const std::uint8_t Y[] = {2, 3, 2};
    const struct {
        std::uint8_t index;
        std::uint8_t state[3];
    } cases[] = {{0, {0, 0, 0}}, {5, {1, 2, 0}}, {11, {1, 2, 1}}, {12, {0, 0, 0}}, {13, {1, 0, 0}}};
    for (const auto& c : cases) {
        const std::unique_ptr<std::uint8_t[]> x(Engine::decode(c.index, 3, Y));
        for (int v = 0; v < 3; ++v) EXPECT_EQ(x[v], c.state[v]) << int(c.index) << " vertex " << v;
    }
}

// A vertex without states takes no digit instead of dividing by zero.
TEST(Decode, VertexWithoutStatesTakesNoDigit) {
    using Engine = QZ::InferenceAlgorithm<std::uint32_t, double>;
    const std::uint32_t Y[] = {2, 0, 3};
    const std::unique_ptr<std::uint32_t[]> x(Engine::decode(5, 3, Y));
    EXPECT_EQ(x[0], 1u);
    EXPECT_EQ(x[1], 0u);
    EXPECT_EQ(x[2], 2u);
}

template <typename C>
class Exhaustive : public ::testing::Test {};
TYPED_TEST_SUITE(Exhaustive, AllConfigs);

TYPED_TEST(Exhaustive, LogPotentialOfStateAndIndex) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(3);
    const idx_t Y[] = {2, 3, 2};
    std::vector<val_t> w(12);
    for (std::size_t i = 0; i < 12; ++i) w[i] = val_t(i + 1);
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    const idx_t zero[] = {0, 0, 0};
    EXPECT_EQ(eng.log_potential(zero), val_t(1 + 7)); // first weight of every block
    const idx_t x[] = {1, 2, 0};                      // joint index 5
    // edge 0: woff 0 + 1*3 + 2 = 5 -> 6; edge 1: woff 6 + 2*2 + 0 = 10 -> 11
    EXPECT_EQ(eng.log_potential(x), val_t(6 + 11));
    EXPECT_EQ(eng.log_potential(idx_t(5)), val_t(6 + 11));
    EXPECT_EQ(eng.log_potential(idx_t(12)), val_t(1 + 7)); // wraps modulo X
}

TYPED_TEST(Exhaustive, GraphWithoutEdgesOrVertices) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    const EdgeListGraph<idx_t> isolated(3, {});
    const idx_t Y[] = {2, 2, 2};
    TableEngine<idx_t, val_t> a(&isolated, Y, &rng, nullptr);
    a.infer(QZ::InferenceAlgorithm<idx_t, val_t>::SLOW);
    EXPECT_EQ(a.A(), QZ::log<val_t>(val_t(8)));

    const EdgeListGraph<idx_t> empty(0, {});
    TableEngine<idx_t, val_t> b(&empty, nullptr, &rng, nullptr);
    b.infer(0);
    EXPECT_EQ(b.A(), val_t(0));
}

TYPED_TEST(Exhaustive, VertexWithoutStatesVisitsNothing) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    const auto g = chain<idx_t>(3);
    const idx_t Y[] = {2, 0, 2};
    std::vector<val_t> w(0);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, nullptr);
    eng.infer(0);
    EXPECT_EQ(eng.wdim(), 0);
    if constexpr (std::is_floating_point_v<val_t>)
        EXPECT_EQ(eng.A(), -std::numeric_limits<val_t>::infinity());
    else
        EXPECT_EQ(eng.A(), val_t(0));
    EXPECT_EQ(eng.log_potential(idx_t(3)), val_t(0)); // every block is empty
}

TYPED_TEST(Exhaustive, MarksEveryMassAsComputed) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    const auto g = chain<idx_t>(3);
    const idx_t Y[] = {2, 3, 2};
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, nullptr);
    eng.mu[3] = val_t(9); // stale value from an earlier writer
    eng.infer(0);
    for (idx_t i = 0; i < 12; ++i) EXPECT_EQ(eng.mu_samples[i], val_t(1));
    // All weights 0: every joint state has mass 1, so each entry counts the states through it.
    EXPECT_EQ(eng.mu[0], val_t(2)); // (0,0) on edge 0: vertex 2 free
    EXPECT_EQ(eng.mu[3], val_t(2));
    EXPECT_EQ(eng.mu[6], val_t(2)); // (0,0) on edge 1: vertex 0 free
}

template <typename C>
class ExhaustiveFloat : public ::testing::Test {};
TYPED_TEST_SUITE(ExhaustiveFloat, FloatConfigs);

TYPED_TEST(ExhaustiveFloat, OneEdgeWorkedExample) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w = {0, 0, 0, std::log(val_t(3))};
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    eng.infer(0);
    EXPECT_NEAR(eng.A(), std::log(6.0), 1e-6);
    const double expected[] = {1, 1, 1, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(eng.mu[i], expected[i], 1e-5);
        EXPECT_EQ(eng.mu_samples[i], val_t(1));
    }
}

// Random models on a small loopy graph agree with an independent enumeration, with and without evidence.
TYPED_TEST(ExhaustiveFloat, AgreesWithBruteForce) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const EdgeListGraph<idx_t> g(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 0}});
    const idx_t Y[] = {2, 3, 2, 2};
    std::mt19937 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, nullptr);
    ASSERT_EQ(eng.wdim(), 6 + 6 + 4 + 4 + 4);
    std::vector<val_t> w(eng.wdim());
    for (auto& x : w) x = val_t(normal(rng));
    std::copy(w.begin(), w.end(), eng.getParameters());

    const std::vector<std::vector<int>> evidence = {{-1, -1, -1, -1}, {-1, 2, -1, -1}, {1, -1, -1, 0}};
    for (const auto& obs : evidence) {
        for (idx_t v = 0; v < 4; ++v) eng.observe(v, val_t(obs[v]));
        eng.infer(0);
        const auto ref = brute_force(g, Y, w, obs);
        EXPECT_NEAR(eng.A(), ref.A, 1e-5);
        for (idx_t e = 0; e < g.edges(); ++e) {
            idx_t s, t;
            g.edge(e, s, t);
            const std::size_t first = eng.edgeWeightOffset(e), size = std::size_t(Y[s]) * Y[t];
            double block = 0;
            for (std::size_t k = first; k < first + size; ++k) block += double(eng.mu[k]);
            for (std::size_t i = first; i < first + size; ++i)
                EXPECT_NEAR(double(eng.mu[i]) / block, ref.edge_prob[i], 1e-5) << "weight " << i;
        }
    }
}

// Joint states that disagree with an observed vertex are skipped, also with fractional observations.
TYPED_TEST(ExhaustiveFloat, ConditionsOnObservations) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w = {0, std::log(val_t(2)), 0, std::log(val_t(3))};
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    eng.observe(0, val_t(1.5)); // state 1
    eng.infer(0);
    EXPECT_NEAR(eng.A(), std::log(4.0), 1e-6); // e^0 + e^ln3
    EXPECT_EQ(eng.mu[0], val_t(0));
    EXPECT_EQ(eng.mu[1], val_t(0));
    EXPECT_NEAR(eng.mu[2], 1.0, 1e-6);
    EXPECT_NEAR(eng.mu[3], 3.0, 1e-5);

    eng.observe(1, val_t(0)); // every vertex observed: one joint state
    eng.infer(0);
    EXPECT_NEAR(eng.A(), 0.0, 1e-7);
    eng.clear(0);
    eng.clear(1);
    eng.infer(0);
    EXPECT_NEAR(eng.A(), std::log(7.0), 1e-6);
}

// Log potentials beyond the range of exp: the masses are scaled by exp(-max) and A stays finite.
TYPED_TEST(ExhaustiveFloat, LargeLogPotentialsDoNotOverflow) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const val_t big = std::is_same_v<val_t, float> ? val_t(100) : val_t(800);
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w = {big, big, big, val_t(big + std::log(val_t(3)))};
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    eng.infer(0);
    EXPECT_TRUE(std::isfinite(eng.A()));
    EXPECT_NEAR(eng.A(), double(big) + std::log(6.0), 1e-4 * double(big));
    const double expected[] = {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(eng.mu[i], expected[i], 1e-4);

    // Masses that each fit but whose sum overflows are scaled too.
    const val_t near_limit = std::log(std::numeric_limits<val_t>::max()) - val_t(0.5);
    std::fill(w.begin(), w.end(), near_limit);
    eng.infer(0);
    EXPECT_TRUE(std::isfinite(eng.A()));
    EXPECT_NEAR(eng.A(), double(near_limit) + std::log(4.0), 1e-4 * double(near_limit));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(eng.mu[i], 1.0, 1e-6);
}

// Log potentials far below the range of exp, where every unscaled mass underflows to 0: the masses are
// scaled by exp(-max), and A and the marginals match a direct evaluation relative to the largest weight.
TYPED_TEST(ExhaustiveFloat, SmallLogPotentialsDoNotUnderflow) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    for (const double c : {-800.0, -1e30, -1e300}) {
        const val_t low = static_cast<val_t>(c);
        if (std::isinf(low)) continue;
        // (0, 0) and (1, 1) at c, (0, 1) at c + ln 2 (where that is not absorbed), (1, 0) far below.
        const std::vector<val_t> w = {low, static_cast<val_t>(low + std::log(val_t(2))),
                                      static_cast<val_t>(2 * c), low};
        const val_t top = std::max(w[0], w[1]);
        double mass[4], total = 0;
        for (int i = 0; i < 4; ++i) total += mass[i] = std::exp(double(w[i]) - double(top));
        std::mt19937 rng(1);
        TableEngine<idx_t, val_t> eng(&g, Y, &rng, const_cast<val_t*>(w.data()));
        eng.infer(0);
        ASSERT_TRUE(std::isfinite(eng.A())) << c;
        EXPECT_NEAR(eng.A(), double(top) + std::log(total), 1e-4 + 1e-6 * std::fabs(double(top))) << c;
        val_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += eng.mu[i];
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(double(eng.mu[i] / sum), mass[i] / total, 1e-6) << c;
    }
}

namespace {

// Masses below the smallest normal value whose sum is not: a binary chain of n vertices with w(x, y) = c + f
// x on every edge and f y added on the last, whose vertices are independent, so that Z = (e^w0 + e^w1)^(n -
// 2) sum_xy e^w(x, y) over the last edge and P(v = 1) = e^w1 / (e^w0 + e^w1) below it (w0, w1 the weights of
// x = 0 and 1 as val_t holds them). c puts the largest mass 2^-k of the smallest normal value, where a
// subnormal keeps about 2^-k of its digits and 2^n masses still sum above it.
template <typename val_t>
void expect_rescaled_masses() {
    using idx_t = std::uint32_t;
    using Real = long double;
    const double tol = std::is_same_v<val_t, float> ? 1e-5 : 1e-13;
    const double ln_min = std::log(double(std::numeric_limits<val_t>::min()));
    for (const auto& [n, k] : {std::pair<idx_t, int>{12, 10}, {16, 14}}) {
        const double f = 0.125, c = (ln_min - k * std::log(2.0) - n * f) / (n - 1);
        const auto g = chain<idx_t>(n);
        const std::vector<idx_t> Y(n, 2);
        const auto w0 = static_cast<val_t>(c), w1 = static_cast<val_t>(c + f),
                   w2 = static_cast<val_t>(c + 2 * f);
        std::vector<val_t> w;
        for (idx_t e = 0; e + 2 < n; ++e) w.insert(w.end(), {w0, w0, w1, w1});
        w.insert(w.end(), {w0, w1, w1, w2});
        std::mt19937 rng(1);
        QZ::ExhaustiveEngine<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        eng.infer(0);
        const Real e0 = std::exp(Real(w0)), e1 = std::exp(Real(w1)), e2 = std::exp(Real(w2));
        const Real last = e0 + 2 * e1 + e2;
        const Real A = Real(n - 2) * std::log(e0 + e1) + std::log(last);
        const std::string what =
            std::to_string(n) + " vertices, largest mass 2^-" + std::to_string(k) + " of min";
        EXPECT_NEAR(double(eng.A()), double(A), tol * std::fabs(double(A))) << what;
        for (idx_t v = 0; v < n; ++v) {
            const Real p1 = v + 2 < n ? e1 / (e0 + e1) : (e1 + e2) / last;
            val_t q = 0, Z = 0;
            eng.vertex_marginal(v, 1, q, Z);
            EXPECT_NEAR(double(q) / double(Z), double(p1), tol) << what << ", vertex " << v;
        }
    }
}

} // namespace

TEST(ExhaustiveSubnormal, MassesBelowTheNormalRangeAreRescaled) {
    expect_rescaled_masses<float>();
    expect_rescaled_masses<double>();
}

// Within range the masses are exactly the specified exponentials, unscaled.
TYPED_TEST(ExhaustiveFloat, MassesInRangeAreNotScaled) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 1};
    std::vector<val_t> w = {val_t(50), val_t(-3)};
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    eng.infer(0);
    EXPECT_EQ(eng.mu[0], std::exp(val_t(50)));
    EXPECT_EQ(eng.mu[1], std::exp(val_t(-3)));
    EXPECT_EQ(eng.A(), std::log(val_t(std::exp(val_t(50)) + std::exp(val_t(-3)))));
}

TYPED_TEST(ExhaustiveFloat, EngineMarginalsAreExact) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const EdgeListGraph<idx_t> g(4, {{0, 1}, {2, 1}}); // vertex 3 isolated; vertex 1 second end of edge 1
    const idx_t Y[] = {2, 3, 2, 4};
    std::vector<val_t> w = {0, 1, 0, 2, 0, 0, /* edge 1 */ 0, 0, 1, 1, 0, 0};
    std::mt19937 rng(1);
    QZ::ExhaustiveEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    eng.infer(0);
    const auto ref = brute_force(g, Y, w, {-1, -1, -1, -1});
    EXPECT_NEAR(eng.A(), ref.A, 1e-5);
    // Vertex 1 read through edge 0 (second end); vertex 2 through edge 1 (first end).
    for (idx_t x = 0; x < 3; ++x) {
        val_t psi = 0, Z = 0;
        eng.vertex_marginal(1, x, psi, Z);
        const double p = ref.edge_prob[x] + ref.edge_prob[3 + x];
        EXPECT_NEAR(double(psi) / double(Z), p, 1e-5);
    }
    for (idx_t x = 0; x < 2; ++x) {
        val_t psi = 0, Z = 0;
        eng.vertex_marginal(2, x, psi, Z);
        const double p = ref.edge_prob[6 + 3 * x] + ref.edge_prob[7 + 3 * x] + ref.edge_prob[8 + 3 * x];
        EXPECT_NEAR(double(psi) / double(Z), p, 1e-5);
        val_t epsi = 0, eZ = 0;
        eng.edge_marginal(1, x, 2, epsi, eZ);
        EXPECT_NEAR(double(epsi) / double(eZ), ref.edge_prob[6 + 3 * x + 2], 1e-5);
    }
    for (idx_t x = 0; x < 4; ++x) {
        val_t psi = 0, Z = 0;
        eng.vertex_marginal(3, x, psi, Z);
        EXPECT_NEAR(double(psi) / double(Z), 0.25, 1e-7);
    }
    eng.observe(3, val_t(2));
    eng.infer(0);
    for (idx_t x = 0; x < 4; ++x) {
        val_t psi = 0, Z = 0;
        eng.vertex_marginal(3, x, psi, Z);
        EXPECT_EQ(double(psi) / double(Z), x == 2 ? 1.0 : 0.0);
    }
}

template <typename C>
class ExhaustiveInteger : public ::testing::Test {};
TYPED_TEST_SUITE(ExhaustiveInteger, IntConfigs);

TYPED_TEST(ExhaustiveInteger, MassesAreTruncatedExponentials) {
    using idx_t = typename TypeParam::idx_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    std::vector<idx_t> w = {0, 2, 1, 0};
    std::mt19937 rng(1);
    TableEngine<idx_t, idx_t> eng(&g, Y, &rng, w.data());
    eng.infer(0);
    const idx_t expected[] = {1, 7, 2, 1}; // e^2 = 7.39, e^1 = 2.72
    for (int i = 0; i < 4; ++i) EXPECT_EQ(eng.mu[i], expected[i]);
    EXPECT_EQ(eng.A(), idx_t(2)); // ln 11 = 2.40
}

// Masses beyond the 8-bit range are taken relative to the largest log potential: lp* = 6 passes L = 5, so
// every log potential is lowered by 1 and the masses keep their ratio (e^5 = 148 : e^4 = 54) instead of
// saturating, the two states of log potential 0 falling out; A = 1 + ln 202 = 6.31 truncated, as the
// exact ln(e^6 + e^5 + 2) = 6.32 truncates.
TEST(ExhaustiveInteger8, LargeMassesKeepTheirRatioAndSumsDoNotWrap) {
    const auto g = chain<std::uint8_t>(2);
    const std::uint8_t Y[] = {2, 2};
    std::vector<std::uint8_t> w = {6, 5, 0, 0};
    std::mt19937 rng(1);
    TableEngine<std::uint8_t, std::uint8_t> eng(&g, Y, &rng, w.data());
    eng.infer(0);
    const std::uint8_t expected[] = {148, 54, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(eng.mu[i], expected[i]);
    EXPECT_EQ(eng.A(), 6);
}

// Integer sums that pass the value type (M = 2^bits - 1, H = 2^(bits - 1)) are exact: a chain of n binary
// vertices whose only nonzero weights are the 0 - 0 entries of the first two edges. A and the marginal of
// vertex 0 come from long double enumeration, A within 1 of it (the masses are whole numbers); a log
// potential or A beyond M is refused. Cases: a mass far beyond the range (a tie with the others once
// saturated), log potentials summed exactly, more joint states than M (their masses' sum wrapped), log
// potentials summed past M (wrapped to a small value).
TYPED_TEST(ExhaustiveInteger, SumsBeyondTheValueTypeAreExactOrRefused) {
    using idx_t = typename TypeParam::idx_t;
    constexpr unsigned bits = std::numeric_limits<idx_t>::digits;
    const idx_t M = std::numeric_limits<idx_t>::max(), H = idx_t(idx_t(1) << (bits - 1));
    const struct {
        const char* name;
        std::size_t vertices; // a chain; 0: skip this width (too many joint states)
        idx_t top, second;    // weights 0 - 0 of the first and second edge
        bool refused;
    } cases[] = {
        {"large mass", 3, H, 0, false},
        {"log potential summed in the range", 3, H, idx_t(H / 2), false},
        {"more states than the range", bits <= 8 ? bits + 1 : 0, 0, 0, false},
        {"log potential past the range", 3, H, H, true},
        {"largest log potential past the range", 3, M, M, true},
    };
    std::mt19937 rng(1);
    for (const auto& c : cases) {
        if (c.vertices == 0) continue;
        SCOPED_TRACE(c.name);
        const auto g = chain<idx_t>(static_cast<idx_t>(c.vertices));
        const std::vector<idx_t> Y(c.vertices, 2);
        std::vector<idx_t> w(4 * (c.vertices - 1), 0);
        w[0] = c.top;
        w[4] = c.second;
        TableEngine<idx_t, idx_t> eng(&g, Y.data(), &rng, w.data());
        if (c.refused) {
            EXPECT_THROW(eng.infer(0), std::out_of_range);
            const std::vector<idx_t> zero(c.vertices, 0);
            EXPECT_THROW(eng.log_potential(zero.data()), std::out_of_range);
            continue;
        }
        eng.infer(0);
        // Joint states with x0 = 0 and x1 = 0 (x2 = 0 too where the second weight is set) carry the weights.
        const long double lp_top = (long double)c.top + (long double)c.second;
        long double Z = 0, Z0 = 0;
        for (std::size_t i = 0; i < (std::size_t(1) << c.vertices); ++i) {
            const bool b0 = (i & 1) == 0, b1 = (i & 2) == 0, b2 = (i & 4) == 0;
            long double lp = (b0 && b1 ? (long double)c.top : 0) + (b1 && b2 ? (long double)c.second : 0);
            const long double p = std::exp(lp - lp_top);
            Z += p;
            if (b0) Z0 += p;
        }
        const long double A = lp_top + std::log(Z);
        EXPECT_LE(std::fabs((long double)eng.A() - A), 1.0L) << double(A);
        // The first edge's block: x0 = 0 takes entries 0 and 1.
        const long double block = (long double)eng.mu[0] + eng.mu[1] + eng.mu[2] + eng.mu[3];
        EXPECT_NEAR(double(((long double)eng.mu[0] + eng.mu[1]) / block), double(Z0 / Z), 0.02);
    }
}

// A = floor(ln R), R = sum over the joint states of floor(e^lp), exact at every width (M = 2^bits - 1,
// H = 2^(bits - 1)), against hand values: with lp* the largest log potential and N >= 2 states,
// R = e^lp* (t + s) with t ties at lp* and s < 1 from the others, so A = lp* + floor(ln(t + s)); a single
// state gives floor(e^lp*) < e^lp*, so lp* - 1. One edge (Y0 x Y1 states, weights given from cell 0 on,
// the others 0) or a binary chain of three vertices (weights 0 - 0 of its two edges).
TYPED_TEST(ExhaustiveInteger, LogPartitionIsTheExactTruncation) {
    using idx_t = typename TypeParam::idx_t;
    constexpr unsigned bits = std::numeric_limits<idx_t>::digits;
    const idx_t M = std::numeric_limits<idx_t>::max(), H = idx_t(idx_t(1) << (bits - 1));
    const struct {
        const char* name;
        idx_t y0, y1;
        std::vector<idx_t> w; // three entries for a chain: {0, w_ab(0,0), w_bc(0,0)}
        idx_t expected;
        bool refused;
    } cases[] = {
        {"one state past L: ln(e^10 + 3)", 2, 2, {10}, 10, false},
        {"the largest value: ln(e^M + 3)", 2, 2, {M}, M, false},
        {"near the largest: ln(e^(M-45) + 3)", 2, 2, {idx_t(M - 45)}, idx_t(M - 45), false},
        {"two ties: ln 2 < 1", 2, 2, {M, M}, M, false},
        {"three ties: ln 3 > 1", 2, 2, {idx_t(M - 1), idx_t(M - 1), idx_t(M - 1)}, M, false},
        {"three ties past the range", 2, 2, {M, M, M}, 0, true},
        {"a single state: floor(e^10)", 1, 1, {10}, 9, false},
        {"a single state at the largest value", 1, 1, {M}, idx_t(M - 1), false},
        {"chain summing to the largest value", 0, 0, {0, H, idx_t(M - H)}, M, false},
        {"plain sum: ln(4 floor(e^2) + 5) = ln 33", 3, 3, {2, 2, 2, 2}, 3, false},
    };
    std::mt19937 rng(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool chain3 = c.y0 == 0;
        const auto g = chain<idx_t>(chain3 ? 3 : 2);
        const std::vector<idx_t> Y = chain3 ? std::vector<idx_t>{2, 2, 2} : std::vector<idx_t>{c.y0, c.y1};
        std::vector<idx_t> w(chain3 ? 8 : std::size_t(c.y0) * c.y1, 0);
        if (chain3) {
            w[0] = c.w[1];
            w[4] = c.w[2];
        } else {
            std::copy(c.w.begin(), c.w.end(), w.begin());
        }
        TableEngine<idx_t, idx_t> eng(&g, Y.data(), &rng, w.data());
        if (c.refused) {
            EXPECT_THROW(eng.infer(0), std::out_of_range);
            continue;
        }
        eng.infer(0);
        EXPECT_EQ(std::uint64_t(eng.A()), std::uint64_t(c.expected));
    }
    if constexpr (bits == 64) { // the values a double cannot hold: 2^53 + 1 and 2^63 - 1
        for (const idx_t top : {(idx_t(1) << 53) + 1, (idx_t(1) << 63) - 1}) {
            const auto g = chain<idx_t>(2);
            const idx_t Y[] = {2, 2};
            std::vector<idx_t> w = {top, 0, 0, 0};
            TableEngine<idx_t, idx_t> eng(&g, Y, &rng, w.data());
            eng.infer(0);
            EXPECT_EQ(eng.A(), top);
        }
    }
}

// The library's own graphs: a 3 x 3 grid with evidence on a corner.
TEST(ExhaustiveOnLibraryGraphs, GridAgreesWithBruteForce) {
    const QZ::Grid<std::uint16_t> g(3);
    const std::vector<std::uint16_t> Y = {2, 3, 2, 2, 2, 3, 2, 2, 2};
    std::mt19937 rng(5);
    QZ::ExhaustiveEngine<std::uint16_t, double> eng(&g, Y.data(), &rng, nullptr);
    std::normal_distribution<double> normal(0.0, 0.7);
    std::vector<double> w(eng.wdim());
    for (auto& x : w) x = normal(rng);
    std::copy(w.begin(), w.end(), eng.getParameters());
    eng.observe(8, 1.0);
    eng.infer(0);
    const auto ref = brute_force(g, Y.data(), w, {-1, -1, -1, -1, -1, -1, -1, -1, 1});
    EXPECT_NEAR(eng.A(), ref.A, 1e-9);
    for (std::uint16_t e = 0; e < g.edges(); ++e) {
        std::uint16_t s, t;
        g.edge(e, s, t);
        for (std::uint16_t x = 0; x < Y[s]; ++x)
            for (std::uint16_t y = 0; y < Y[t]; ++y) {
                double psi = 0, Z = 0;
                eng.edge_marginal(e, x, y, psi, Z);
                EXPECT_NEAR(psi / Z, ref.edge_prob[eng.edgeWeightOffset(e) + x * Y[t] + y], 1e-9);
            }
    }
}
