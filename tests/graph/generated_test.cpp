// Generated graphs: exact numbering and end order, incidence lists, and the index-range limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/generated.h"
#include "qz/num/sparse_uint.h"

using namespace qz_test;

// Each generator is built at small sizes and its edge list compared as an exact sequence, which
// pins the edge numbers and the order of the two ends as well as which vertices are joined.
// expect_consistent_incidence then checks the per-vertex lists against the same edges. The typed
// tests keep to sizes that 8-bit indices can hold, so that they run for each index type. The
// GeneratedRange tests fix the width instead, and check the largest accepted sizes, the first
// refused ones and the text of the refusals.
template <typename idx_t>
class GeneratedTest : public ::testing::Test {};
TYPED_TEST_SUITE(GeneratedTest, IndexTypes);

TYPED_TEST(GeneratedTest, Chain) {
    using idx_t = TypeParam;
    // The sizes 0 and 1 both give no edges. With unsigned indices n - 1 wraps at n = 0, so the
    // empty chain needs care of its own.
    QZ::Chain<idx_t> one(1), four(4), none(0);
    EXPECT_EQ(one.vertices(), 1u);
    EXPECT_EQ(one.edges(), 0u);
    EXPECT_EQ(edge_list(four), (std::vector<Edge>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(none.vertices(), 0u);
    EXPECT_EQ(none.edges(), 0u);
    expect_consistent_incidence(four);
}

TYPED_TEST(GeneratedTest, StarKeepsTheCentreSecond) {
    using idx_t = TypeParam;
    // Edges follow the other vertices in ascending order and skip the centre, so vertex 3 has edge
    // 2 here. The pair {3, 2} shows that the ends are not sorted: code using a star may not assume
    // s < t.
    EXPECT_EQ(edge_list(QZ::Star<idx_t>(4, 2)), (std::vector<Edge>{{0, 2}, {1, 2}, {3, 2}}));
    EXPECT_EQ(edge_list(QZ::Star<idx_t>(4, 0)), (std::vector<Edge>{{1, 0}, {2, 0}, {3, 0}}));
    QZ::Star<idx_t> s(5, 3);
    EXPECT_EQ(incident(s, 3), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    expect_consistent_incidence(s);
}

TYPED_TEST(GeneratedTest, StarRefusesACentreOutsideTheVertices) {
    using idx_t = TypeParam;
    // The centre must be below the vertex count. A star without vertices has no valid centre, so
    // even 0 is refused there.
    EXPECT_THROW(QZ::Star<idx_t>(4, 4), std::out_of_range);
    EXPECT_THROW(QZ::Star<idx_t>(0, 0), std::out_of_range);
}

TYPED_TEST(GeneratedTest, GridPutsTheVerticalEdgeFirst) {
    using idx_t = TypeParam;
    QZ::Grid<idx_t> g3(3);
    EXPECT_EQ(g3.vertices(), 9u);
    // Vertices are numbered row by row, and each adds the edge to the vertex below and then the
    // one to its right. Vertex 2 ends its row and has only {2, 5}; vertex 6 is in the last row and
    // has only {6, 7}. In all that makes 2 · 3 · 2 = 12 edges.
    EXPECT_EQ(
        edge_list(g3),
        (std::vector<Edge>{
            {0, 3}, {0, 1}, {1, 4}, {1, 2}, {2, 5}, {3, 6}, {3, 4}, {4, 7}, {4, 5}, {5, 8}, {6, 7}, {7, 8}}));
    expect_consistent_incidence(g3);
    EXPECT_EQ(edge_list(QZ::Grid<idx_t>(2)), (std::vector<Edge>{{0, 2}, {0, 1}, {1, 3}, {2, 3}}));
    QZ::Grid<idx_t> g1(1), g0(0);
    EXPECT_EQ(g1.vertices(), 1u);
    EXPECT_EQ(g1.edges(), 0u);
    EXPECT_EQ(g0.vertices(), 0u);
    EXPECT_EQ(g0.edges(), 0u);
}

TYPED_TEST(GeneratedTest, KnNumbersPairsInReverseLexicographicOrder) {
    using idx_t = TypeParam;
    QZ::Kn<idx_t> k4(4);
    EXPECT_EQ(edge_list(k4), (std::vector<Edge>{{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}}));
    EXPECT_EQ(incident(k4, 0), (std::vector<std::uint64_t>{3, 4, 5}));
    EXPECT_EQ(incident(k4, 3), (std::vector<std::uint64_t>{0, 1, 3}));
    // With 5 vertices, edge 0 has the smaller end 3, edges 1 and 2 have 2, edges 3 to 5 have 1 and
    // edges 6 to 9 have 0. The probes hit the first edge of the last two groups and the very last
    // edge.
    const auto e5 = edge_list(QZ::Kn<idx_t>(5));
    EXPECT_EQ(e5[3], (Edge{1, 4}));
    EXPECT_EQ(e5[6], (Edge{0, 4}));
    EXPECT_EQ(e5[9], (Edge{0, 1}));
    EXPECT_EQ(edge_list(QZ::Kn<idx_t>(2)), (std::vector<Edge>{{0, 1}}));
    EXPECT_EQ(QZ::Kn<idx_t>(1).edges(), 0u);
    EXPECT_EQ(QZ::Kn<idx_t>(0).edges(), 0u);
}

TYPED_TEST(GeneratedTest, KnEdgeNumberIsTheCombinatorialIndexOfItsPair) {
    using idx_t = TypeParam;
    // 16 vertices give 120 edges, within the 128 allowed, while 17 would give 136.
    const std::uint64_t n = 16; // the largest complete graph of 8-bit indices
    QZ::Kn<idx_t> g(static_cast<idx_t>(n));
    ASSERT_EQ(g.edges(), n * (n - 1) / 2);
    for (std::uint64_t e = 0; e < g.edges(); ++e) {
        idx_t s, t;
        g.edge(static_cast<idx_t>(e), s, t);
        // The ends are checked for order before they go into x. Edge 0 must be {14, 15} and edge
        // 119 {0, 1}.
        ASSERT_LT(s, t);
        QZ::sparse_uint_t x;
        x.p2x(s);
        x.p2x(t);
        EXPECT_EQ(x.combinatorial_index(n, 2), e);
    }
    expect_consistent_incidence(g);
}

TYPED_TEST(GeneratedTest, RBMLayers) {
    using idx_t = TypeParam;
    const std::vector<Edge> two_three = {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}};
    QZ::RBMGraph<idx_t> a({2, 3});
    EXPECT_EQ(a.vertices(), 5u);
    EXPECT_EQ(edge_list(a), two_three);
    QZ::RBMGraph<idx_t> b({2, 3, 2});
    EXPECT_EQ(b.vertices(), 7u);
    auto expected = two_three;
    // The third layer takes vertices 5 and 6. Its edges follow those of the first pair of layers,
    // so adding a layer at the end leaves the earlier edge numbers unchanged.
    expected.insert(expected.end(), {{2, 5}, {2, 6}, {3, 5}, {3, 6}, {4, 5}, {4, 6}});
    EXPECT_EQ(edge_list(b), expected);
    expect_consistent_incidence(b);
    EXPECT_EQ(edge_list(QZ::RBMGraph<idx_t>({0, 2, 3})), two_three);
    // Only neighbouring layers are joined, and an empty one is not bridged: the 2 and the 3 units
    // around it stay without edges. An empty layer in front changes nothing, as the check above
    // shows.
    QZ::RBMGraph<idx_t> gap({2, 0, 3});
    EXPECT_EQ(gap.vertices(), 5u);
    EXPECT_EQ(gap.edges(), 0u);
    EXPECT_EQ(QZ::RBMGraph<idx_t>({}).vertices(), 0u);
}

TYPED_TEST(GeneratedTest, StoredKnReadsBackWithItsNumbering) {
    using idx_t = TypeParam;
    QZ::Kn<idx_t> k(6);
    const std::string path = temp_path("kn");
    k.store(path);
    // The general Graph reads the file without knowing that it was a Kn, so the numbering must
    // come from the stored ends.
    QZ::Graph<idx_t> g(path);
    EXPECT_EQ(edge_list(g), edge_list(k));
    std::remove(path.c_str());
}

TEST(GeneratedRange, EightBitLimitsAreHeldAndRefusedBeyond) {
    using G8 = std::uint8_t;
    // The edge counts next to the limit of 128 are 120 and 136 for Kn, 2 · 8 · 7 = 112 and 2 · 9 ·
    // 8 = 144 for the grid, and 128 and 129 for chain and star.
    EXPECT_EQ(QZ::Kn<G8>(16).edges(), 120u);
    EXPECT_THROW(QZ::Kn<G8>(17), std::out_of_range);
    EXPECT_EQ(QZ::Grid<G8>(8).edges(), 112u);
    EXPECT_THROW(QZ::Grid<G8>(9), std::out_of_range);
    EXPECT_EQ(QZ::Chain<G8>(129).edges(), 128u);
    EXPECT_THROW(QZ::Chain<G8>(130), std::out_of_range);
    EXPECT_EQ(QZ::Star<G8>(129, 0).edges(), 128u);
    EXPECT_THROW(QZ::Star<G8>(130, 0), std::out_of_range);
    // 128 · 1 edges and 255 units meet both limits at once. The empty layer cuts off the last one,
    // so one more unit there exceeds only the vertex limit, and {12, 11} only the edge limit.
    EXPECT_EQ(QZ::RBMGraph<G8>({128, 1, 0, 126}).edges(), 128u);         // 255 units
    EXPECT_THROW(QZ::RBMGraph<G8>({128, 1, 0, 127}), std::out_of_range); // 256 units
    EXPECT_THROW(QZ::RBMGraph<G8>({12, 11}), std::out_of_range);         // 132 edges
}

TEST(GeneratedRange, WideIndexLimitsAreRefusedBeforeAllocating) {
    EXPECT_THROW(QZ::Grid<std::uint16_t>(256), std::out_of_range); // 65536 vertices
    EXPECT_THROW(QZ::Kn<std::uint16_t>(257), std::out_of_range);   // 32896 edges
    // These sizes catch arithmetic that wraps before the comparison. Here the count is 4295022903,
    // which cut to 32 bits would be 55607 and seem to fit. In the same way 2^32 · 2^32 and 2^40 ·
    // 2^40 both become 0 in 64 bits.
    EXPECT_THROW(QZ::Kn<std::uint32_t>(92683), std::out_of_range); // more than 2^31 edges
    EXPECT_THROW(QZ::Kn<std::uint64_t>(std::uint64_t(1) << 33), std::out_of_range);
    EXPECT_THROW(QZ::Grid<std::uint64_t>(std::uint64_t(1) << 32), std::out_of_range); // l·l overflows
    EXPECT_THROW(QZ::RBMGraph<std::uint64_t>({1ul << 40, 1ul << 40}), std::out_of_range);
}

// The refusal names the limit that was hit, vertices or the 2m edge-list positions.
TEST(GeneratedRange, RefusalsNameTheLimitHit) {
    using G8 = std::uint8_t;
    const std::string edges8 =
        " edges that 8-bit indices allow (the edge lists hold 2m positions): select idx_t UINT16 or wider";
    // The construction is wrapped in a function so that it runs inside the try block and not while
    // the table is built.
    struct Case {
        std::function<void()> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { QZ::Kn<G8>(23); }, "Kn: 253 edges exceed the 128" + edges8},
        {[] { QZ::Chain<G8>(130); }, "Chain: 129 edges exceed the 128" + edges8},
        {[] {
             QZ::RBMGraph<G8>({128, 1, 0, 127});
         },
         "RBMGraph: 256 vertices exceed the 255 vertices that 8-bit indices count: select idx_t UINT16 or "
         "wider"},
        {[] { QZ::Kn<std::uint16_t>(257); }, "Kn: 32896 edges exceed the 32768 edges that 16-bit indices "
                                             "allow (the edge lists hold 2m positions): select idx_t UINT32 "
                                             "or wider"},
        // Past 2^31 edges only 64-bit indices hold the complete graph.
        {[] { QZ::Kn<std::uint32_t>(100000); },
         "Kn: 4999950000 edges exceed the 2147483648 edges that 32-bit "
         "indices allow (the edge lists hold 2m positions): select "
         "idx_t UINT64"},
    };
    for (const Case& c : cases) {
        try {
            c.make();
            // ADD_FAILURE does not end the test, so the remaining cases still run after one is
            // wrongly accepted.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A graph within the index range but above the memory budget is refused before its lists exist:
// the complete graph over 2^20 vertices would take about 35 TB of edge lists.
TEST(GeneratedRange, GraphsAboveTheMemoryBudgetAreRefused) {
    try {
        // The graph has 2^39 - 2^19 edges, far inside the 64-bit index range, so only the memory
        // check can refuse it.
        QZ::Kn<std::uint64_t>(std::uint64_t(1) << 20);
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        // rfind with position 0 matches only at the start of the text, which makes this a prefix
        // test. The amounts in the middle of the message are left open.
        EXPECT_EQ(std::string(e.what()).rfind("graph: needs ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("above the memory budget"), std::string::npos) << e.what();
    }
}
