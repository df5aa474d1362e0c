// Gibbs sampling: starting state, clamping, order of random draws, the site update and the sampled
// distribution.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace qz_test;

template <typename C>
class Gibbs : public ::testing::Test {};
TYPED_TEST_SUITE(Gibbs, AllConfigs);

// Replays the draws GIBBS must take: one integer draw per free entry in vertex order, then one real draw
// per performed update.
template <typename idx_t>
std::mt19937 replay(std::mt19937 rng, const std::vector<idx_t>& Y, const std::vector<bool>& free_entry,
                    std::uint64_t updates) {
    for (std::size_t v = 0; v < Y.size(); ++v)
        if (free_entry[v]) std::uniform_int_distribution<idx_t>(0, static_cast<idx_t>(Y[v] - 1))(rng);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::uint64_t j = 0; j < updates; ++j) u(rng);
    return rng;
}

// -1 marks a free entry for every width; r sweeps of n updates each, also where r*n exceeds the index range.
TYPED_TEST(Gibbs, DrawsOneStartPerFreeEntryThenOnePerUpdate) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const idx_t n = 30;
    const auto g = chain<idx_t>(n);
    std::vector<idx_t> Y(n);
    for (idx_t v = 0; v < n; ++v) Y[v] = static_cast<idx_t>(1 + v % 3);
    std::mt19937 rng(42);
    TableEngine<idx_t, val_t> eng(&g, Y.data(), &rng, nullptr);

    std::vector<val_t> x(n, static_cast<val_t>(-1));
    x[4] = val_t(1); // given (Y[4] = 2)
    std::vector<bool> free_entry(n, true);
    free_entry[4] = false;
    const std::mt19937 expected = replay<idx_t>(rng, Y, free_entry, 10u * n);
    eng.GIBBS(x.data(), 10, false);
    EXPECT_TRUE(rng == expected);
    for (idx_t v = 0; v < n; ++v) {
        EXPECT_TRUE(x[v] >= val_t(0) && x[v] < val_t(Y[v])) << int(v);
        EXPECT_EQ(eng.observed(v), x[v]); // the engine is left observed at the sample
    }
}

TYPED_TEST(Gibbs, KeepWithEveryEntryGivenDrawsNothing) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(3);
    const idx_t Y[] = {2, 3, 2};
    std::vector<val_t> w(12, val_t(1));
    std::mt19937 rng(3);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    eng.observe(0, val_t(0)); // replaced by the starting state
    std::vector<val_t> x = {val_t(1), val_t(2), val_t(0)};
    const std::mt19937 before = rng;
    eng.GIBBS(x.data(), 5, true);
    EXPECT_TRUE(rng == before);
    EXPECT_EQ(x, (std::vector<val_t>{val_t(1), val_t(2), val_t(0)}));
    EXPECT_EQ(eng.observed(0), val_t(1));
}

TYPED_TEST(Gibbs, NoSweepsKeepsGivenEntriesAndDrawsFreeOnes) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(3);
    const std::vector<idx_t> Y = {2, 3, 4};
    std::mt19937 rng(5);
    TableEngine<idx_t, val_t> eng(&g, Y.data(), &rng, nullptr);
    std::vector<val_t> x = {static_cast<val_t>(-1), val_t(2), val_t(7)}; // 7 is no state of vertex 2: free
    std::mt19937 ref = rng;
    const idx_t s0 = std::uniform_int_distribution<idx_t>(0, 1)(ref);
    const idx_t s2 = std::uniform_int_distribution<idx_t>(0, 3)(ref);
    eng.GIBBS(x.data(), 0, false);
    EXPECT_TRUE(rng == ref);
    EXPECT_EQ(x, (std::vector<val_t>{val_t(s0), val_t(2), val_t(s2)}));
}

// A self-loop never enters its vertex's conditional, so the conditional is uniform and the state is the first
// x with (x + 1) / Y >= u.
TYPED_TEST(Gibbs, SelfLoopContributesNothing) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const EdgeListGraph<idx_t> g(1, {{0, 0}});
    const idx_t Y[] = {4};
    std::vector<val_t> w(16, val_t(0));
    w[3 * 4 + 3] = val_t(9); // would favour state 3 strongly
    std::mt19937 rng(11);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    for (int trial = 0; trial < 20; ++trial) {
        std::mt19937 ref = rng;
        std::uniform_int_distribution<idx_t>(0, 3)(ref);
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(ref);
        idx_t expected = 0;
        while ((expected + 1) / 4.0 < u) ++expected;
        std::vector<val_t> x = {static_cast<val_t>(-1)};
        eng.GIBBS(x.data(), 1, true);
        EXPECT_EQ(x[0], val_t(expected));
    }
}

TYPED_TEST(Gibbs, SingleStateVertexEndsInStateZero) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {1, 3};
    std::vector<val_t> w = {val_t(1), val_t(2), val_t(3)};
    std::mt19937 rng(2);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    std::vector<val_t> x = {static_cast<val_t>(-1), static_cast<val_t>(-1)};
    eng.GIBBS(x.data(), 4, false);
    EXPECT_EQ(x[0], val_t(0));
}

TYPED_TEST(Gibbs, ConditionalVertexMass) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const EdgeListGraph<idx_t> g(3, {{0, 1}, {2, 1}});
    const idx_t Y[] = {2, 3, 2};
    std::vector<val_t> w = {0, 1, 2, 0, 0, 1, /* edge 1 = (2, 1) */ 0, 1, 0, 1, 1, 0};
    std::mt19937 rng(2);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    val_t psi = 0;
    eng.fast_unnormalized_conditional_vertex_marginal(1, 2, psi, val_t(0));
    EXPECT_EQ(psi, QZ::exp<val_t>(0)); // no neighbour observed
    eng.observe(0, val_t(0));
    eng.observe(2, val_t(1));
    // vertex 1 is the second end of both edges: w[0*3 + 2] + w[6 + 1*3 + 2]
    eng.fast_unnormalized_conditional_vertex_marginal(1, 2, psi, val_t(0));
    EXPECT_EQ(psi, QZ::exp<val_t>(val_t(2)));
    eng.fast_unnormalized_conditional_vertex_marginal(1, 1, psi, val_t(1)); // (1 - 1) + (1 - 1)
    EXPECT_EQ(psi, QZ::exp<val_t>(val_t(0)));
    // vertex 0 as first end, neighbour 1 unobserved: nothing, not -C
    eng.fast_unnormalized_conditional_vertex_marginal(0, 1, psi, val_t(1));
    EXPECT_EQ(psi, QZ::exp<val_t>(val_t(0)));
}

template <typename C>
class GibbsFloat : public ::testing::Test {};
TYPED_TEST_SUITE(GibbsFloat, FloatConfigs);

// Two vertices that copy each other's state: w(0,0) = w(1,1) = 50.
template <typename idx_t, typename val_t>
std::vector<val_t> copy_weights() {
    return {val_t(50), val_t(0), val_t(0), val_t(50)};
}

TYPED_TEST(GibbsFloat, FractionalGivenEntryActsAsItsTruncatedState) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    auto w = copy_weights<idx_t, val_t>();
    std::mt19937 rng(9);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    std::vector<val_t> x = {val_t(1.5), val_t(-1)};
    eng.GIBBS(x.data(), 3, true);
    EXPECT_EQ(x[0], val_t(1.5));
    EXPECT_EQ(x[1], val_t(1));
}

// Without keep, given entries only start the chain: a strongly coupled vertex follows its neighbour.
TYPED_TEST(GibbsFloat, WithoutKeepGivenEntriesAreResampled) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w = {val_t(0), val_t(0), val_t(0), val_t(0)};
    w[1] = val_t(50); // (0, 1): vertex 0 in state 0 when vertex 1 is in state 1
    std::mt19937 rng(9);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    std::vector<val_t> x = {val_t(1), val_t(1)};
    eng.GIBBS(x.data(), 1, false);
    EXPECT_EQ(x[0], val_t(0)); // its given state 1 was not kept
}

// Draws `samples` single site updates of vertex 0 (three states) with vertex 1 clamped at state 1, and
// compares the frequencies with p(x) = exp(s_x) / sum exp(s_y), s_x = w[2x + 1], taken in long double
// relative to the largest s, within 5 binomial sigma.
template <typename idx_t, typename val_t>
void expect_site_update_frequencies(const std::vector<val_t>& w, std::mt19937& rng, int samples,
                                    const std::string& what) {
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {3, 2};
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, const_cast<val_t*>(w.data()));
    long double top = -std::numeric_limits<long double>::infinity();
    for (int x = 0; x < 3; ++x) top = std::max(top, static_cast<long double>(w[2 * x + 1]));
    long double p[3], Z = 0;
    for (int x = 0; x < 3; ++x) Z += p[x] = std::exp(static_cast<long double>(w[2 * x + 1]) - top);
    int count[3] = {0, 0, 0};
    for (int k = 0; k < samples; ++k) {
        std::vector<val_t> x = {val_t(-1), val_t(1)};
        eng.GIBBS(x.data(), 1, true);
        ASSERT_TRUE(x[0] == val_t(0) || x[0] == val_t(1) || x[0] == val_t(2)) << what;
        ++count[int(x[0])];
    }
    for (int x = 0; x < 3; ++x) {
        const double exact = static_cast<double>(p[x] / Z);
        const double sigma = std::sqrt(exact * (1 - exact) / samples);
        EXPECT_NEAR(count[x] / double(samples), exact, 5 * sigma + 1e-12) << what << ", state " << x;
    }
}

// The site update is exact however large the weights: a sum beyond exp's range (88.7 for float, 709.8 for
// double) neither overflows the normaliser nor lets every mass underflow. Weights c (a, b, d) for the three
// states of vertex 0 with its neighbour in state 1, from 1e-3 up to 1e30 (float) or 1e300 (double).
TYPED_TEST(GibbsFloat, SiteUpdateMatchesTheConditionalAtEveryScale) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double largest = std::is_same_v<val_t, float> ? 1e30 : 1e300;
    const double patterns[][3] = {{1, 1, -0.5}, {-1, -1, -3}, {0.25, 1, -2}, {2, 2, 2}};
    std::mt19937 rng(17);
    for (const double c : {1e-3, 1.0, 3.0, 100.0, 800.0, 1e30, 1e300}) {
        if (c > largest) continue;
        for (const auto& pattern : patterns) {
            std::vector<val_t> w(6, val_t(0));
            for (int x = 0; x < 3; ++x) w[2 * x + 1] = static_cast<val_t>(c * pattern[x]);
            expect_site_update_frequencies<idx_t, val_t>(
                w, rng, 2000, "scale " + std::to_string(c) + ", pattern " + std::to_string(pattern[0]));
        }
    }
}

// Sums of +inf: the states that reach it share the mass; the others have none.
TYPED_TEST(GibbsFloat, InfiniteSumsShareTheMass) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const val_t inf = std::numeric_limits<val_t>::infinity();
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {3, 2};
    std::vector<val_t> w = {0, inf, 0, val_t(5), 0, inf};
    std::mt19937 rng(23);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    int count[3] = {0, 0, 0};
    for (int k = 0; k < 400; ++k) {
        std::vector<val_t> x = {val_t(-1), val_t(1)};
        eng.GIBBS(x.data(), 1, true);
        ++count[int(x[0])];
    }
    EXPECT_EQ(count[1], 0);
    EXPECT_NEAR(count[0] / 400.0, 0.5, 5 * std::sqrt(0.25 / 400));
}

template <typename C>
class GibbsInteger : public ::testing::Test {};
TYPED_TEST_SUITE(GibbsInteger, IntConfigs);

// Integer sums whose exponentials pass the type's range (with 8 bits, any sum from 6 on) no longer saturate
// to a tie: sums 100, 99 and 0 give the states about e : 1 : 0, as exp of the sums does.
TYPED_TEST(GibbsInteger, SumsBeyondTheRangeKeepTheirRatio) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {3, 2};
    std::vector<val_t> w = {0, val_t(100), 0, val_t(99), 0, val_t(0)};
    std::mt19937 rng(29);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
    const int samples = 2000;
    int count[3] = {0, 0, 0};
    for (int k = 0; k < samples; ++k) {
        std::vector<val_t> x = {static_cast<val_t>(-1), val_t(1)};
        eng.GIBBS(x.data(), 1, true);
        ++count[int(x[0])];
    }
    const double e = std::exp(1.0), p0 = e / (e + 1);
    // The masses are whole numbers: e^5 and e^4 become 148 and 54 with 8 bits, 0.0016 off e / (e + 1).
    EXPECT_NEAR(count[0] / double(samples), p0, 5 * std::sqrt(p0 * (1 - p0) / samples) + 0.002);
    EXPECT_EQ(count[2], 0);
}

// Chain a - b - c of two states each with a and c clamped at 0: the sums of b are w_ab(0,0) + w_bc(0,0) for
// b = 0 and w_ab(0,1) + w_bc(1,0) for b = 1. Where the first passes the type's range (2^bits, 2 (2^bits - 1))
// it must not wrap below the second: b = 0 has all the mass (the sums differ by far more than the 5 to 44
// nats of exp's integer range) and is drawn in every update. H = 2^(bits - 1), M = 2^bits - 1.
TYPED_TEST(GibbsInteger, SiteSumsBeyondTheRangeDoNotWrap) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const val_t H = val_t(val_t(1) << (std::numeric_limits<val_t>::digits - 1));
    const val_t M = std::numeric_limits<val_t>::max();
    const struct {
        val_t ab00, bc00, ab01, bc10;
    } cases[] = {
        {H, H, val_t(100), 0},    // 2^bits against 100: wraps to 0
        {M, M, M, 0},             // 2M against M: wraps to M - 1
        {H, H, val_t(H - 1), 0},  // 2^bits against H - 1, H - 1 more than exp's range
        {H, val_t(H + 60), H, 0}, // 2^bits + 60 against H: wraps to 60
    };
    const auto g = chain<idx_t>(3);
    const idx_t Y[] = {2, 2, 2};
    std::mt19937 rng(31);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(std::uint64_t(c.ab00)) + " " + std::to_string(std::uint64_t(c.bc00)));
        // Weight layout: edge (0, 1) at 0..3, edge (1, 2) at 4..7, state pair (x, y) at 2x + y.
        std::vector<val_t> w = {c.ab00, c.ab01, 0, 0, c.bc00, 0, c.bc10, 0};
        TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
        for (int k = 0; k < 50; ++k) {
            std::vector<val_t> x = {val_t(0), static_cast<val_t>(-1), val_t(0)};
            eng.GIBBS(x.data(), 2, true);
            ASSERT_EQ(x[1], val_t(0));
        }
        val_t psi = 0;
        eng.observe(0, val_t(0));
        eng.observe(2, val_t(0));
        eng.fast_unnormalized_conditional_vertex_marginal(1, 0, psi, val_t(0));
        EXPECT_EQ(psi, M); // e^(2^bits or more), saturated
    }
}

// A centre C under an integer value type: the terms w - C of the observed neighbours are summed exactly,
// below C included, and the mass is the truncated exp of that sum (0 below 0, saturated above the range).
TYPED_TEST(GibbsInteger, CentredSumIsExact) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const val_t M = std::numeric_limits<val_t>::max();
    const EdgeListGraph<idx_t> g(3, {{0, 1}, {2, 1}});
    const idx_t Y[] = {1, 1, 1};
    const struct {
        val_t w0, w1, C, psi;
    } cases[] = {
        {1, 3, 2, 1},  // (1 - 2) + (3 - 2) = 0: e^0
        {5, 0, 1, 20}, // 4 - 1 = 3: e^3 = 20.09
        {0, 0, 1, 0},  // -2: e^-2 = 0.14
        {0, M, M, 0},  // -M + 0
        {M, M, M, 1},  // 0 + 0
        {M, M, 0, M},  // 2M: saturated
        {2, 2, 1, 7},  // 1 + 1: e^2 = 7.39
    };
    std::mt19937 rng(2);
    for (const auto& c : cases) {
        std::vector<val_t> w = {c.w0, c.w1};
        TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
        eng.observe(0, val_t(0));
        eng.observe(2, val_t(0));
        val_t psi = 99;
        eng.fast_unnormalized_conditional_vertex_marginal(1, 0, psi, c.C);
        EXPECT_EQ(std::uint64_t(psi), std::uint64_t(c.psi))
            << std::uint64_t(c.w0) << " " << std::uint64_t(c.w1) << " C " << std::uint64_t(c.C);
    }
}

template <typename C>
class GibbsSampled : public ::testing::Test {};
using SampledConfigs = ::testing::Types<Config<std::uint16_t, float>, Config<std::uint16_t, double>>;
TYPED_TEST_SUITE(GibbsSampled, SampledConfigs);

// Many independent chains of a small loopy model match the exact joint distribution within 3 sigma.
TYPED_TEST(GibbsSampled, SamplesMatchTheExactJoint) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const EdgeListGraph<idx_t> g(3, {{0, 1}, {1, 2}, {2, 0}});
    const idx_t Y[] = {2, 3, 2};
    std::vector<val_t> w = {val_t(0.5), val_t(-0.3), val_t(0.2), val_t(0.1), val_t(0.8),  val_t(-0.6), // 0-1
                            val_t(0.3), val_t(-0.2), val_t(0.0), val_t(0.7), val_t(-0.4), val_t(0.4),  // 1-2
                            val_t(0.6), val_t(-0.5), val_t(0.1), val_t(0.2)};                          // 2-0
    std::mt19937 rng(2024);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());

    std::vector<double> exact(12);
    double Z = 0;
    for (idx_t i = 0; i < 12; ++i) {
        exact[i] = std::exp(double(eng.log_potential(i)));
        Z += exact[i];
    }
    for (double& p : exact) p /= Z;

    const int samples = 100000;
    std::vector<int> count(12, 0);
    for (int k = 0; k < samples; ++k) {
        std::vector<val_t> x = {val_t(-1), val_t(-1), val_t(-1)};
        eng.GIBBS(x.data(), 8, false);
        const int index = int(x[0]) + 2 * int(x[1]) + 6 * int(x[2]);
        ++count[index];
    }
    for (int i = 0; i < 12; ++i) {
        const double sigma = std::sqrt(exact[i] * (1 - exact[i]) / samples);
        EXPECT_NEAR(count[i] / double(samples), exact[i], 3 * sigma) << "joint state " << i;
    }
}

TEST(GibbsEmpty, GraphWithoutVertices) {
    const EdgeListGraph<std::uint32_t> g(0, {});
    std::mt19937 rng(1);
    const std::mt19937 before = rng;
    TableEngine<std::uint32_t, double> eng(&g, nullptr, &rng, nullptr);
    eng.GIBBS(nullptr, 10, false);
    EXPECT_TRUE(rng == before);
}
