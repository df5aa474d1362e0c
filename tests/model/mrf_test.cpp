// The pairwise model over exact and scripted engines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "fakes.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/model/mrf.h"
#include "qz/opt/gradient_descent.h"

namespace {

using qz_test::EdgeListGraph;
using qz_test::FakeEngine;

using qz_test::Config;
using qz_test::MixedFloatConfigs;

template <typename T>
class PairwiseModel : public ::testing::Test {
protected:
    using idx_t = typename T::idx_t;
    using val_t = typename T::val_t;
    static double tol() { return std::is_same_v<val_t, float> ? 1e-6 : 1e-14; }
};
TYPED_TEST_SUITE(PairwiseModel, MixedFloatConfigs);

// One edge between two binary vertices, exact inference, zero weights, empirical (0.5, 0, 0, 0.5).
TYPED_TEST(PairwiseModel, OneBinaryEdgeWorkedExample) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    const double tol = TestFixture::tol();
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w(4, val_t(0));
    QZ::ExhaustiveEngine<idx_t, val_t> E(&G, Y, nullptr, w.data());
    QZ::MRF<idx_t, val_t> model(&E);
    const std::vector<val_t> emp = {0.5, 0, 0, 0.5};
    model.set_empirical(emp.data(), 2);

    EXPECT_EQ(model.dim(), 4u);
    EXPECT_EQ(model.L(), val_t(2));
    const val_t* g = model.comp_gradient();
    const double expected_g[] = {-0.25, 0.25, 0.25, -0.25};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g[i], expected_g[i], tol) << i;
    EXPECT_NEAR(model.get_gradient_norm(), 0.25, tol);
    EXPECT_NEAR(model.eval(), std::log(4.0), tol);

    // One gradient step with eta = 1: stp = max(1/(1.001 * 2), 1/sqrt(1)) = 1.
    QZ::GradientDescent<idx_t, val_t> gd(nullptr);
    const val_t res = gd.opt(&model, nullptr, nullptr, nullptr, 1, val_t(1), false, 0, 0);
    const double expected_w[] = {0.25, -0.25, -0.25, 0.25};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], expected_w[i], tol) << i;
    EXPECT_NEAR(res, std::log(2 * std::exp(0.25) + 2 * std::exp(-0.25)) - 0.25, tol);
}

TYPED_TEST(PairwiseModel, GradientIsModelMinusEmpiricalMarginals) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    // Edges (0,1) with 2x3 states and (2,1) with 2x3 states: blocks of 6 at offsets 0 and 6.
    EdgeListGraph<idx_t> G(3, {{0, 1}, {2, 1}});
    const idx_t Y[] = {2, 3, 2};
    FakeEngine<idx_t, val_t> E(&G, Y);
    QZ::MRF<idx_t, val_t> model(&E);
    std::vector<val_t> emp(12, val_t(0));
    for (int i = 0; i < 12; ++i) {
        E.psi[i] = val_t(i % 6 + 1);
        E.Z[i] = val_t(21);
        emp[i] = val_t(i % 6 + 1) / val_t(21);
    }
    model.set_empirical(emp.data(), 1);

    // Equal marginals: zero gradient and norm.
    model.comp_gradient();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(model.get_gradient()[i], val_t(0)) << i;
    EXPECT_EQ(model.get_gradient_norm(), val_t(0));

    // A state the model makes more probable than the data gets a positive entry, a rarer one a
    // negative entry; set_empirical kept the caller's array, so the change is seen.
    emp[7] = val_t(0.5); // data: 0.5, model: 2/21
    emp[10] = val_t(0);  // data: 0, model: 5/21
    model.comp_gradient();
    EXPECT_NEAR(model.get_gradient()[7], 2.0 / 21 - 0.5, 1e-6);
    EXPECT_NEAR(model.get_gradient()[10], 5.0 / 21, 1e-6);
    EXPECT_NEAR(model.get_gradient_norm(), 0.5 - 2.0 / 21, 1e-6);

    // A NaN entry (0/0) does not enter the norm.
    E.psi[3] = 0;
    E.Z[3] = 0;
    model.comp_gradient();
    EXPECT_TRUE(std::isnan(model.get_gradient()[3]));
    EXPECT_NEAR(model.get_gradient_norm(), 0.5 - 2.0 / 21, 1e-6);
}

TYPED_TEST(PairwiseModel, ValueIsLogPartitionMinusInnerProduct) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w = {-1, 2, 0.5, -3};
    FakeEngine<idx_t, val_t> E(&G, Y, w.data());
    E.A = val_t(1.25);
    QZ::MRF<idx_t, val_t> model(&E);
    const std::vector<val_t> emp = {1, 2, 3, 4}; // not a distribution: taken as it is
    model.set_empirical(emp.data(), 7);
    const double dot = -1 + 4 + 1.5 - 12;
    EXPECT_NEAR(model.eval(), 1.25 - dot, 1e-6);

    // The point is the engine's weight vector itself.
    EXPECT_EQ(model.current_point(), E.getParameters());
    model.current_point()[1] = 0;
    EXPECT_NEAR(model.eval(), 1.25 - (dot - 4), 1e-6);
    // A second set_empirical replaces the array.
    const std::vector<val_t> emp2 = {0, 0, 0, 1};
    model.set_empirical(emp2.data(), 3);
    EXPECT_NEAR(model.eval(), 1.25 + 3, 1e-6);
}

TYPED_TEST(PairwiseModel, GraphWithoutEdges) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    EdgeListGraph<idx_t> G(3, {});
    const idx_t Y[] = {2, 2, 2};
    QZ::ExhaustiveEngine<idx_t, val_t> E(&G, Y, nullptr, nullptr);
    QZ::MRF<idx_t, val_t> model(&E);
    model.set_empirical(nullptr, 5);
    EXPECT_EQ(model.dim(), 0u);
    EXPECT_EQ(model.L(), val_t(0));
    model.comp_gradient();
    EXPECT_EQ(model.get_gradient_norm(), val_t(0));
    EXPECT_NEAR(model.eval(), std::log(8.0), TestFixture::tol());
}

TYPED_TEST(PairwiseModel, StartsWithAZeroGradient) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    EdgeListGraph<idx_t> G(3, {{0, 1}, {1, 2}});
    const idx_t Y[] = {2, 3, 2};
    FakeEngine<idx_t, val_t> E(&G, Y);
    QZ::MRF<idx_t, val_t> model(&E);
    ASSERT_EQ(model.dim(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(model.get_gradient()[i], val_t(0));
    EXPECT_EQ(model.get_gradient_norm(), val_t(0));
    EXPECT_EQ(model.engine(), &E);
    EXPECT_EQ(model.L(), val_t(4));
}

TYPED_TEST(PairwiseModel, EachPointCostsTwoInferenceRuns) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    const idx_t Y[] = {2, 2};
    FakeEngine<idx_t, val_t> E(&G, Y);
    E.A = val_t(100); // keeps the objective a valid (non-negative) value, so the run makes every step
    QZ::MRF<idx_t, val_t> model(&E);
    const std::vector<val_t> emp = {0.25, 0.25, 0.25, 0.25};
    model.set_empirical(emp.data(), 4);
    QZ::GradientDescent<idx_t, val_t> gd(nullptr);
    gd.opt(&model, nullptr, nullptr, nullptr, 5, val_t(0.1), false, 0, 0);
    EXPECT_EQ(E.runs, 2 * (5 + 1));
}

// The Lipschitz value 2m is formed in 32-bit arithmetic for narrow index types.
TEST(PairwiseModelLipschitz, EightBitGraphOf255Edges) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> edges(255, {0, 1});
    EdgeListGraph<std::uint8_t> G(2, edges);
    const std::uint8_t Y[] = {1, 1};
    FakeEngine<std::uint8_t, float> E(&G, Y);
    QZ::MRF<std::uint8_t, float> model(&E);
    EXPECT_EQ(model.L(), 510.0f);
}

} // namespace
