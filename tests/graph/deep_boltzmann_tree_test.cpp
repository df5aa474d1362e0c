// Deep Boltzmann trees: the worked chain, the degenerate junction trees, unit and edge counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/graph/generated.h"

using namespace qz_test;

template <typename idx_t>
class DeepBoltzmannTreeTest : public ::testing::Test {};
TYPED_TEST_SUITE(DeepBoltzmannTreeTest, IndexTypes);

TYPED_TEST(DeepBoltzmannTreeTest, Shapes) {
    using idx_t = TypeParam;
    struct Case {
        std::uint64_t n;
        std::vector<Edge> edges;
        std::uint64_t sinks;
        std::vector<std::uint64_t> counts; // visible, output, hidden clique, hidden separator
        std::vector<Set> sets;
        std::vector<Edge> tree;
    };
    const std::vector<Case> cases = {
        // chain 0-1-2-3 with 2 output units
        {4,
         {{0, 1}, {1, 2}, {2, 3}},
         2,
         {4, 2, 3, 2},
         {{0}, {1}, {2}, {3}, {4}, {5}, {2, 3}, {1, 2}, {0, 1}, {2}, {1}},
         {{2, 6},
          {3, 6},
          {6, 9},
          {1, 7},
          {7, 9},
          {7, 10},
          {0, 8},
          {8, 10},
          {4, 9},
          {5, 9},
          {4, 10},
          {5, 10}}},
        // the same without output units
        {4,
         {{0, 1}, {1, 2}, {2, 3}},
         0,
         {4, 0, 3, 2},
         {{0}, {1}, {2}, {3}, {2, 3}, {1, 2}, {0, 1}, {2}, {1}},
         {{2, 4}, {3, 4}, {4, 7}, {1, 5}, {5, 7}, {5, 8}, {0, 6}, {6, 8}}},
        // a triangle: one clique, the output unit without edges or set
        {3,
         {{0, 1}, {1, 2}, {0, 2}},
         1,
         {3, 1, 1, 0},
         {{0}, {1}, {2}, {}, {0, 1, 2}},
         {{0, 4}, {1, 4}, {2, 4}}},
        // no edges: the clique units {1}, {2}, {0}, empty separators joining clique 0 to the others
        {3,
         {},
         1,
         {3, 1, 3, 2},
         {{0}, {1}, {2}, {3}, {1}, {2}, {0}, {}, {}},
         {{1, 4}, {4, 7}, {4, 8}, {2, 5}, {5, 7}, {0, 6}, {6, 8}, {3, 7}, {3, 8}}},
        // no vertices: only the output units
        {0, {}, 2, {0, 2, 0, 0}, {{}, {}}, {}},
    };
    for (const auto& c : cases) {
        OwnedGraph<idx_t> g(c.n, c.edges);
        QZ::JunctionTree<idx_t> jt(g.g);
        QZ::DeepBoltzmannTree<idx_t> dbt(jt, static_cast<idx_t>(c.sinks));
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", sinks = " + std::to_string(c.sinks));
        EXPECT_EQ((std::vector<std::uint64_t>{dbt.visibleUnits(), dbt.outputUnits(), dbt.hiddenCliqueUnits(),
                                              dbt.hiddenSeparatorUnits()}),
                  c.counts);
        EXPECT_EQ(vertex_sets(dbt), c.sets);
        EXPECT_EQ(edge_list(dbt), c.tree);
        expect_consistent_incidence(dbt);
        EXPECT_THROW(dbt.vertexObjects(dbt.vertices()), std::out_of_range);
    }
}

TEST(DeepBoltzmannTreeLimits, UnitAndEdgeCountsBeyondTheIndexRangeAreRefused) {
    // Chain of 4: b = 4, s0 = 2, so 8 + 2·sinks edges; 8-bit indices allow 128 edges: 60 sinks fit.
    QZ::Chain<std::uint8_t> chain(4);
    QZ::JunctionTree<std::uint8_t> jt(chain);
    EXPECT_EQ(QZ::DeepBoltzmannTree<std::uint8_t>(jt, 60).edges(), 128u);
    EXPECT_THROW(QZ::DeepBoltzmannTree<std::uint8_t>(jt, 61), std::out_of_range);
    // 64-bit: s0·sinks overflows 64 bits, refused before anything is allocated.
    QZ::Chain<std::uint64_t> chain64(4);
    QZ::JunctionTree<std::uint64_t> jt64(chain64);
    EXPECT_THROW(QZ::DeepBoltzmannTree<std::uint64_t>(jt64, UINT64_MAX / 2 + 1), std::out_of_range);
    EXPECT_THROW(QZ::DeepBoltzmannTree<std::uint64_t>(jt64, UINT64_MAX / 4), std::out_of_range);
}
