// Power-basis evaluation, the interval map, Chebyshev zeros and the grid error of a polynomial.
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/sqm/poly_approximation.h"
#include "sqm_fixture.h"

namespace {

template <typename C>
class PolyTest : public ::testing::Test {};
// Each test runs once per entry of FloatConfigs, which supplies idx_t and val_t, so tolerances
// must suit float as well as double.
TYPED_TEST_SUITE(PolyTest, sqm_test::FloatConfigs);

// A polynomial with coefficients set by the test, and the Chebyshev zeros made reachable.
template <typename idx_t, typename val_t>
struct FixedPoly final : QZ::ChebyshevApproximation<idx_t, val_t> {
    // The degree is one less than the number of coefficients, so coef must not be empty: the
    // unsigned subtraction would wrap. The base is initialised before the body runs, so size() is
    // read before coef is moved from.
    FixedPoly(std::vector<val_t> coef, val_t l, val_t r)
        : QZ::ChebyshevApproximation<idx_t, val_t>(static_cast<idx_t>(coef.size() - 1), l, r) {
        this->a = std::move(coef);
    }
    using QZ::ChebyshevApproximation<idx_t, val_t>::cheb_zeros;
};

TYPED_TEST(PolyTest, EvaluatesTermByTermInAscendingPowers) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        val_t x;
        std::vector<val_t> a;
        double expected;
    };
    const std::vector<Case> cases = {
        {2, {1, 2, 3}, 17},           // 1 + 4 + 12
        {-1, {1, 1, 1, 1}, 0},        // 1 - 1 + 1 - 1
        {val_t(0.7), {5}, 5},         // degree 0: a[0]
        {0, {-3, 2, 9, 4}, -3},       // x = 0: a[0], 0^0 = 1
        {val_t(0.5), {0, 0, 0, 8}, 1} // 8 / 8
    };
    // The last argument of evaluate is the degree, not the count. Exact equality is fair because
    // the terms are exact in binary, and 0.7 meets only a constant.
    for (const Case& c : cases)
        EXPECT_EQ((QZ::evaluate<idx_t, val_t>(c.x, c.a.data(), static_cast<idx_t>(c.a.size() - 1))),
                  static_cast<val_t>(c.expected));
}

TYPED_TEST(PolyTest, MapsIntervalsLinearly) {
    using val_t = typename TypeParam::val_t;
    EXPECT_EQ(QZ::lmap<val_t>(0, -1, 1, 2, 6), val_t(4));
    // The ends of the source interval must land on the ends of the target without rounding; -0.125
    // and 3.5 are exact in float and double.
    EXPECT_EQ(QZ::lmap<val_t>(-1, -1, 1, val_t(-0.125), val_t(3.5)), val_t(-0.125));
    EXPECT_EQ(QZ::lmap<val_t>(1, -1, 1, val_t(-0.125), val_t(3.5)), val_t(3.5));
}

TYPED_TEST(PolyTest, ChebyshevZerosDecrease) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    using P = FixedPoly<idx_t, val_t>;
    // Must exceed the rounding of cos(pi / 2), about 4e-8 in float and 6e-17 in double.
    const double tol = std::is_same_v<val_t, float> ? 1e-7 : 1e-15;
    EXPECT_NEAR(P::cheb_zeros(1, 2), std::sqrt(0.5), tol);
    EXPECT_NEAR(P::cheb_zeros(2, 2), -std::sqrt(0.5), tol);
    // cos(pi / 2) is not exactly 0 in floating point.
    EXPECT_NE(P::cheb_zeros(1, 1), val_t(0));
    EXPECT_NEAR(P::cheb_zeros(1, 1), 0.0, tol);
    EXPECT_EQ(QZ::PI<val_t>(), static_cast<val_t>(M_PI));
}

TYPED_TEST(PolyTest, GridErrorIsTheLargestDeviation) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    FixedPoly<idx_t, val_t> p({1, 1}, -1, 1);
    // Before any measurement error() is -1, which no absolute deviation can equal.
    EXPECT_EQ(p.error(), val_t(-1));
    std::function<val_t(const val_t&)> f = [](const val_t& x) { return static_cast<val_t>(std::exp(x)); };
    // Grid -1, 0, 1: the largest deviation is e - 2 at x = 1.
    const val_t e = p.error(f, 2);
    EXPECT_NEAR(e, std::exp(1.0) - 2, 1e-6);
    // The measuring call also stores its result for the call without arguments.
    EXPECT_EQ(p.error(), e);
    EXPECT_EQ(p.evaluate(val_t(0.5)), val_t(1.5));
}

TYPED_TEST(PolyTest, GridErrorEndsOnADegenerateGrid) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::function<val_t(const val_t&)> f = [](const val_t& x) { return x * x; };
    // A step of 0 (equal ends) or of infinity (m = 0) still visits finitely many points.
    FixedPoly<idx_t, val_t> point({0, 1}, 2, 2);
    // At x = 2 the polynomial x gives 2 and f gives 4, a deviation of 2.
    EXPECT_EQ(point.error(f, 5), val_t(2));
    FixedPoly<idx_t, val_t> line({0, 1}, 0, 3);
    // Only x = 0 counts here, where both are 0; the right end would have given 9 - 3 = 6.
    EXPECT_EQ(line.error(f, 0), val_t(0));
}

} // namespace
