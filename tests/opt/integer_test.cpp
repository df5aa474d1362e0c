// Integer block descent and the (1+1) evolutionary algorithm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "hooks.h"
#include "objectives.h"
#include "qz/opt/ea11.h"
#include "qz/opt/int_gd.h"

namespace {

using qz_test::Recorder;
using qz_test::Scripted;

template <typename T>
class IntegerOptimizers : public ::testing::Test {
protected:
    using idx_t = T;
    using Rec = Recorder<idx_t, idx_t>;
    static constexpr idx_t DOWN = std::numeric_limits<idx_t>::max();
    void SetUp() override { Rec::clear(); }
    void TearDown() override { Rec::clear(); }

    // Runs n steps without elite, with strictly falling norms so that every step is kept, and
    // returns the point after each step.
    static std::vector<std::vector<idx_t>> run(QZ::Optimizer<idx_t, idx_t>& opt, Scripted<idx_t, idx_t>& f,
                                               idx_t n, bool elite = false) {
        Rec::clear();
        opt.opt(&f, &Rec::update, nullptr, nullptr, n, 0, elite, 0, 0);
        std::vector<std::vector<idx_t>> points;
        for (std::size_t k = 1; k < Rec::updates.size(); ++k) points.push_back(Rec::updates[k].weights);
        return points;
    }
    static std::vector<idx_t> falling_norms() {
        std::vector<idx_t> v;
        for (int i = 100; i > 0; --i) v.push_back(idx_t(i));
        return v;
    }
};
using qz_test::IndexTypes;
TYPED_TEST_SUITE(IntegerOptimizers, IndexTypes);

// Exposes the bit count for the tests.
template <typename idx_t>
struct EA11Probe : QZ::EA11<idx_t, idx_t> {
    using QZ::EA11<idx_t, idx_t>::EA11;
    idx_t bits() const { return this->b; }
};

TYPED_TEST(IntegerOptimizers, EA11BitsPerWeight) {
    using idx_t = TypeParam;
    std::mt19937 r(1);
    const std::pair<unsigned, unsigned> cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {255, 8}};
    for (const auto& [k, b] : cases) EXPECT_EQ(EA11Probe<idx_t>(idx_t(k), &r).bits(), idx_t(b)) << "k " << k;
    if constexpr (sizeof(idx_t) > 1) {
        EXPECT_EQ(EA11Probe<idx_t>(idx_t(256), &r).bits(), idx_t(8));
    }
}

TYPED_TEST(IntegerOptimizers, EA11RefusesFewerThanTwoValues) {
    using idx_t = TypeParam;
    std::mt19937 r(1);
    for (idx_t k : {idx_t(0), idx_t(1)})
        EXPECT_THROW((QZ::EA11<idx_t, idx_t>(k, &r)), std::logic_error) << "k " << +k;
}

TYPED_TEST(IntegerOptimizers, EA11FlipsBitsWithTheSpecifiedDraws) {
    using idx_t = TypeParam;
    using Rec = typename TestFixture::Rec;
    const idx_t k = 3; // b = 2; flips giving 3 are refused
    const std::vector<idx_t> start = {0, 1, 2, 1, 0};
    Scripted<idx_t, idx_t> f(start, {0, 0, 0, 0, 0}, {1}, TestFixture::falling_norms());
    std::mt19937 r(42);
    QZ::EA11<idx_t, idx_t> ea(k, &r);
    const auto points = TestFixture::run(ea, f, 20);

    // The same run by hand: each trial takes two outputs, u = (r1 + r2 2^32) / 2^64, succeeds when
    // u < 1/(dim b); a flip of bit j is kept when the result stays below k.
    std::mt19937 ref(42);
    std::vector<idx_t> x = start;
    const double p = 1.0 / (5.0 * 2.0);
    int flips = 0;
    for (std::size_t step = 0; step < 20; ++step) {
        for (auto& xi : x)
            for (int j = 0; j < 2; ++j) {
                const double r1 = ref(), r2 = ref();
                const double u = (r1 + r2 * 4294967296.0) / 18446744073709551616.0;
                if (u < p) {
                    ++flips;
                    const idx_t y = idx_t(xi ^ (idx_t(1) << j));
                    if (y < k) xi = y;
                }
            }
        EXPECT_EQ(points[step], x) << "step " << step;
    }
    EXPECT_GT(flips, 0);
    EXPECT_EQ(r, ref); // exactly two outputs per trial
    for (const auto& pt : points)
        for (idx_t v : pt) EXPECT_LT(v, k);
    (void)Rec::updates;
}

// Records the point each step starts from.
template <typename idx_t>
struct EA11StartRecorder : QZ::EA11<idx_t, idx_t> {
    using QZ::EA11<idx_t, idx_t>::EA11;
    std::vector<std::vector<idx_t>> starts;

protected:
    void update(QZ::Function<idx_t, idx_t>* f, QZ::OptState<idx_t, idx_t>* o) override {
        starts.emplace_back(f->current_point(), f->current_point() + f->dim());
        QZ::EA11<idx_t, idx_t>::update(f, o);
    }
};

TYPED_TEST(IntegerOptimizers, EA11WithEliteKeepsOnlyImprovements) {
    using idx_t = TypeParam;
    // Step 1 is the only improvement: every later mutation is reverted before the next step.
    Scripted<idx_t, idx_t> f({1, 0, 1, 0}, {0, 0, 0, 0}, {1}, {50, 40});
    std::mt19937 r(7);
    EA11StartRecorder<idx_t> ea(2, &r);
    const auto points = TestFixture::run(ea, f, 30, true);
    ASSERT_EQ(ea.starts.size(), 30u);
    for (std::size_t s = 1; s < ea.starts.size(); ++s) EXPECT_EQ(ea.starts[s], points[0]) << "step " << s;
    EXPECT_EQ(f.x, points[0]);
    // Some later step did mutate the point before it was reverted.
    bool mutated = false;
    for (std::size_t s = 1; s < points.size(); ++s) mutated = mutated || points[s] != points[0];
    EXPECT_TRUE(mutated);
}

TYPED_TEST(IntegerOptimizers, IntGDVisitsOneBlockPerStepInTurn) {
    using idx_t = TypeParam;
    // Two edges with blocks of 4 and 6 weights; every direction +1.
    Scripted<idx_t, idx_t> f(std::vector<idx_t>(10, 0), std::vector<idx_t>(10, 1), {1},
                             TestFixture::falling_norms());
    QZ::IntGD<idx_t, idx_t> gd({0, 4, 10}, 100);
    const auto points = TestFixture::run(gd, f, 3);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], (std::vector<idx_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(points[1], (std::vector<idx_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(points[2], (std::vector<idx_t>{2, 2, 2, 2, 1, 1, 1, 1, 1, 1}));
}

TYPED_TEST(IntegerOptimizers, IntGDMovesWithinZeroToKMinusOne) {
    using idx_t = TypeParam;
    const idx_t D = TestFixture::DOWN;
    struct Case {
        const char* name;
        std::vector<idx_t> x, g, expected;
    };
    // One block of four weights, k = 4.
    const Case cases[] = {
        {"down lowers", {2, 1, 3, 0}, {D, 0, 0, 0}, {1, 1, 3, 0}},
        {"up raises", {2, 1, 3, 0}, {0, 1, 0, 1}, {2, 2, 3, 1}},
        {"up at k-1 stays", {3, 3, 3, 3}, {1, 1, 1, 1}, {3, 3, 3, 3}},
        {"down at 0 raises the others below k-1", {0, 1, 3, 2}, {D, 0, 0, 0}, {0, 2, 3, 3}},
        // Later weights see the changes made for earlier ones.
        {"in order", {0, 0, 3, 1}, {D, D, 0, 0}, {0, 0, 3, 2}},
        {"no direction", {2, 1, 3, 0}, {0, 0, 0, 0}, {2, 1, 3, 0}},
    };
    for (const Case& c : cases) {
        Scripted<idx_t, idx_t> f(c.x, c.g, {1}, TestFixture::falling_norms());
        QZ::IntGD<idx_t, idx_t> gd({0, 4}, 4);
        const auto points = TestFixture::run(gd, f, 1);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0], c.expected) << c.name;
    }
}

TYPED_TEST(IntegerOptimizers, IntGDWithoutEdgesChangesNothing) {
    using idx_t = TypeParam;
    Scripted<idx_t, idx_t> f({}, {}, {1}, {3, 2, 1});
    QZ::IntGD<idx_t, idx_t> gd({0}, 4);
    EXPECT_NO_THROW(TestFixture::run(gd, f, 3));
    EXPECT_EQ(TestFixture::Rec::updates.size(), 4u);
}

TYPED_TEST(IntegerOptimizers, IntGDRefusesMalformedGroups) {
    using idx_t = TypeParam;
    EXPECT_THROW((QZ::IntGD<idx_t, idx_t>({}, 4)), std::logic_error);
    EXPECT_THROW((QZ::IntGD<idx_t, idx_t>({0, 4, 2}, 4)), std::logic_error);
    // A block that reaches past the objective's weights.
    Scripted<idx_t, idx_t> f({0, 0}, {1, 1}, {1}, {3, 2, 1});
    QZ::IntGD<idx_t, idx_t> gd({0, 4}, 4);
    EXPECT_THROW(TestFixture::run(gd, f, 1), std::logic_error);
}

} // namespace
