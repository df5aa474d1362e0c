// The Remez fit of exp and the matrix helpers of its linear solve.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include "qz/sqm/matrix.h"
#include "qz/sqm/remez.h"
#include "sqm_fixture.h"

namespace {

using Fit = QZ::ChebyshevApproximationRemez<std::uint32_t, double>;

// exp is its own first and second derivative, so the tests pass this one function for all three
// function arguments of apx.
std::function<double(const double&)> exp_fn() {
    return [](const double& x) { return std::exp(x); };
}

// A constant has two nodes, the ends, which never move. The best constant is (e + 1/e) / 2 = cosh
// 1, and it misses both ends by (e - 1/e) / 2 = sinh 1.
TEST(RemezTest, DegreeZeroIsTheMeanOfTheEnds) {
    Fit fit(0, -1, 1);
    auto F = exp_fn();
    fit.apx(F, F, F, 100);
    EXPECT_NEAR(fit.coefficient(0), std::cosh(1.0), 1e-14);
    EXPECT_NEAR(fit.error(), std::sinh(1.0), 1e-14);
    EXPECT_EQ(fit.nodes_at(), (std::vector<double>{-1, 1}));
}

TEST(RemezTest, DegreeOneConvergesToTheMinimaxLine) {
    auto F = exp_fn();
    const double s = std::sinh(1.0);
    {
        // Starting nodes -1, 0, 1; the first solve and a full Newton step of the inner node.
        Fit fit(1, -1, 1);
        EXPECT_EQ(fit.nodes_at(), (std::vector<double>{-1, 0, 1}));
        fit.apx(F, F, F, 1);
        // The deviations before subtracting a0 are 1/e + sinh 1 = 1.54308 at -1 and 1 at node 0;
        // a0 is their mean and the error half their gap.
        EXPECT_NEAR(fit.coefficient(0), 1.27154, 1e-5);
        // Both ends carry the same error sign, so subtracting their equations gives the slope (e -
        // 1/e) / 2 wherever the inner node lies. It is therefore exact after one solve.
        EXPECT_NEAR(fit.coefficient(1), s, 1e-12);
        EXPECT_NEAR(fit.error(), 0.27154, 1e-5);
        // Newton on the derivative of exp(x) - P(x) at 0: the slope is 1 - 1.17520 and the
        // curvature 1, so the node moves by 0.17520.
        EXPECT_NEAR(fit.nodes_at()[1], 0.17520, 1e-5);
    }
    {
        Fit fit(1, -1, 1);
        fit.apx(F, F, F, 2);
        EXPECT_NEAR(fit.error(), 0.27875, 1e-5);
        // A full Newton step from 0.17520 would reach about 0.16153; the expected value reflects a
        // second step of only about 0.7 of that length.
        EXPECT_NEAR(fit.nodes_at()[1], 0.16554, 1e-5);
    }
    {
        // The minimax line: slope sinh 1, inner node ln(sinh 1), and an error of half the gap between the
        // deviations at -1 and at that node, which are equal and opposite.
        Fit fit(1, -1, 1);
        fit.apx(F, F, F, 100);
        // The deviation is extreme where exp(x) equals the slope s, hence x = ln s, about 0.16144.
        const double node = std::log(s);
        const double err = (std::exp(-1.0) + s - (std::exp(node) - s * node)) / 2;
        EXPECT_NEAR(fit.nodes_at()[1], node, 1e-6);
        EXPECT_NEAR(fit.coefficient(1), s, 1e-12);
        EXPECT_NEAR(fit.coefficient(0), 1.26428, 1e-5);
        EXPECT_NEAR(fit.error(), err, 1e-6);
        EXPECT_NEAR(fit.error(), 0.27880, 1e-5);
    }
}

TEST(RemezTest, DegreeFourOnANarrowInterval) {
    Fit fit(4, -0.125, 0.125);
    auto F = exp_fn();
    fit.apx(F, F, F, 100);
    const std::vector<double> a = {1.0000000003, 0.99999936, 0.49999972, 0.16682949, 0.04170466};
    // The coefficients lie close to the Taylor values 1 / i! but not on them, since the fit
    // spreads the error over the whole interval.
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(fit.coefficient(std::uint32_t(i)), a[i], 5e-9) << i;
    EXPECT_NEAR(fit.error(), 1.5907e-8, 1e-12);
    // The levelled error is also the largest deviation on a fine grid.
    double worst = 0;
    // Both ends are on the grid, and they are nodes where the deviation has its full size, so the
    // grid cannot miss the levelled error by falling between peaks.
    for (int i = 0; i <= 2000; ++i) {
        const double x = -0.125 + 0.25 * i / 2000;
        worst = std::max(worst, std::abs(std::exp(x) - fit.evaluate(x)));
    }
    EXPECT_NEAR(worst, fit.error(), 1e-11);
}

TEST(RemezTest, NoIterationLeavesTheCoefficientsZero) {
    Fit fit(2, -1, 1);
    auto F = exp_fn();
    // With an iteration limit of 0 no system is solved, so error() keeps its unmeasured value of
    // -1.
    fit.apx(F, F, F, 0);
    for (std::uint32_t i = 0; i <= 2; ++i) EXPECT_EQ(fit.coefficient(i), 0.0);
    EXPECT_EQ(fit.error(), -1.0);
}

TEST(RemezTest, ReportsASingularSystemOnAPointInterval) {
    // All four nodes fall on 3, so their rows of powers are the same and the linear system has no
    // unique solution.
    Fit fit(2, 3, 3);
    auto F = exp_fn();
    EXPECT_THROW(fit.apx(F, F, F, 100), std::logic_error);
}

TEST(RemezTest, NodesMoveOnlyStrictlyBetweenTheirNeighbours) {
    const Fit fit(2, -1, 1); // nodes -1, -0.38268, 0.38268, 1
    const auto& t = fit.nodes_at();
    // 0.0 lies between the neighbours of both inner nodes: -1 and 0.38268 for node 1, -0.38268 and
    // 1 for node 2.
    EXPECT_TRUE(fit.valid(0.0, 1));
    EXPECT_TRUE(fit.valid(0.0, 2));
    EXPECT_FALSE(fit.valid(-0.5, 0)); // the end nodes never move
    EXPECT_FALSE(fit.valid(0.5, 3));
    EXPECT_FALSE(fit.valid(t[2], 1)); // onto a neighbour
    EXPECT_FALSE(fit.valid(t[0], 1));
    EXPECT_FALSE(fit.valid(1.5, 2)); // outside the interval
    // Comparisons with NaN are false, so a check written as a rejection of values out of range
    // would let it through.
    EXPECT_FALSE(fit.valid(std::nan(""), 1));
}

TEST(RemezTest, DerivativesOfThePolynomial) {
    Fit fit(2, -1, 1);
    auto F = exp_fn();
    // One iteration is enough: the derivatives are compared with the fitted coefficients
    // themselves, not with exp.
    fit.apx(F, F, F, 1);
    const double a1 = fit.coefficient(1), a2 = fit.coefficient(2);
    EXPECT_DOUBLE_EQ(fit.dxP(0.5), a1 + 2 * a2 * 0.5);
    EXPECT_DOUBLE_EQ(fit.ddxP(0.5), 2 * a2);
    // A line has no coefficient of x^2, so the second derivative must be 0 at degree 1.
    Fit line(1, -1, 1);
    EXPECT_EQ(line.ddxP(0.3), 0.0);
}

template <typename C>
class MatrixTest : public ::testing::Test {};
TYPED_TEST_SUITE(MatrixTest, sqm_test::FloatConfigs);

TYPED_TEST(MatrixTest, InvertsWithPartialPivoting) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        std::vector<val_t> in, out;
    };
    const std::vector<Case> cases = {
        {{2, 1, 1, 3}, {0.6, -0.2, -0.2, 0.4}},
        {{0, 1, 1, 0}, {0, 1, 1, 0}},   // rows swapped at the first column
        {{1, 2, 1, 3}, {3, -2, -1, 1}}, // equal candidates: the first row stays the pivot
    };
    for (const Case& c : cases) {
        std::vector<val_t> out(4);
        val_t* o = out.data();
        const val_t* in = c.in.data();
        // A return of 0 means success; a singular matrix is reported by an exception instead.
        EXPECT_EQ((QZ::invert<idx_t, val_t>(o, in, 2)), idx_t(0));
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6);
    }
}

TYPED_TEST(MatrixTest, ReportsASingularMatrix) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    // The second row is twice the first, so elimination leaves a pivot of exactly 0. Filling out
    // with 7 shows whether a failed call writes to it.
    std::vector<val_t> in = {1, 2, 2, 4}, out(4, val_t(7));
    val_t* o = out.data();
    const val_t* i = in.data();
    EXPECT_THROW((QZ::invert<idx_t, val_t>(o, i, 2)), std::logic_error);
    EXPECT_EQ(out, std::vector<val_t>(4, val_t(7)));
}

TYPED_TEST(MatrixTest, MultipliesMatrices) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const std::vector<val_t> A = {1, 2, 3, 4}, B = {5, 6};
    std::vector<val_t> C(2);
    val_t* c = C.data();
    const val_t* a = A.data();
    const val_t* b = B.data();
    // Storage is by rows: 1 * 5 + 2 * 6 = 17 and 3 * 5 + 4 * 6 = 39. Reading A by columns would
    // give 23 and 34.
    QZ::gemm<idx_t, val_t>(c, a, b, 2, 2, 1);
    EXPECT_EQ(C, (std::vector<val_t>{17, 39}));
}

} // namespace
