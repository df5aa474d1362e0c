// Spatio-temporal graph: numbering of the three edge ranges, incidence order, slice swaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/generated.h"
#include "qz/graph/st_graph.h"

using namespace qz_test;

template <typename idx_t>
class STGraphTest : public ::testing::Test {};
TYPED_TEST_SUITE(STGraphTest, IndexTypes);

TYPED_TEST(STGraphTest, ChainOverThreeSlices) {
    using idx_t = TypeParam;
    QZ::Chain<idx_t> base(3);
    QZ::STGraph<idx_t> g(&base, 3);
    EXPECT_EQ(g.vertices(), 9u);
    EXPECT_EQ(g.edges(), 20u);
    // Vertex v of slice t is 3t + v. Edges 0 to 5 link each vertex to itself in the next slice, 6
    // to 17 hold three edges per base edge and slice before the last, and 18 and 19 are the base
    // edges within the last slice.
    EXPECT_EQ(edge_list(g), (std::vector<Edge>{{0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}, {0, 1},
                                               {0, 4}, {3, 1}, {3, 4}, {3, 7}, {6, 4}, {1, 2}, {1, 5},
                                               {4, 2}, {4, 5}, {4, 8}, {7, 5}, {6, 7}, {7, 8}}));
    // An edge's time is the earlier slice of its two ends: edge 8 is (3, 1), between slices 1 and
    // 0, so its time is 0.
    const std::vector<std::uint64_t> times = {0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 2, 2};
    for (std::uint64_t e = 0; e < 20; ++e) EXPECT_EQ(g.edge_time(static_cast<idx_t>(e)), times[e]) << e;
    // Vertex 4 is base vertex 1 in slice 1. Its edges come in the order same slice (9, 15),
    // previous slice (7, 14), next slice (11, 16), then the temporal edge forward (3) and backward
    // (2). The first and last slices leave out the groups they lack.
    EXPECT_EQ(incident(g, 4), (std::vector<std::uint64_t>{9, 15, 7, 14, 11, 16, 3, 2}));
    EXPECT_EQ(incident(g, 1), (std::vector<std::uint64_t>{6, 12, 8, 13, 2}));
    EXPECT_EQ(incident(g, 7), (std::vector<std::uint64_t>{18, 19, 10, 17, 3}));
    expect_consistent_incidence(g);
    EXPECT_EQ(g.base(), &base);
    EXPECT_EQ(g.slices(), 3u);
    EXPECT_EQ(g.s_vertex(7), 1u);
    EXPECT_EQ(g.time(7), 2u);
}

TYPED_TEST(STGraphTest, EdgeTimeSwap) {
    using idx_t = TypeParam;
    QZ::Chain<idx_t> base(3);
    QZ::STGraph<idx_t> g(&base, 3);
    // The largest index value is the answer when the requested slice has no counterpart.
    const idx_t none = std::numeric_limits<idx_t>::max();
    // Edge 17 is (7, 5) at time 1; moving both ends back one slice, by 3, gives (4, 2), which is
    // edge 14. Edge 13 is (1, 5) and at time 2 would need a fourth slice, so it has no
    // counterpart.
    EXPECT_EQ(g.edge_time_swap(17, 0), 14u);
    EXPECT_EQ(g.edge_time_swap(19, 0), 12u);
    EXPECT_EQ(g.edge_time_swap(19, 1), 15u);
    EXPECT_EQ(g.edge_time_swap(19, 2), 19u);
    EXPECT_EQ(g.edge_time_swap(12, 2), 19u);
    EXPECT_EQ(g.edge_time_swap(13, 2), none);
    EXPECT_EQ(g.edge_time_swap(3, 0), 2u);
    EXPECT_EQ(g.edge_time_swap(3, 2), none);
    // For every slice up to its own, the swap is an edge of the same kind over the same base ends.
    for (std::uint64_t e = 0; e < g.edges(); ++e) {
        idx_t s, t;
        g.edge(static_cast<idx_t>(e), s, t);
        for (std::uint64_t u = 0; u <= g.edge_time(static_cast<idx_t>(e)); ++u) {
            const idx_t f = g.edge_time_swap(static_cast<idx_t>(e), static_cast<idx_t>(u));
            // Fatal, so that the "no counterpart" value is never passed on to edge().
            ASSERT_LT(f, g.edges());
            EXPECT_EQ(g.edge_time(f), u);
            idx_t fs, ft;
            g.edge(f, fs, ft);
            EXPECT_EQ(g.s_vertex(fs), g.s_vertex(s));
            EXPECT_EQ(g.s_vertex(ft), g.s_vertex(t));
        }
    }
}

TYPED_TEST(STGraphTest, TwoSlicesHaveNoMiddleSlice) {
    using idx_t = TypeParam;
    QZ::Grid<idx_t> base(3);
    QZ::STGraph<idx_t> g(&base, 2);
    // The 12 base edges appear in both slices and cross between them twice, and 9 temporal edges
    // are added: 57. Each vertex thus meets a base neighbour in two slices and has one temporal
    // edge, so a base degree of 4 becomes 9.
    EXPECT_EQ(g.edges(), 4u * 12 + 9);
    for (std::uint64_t v = 0; v < g.vertices(); ++v)
        EXPECT_EQ(g.num_neighbors(static_cast<idx_t>(v)),
                  2u * base.num_neighbors(g.s_vertex(static_cast<idx_t>(v))) + 1);
    expect_consistent_incidence(g);
}

TYPED_TEST(STGraphTest, IsolatedBaseVertexKeepsOnlyTemporalEdges) {
    using idx_t = TypeParam;
    std::vector<idx_t> el = {0, 1};
    QZ::Graph<idx_t> base(true, el.data(), 3, 1); // vertex 2 has no edges
    QZ::STGraph<idx_t> g(&base, 4);
    // With four slices each vertex owns three temporal edges, so vertex 2 has 6, 7 and 8. In slice
    // 1 the forward edge 7 comes before the backward edge 6; the end slices have one each.
    EXPECT_EQ(incident(g, 3 + 2), (std::vector<std::uint64_t>{2 * 3 + 1, 2 * 3 + 0}));
    EXPECT_EQ(incident(g, 2), (std::vector<std::uint64_t>{2 * 3}));
    EXPECT_EQ(incident(g, 9 + 2), (std::vector<std::uint64_t>{2 * 3 + 2}));
    expect_consistent_incidence(g);
}

TYPED_TEST(STGraphTest, ManySlicesNumberTemporalEdgesByVertex) {
    using idx_t = TypeParam;
    if constexpr (sizeof(idx_t) == 1) GTEST_SKIP() << "42 slices of a path exceed 128 edges";
    QZ::Chain<idx_t> base(3);
    QZ::STGraph<idx_t> g(&base, 42);
    idx_t s, t;
    // 42 slices give each vertex 41 temporal edges, so 0 to 40 belong to vertex 0 and 41 is the
    // first of vertex 1, from 1 to 4.
    g.edge(41, s, t);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(t, 4u);
    EXPECT_EQ(g.in_edge(1, 2 * base.num_neighbors(1)), 41u);
    expect_consistent_incidence(g);
}

TYPED_TEST(STGraphTest, StoreWritesTheBaseBlockAndLeavesTheBaseAlive) {
    using idx_t = TypeParam;
    QZ::Kn<idx_t> base(4);
    const std::string a = temp_path("st"), b = temp_path("base");
    {
        auto* g = new QZ::STGraph<idx_t>(&base, 3);
        g->store(a);
        // The sum is cast to the index type, so with 8-bit indices the comparison is modulo 256.
        EXPECT_EQ(g->mem(), static_cast<idx_t>(base.mem() + sizeof(idx_t) + 8));
        // The unrolled graph is destroyed through its base class before base is stored and queried
        // below, which shows that it does not own the graph it was built on.
        delete static_cast<QZ::AbstractGraph<idx_t>*>(g);
    }
    base.store(b);
    EXPECT_EQ(read_bytes(a), read_bytes(b));
    EXPECT_EQ(base.edges(), 6u);
    std::remove(a.c_str());
    std::remove(b.c_str());
}

TYPED_TEST(STGraphTest, TooFewSlicesAreRefused) {
    using idx_t = TypeParam;
    QZ::Chain<idx_t> base(3);
    EXPECT_THROW(QZ::STGraph<idx_t>(&base, 1), std::out_of_range);
    EXPECT_THROW(QZ::STGraph<idx_t>(&base, 0), std::out_of_range);
}

// Slices of a graph without vertices are empty whatever their number, so no count bounds it.
TYPED_TEST(STGraphTest, GraphWithoutVerticesIsRefused) {
    using idx_t = TypeParam;
    QZ::Kn<idx_t> empty(0);
    for (const idx_t T : {idx_t(2), std::numeric_limits<idx_t>::max()}) {
        try {
            QZ::STGraph<idx_t> g(&empty, T);
            // Reached only when the constructor did not throw. The unary plus promotes an 8-bit T,
            // so it prints as a number instead of a character.
            ADD_FAILURE() << "accepted " << +T;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(e.what(), "STGraph: " + std::to_string(+T) +
                                    " slices of a graph without vertices hold nothing to unroll");
        }
    }
}

TEST(STGraphRange, UnrolledGraphBeyondTheIndexRangeIsRefused) {
    QZ::Chain<std::uint8_t> base(10); // 10 vertices, 9 edges: T slices have 9T + 28(T-1) edges
    EXPECT_EQ(QZ::STGraph<std::uint8_t>(&base, 4).edges(), 120u);
    // A fifth slice brings the count to 9 * 5 + 28 * 4 = 157 edges.
    EXPECT_THROW(QZ::STGraph<std::uint8_t>(&base, 5), std::out_of_range);
    QZ::Chain<std::uint16_t> wide(300);
    // 300 slices of 300 vertices make 90000, above the 16-bit maximum of 65535.
    EXPECT_THROW(QZ::STGraph<std::uint16_t>(&wide, 300), std::out_of_range);
}
