// Set-up of the SQM engine: the interval of the energies, the fit, the degree weights and their normaliser,
// and the refusals of degrees, weights and fits it cannot work with.
#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::Probe;

template <typename C>
class SetupTest : public ::testing::Test {};
TYPED_TEST_SUITE(SetupTest, sqm_test::FloatConfigs);

TYPED_TEST(SetupTest, IntervalHoldsEveryEnergy) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        std::vector<std::pair<int, int>> edges;
        std::vector<double> w;
        double l, u;
    };
    const std::vector<Case> cases = {
        {{{0, 1}}, {0.5, -2, 3, 1}, -2, 3},
        {{{0, 1}, {1, 2}}, {0, 1, 2, 3, 4, 5, 6, 7}, 1, 13},                  // 0 + 1 and 7 + 6
        {{{0, 1}}, {0, 0, 0, 0}, -0.125, 0.125},                              // equal ends widened
        {{{0, 1}, {1, 2}, {2, 3}}, std::vector<double>(12, 2), 5.875, 6.125}, // three edges of weight 2
        {{{0, 1}}, {-100, 0, 0, 100}, -32, 32},                               // width 200 scaled to 64
        {{{0, 1}}, {-30, 0, 0, 34}, -30, 34},                                 // width 64 stays
        {{}, {}, -0.125, 0.125},                                              // no edges
    };
    std::mt19937 rng(1);
    for (const Case& c : cases) {
        EdgeListGraph<idx_t> g(c.edges.empty() ? 2 : c.edges.size() + 1, c.edges);
        const std::vector<idx_t> Y(g.vertices(), 2);
        std::vector<val_t> w(c.w.begin(), c.w.end());
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 1);
        const auto [l, u] = sqm.interval();
        EXPECT_EQ(l, static_cast<val_t>(c.l));
        EXPECT_EQ(u, static_cast<val_t>(c.u));
    }
}

TYPED_TEST(SetupTest, DegreeWeightsAndNormaliser) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double tol = std::is_same_v<val_t, float> ? 2e-4 : 1e-5;
    std::mt19937 rng(1);
    {
        // k = 1 on [-1, 1]: the minimax line of exp.
        EdgeListGraph<idx_t> g(2, {{0, 1}});
        const std::vector<idx_t> Y = {2, 2};
        std::vector<val_t> w = {-1, 0, 0, 1};
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 1);
        sqm.tolerance =
            std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
        sqm.init_sqm();
        EXPECT_NEAR(sqm.a[0], 1.26428, tol);
        EXPECT_NEAR(sqm.a[1], std::sinh(1.0), tol);
        EXPECT_NEAR(sqm.veps, 0.27880, tol);
        EXPECT_EQ(sqm.b, (std::vector<val_t>{4, 4}));
        EXPECT_NEAR(sqm.tau, 9.75792, tol * 10);
        EXPECT_NEAR(sqm.p(0) + sqm.p(1), 1.0, 1e-6);
        EXPECT_NEAR(sqm.p(1), std::sinh(1.0) / (1.26428 + std::sinh(1.0)), tol);
    }
    // k = 4, zero weights: [-0.125, 0.125] on one edge (X = 4, m = 1) and on two edges (X = 8, m = 2).
    struct Case {
        std::size_t n;
        std::vector<val_t> b;
        double tau;
    };
    for (const Case& c : {Case{2, {4, 4, 4, 4, 4}, 10.83413}, Case{3, {8, 16, 32, 64, 128}, 56.01526}}) {
        EdgeListGraph<idx_t> g(c.n, sqm_test::chain_edges(int(c.n)));
        const std::vector<idx_t> Y(c.n, 2);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 4);
        sqm.tolerance =
            std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
        sqm.init_sqm();
        EXPECT_EQ(sqm.b, c.b);
        double sum = 0;
        for (std::size_t i = 0; i <= 4; ++i) sum += std::abs(double(sqm.a[i])) * double(c.b[i]);
        EXPECT_NEAR(sqm.tau, sum, 1e-5 * sum);
        // In float the solve and the Newton steps work at the rounding level of the fit's error (about 1e-8),
        // so the coefficients of the high powers wander while the polynomial stays close to exp.
        EXPECT_NEAR(sqm.tau, c.tau, (std::is_same_v<val_t, float> ? 0.02 * c.tau : 1e-4));
        for (int x = -8; x <= 8; ++x)
            EXPECT_NEAR(sqm.g->evaluate(val_t(x / 64.0)), std::exp(x / 64.0),
                        (std::is_same_v<val_t, float> ? 2e-5 : 2e-8));
        if constexpr (std::is_same_v<val_t, double>) {
            const std::vector<double> a = {1.0000000003, 0.99999936, 0.49999972, 0.16682949, 0.04170466};
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(sqm.a[i], a[i], 5e-9);
        }
        double total = 0;
        for (idx_t i = 0; i <= 4; ++i) total += sqm.p(i);
        EXPECT_NEAR(total, 1.0, 1e-6);
    }
}

TYPED_TEST(SetupTest, EveryRunRefitsToTheCurrentWeights) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::vector<val_t> w = {0, 0, 0, 0};
    std::mt19937 rng(1);
    Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 3);
    sqm.init_sqm();
    const auto a = sqm.a;
    const val_t tau = sqm.tau;
    sqm.init_sqm();
    EXPECT_EQ(sqm.a, a);
    EXPECT_EQ(sqm.tau, tau);
    w[3] = 1;
    sqm.init_sqm();
    EXPECT_EQ(sqm.g->left(), val_t(0));
    EXPECT_EQ(sqm.g->right(), val_t(1));
    EXPECT_NE(sqm.a, a);
}

TYPED_TEST(SetupTest, DegreeWithoutTableRowsIsRefused) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::mt19937 rng(1);
    const idx_t largest = sizeof(idx_t) == 1 ? 8 : 13;
    EXPECT_NO_THROW((Probe<idx_t, val_t>(&g, Y.data(), &rng, nullptr, largest)));
    EXPECT_THROW((Probe<idx_t, val_t>(&g, Y.data(), &rng, nullptr, idx_t(largest + 1))), std::out_of_range);
    EXPECT_THROW((Probe<idx_t, val_t>(&g, Y.data(), &rng, nullptr, idx_t(14))), std::out_of_range);
    EXPECT_THROW((Probe<idx_t, val_t>(&g, Y.data(), &rng, nullptr, std::numeric_limits<idx_t>::max())),
                 std::out_of_range);
}

TYPED_TEST(SetupTest, WeightsThatAreNotFiniteEndTheRun) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::mt19937 rng(1);
    for (const val_t bad : {std::numeric_limits<val_t>::quiet_NaN(), std::numeric_limits<val_t>::infinity(),
                            -std::numeric_limits<val_t>::infinity()}) {
        std::vector<val_t> w = {0, bad, 1, 2};
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 2);
        EXPECT_THROW(sqm.init_sqm(), std::logic_error);
        EXPECT_THROW(sqm.infer(0), std::logic_error);
    }
}

TYPED_TEST(SetupTest, FitsThatAreNotFiniteEndTheRun) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::mt19937 rng(1);
    // exp overflows on [1000, 1064] in both value types.
    std::vector<val_t> w = {1000, 1010, 1020, 1064};
    Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 2);
    EXPECT_THROW(sqm.init_sqm(), std::logic_error);
    // Ends so large that widening by 0.125 leaves them equal: the interval keeps width 0 and the system is
    // singular.
    const val_t big = std::ldexp(val_t(1), std::is_same_v<val_t, float> ? 40 : 60);
    std::vector<val_t> flat(4, big);
    Probe<idx_t, val_t> point(&g, Y.data(), &rng, flat.data(), 2);
    EXPECT_THROW(point.init_sqm(), std::logic_error);
}

TYPED_TEST(SetupTest, DegreeProbabilitiesStayFiniteForHugeStateCounts) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    if constexpr (sizeof(idx_t) == 1) {
        GTEST_SKIP() << "a 10 x 10 grid has 180 edges and 360 weights, beyond 8-bit indices";
    } else {
        // A 10 x 10 binary grid: X = 2^100 and m = 180, so X m^4 overflows float.
        const auto edges = qz_test::grid_edges(10, 10);
        EdgeListGraph<idx_t> g(100, edges);
        const std::vector<idx_t> Y(100, 2);
        std::mt19937 rng(1);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 4);
        sqm.init_sqm();
        double total = 0;
        for (idx_t i = 0; i <= 4; ++i) {
            EXPECT_TRUE(std::isfinite(sqm.p(i)));
            total += sqm.p(i);
        }
        EXPECT_NEAR(total, 1.0, 1e-6);
        // p(i) is proportional to |a[i]| m^i.
        EXPECT_NEAR(sqm.p(1) / sqm.p(0), std::abs(double(sqm.a[1])) * 180 / std::abs(double(sqm.a[0])), 1e-3);
    }
}

} // namespace
