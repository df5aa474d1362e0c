// Max-marginal decoding (MM) and the normalised vertex marginals (MMP).
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace qz_test;

namespace {

// Isolated vertices with the given state counts and a table engine answering psi = marg[v][x], Z = norm[v].
template <typename idx_t, typename val_t>
struct Fixture {
    std::vector<idx_t> Y;
    EdgeListGraph<idx_t> g;
    std::mt19937 rng{1};
    TableEngine<idx_t, val_t> eng;

    Fixture(std::vector<idx_t> y, std::vector<std::vector<val_t>> marg, std::vector<val_t> norm)
        : Y(std::move(y)), g(static_cast<idx_t>(Y.size()), {}), eng(&g, Y.data(), &rng, nullptr) {
        eng.marg = std::move(marg);
        eng.norm = std::move(norm);
    }
};

} // namespace

template <typename C>
class MaxMarginal : public ::testing::Test {};
TYPED_TEST_SUITE(MaxMarginal, AllConfigs);

TYPED_TEST(MaxMarginal, LargestRatioWinsAndTiesGoToTheLaterState) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    Fixture<idx_t, val_t> f({3, 2, 4, 1},
                            {{val_t(1), val_t(5), val_t(2)},
                             {val_t(3), val_t(3)},
                             {val_t(0), val_t(0), val_t(0), val_t(0)},
                             {val_t(7)}},
                            {val_t(8), val_t(6), val_t(100), val_t(7)});
    std::vector<val_t> x(4, val_t(9));
    f.eng.MM(x.data());
    EXPECT_EQ(x, (std::vector<val_t>{val_t(1), val_t(1), val_t(3), val_t(0)}));
    EXPECT_EQ(f.eng.calls, 10u); // one call per vertex and state
}

TYPED_TEST(MaxMarginal, ObservedVertexKeepsItsObservation) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    Fixture<idx_t, val_t> f({3, 3}, {{val_t(1), val_t(5), val_t(2)}, {val_t(1), val_t(5), val_t(2)}},
                            {val_t(8), val_t(8)});
    f.eng.observe(0, val_t(2));
    std::vector<val_t> x(2);
    f.eng.MM(x.data());
    EXPECT_EQ(x, (std::vector<val_t>{val_t(2), val_t(1)}));
    EXPECT_EQ(f.eng.observed(0), val_t(2));
}

TYPED_TEST(MaxMarginal, ProbabilitiesVertexByVertex) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    Fixture<idx_t, val_t> f({2, 3}, {{val_t(1), val_t(3)}, {val_t(2), val_t(0), val_t(2)}},
                            {val_t(4), val_t(4)});
    std::vector<double> p(5, -7.0);
    f.eng.MMP(p.data());
    EXPECT_EQ(p, (std::vector<double>{0.25, 0.75, 0.5, 0.0, 0.5}));
    EXPECT_EQ(f.eng.calls, 5u);
}

TEST(MaxMarginalScores, RatiosEqualToEightDigitsTie) {
    // 0.300000009 and 0.300000004 both score 30000000: the later state wins although its ratio is smaller.
    Fixture<std::uint32_t, double> f({2}, {{0.300000009, 0.300000004}}, {1.0});
    double x = -1;
    f.eng.MM(&x);
    EXPECT_EQ(x, 1.0);
}

TEST(MaxMarginalScores, AllRatiosBelowResolutionGiveTheLastState) {
    Fixture<std::uint32_t, double> f({3}, {{4e-9, 9e-9, 1e-9}}, {1.0});
    double x = -1;
    f.eng.MM(&x);
    EXPECT_EQ(x, 2.0);
}

// NaN and negative ratios score lowest, an infinite ratio highest; no such value is converted to an integer.
TEST(MaxMarginalScores, NonFiniteAndNegativeRatiosAreRanked) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::vector<double> marg;
        double norm;
        double expected;
    } cases[] = {
        {{0.0, 0.0, 0.0}, 0.0, 2.0},  // 0/0 everywhere: all tie, last state
        {{0.0, 1.0, 0.0}, 0.0, 1.0},  // +inf beats NaN
        {{1.0, 0.0}, 0.0, 0.0},       // +inf beats a later NaN
        {{0.2, -0.5, nan}, 1.0, 0.0}, // negative and NaN rank below a positive ratio
        {{-0.5, -0.2}, 1.0, 1.0},     // negatives tie at the bottom: last state
        {{inf, 0.9}, 1.0, 0.0},       // an infinite mass
        {{0.5, 1e300}, 1.0, 1.0},     // beyond 64 bits after scaling
        {{0.9, 0.1}, -1.0, 1.0},      // negative normaliser: both ratios negative
    };
    for (const auto& c : cases) {
        Fixture<std::uint16_t, double> f({static_cast<std::uint16_t>(c.marg.size())}, {c.marg}, {c.norm});
        double x = -1;
        f.eng.MM(&x);
        EXPECT_EQ(x, c.expected) << c.marg[0] << "/" << c.norm;
    }
}

TEST(MaxMarginalScores, ZeroNormaliserGivesInfinityAndNaNProbabilities) {
    Fixture<std::uint8_t, float> f({2}, {{1.0f, 0.0f}}, {0.0f});
    double p[2];
    f.eng.MMP(p);
    EXPECT_EQ(p[0], std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(p[1]));
}

TEST(MaxMarginalScores, PositionsBeyondTheIndexRange) {
    // Two vertices of 150 states under 8-bit indices: 300 positions, filled in order.
    std::vector<std::vector<std::uint8_t>> marg(2, std::vector<std::uint8_t>(150));
    for (int v = 0; v < 2; ++v)
        for (int x = 0; x < 150; ++x) marg[v][x] = static_cast<std::uint8_t>(v == 0 ? x : 149 - x);
    Fixture<std::uint8_t, std::uint8_t> f({150, 150}, marg, {200, 200});
    std::vector<double> p(300);
    f.eng.MMP(p.data());
    for (int i = 0; i < 300; ++i) EXPECT_EQ(p[i], (i < 150 ? i : 299 - i) / 200.0) << i;
    std::vector<std::uint8_t> x(2);
    f.eng.MM(x.data());
    EXPECT_EQ(x, (std::vector<std::uint8_t>{149, 0}));
}

TEST(MaxMarginalEmpty, GraphWithoutVertices) {
    Fixture<std::uint64_t, double> f({}, {}, {});
    f.eng.MM(nullptr);
    f.eng.MMP(nullptr);
    EXPECT_EQ(f.eng.calls, 0u);
}
