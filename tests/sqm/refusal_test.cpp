// Runs whose answer could lie outside SQM's tolerance are refused: naming KXX a fit that misses exp by too
// much and an exact truncated sum that is not positive, naming MIL distinct terms that leave too much open.
// Every run that is not refused is held to an independent value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::Probe;

template <typename C>
class RefusalTest : public ::testing::Test {};
TYPED_TEST_SUITE(RefusalTest, sqm_test::FloatConfigs);

bool names(const std::logic_error& e, const char* what) {
    return std::string(e.what()).rfind(what, 0) == 0;
}

// The largest |P(z) e^-z - 1| on [l, u], P evaluated in long double from the coefficients a, on a grid of
// 20001 points: at most the fit's real deviation.
template <typename val_t>
long double relative_deviation(const std::vector<val_t>& a, double l, double u) {
    long double worst = 0;
    for (int s = 0; s <= 20000; ++s) {
        const long double x = l + (u - l) * s / 20000.0L;
        long double p = 0;
        for (std::size_t i = a.size(); i-- > 0;) p = p * x + a[i];
        worst = std::max(worst, std::abs(p * std::exp(-x) - 1));
    }
    return worst;
}

// The worked chain (three binary vertices, weights 0.1 ... 0.8, log Z = 2.9968907739, energies in
// [0.6, 1.2]) at every degree: the exact expansion answers within the bound it states, itself within SQM's
// tolerance, or is refused naming KXX, and then only when the fit, measured here, misses exp by enough to
// put log Z out of tolerance. Before the bound, degrees 9 to 13 in double and 5 and up in float gave 3.10,
// 2.77, 5.64, NaN, 3.28 and 3.57, 4.86, 3.23, 7.80.
TYPED_TEST(RefusalTest, WorkedChainIsAccurateOrRefusedAtEveryDegree) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::vector<val_t> w = sqm_test::rising_chain_weights<val_t>();
    const double log_Z = 2.9968907739;
    const int top = Probe<idx_t, val_t>::MAX_DEGREE;
    int accepted = 0;
    for (int k = 0; k <= top; ++k) {
        SCOPED_TRACE("degree " + std::to_string(k));
        std::mt19937 rng(1);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), static_cast<idx_t>(k));
        try {
            sqm.infer(10);
        } catch (const std::logic_error& e) {
            EXPECT_TRUE(names(e, "KXX: ")) << e.what();
            const std::vector<val_t> a(sqm.g->coefficients(), sqm.g->coefficients() + k + 1);
            EXPECT_GT(-std::log1p(-std::min(0.999L, relative_deviation(a, 0.6, 1.2))), 0.045) << e.what();
            continue;
        }
        ++accepted;
        EXPECT_LE(sqm.log_z_bound(), QZ::SQM_LOG_Z_TOLERANCE);
        EXPECT_LE(std::abs(double(sqm.A()) - log_Z), sqm.log_z_bound());
    }
    // Degrees 2 and up fit well enough, until the fit breaks down in the value type.
    EXPECT_GE(accepted, (std::is_same_v<val_t, float> ? 3 : 7));
}

// Grids and chains of 2 to 4 states with Gaussian weights, against exhaustive inference: no answer of the
// exact expansion or of the distinct-term run lies outside its bound or SQM's tolerance, refusals name KXX
// (the fit) or MIL (the terms counted), and fits whose bound is small are answered: a refused exact
// expansion has a fit, measured here, that misses exp by more than the tolerance allows.
TYPED_TEST(RefusalTest, AnswersAgreeWithExhaustiveInferenceOrAreRefused) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        int rows, cols, states, k;
        double sd;
    };
    const Case cases[] = {{1, 4, 2, 6, 0.1}, {1, 4, 3, 4, 0.05}, {1, 3, 4, 4, 0.3}, {1, 4, 2, 1, 0.3},
                          {2, 2, 2, 3, 0.1}, {3, 3, 2, 2, 0.05}, {3, 3, 2, 1, 1.0}, {2, 3, 3, 3, 0.3}};
    int exact_answers = 0, counted_answers = 0;
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols) + ", " +
                         std::to_string(c.states) + " states, degree " + std::to_string(c.k) + ", sd " +
                         std::to_string(c.sd) + ", seed " + std::to_string(seed));
            const auto edges = qz_test::grid_edges(c.rows, c.cols);
            const std::size_t n = std::size_t(c.rows) * c.cols;
            EdgeListGraph<idx_t> g(n, edges);
            const std::vector<idx_t> Y(n, static_cast<idx_t>(c.states));
            std::mt19937 draw(seed);
            std::normal_distribution<double> normal(0.0, c.sd);
            std::vector<val_t> w(edges.size() * c.states * c.states);
            for (auto& x : w) x = static_cast<val_t>(normal(draw));
            std::vector<double> wd(w.begin(), w.end());
            std::mt19937 rng(seed);
            QZ::ExhaustiveEngine<idx_t, double> exact(&g, Y.data(), &rng, wd.data());
            exact.infer(0);
            double lo = 0, hi = 0;
            for (std::size_t e = 0; e < edges.size(); ++e) {
                const auto block = wd.begin() + e * c.states * c.states;
                lo += *std::min_element(block, block + c.states * c.states);
                hi += *std::max_element(block, block + c.states * c.states);
            }
            for (const idx_t mode : {idx_t(10), idx_t(0)}) {
                QZ::SQMplus<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), static_cast<idx_t>(c.k));
                sqm.setMaxIter(idx_t(200));
                try {
                    sqm.infer(mode);
                } catch (const std::logic_error& e) {
                    const bool fit = names(e, "KXX: the polynomial fit");
                    EXPECT_TRUE(fit || (mode == 0 && names(e, "MIL: "))) << e.what();
                    if (mode == 10) {
                        Probe<idx_t, val_t> probe(&g, Y.data(), &rng, w.data(), static_cast<idx_t>(c.k));
                        EXPECT_THROW(probe.init_sqm(), std::logic_error);
                        EXPECT_GT(-std::log1p(-std::min(0.999L, relative_deviation(probe.a, lo, hi))), 0.045)
                            << e.what();
                    }
                    continue;
                }
                (mode == 10 ? exact_answers : counted_answers)++;
                EXPECT_LE(sqm.log_z_bound(), QZ::SQM_LOG_Z_TOLERANCE);
                EXPECT_LE(std::abs(double(sqm.A()) - exact.A()), sqm.log_z_bound());
            }
        }
    EXPECT_GE(exact_answers, 9);
    EXPECT_GE(counted_answers, 3);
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
            // The fit alone would refuse these runs (its bound is far above the tolerance); lifted, the sum
            // itself must still be refused when it is not positive.
            sqm.tolerance = std::numeric_limits<double>::infinity();
            sqm.A_val = val_t(-7);
            bool thrown = false;
            try {
                sqm.infer(10);
            } catch (const std::logic_error& e) {
                EXPECT_TRUE(names(e, "KXX: ")) << e.what();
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
