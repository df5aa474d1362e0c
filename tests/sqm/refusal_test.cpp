// Runs whose polynomial cannot stand for exp are refused naming KXX: a fit that deviates from exp far more
// than its levelled error, and an exact truncated sum that is not positive. Every run that is not refused is
// held to an independent value.
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::Probe;

template <typename C>
class RefusalTest : public ::testing::Test {};
TYPED_TEST_SUITE(RefusalTest, sqm_test::FloatConfigs);

bool names_kxx(const std::logic_error& e) {
    return std::string(e.what()).rfind("KXX: ", 0) == 0;
}

// The largest |exp(x) - P(x)| on [l, u], P evaluated in long double from the coefficients a, on a grid of
// 20001 points.
template <typename val_t>
long double deviation(const std::vector<val_t>& a, double l, double u) {
    long double worst = 0;
    for (int s = 0; s <= 20000; ++s) {
        const long double x = l + (u - l) * s / 20000.0L;
        long double p = 0;
        for (std::size_t i = a.size(); i-- > 0;) p = p * x + a[i];
        worst = std::max(worst, std::abs(std::exp(x) - p));
    }
    return worst;
}

// The worked chain (three binary vertices, weights 0.1 ... 0.8, log Z = 2.9968907739) at every degree: the
// exact expansion either lies within X D of Z (D the fit's deviation from exp, measured here in long
// double, since every one of the X = 8 energies lies in the interval [0.3, 1.5]), or the run is refused.
// Degrees 9 to 13 in double and 5 and up in float gave 3.10, 2.77, 5.64, NaN, 3.28 and 3.57, 4.86, 3.23, 7.80
// before they were refused.
TYPED_TEST(RefusalTest, WorkedChainIsAccurateOrRefusedAtEveryDegree) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::vector<val_t> w = sqm_test::rising_chain_weights<val_t>();
    const double log_Z = 2.9968907739, Z = std::exp(log_Z);
    const int top = Probe<idx_t, val_t>::MAX_DEGREE;
    int accepted = 0, refused = 0;
    for (int k = 0; k <= top; ++k) {
        SCOPED_TRACE("degree " + std::to_string(k));
        std::mt19937 rng(1);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), static_cast<idx_t>(k));
        try {
            sqm.infer(10);
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(names_kxx(e)) << e.what();
            ++refused;
            // A refused fit is one that would be off by more than a percent of Z.
            const std::vector<val_t> a(sqm.g->coefficients(), sqm.g->coefficients() + k + 1);
            if (std::string(e.what()).find("deviates") != std::string::npos) {
                EXPECT_GT(8 * deviation(a, 0.3, 1.5) / Z, 0.01);
            }
            continue;
        }
        ++accepted;
        const long double D = deviation(sqm.a, 0.3, 1.5);
        // Accurate: the truncated sum is within X D of Z, plus the rounding of the sum in val_t.
        const double rounding = std::is_same_v<val_t, float> ? 2e-6 : 1e-13;
        // From the default degree 4 on, that is a thousandth of Z or better.
        if (k >= 4) {
            EXPECT_LT(8 * D / Z, 1e-3);
        }
        EXPECT_NEAR(sqm.A(), log_Z, std::log1p(double(8 * D / Z)) + rounding);
    }
    const int fine = std::is_same_v<val_t, float> ? 5 : 9; // degrees 0..4 in float, 0..8 in double
    EXPECT_EQ(accepted, fine);
    EXPECT_EQ(refused, top + 1 - accepted);
}

// A fit whose nodes meet (float at degree 8 and up on [-1, 1]) meets a singular system: refused naming KXX.
TYPED_TEST(RefusalTest, SingularFitNamesTheDegree) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    if constexpr (std::is_same_v<val_t, double>) {
        GTEST_SKIP() << "the double fit of degree 8 on [-1, 1] converges";
    } else {
        EdgeListGraph<idx_t> g(2, {{0, 1}});
        const std::vector<idx_t> Y = {2, 2};
        std::vector<val_t> w = {-1, 0, 0, 1};
        std::mt19937 rng(1);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 8);
        try {
            sqm.init_sqm();
            ADD_FAILURE() << "the singular fit was not refused";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(),
                         "KXX: the polynomial fit of exp of degree 8 on [-1, 1] met a singular system; "
                         "choose a lower KXX");
        }
    }
}

// The 3 x 3 binary grid with Gaussian weights: k = 2 and 3 at sd 0.3 fit exp well on the interval, but the
// polynomial is negative over much of it, and the truncated sum, computed here over the 512 joint states in
// long double from the fitted coefficients, is negative for most weight draws. Such a sum is refused naming
// KXX; a positive one gives A = log of that sum.
TYPED_TEST(RefusalTest, GridSumThatIsNotPositiveIsRefused) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto edges = qz_test::grid_edges(3, 3);
    EdgeListGraph<idx_t> g(9, edges);
    const std::vector<idx_t> Y(9, 2);
    int refused = 0, accepted = 0;
    for (const int k : {2, 3})
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("degree " + std::to_string(k) + ", seed " + std::to_string(seed));
            std::mt19937 draw(seed);
            std::normal_distribution<double> normal(0.0, 0.3);
            std::vector<val_t> w(48);
            for (auto& x : w) x = static_cast<val_t>(normal(draw));
            std::mt19937 rng(1);
            Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), static_cast<idx_t>(k));
            sqm.A_val = val_t(-7);
            bool thrown = false;
            try {
                sqm.infer(10);
            } catch (const std::logic_error& e) {
                EXPECT_TRUE(names_kxx(e)) << e.what();
                EXPECT_NE(std::string(e.what()).find("truncated expansion"), std::string::npos) << e.what();
                thrown = true;
            }
            long double r = 0;
            sqm_test::for_each_joint_state(Y, [&](const std::vector<idx_t>& x) {
                long double z = 0;
                for (std::size_t e = 0; e < edges.size(); ++e)
                    z += w[4 * e + 2 * x[edges[e].first] + x[edges[e].second]];
                long double p = 0;
                for (std::size_t i = sqm.a.size(); i-- > 0;) p = p * z + sqm.a[i];
                r += p;
            });
            if (thrown) {
                ++refused;
                EXPECT_LE(r, 0.0L);
                EXPECT_EQ(sqm.A(), val_t(-7)); // nothing read out
            } else {
                ++accepted;
                ASSERT_GT(r, 0.0L);
                const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-10;
                EXPECT_NEAR(sqm.A(), std::log(double(r)), tol);
            }
        }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

} // namespace
