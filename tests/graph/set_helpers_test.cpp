// Set queries and the comparators of the graph algorithms' sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/set_helpers.h"

using namespace qz_test;

template <typename idx_t>
class SetHelpersTest : public ::testing::Test {};
TYPED_TEST_SUITE(SetHelpersTest, IndexTypes);

TYPED_TEST(SetHelpersTest, QueriesAgreeWithTheStandardAlgorithms) {
    using idx_t = TypeParam;
    using S = std::set<idx_t>;
    // The choices cover empty, equal, nested, overlapping and disjoint pairs, as each set also
    // meets itself. The largest element, 200, still fits an unsigned 8-bit index.
    const std::vector<S> sets = {{}, {0}, {1, 2, 3}, {2, 3}, {0, 4, 200}, {1, 2, 3, 4, 200}, {5}};
    for (const S& a : sets)
        for (const S& b : sets) {
            const S* pa = &a;
            const S* pb = &b;
            S expected;
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(),
                                  std::inserter(expected, expected.end()));
            EXPECT_EQ(*QZ::intersect(pa, pb), expected);
            EXPECT_EQ(*QZ::intersect(pb, pa), expected);
            EXPECT_EQ(static_cast<std::size_t>(QZ::intersect_size(pa, pb)), expected.size());
            // std::includes takes the containing set first, so the arguments are swapped:
            // is_subset asks whether a lies within b. {2, 3} in {1, 2, 3} holds, the reverse does
            // not.
            EXPECT_EQ(QZ::is_subset(pa, pb), std::includes(b.begin(), b.end(), a.begin(), a.end()));
        }
}

TYPED_TEST(SetHelpersTest, ValueAndIndexOrdersAreStrict) {
    using idx_t = TypeParam;
    using PD = std::pair<idx_t, double>;
    using PI = std::pair<idx_t, idx_t>;
    EXPECT_TRUE((QZ::ValOrder<idx_t, double, true>(PD{0, 2.0}, PD{1, 1.0})));
    EXPECT_FALSE((QZ::ValOrder<idx_t, double, true>(PD{0, 1.0}, PD{1, 2.0})));
    // Equal values must compare false both ways, whatever their indices, since std::sort requires
    // a strict order.
    EXPECT_FALSE((QZ::ValOrder<idx_t, double, true>(PD{0, 1.0}, PD{1, 1.0})));
    EXPECT_FALSE((QZ::ValOrder<idx_t, double, true>(PD{1, 1.0}, PD{0, 1.0})));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With a NaN on either side, neither pair goes before the other.
    EXPECT_FALSE((QZ::ValOrder<idx_t, double, true>(PD{0, nan}, PD{1, 1.0})));
    EXPECT_FALSE((QZ::ValOrder<idx_t, double, true>(PD{1, 1.0}, PD{0, nan})));
    EXPECT_TRUE((QZ::ValOrder<idx_t, idx_t, true>(PI{0, 3}, PI{1, 2})));
    EXPECT_FALSE((QZ::ValOrder<idx_t, idx_t, true>(PI{0, 3}, PI{1, 3})));
    // Only the first members decide, ascending: (1, 9) goes before (2, 0) although its second
    // member is larger.
    EXPECT_TRUE((QZ::IdxOrder<idx_t, false>(PI{1, 9}, PI{2, 0})));
    EXPECT_FALSE((QZ::IdxOrder<idx_t, false>(PI{2, 0}, PI{1, 9})));
    EXPECT_FALSE((QZ::IdxOrder<idx_t, false>(PI{2, 0}, PI{2, 9})));
    EXPECT_FALSE((QZ::IdxOrder<idx_t, false>(PI{2, 9}, PI{2, 0})));
}

TYPED_TEST(SetHelpersTest, UnnumberedVerticesComeFirstByCountThenHighestIndex) {
    using idx_t = TypeParam;
    using PI = std::pair<idx_t, idx_t>;
    // w holds each vertex's number, with 0 for unnumbered, and a pair is (vertex, count). Vertex 2
    // leads with count 2, 3 precedes 0 on their tie at 1, and vertex 1 goes last because it is
    // numbered.
    const std::vector<idx_t> w = {0, 3, 0, 0};
    std::vector<PI> pairs = {{0, 1}, {1, 0}, {2, 2}, {3, 1}};
    std::sort(pairs.begin(), pairs.end(), QZ::UnnumberedWeightedOrder<idx_t>(w.data()));
    EXPECT_EQ(pairs, (std::vector<PI>{{2, 2}, {3, 1}, {0, 1}, {1, 0}}));

    // Numbered vertices follow in ascending order of their numbers.
    const std::vector<idx_t> w2 = {2, 0, 1, 0};
    // All counts are equal here: 3 and 1 are unnumbered and go by descending index, then 2 (number
    // 1) and 0 (number 2).
    std::vector<PI> p2 = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    std::sort(p2.begin(), p2.end(), QZ::UnnumberedWeightedOrder<idx_t>(w2.data()));
    EXPECT_EQ(p2, (std::vector<PI>{{3, 0}, {1, 0}, {2, 0}, {0, 0}}));
}
