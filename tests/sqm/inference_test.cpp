// The sampling run of the SQM engine and the distinct-term run of SQMplus, against the exact truncated
// expansion and closed forms.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../support/budget_guard.h"
#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::PlusProbe;
using sqm_test::Probe;

template <typename C>
class InferenceTest : public ::testing::Test {};
TYPED_TEST_SUITE(InferenceTest, sqm_test::FloatConfigs);

template <typename Engine, typename idx_t>
std::vector<double> edge_marginals(const Engine& sqm, idx_t e, idx_t ys, idx_t yt) {
    std::vector<double> r;
    for (idx_t x = 0; x < ys; ++x)
        for (idx_t y = 0; y < yt; ++y) {
            typename std::remove_reference_t<decltype(sqm.mu[0])> psi = 0, Z = 0;
            sqm.edge_marginal(e, x, y, psi, Z);
            r.push_back(double(psi) / double(Z));
        }
    return r;
}

TYPED_TEST(InferenceTest, SamplingEstimatesThePartitionFunction) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    // Positive weights and coefficients: no estimate is clipped, so the mean of the estimates is unbiased.
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::vector<val_t> w = sqm_test::rising_chain_weights<val_t>();
    std::mt19937 rng(11);
    Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 3);
    sqm.infer_slow(0);
    const double exact = sqm.A();
    const auto exact_marg = edge_marginals(sqm, idx_t(1), idx_t(2), idx_t(2));
    const idx_t budget = sizeof(idx_t) == 1 ? 250 : 4000;
    sqm.setMaxIter(budget);
    sqm.infer_sampling();
    for (std::size_t h = 0; h < 8; ++h) EXPECT_EQ(sqm.mu_samples[h], val_t(budget));
    EXPECT_EQ(sqm.samples, val_t(budget));
    // Four standard deviations of log S over seeds: 0.065 at 250 samples, 0.016 at 4000.
    EXPECT_NEAR(sqm.A(), exact, sizeof(idx_t) == 1 ? 0.26 : 0.065);
    const auto marg = edge_marginals(sqm, idx_t(1), idx_t(2), idx_t(2));
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(marg[c], exact_marg[c], sizeof(idx_t) == 1 ? 0.1 : 0.03);
}

TYPED_TEST(InferenceTest, SamplingWithoutIterationsOrWeights) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(3);
    {
        EdgeListGraph<idx_t> g(2, {{0, 1}});
        const std::vector<idx_t> Y = {2, 2};
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 2);
        sqm.infer_sampling(); // maxIter 0: nothing drawn, log(1 / 0)
        EXPECT_EQ(sqm.A(), std::numeric_limits<val_t>::infinity());
        for (std::size_t h = 0; h < 4; ++h) EXPECT_EQ(sqm.mu_samples[h], val_t(0));
    }
    {
        // No weights: every draw has degree 0 and estimates a[0] X exactly; the run ends after maxIter draws.
        EdgeListGraph<idx_t> g(2, {});
        const std::vector<idx_t> Y = {3, 2};
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 2);
        sqm.setMaxIter(25);
        sqm.infer_sampling();
        EXPECT_EQ(sqm.samples, val_t(25));
        EXPECT_NEAR(sqm.A(), std::log(double(sqm.a[0]) * 6), 1e-5);
    }
}

TYPED_TEST(InferenceTest, DistinctTermsOfTheDegreeOneLine) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    // Five terms: a[0] X and the four weights times a[1], the term of weight -1 negative. The line misses
    // exp by 76% at -1, so the run is refused naming KXX; with the refusal lifted, the loop never meets the
    // tolerance and counts all five, each with its sign: the truncated sum, as the exact expansion gives it.
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::vector<val_t> w = {-1, 0, 0, 1};
    for (const unsigned seed : {1u, 2u, 99u}) {
        std::mt19937 rng(seed);
        PlusProbe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 1);
        sqm.setMaxIter(idx_t(200));
        EXPECT_THROW(sqm.infer(0), std::logic_error);
        sqm.tolerance = std::numeric_limits<double>::infinity();
        for (int run = 0; run < 2; ++run) { // each run starts from no known terms
            sqm.infer(0);
            EXPECT_EQ(sqm.KNOWN.size(), 5u);
            EXPECT_EQ(sqm.PSUM, 1.0);
            EXPECT_NEAR(sqm.A(), 1.6207963991, (std::is_same_v<val_t, float> ? 1e-5 : 1e-9));
        }
        const auto counted = edge_marginals(sqm, idx_t(0), idx_t(2), idx_t(2));
        sqm.infer(10);
        EXPECT_NEAR(sqm.A(), 1.6207963991, (std::is_same_v<val_t, float> ? 1e-5 : 1e-9));
        const auto exact = edge_marginals(sqm, idx_t(0), idx_t(2), idx_t(2));
        for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(counted[c], exact[c], 1e-6);
    }
}

// The worked chain at degree 4 against exhaustive inference (log Z = 2.9968907739): every run answers within
// the bound it states, the bound within SQM's tolerance, or is refused naming MIL; a larger MIL answers.
TYPED_TEST(InferenceTest, DistinctTermsAnswerWithinTheirBound) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::vector<val_t> w = sqm_test::rising_chain_weights<val_t>();
    const double log_Z = 2.9968907739;
    int answered = 0;
    for (const unsigned seed : {1u, 7u, 42u, 1000u})
        for (const unsigned mil : {2u, 200u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", MIL " + std::to_string(mil));
            std::mt19937 rng(seed);
            PlusProbe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 4);
            sqm.setMaxIter(static_cast<idx_t>(mil));
            try {
                sqm.infer(0);
            } catch (const std::logic_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind("MIL: ", 0), 0u) << e.what();
                EXPECT_EQ(mil, 2u) << e.what();
                continue;
            }
            ++answered;
            EXPECT_LE(sqm.log_z_bound(), QZ::SQM_LOG_Z_TOLERANCE);
            EXPECT_LE(std::abs(double(sqm.A()) - log_Z), sqm.log_z_bound());
            EXPECT_EQ(sqm.PSUM, 1.0);
            for (std::size_t h = 0; h < 8; ++h) EXPECT_EQ(sqm.mu_samples[h], val_t(1));
        }
    EXPECT_GE(answered, 4);
}

TYPED_TEST(InferenceTest, DistinctTermsEdgeCases) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(5);
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    {
        // Zero weights: only the empty term has a value, a[0] X = 4 a[0]; once it is found nothing else can
        // add anything.
        PlusProbe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 4);
        sqm.setMaxIter(idx_t(100));
        sqm.infer(0);
        EXPECT_NEAR(sqm.A(), std::log(4 * double(sqm.a[0])), 1e-6);
        EXPECT_NEAR(sqm.A(), 1.3862943615, 1e-6);
        EXPECT_LE(sqm.KNOWN.size(), 17u);
    }
    {
        // maxIter 0: nothing counted, nothing known of Z: refused naming MIL, nothing read out.
        PlusProbe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 4);
        try {
            sqm.infer(0);
            ADD_FAILURE() << "a run without terms was answered";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("MIL: the 0 distinct terms", 0), 0u) << e.what();
        }
        for (const double p : edge_marginals(sqm, idx_t(0), idx_t(2), idx_t(2))) EXPECT_EQ(p, 0.25);
    }
    {
        // No weights: the one term, found at the first draw, holds all the probability.
        EdgeListGraph<idx_t> none(2, {});
        const std::vector<idx_t> Y2 = {3, 5};
        PlusProbe<idx_t, val_t> sqm(&none, Y2.data(), &rng, nullptr, 4);
        sqm.setMaxIter(idx_t(100));
        sqm.infer(0);
        EXPECT_EQ(sqm.KNOWN.size(), 1u);
        EXPECT_NEAR(sqm.A(), std::log(15 * double(sqm.a[0])), 1e-6);
    }
}

// The sampling loops end once every weight index has maxIter contributions and maxIter estimates are summed.
// Counted in float those counts stop at 2^24, so a maxIter above it never ended the loop; the exact counts
// pass it. Here the counts start just below such a maxIter and two terms of degree 0, which agree with
// every weight index, fill them.
TYPED_TEST(InferenceTest, CountsPassTwoToTheTwentyFour) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    if constexpr (sizeof(idx_t) < 4) {
        GTEST_SKIP() << "maxIter above 2^24 needs 32-bit indices";
    } else {
        EdgeListGraph<idx_t> g(2, {{0, 1}});
        const std::vector<idx_t> Y = {2, 2};
        std::mt19937 rng(1);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 2);
        const std::uint64_t start = std::uint64_t(1) << 24;
        sqm.setMaxIter(static_cast<idx_t>(start + 2));
        std::fill(sqm.fed.begin(), sqm.fed.end(), start);
        sqm.summed = start;
        std::vector<idx_t> j(3, 0);
        for (std::uint64_t round = 1; round <= 2; ++round) {
            EXPECT_LT(sqm.least_count(), start + 2); // the loop goes on
            sqm.feed(j.data(), 0, val_t(1));
            sqm.sum_estimate(val_t(1));
            EXPECT_EQ(sqm.least_count(), start + round);
            EXPECT_EQ(sqm.summed, start + round);
            for (std::size_t h = 0; h < 4; ++h)
                EXPECT_EQ(sqm.mu_samples[h], static_cast<val_t>(start + round));
        }
        EXPECT_GE(sqm.least_count(), start + 2); // the loop ends
        EXPECT_EQ(sqm.mu[0], val_t(0.5));        // 1/4 of each of the two terms
        sqm.feed(j.data(), 0, val_t(1));         // a full weight index takes no more
        sqm.sum_estimate(val_t(1));
        EXPECT_EQ(sqm.least_count(), start + 2);
        EXPECT_EQ(sqm.summed, start + 2);
        EXPECT_EQ(sqm.mu[0], val_t(0.5));
    }
}

// The identities of the distinct terms are held to the memory budget: on a 5 x 5 grid with degree 4, weights
// 0.01 and maxIter up to 200000 the set grows far beyond a budget of 256 KB, and is refused naming MIL before
// it passes it. The same run under the default budget ends once it is bounded by maxIter 40, refused naming
// MIL since so few terms leave log Z open.
TYPED_TEST(InferenceTest, DistinctTermsAreHeldToTheMemoryBudget) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto edges = qz_test::grid_edges(5, 5);
    EdgeListGraph<idx_t> g(25, edges);
    const std::vector<idx_t> Y(25, 2);
    std::mt19937 rng(3);
    std::vector<val_t> w(4 * edges.size(), val_t(0.01));
    PlusProbe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 4);
    // maxIter 255 of 8-bit indices bounds the run at about 400 terms.
    const std::uint64_t budget = sizeof(idx_t) == 1 ? 16 * 1024 : 256 * 1024;
    {
        qz_test::BudgetGuard guard(budget);
        sqm.setMaxIter(
            static_cast<idx_t>(std::min<std::uint64_t>(200000, std::numeric_limits<idx_t>::max())));
        try {
            sqm.infer(0);
            ADD_FAILURE() << "the run was not refused";
        } catch (const std::out_of_range& e) {
            EXPECT_NE(std::string(e.what()).find("MIL"), std::string::npos) << e.what();
        }
        EXPECT_LE(sqm.known_bytes, budget);
        // Every identity holds at least its tree node and a small array.
        EXPECT_LE(sqm.KNOWN.size() * 64, budget);
        EXPECT_GT(sqm.KNOWN.size() * 200, budget / 2);
    }
    sqm.setMaxIter(idx_t(40));
    try {
        sqm.infer(0);
        ADD_FAILURE() << "the run was answered";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("MIL: ", 0), 0u) << e.what();
    }
}

TYPED_TEST(InferenceTest, ObservationsAreNotRead) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::vector<val_t> w = {val_t(0.3), val_t(-0.2), val_t(0.5),  val_t(0.1),
                            val_t(0.0), val_t(0.6),  val_t(-0.4), val_t(0.2)};
    std::mt19937 r1(8), r2(8);
    PlusProbe<idx_t, val_t> plain(&g, Y.data(), &r1, w.data(), 3);
    PlusProbe<idx_t, val_t> observed(&g, Y.data(), &r2, w.data(), 3);
    plain.setMaxIter(idx_t(50));
    observed.setMaxIter(idx_t(50));
    observed.observe(0, 1);
    observed.observe(2, 0);
    plain.infer(0);
    observed.infer(0);
    EXPECT_EQ(plain.A(), observed.A());
    EXPECT_EQ(edge_marginals(plain, idx_t(0), idx_t(2), idx_t(2)),
              edge_marginals(observed, idx_t(0), idx_t(2), idx_t(2)));
}

} // namespace
