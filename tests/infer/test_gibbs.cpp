// Gibbs sampling: starting state, clamping, order of random draws, the site update and the sampled
// distribution.
#include <cmath>
#include <limits>
#include <random>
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

// Updates whose masses all underflow to 0, or whose normaliser overflows, pick state 0.
TYPED_TEST(GibbsFloat, DegenerateConditionalsPickStateZero) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {3, 3};
    for (const val_t weight : {val_t(-1000), val_t(1000)}) {
        std::vector<val_t> w(9, weight);
        std::mt19937 rng(13);
        TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
        for (int trial = 0; trial < 10; ++trial) {
            std::vector<val_t> x = {val_t(-1), val_t(-1)};
            eng.GIBBS(x.data(), 1, false);
            EXPECT_EQ(x, (std::vector<val_t>{val_t(0), val_t(0)})) << weight;
        }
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
