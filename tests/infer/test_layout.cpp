// Weight layout, ownership, joint state count and observations of the engine base.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

using namespace qz_test;

template <typename C>
class Layout : public ::testing::Test {};
TYPED_TEST_SUITE(Layout, AllConfigs);

TYPED_TEST(Layout, ChainOfTwoThreeTwoStates) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(3);
    const idx_t Y[] = {2, 3, 2};
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, nullptr);

    EXPECT_EQ(eng.wdim(), 12);
    EXPECT_EQ(QZ::calcDim<idx_t>(&g, Y), 12);
    EXPECT_EQ(eng.edgeWeightOffset(0), 0);
    EXPECT_EQ(eng.edgeWeightOffset(1), 6);
    // (state 1 of vertex 0, state 2 of vertex 1) lies at woff[0] + 1*3 + 2.
    EXPECT_EQ(eng.edgeWeightOffset(0) + 1 * Y[1] + 2, 5);
    for (idx_t i = 0; i < 12; ++i) EXPECT_EQ(eng.weightEdgeLookup(i), i < 6 ? 0 : 1) << int(i);
    EXPECT_EQ(eng.X.to_uint64(), 12u);
    EXPECT_EQ(eng.getStateSpaces(), Y);
    EXPECT_EQ(eng.graph(), &g);
    EXPECT_EQ(eng.maxIter, 0);
    eng.setMaxIter(7);
    EXPECT_EQ(eng.maxIter, 7);
    for (idx_t i = 0; i < 12; ++i) {
        EXPECT_EQ(eng.getParameters()[i], val_t(0));
        EXPECT_EQ(eng.mu[i], val_t(0));
        EXPECT_EQ(eng.mu_samples[i], val_t(0));
    }
    for (idx_t v = 0; v < 3; ++v) EXPECT_EQ(eng.observed(v), eng.observed(idx_t(3))); // unobserved
}

TYPED_TEST(Layout, GivenWeightsAreUsedInPlace) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {2, 2};
    std::vector<val_t> w = {val_t(1), val_t(2), val_t(3), val_t(4)};
    std::mt19937 rng(1);
    {
        TableEngine<idx_t, val_t> eng(&g, Y, &rng, w.data());
        EXPECT_EQ(eng.getParameters(), w.data());
        w[3] = val_t(5);
        const idx_t state[] = {1, 1};
        EXPECT_EQ(eng.log_potential(state), val_t(5));
    }
    EXPECT_EQ(w[0], val_t(1)); // still alive and untouched after the engine is gone
}

TYPED_TEST(Layout, GraphsWithoutEdgesOrVertices) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    const EdgeListGraph<idx_t> isolated(3, {});
    const idx_t Y[] = {2, 3, 4};
    TableEngine<idx_t, val_t> a(&isolated, Y, &rng, nullptr);
    EXPECT_EQ(a.wdim(), 0);
    EXPECT_EQ(a.X.to_uint64(), 24u);

    const EdgeListGraph<idx_t> empty(0, {});
    TableEngine<idx_t, val_t> b(&empty, nullptr, &rng, nullptr);
    EXPECT_EQ(b.wdim(), 0);
    EXPECT_EQ(b.X.to_uint64(), 1u);

    const idx_t Y0[] = {2, 0, 4};
    TableEngine<idx_t, val_t> c(&isolated, Y0, &rng, nullptr);
    EXPECT_EQ(c.X.to_uint64(), 0u);
}

// A weight count beyond idx_t is refused before anything is allocated.
TYPED_TEST(Layout, WeightCountBeyondIndexTypeIsRefused) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    constexpr unsigned half = std::numeric_limits<idx_t>::digits / 2;
    const idx_t big = static_cast<idx_t>(idx_t(1) << half); // big * big = 2^digits, one past the range
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {big, big};
    EXPECT_THROW((TableEngine<idx_t, val_t>(&g, Y, &rng, nullptr)), std::out_of_range);
    EXPECT_THROW(QZ::calcDim<idx_t>(&g, Y), std::out_of_range);

    // Each block fits, their sum does not.
    const auto g3 = chain<idx_t>(3);
    const idx_t Y3[] = {big, static_cast<idx_t>(big - 1), big};
    EXPECT_THROW(QZ::calcDim<idx_t>(&g3, Y3), std::out_of_range);

    // The largest count that fits is accepted.
    const idx_t Yfit[] = {static_cast<idx_t>(std::numeric_limits<idx_t>::max()), 1};
    EXPECT_EQ(QZ::calcDim<idx_t>(&g, Yfit), std::numeric_limits<idx_t>::max());
}

// Tables of a megabyte and more: the weights of the engine's own, the masses and their divisors read as zero
// although an earlier engine of the same size wrote its own, and the weights' edge table, which may be that
// engine's block again, is rewritten whole.
TEST(LargeLayout, ZeroedArraysAndEdgeTableAfterAnEngineOfTheSameSize) {
    using idx_t = std::uint64_t;
    const auto g = chain<idx_t>(3);
    const idx_t first_y[] = {400, 400, 2}, second_y[] = {2, 400, 400};
    std::mt19937 rng(1);
    for (const idx_t* Y : {first_y, second_y}) {
        TableEngine<idx_t, double> eng(&g, Y, &rng, nullptr);
        const std::size_t d = eng.wdim(), first_block = std::size_t(Y[0]) * Y[1];
        ASSERT_EQ(d, 160800u);
        std::size_t nonzero = 0, wrong_edge = 0;
        for (std::size_t i = 0; i < d; ++i) {
            nonzero += eng.getParameters()[i] != 0 || eng.mu[i] != 0 || eng.mu_samples[i] != 0;
            wrong_edge += eng.weightEdgeLookup(static_cast<idx_t>(i)) != (i < first_block ? 0u : 1u);
        }
        EXPECT_EQ(nonzero, 0u);
        EXPECT_EQ(wrong_edge, 0u);
        // Left written for the next engine.
        std::fill(eng.mu, eng.mu + d, 1.0);
        std::fill(eng.mu_samples, eng.mu_samples + d, 1.0);
        std::fill(eng.getParameters(), eng.getParameters() + d, 1.0);
    }
}

// An engine of the library's that keeps no weight-to-edge table: the lookup finds the owner of every
// weight among the blocks' offsets, edges with empty blocks (a vertex without states) included.
template <typename idx_t, typename val_t>
class NoEdgeTable final : public QZ::InferenceAlgorithm<idx_t, val_t> {
public:
    NoEdgeTable(const QZ::AbstractGraph<idx_t>* g, const idx_t* Y, std::mt19937* rng)
        : QZ::InferenceAlgorithm<idx_t, val_t>(g, Y, rng, nullptr, false) {}
    bool has_table() const { return this->wrev != nullptr; }
    void infer(const idx_t&) override {}
    void vertex_marginal(const idx_t&, const idx_t&, val_t&, val_t&) const override {}
    void edge_marginal(const idx_t&, const idx_t&, const idx_t&, val_t&, val_t&) const override {}
};

TYPED_TEST(Layout, EdgeOfWeightWithoutTable) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        std::vector<idx_t> Y;
        std::vector<int> owner; // edge of each weight, by hand
    };
    const std::vector<Case> cases = {
        {{2, 3, 2}, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
        {{2, 0, 3, 1, 2}, {2, 2, 2, 3, 3}}, // edges 0 and 1 hold no weight
        {{1, 2, 0}, {0, 0}},                // the last edge holds none
    };
    std::mt19937 rng(1);
    for (const Case& c : cases) {
        const auto g = chain<idx_t>(static_cast<idx_t>(c.Y.size()));
        NoEdgeTable<idx_t, val_t> eng(&g, c.Y.data(), &rng);
        EXPECT_FALSE(eng.has_table());
        ASSERT_EQ(std::size_t(eng.wdim()), c.owner.size());
        for (std::size_t i = 0; i < c.owner.size(); ++i)
            EXPECT_EQ(int(eng.weightEdgeLookup(static_cast<idx_t>(i))), c.owner[i]) << i;
    }
}

TEST(LayoutLimits, SixtyFourBitProductOverflowIsRefused) {
    const auto g = chain<std::uint64_t>(2);
    const std::uint64_t Y[] = {std::uint64_t(1) << 40, std::uint64_t(1) << 40};
    EXPECT_THROW(QZ::calcDim<std::uint64_t>(&g, Y), std::out_of_range);
}

TEST(LayoutLimits, JointStateCountBeyondSixtyFourBits) {
    const auto g = chain<std::uint16_t>(70);
    std::vector<std::uint16_t> Y(70, 2);
    std::mt19937 rng(1);
    TableEngine<std::uint16_t, double> eng(&g, Y.data(), &rng, nullptr);
    EXPECT_EQ(eng.wdim(), 276);
    EXPECT_EQ(eng.X.bl(), 71u); // 2^70
    EXPECT_TRUE(eng.X.has(70));
}

// Mixed state counts whose product passes 64 bits, zero among them, and a large all-binary model: the count
// of joint states against a product worked out here digit by digit.
TEST(LayoutLimits, JointStateCountOfMixedStateCounts) {
    struct Case {
        std::vector<std::uint16_t> Y;
    };
    std::vector<std::uint16_t> mixed(50, 3);
    for (const std::uint16_t y : {5, 7, 2, 4, 12, 1, 9}) mixed.push_back(y);
    std::vector<std::uint16_t> with_zero = mixed;
    with_zero[20] = 0;
    const Case cases[] = {{mixed}, {with_zero}, {{6, 10, 14}}, {{1, 1}}};
    for (const Case& c : cases) {
        const auto g = chain<std::uint16_t>(static_cast<std::uint16_t>(c.Y.size()));
        std::mt19937 rng(1);
        TableEngine<std::uint16_t, double> eng(&g, c.Y.data(), &rng, nullptr);
        // Schoolbook product in 32-bit digits.
        std::vector<std::uint64_t> digits{1};
        for (const std::uint16_t y : c.Y) {
            std::uint64_t carry = 0;
            for (auto& d : digits) {
                const std::uint64_t p = d * y + carry;
                d = p & 0xffffffffu;
                carry = p >> 32;
            }
            if (carry != 0) digits.push_back(carry);
        }
        std::set<std::size_t> bits;
        for (std::size_t b = 0; b < 32 * digits.size(); ++b)
            if ((digits[b / 32] >> (b % 32)) & 1) bits.insert(b);
        EXPECT_EQ(*eng.X.data(), bits) << c.Y.size() << " vertices";
    }
    // 2^100000 from a hundred thousand binary vertices.
    const auto g = chain<std::uint32_t>(100000);
    std::vector<std::uint32_t> Y(100000, 2);
    std::mt19937 rng(1);
    TableEngine<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
    EXPECT_EQ(*eng.X.data(), std::set<std::size_t>{100000});
}

template <typename C>
class Observations : public ::testing::Test {};
TYPED_TEST_SUITE(Observations, FloatConfigs);

TYPED_TEST(Observations, StoredAsGivenWhenTheyTruncateToAState) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {3, 3};
    std::mt19937 rng(1);
    TableEngine<idx_t, val_t> eng(&g, Y, &rng, nullptr);
    const struct {
        val_t x;
        val_t stored;
    } cases[] = {{val_t(2.7), val_t(2.7)},
                 {val_t(0.5), val_t(0.5)},
                 {val_t(0), val_t(0)},
                 {val_t(-0.5), val_t(-0.5)}, // truncates to state 0
                 {val_t(3.0), val_t(-1)},
                 {val_t(-1), val_t(-1)},
                 {val_t(1e30), val_t(-1)},
                 {std::numeric_limits<val_t>::infinity(), val_t(-1)},
                 {std::numeric_limits<val_t>::quiet_NaN(), val_t(-1)}};
    for (const auto& c : cases) {
        eng.observe(0, c.x);
        EXPECT_EQ(eng.observed(0), c.stored) << c.x;
    }
    eng.observe(1, val_t(1));
    eng.clear(1);
    EXPECT_EQ(eng.observed(1), val_t(-1));
    // Vertices at or beyond n are ignored.
    eng.observe(2, val_t(1));
    eng.clear(2);
    EXPECT_EQ(eng.observed(2), val_t(-1));
    EXPECT_EQ(eng.observed(idx_t(-1)), val_t(-1));
}

template <typename C>
class IntegerObservations : public ::testing::Test {};
TYPED_TEST_SUITE(IntegerObservations, IntConfigs);

TYPED_TEST(IntegerObservations, OutOfRangeIsAllOnes) {
    using idx_t = typename TypeParam::idx_t;
    const auto g = chain<idx_t>(2);
    const idx_t Y[] = {4, 4};
    std::mt19937 rng(1);
    TableEngine<idx_t, idx_t> eng(&g, Y, &rng, nullptr);
    constexpr idx_t ALL = std::numeric_limits<idx_t>::max();
    EXPECT_EQ(eng.observed(0), ALL);
    eng.observe(0, 3);
    EXPECT_EQ(eng.observed(0), 3);
    eng.observe(0, 7);
    EXPECT_EQ(eng.observed(0), ALL);
    eng.observe(1, 2);
    eng.clear(1);
    EXPECT_EQ(eng.observed(1), ALL);
    EXPECT_EQ(eng.observed(5), ALL);
}

// Host engines derive from the base, so the order of its data members and virtual slots must not change.
namespace {

// Vtable slot of a virtual member function under the Itanium C++ ABI: the pointer-to-member holds
// 1 + the slot's byte offset.
template <typename F>
std::ptrdiff_t vtable_slot(F f) {
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    std::memcpy(raw, &f, sizeof raw);
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

} // namespace

TEST(BinaryInterface, VirtualSlotsInOrder) {
    using Engine = QZ::InferenceAlgorithm<std::uint32_t, double>;
    // Slots 0 and 1 are the complete and deleting destructors.
    EXPECT_EQ(vtable_slot(&Engine::infer_slow), 2);
    EXPECT_EQ(vtable_slot(&Engine::wdim), 3);
    EXPECT_EQ(vtable_slot(&Engine::infer), 4);
    EXPECT_EQ(vtable_slot(&Engine::vertex_marginal), 5);
    EXPECT_EQ(vtable_slot(&Engine::edge_marginal), 6);
}

TEST(BinaryInterface, ProtectedMembersInDeclarationOrder) {
    const auto g = chain<std::uint16_t>(2);
    const std::uint16_t Y[] = {2, 2};
    std::mt19937 rng(1);
    TableEngine<std::uint16_t, float> eng(&g, Y, &rng, nullptr);
    const std::vector<const void*> order = {
        &eng.mu, &eng.mu_samples, &eng.maxIter, &eng.A_val, &eng.G, &eng.Y, &eng.d, &eng.random_engine,
        &eng.w,  &eng.O,          &eng.wrev,    &eng.woff,  &eng.X};
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(static_cast<const char*>(order[i - 1]), static_cast<const char*>(order[i])) << i;
}
