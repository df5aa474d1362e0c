// The edges of a graph by vertex pair, against a scan of its edge list: every pair's edges in edge order
// with their direction, repeated and reversed pairs included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/edges_by_pair.h"

using namespace qz_test;

template <typename idx_t>
class EdgesByPairTest : public ::testing::Test {};
TYPED_TEST_SUITE(EdgesByPairTest, IndexTypes);

TYPED_TEST(EdgesByPairTest, EveryPairListsItsEdgesInEdgeOrder) {
    using idx_t = TypeParam;
    // Pair {0, 1} three times (twice reversed), {2, 4} twice in either direction, a vertex without edges (5).
    std::vector<idx_t> ends = {1, 0, 2, 3, 0, 1, 4, 2, 3, 0, 1, 0, 2, 4, 3, 4};
    const idx_t n = 6, m = static_cast<idx_t>(ends.size() / 2);
    const QZ::Graph<idx_t> G(true, ends.data(), n, m);
    const QZ::EdgesByPair<idx_t> pairs(G);
    const std::vector<Edge> list = edge_list(G);
    for (std::uint64_t s = 0; s < n; ++s)
        for (std::uint64_t t = 0; t < n; ++t) {
            std::vector<std::uint64_t> expected;
            for (std::uint64_t e = 0; e < list.size(); ++e)
                if ((list[e].first == s && list[e].second == t) ||
                    (list[e].first == t && list[e].second == s))
                    expected.push_back(e);
            const auto [first, last] = pairs.over(s, t);
            ASSERT_EQ(last - first, expected.size()) << s << " " << t;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const auto& edge = pairs[first + k];
                const std::uint64_t e = expected[k];
                EXPECT_EQ(edge.edge, e);
                EXPECT_EQ(edge.lo, std::min(list[e].first, list[e].second));
                EXPECT_EQ(edge.hi, std::max(list[e].first, list[e].second));
                EXPECT_EQ(edge.reversed, list[e].first > list[e].second);
            }
        }
}
