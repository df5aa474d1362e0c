// The integer model: directions from frequency gaps on the 0..255 scale, and its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../support/config.h"
#include "fakes.h"
#include "qz/model/integer_mrf.h"

namespace {

using qz_test::EdgeListGraph;
using qz_test::FakeEngine;

template <typename T>
class IntegerModel : public ::testing::Test {
protected:
    using idx_t = T;
    // The direction for lowering a weight is -1, which an unsigned idx_t holds as its largest
    // value, 255 for 8 bits.
    static constexpr idx_t DOWN = std::numeric_limits<idx_t>::max();
};
using qz_test::IndexTypes;
TYPED_TEST_SUITE(IntegerModel, IndexTypes);

TYPED_TEST(IntegerModel, DirectionsFollowTheGapWithADeadZone) {
    using idx_t = TypeParam;
    const idx_t D = TestFixture::DOWN;
    struct Case {
        const char* name;
        idx_t count, N, a, b; // U = 255 count / N, V = 255 a / b, both cut down
        idx_t direction, gap;
    };
    // Every value fits 8 bits, so one table serves all index types. For count 20 of 255, U = 255 *
    // 20 / 255 = 20 against V = 10: the gap of 10 is the smallest that moves a weight. The product
    // 5100 exceeds an 8-bit idx_t, so this row also needs it formed in a wider type.
    const Case cases[] = {
        {"gap 10, model too rare", 20, 255, 10, 255, 1, 10},
        {"gap 10, model too frequent", 10, 255, 20, 255, D, 10},
        {"gap 9 does not move", 19, 255, 10, 255, 0, 9},
        {"gap 9 the other way", 10, 255, 19, 255, 0, 9},
        {"equal frequencies", 3, 7, 3, 7, 0, 0},
        {"cut down, not rounded: U = 85, V = 127", 1, 3, 1, 2, D, 42},
        {"never seen, V = 10", 0, 200, 10, 255, D, 10},
        {"never seen, V = 9", 0, 200, 9, 255, 0, 9},
        {"certain both ways", 4, 4, 1, 1, 0, 0},
    };
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    const idx_t Y[] = {1, 1}; // one weight
    for (const Case& c : cases) {
        // A fresh engine and model per case start the run count and the stored gap at zero, which
        // the checks below rely on.
        FakeEngine<idx_t, idx_t> E(&G, Y);
        QZ::IntegerMRF<idx_t> model(4, &E);
        E.psi[0] = c.a;
        E.Z[0] = c.b;
        const std::vector<idx_t> emp = {c.count};
        model.set_empirical(emp.data(), c.N);
        EXPECT_EQ(model.eval(), idx_t(0)) << c.name; // before any comp_gradient
        model.comp_gradient();
        EXPECT_EQ(model.get_gradient()[0], c.direction) << c.name;
        EXPECT_EQ(model.get_gradient_norm(), c.gap) << c.name;
        EXPECT_EQ(model.eval(), c.gap) << c.name;
        EXPECT_EQ(E.runs, 1) << c.name; // eval runs no inference
    }
}

TYPED_TEST(IntegerModel, NormIsTheLargestGapOverAllWeights) {
    using idx_t = TypeParam;
    // Two edges of 2x2 binary states.
    EdgeListGraph<idx_t> G(3, {{0, 1}, {1, 2}});
    const idx_t Y[] = {2, 2, 2};
    FakeEngine<idx_t, idx_t> E(&G, Y);
    QZ::IntegerMRF<idx_t> model(3, &E);
    EXPECT_EQ(model.L(), idx_t(1));
    // With N = 255 each count is its own U, and V is 85 everywhere. Count 85 gives gap 0, count 0
    // gives 85 downwards and count 255 gives 170 upwards. The largest gap sits in the second
    // edge's block, so a norm taken over the first edge alone would report 85.
    const std::vector<idx_t> emp = {85, 85, 85, 0, 0, 0, 255, 0};
    for (int i = 0; i < 8; ++i) {
        E.psi[i] = 85;
        E.Z[i] = 255;
    }
    model.set_empirical(emp.data(), 255);
    model.comp_gradient();
    const idx_t D = TestFixture::DOWN;
    const std::vector<idx_t> expected = {0, 0, 0, D, D, D, 1, D};
    EXPECT_EQ(std::vector<idx_t>(model.get_gradient(), model.get_gradient() + 8), expected);
    EXPECT_EQ(model.get_gradient_norm(), idx_t(170));
}

TYPED_TEST(IntegerModel, GraphWithoutEdges) {
    using idx_t = TypeParam;
    EdgeListGraph<idx_t> G(2, {});
    const idx_t Y[] = {2, 2};
    FakeEngine<idx_t, idx_t> E(&G, Y);
    QZ::IntegerMRF<idx_t> model(4, &E);
    // With no weights there is no count to read, so a null array will do; the row count still has
    // to be nonzero.
    model.set_empirical(nullptr, 10);
    model.comp_gradient();
    EXPECT_EQ(model.dim(), idx_t(0));
    EXPECT_EQ(model.get_gradient_norm(), idx_t(0));
    EXPECT_EQ(model.eval(), idx_t(0));
}

TYPED_TEST(IntegerModel, RefusesARowCountOfZero) {
    using idx_t = TypeParam;
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    const idx_t Y[] = {2, 2};
    FakeEngine<idx_t, idx_t> E(&G, Y);
    QZ::IntegerMRF<idx_t> model(4, &E);
    const std::vector<idx_t> emp = {0, 0, 0, 0};
    // Setting a zero row count is accepted; the refusal comes when comp_gradient needs it as a
    // divisor.
    model.set_empirical(emp.data(), 0);
    EXPECT_THROW(model.comp_gradient(), std::logic_error);
    // A row count that is a multiple of 2^bits arrives as 0 as well.
    if constexpr (sizeof(idx_t) < 4) {
        // For 8 bits, 256 is cut to 0. The shift is done in 64 bits, where a 64-bit idx_t would
        // make it undefined, hence the guard on the size.
        model.set_empirical(emp.data(), static_cast<idx_t>(std::uint64_t{1} << (8 * sizeof(idx_t))));
        EXPECT_THROW(model.comp_gradient(), std::logic_error);
    }
    // A refusal leaves the model usable: a valid row count on the same object is enough.
    model.set_empirical(emp.data(), 1);
    EXPECT_NO_THROW(model.comp_gradient());
}

TYPED_TEST(IntegerModel, RefusesCountsWhoseProductWith255Wraps) {
    using idx_t = TypeParam;
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    const idx_t Y[] = {1, 1};
    FakeEngine<idx_t, idx_t> E(&G, Y);
    E.psi[0] = 1;
    E.Z[0] = 1;
    QZ::IntegerMRF<idx_t> model(4, &E);
    // The largest count whose product with 255 still fits idx_t.
    const idx_t largest = std::numeric_limits<idx_t>::max() / 255; // 16843009 for 32 bits
    std::vector<idx_t> emp = {largest};
    model.set_empirical(emp.data(), largest);
    EXPECT_NO_THROW(model.comp_gradient());
    EXPECT_EQ(model.get_gradient_norm(), idx_t(0)); // U = V = 255
    // One row more gives 255 * 16843010 = 2^32 + 254 for 32 bits, which would wrap to 254 and
    // yield a false frequency. Narrower types are left out because their products are formed in a
    // wider type.
    if constexpr (sizeof(idx_t) >= 4) {
        emp[0] = static_cast<idx_t>(largest + 1);
        model.set_empirical(emp.data(), static_cast<idx_t>(largest + 1));
        EXPECT_THROW(model.comp_gradient(), std::logic_error);
    }
}

} // namespace
