// Re-layout of a container onto the graph of an adjacency matrix: edges, lookups, carried blocks,
// offsets and sizes, transposed blocks, and the refusals that leave the container as it was.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "learn_fixture.h"
#include "qz/graph/generated.h"
#include "qz/learn/clique_forest.h"
#include "qz/learn/reconfigure.h"

using namespace learn_test;

namespace {

template <typename C>
class Reconfigure : public ::testing::Test {};
TYPED_TEST_SUITE(Reconfigure, AllConfigs);

// Four columns with 2, 3, 2 and 2 states in five rows.
const char* kRows = "a,x,p,u\nb,y,q,u\na,z,p,v\nb,x,q,v\na,y,q,u\n";

// The edge of G joining s and t, found by scanning.
template <typename idx_t>
size_t find_edge(const QZ::AbstractGraph<idx_t>& G, size_t s, size_t t) {
    for (size_t e = 0; e < G.edges(); ++e) {
        idx_t a, b;
        G.edge(static_cast<idx_t>(e), a, b);
        if ((a == s && b == t) || (a == t && b == s)) return e;
    }
    ADD_FAILURE() << "no edge " << s << " " << t;
    return 0;
}

} // namespace

TYPED_TEST(Reconfigure, KeepsThePairsOfTheMatrixWithTheirBlocks) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    auto D = csv(kRows);
    QZ::Kn<idx_t> K(4);
    auto io = counted<idx_t, val_t>(*D, K);
    const std::vector<double> oldE = as_doubles(io->E, io->sdim);
    std::vector<size_t> oldWoff(io->woff, io->woff + io->odim);

    std::vector<idx_t> A(16, 0);
    for (auto [s, t] : {std::pair<idx_t, idx_t>{0, 2}, {1, 2}, {2, 3}})
        QZ::addToADJ(A.data(), s, t, idx_t(4));
    std::vector<std::pair<size_t, size_t>> asked;
    io->reconfigure(A.data(), [&](const idx_t& s, const idx_t& t) {
        asked.emplace_back(s, t);
        return static_cast<idx_t>(find_edge(K, s, t));
    });
    std::unique_ptr<QZ::AbstractGraph<idx_t>> learned(io->G);
    ASSERT_NE(io->G, &K);

    const std::vector<std::pair<size_t, size_t>> pairs{{0, 2}, {1, 2}, {2, 3}};
    EXPECT_EQ(asked, pairs);
    EXPECT_EQ(edge_list(*learned), pairs);
    EXPECT_EQ(learned->vertices(), 4u);
    // Vertex blocks 2 + 3 + 2 + 2 = 9 cells, then 4, 6 and 4 cells.
    EXPECT_EQ(std::vector<size_t>(io->woff, io->woff + io->odim),
              (std::vector<size_t>{0, 2, 5, 7, 9, 13, 19, 23}));
    EXPECT_EQ(io->odim, 8u);
    EXPECT_EQ(io->dim, 14u);
    EXPECT_EQ(io->sdim, 23u);
    const std::vector<double> E = as_doubles(io->E, io->sdim);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(E[i], oldE[i]);
    for (size_t e = 0; e < 3; ++e) {
        const size_t from = oldWoff[4 + find_edge(K, pairs[e].first, pairs[e].second)];
        for (size_t c = io->woff[4 + e]; c < io->woff[5 + e]; ++c)
            EXPECT_EQ(E[c], oldE[from + c - io->woff[4 + e]]) << "edge " << e;
    }
    // Block of (1, 2) by hand: rows (x, p) (y, q) (z, p) (x, q) (y, q).
    EXPECT_EQ(std::vector<double>(E.begin() + 13, E.begin() + 19), (std::vector<double>{1, 1, 0, 2, 1, 0}));
    EXPECT_EQ(as_doubles(io->w, io->dim), std::vector<double>(14, 0.0));
}

TYPED_TEST(Reconfigure, AnEmptyMatrixLeavesTheVertexBlocksAlone) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    auto D = csv(kRows);
    QZ::Kn<idx_t> K(4);
    auto io = counted<idx_t, val_t>(*D, K);
    const std::vector<double> oldE = as_doubles(io->E, 9);
    std::vector<idx_t> A(16, 0);
    // A diagonal cell is no edge.
    QZ::addToADJ(A.data(), idx_t(1), idx_t(1), idx_t(4));
    EXPECT_EQ(A[5], 1);
    int calls = 0;
    io->reconfigure(A.data(), [&](const idx_t&, const idx_t&) { return ++calls, idx_t(0); });
    std::unique_ptr<QZ::AbstractGraph<idx_t>> learned(io->G);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(learned->edges(), 0u);
    EXPECT_EQ(io->odim, 5u);
    EXPECT_EQ(io->dim, 0u);
    EXPECT_EQ(io->sdim, 9u);
    EXPECT_EQ(as_doubles(io->E, io->sdim), oldE);
}

TEST(Reconfigure, ABlockStoredLargerVertexFirstIsTransposed) {
    // Old graph: the single edge (2, 0). The new edge (0, 2) must hold the counts that a graph
    // with the edge stored as (0, 2) counts.
    auto D = csv(kRows);
    std::vector<std::uint32_t> el{2, 0};
    QZ::Graph<std::uint32_t> reversed(true, el.data(), 3, 1);
    auto io = counted<std::uint32_t, double>(*D, reversed);
    std::vector<std::uint32_t> fwd{0, 2};
    QZ::Graph<std::uint32_t> forward(true, fwd.data(), 3, 1);
    auto expected = counted<std::uint32_t, double>(*D, forward);

    std::vector<std::uint32_t> A(9, 0);
    QZ::addToADJ(A.data(), 0u, 2u, 3u);
    io->reconfigure(A.data(), [](const std::uint32_t&, const std::uint32_t&) { return 0u; });
    std::unique_ptr<QZ::AbstractGraph<std::uint32_t>> learned(io->G);
    ASSERT_EQ(io->sdim, expected->sdim);
    EXPECT_EQ(as_doubles(io->E, io->sdim), as_doubles(expected->E, expected->sdim));
}

TEST(Reconfigure, RefusalsLeaveTheContainerAsItWas) {
    auto D = csv(kRows);
    QZ::Kn<std::uint16_t> K(4);
    auto io = counted<std::uint16_t, float>(*D, K);
    const auto* E = io->E;
    const auto* woff = io->woff;
    std::vector<std::uint16_t> A(16, 0);
    QZ::addToADJ<std::uint16_t>(A.data(), 0, 1, 4);
    QZ::addToADJ<std::uint16_t>(A.data(), 1, 3, 4);
    // A lookup that names an edge between other vertices, or no edge at all.
    for (std::uint16_t bad : {std::uint16_t(0), std::uint16_t(6), std::uint16_t(200)}) {
        EXPECT_THROW(
            io->reconfigure(A.data(), [&](const std::uint16_t& s,
                                          const std::uint16_t&) { return s == 0 ? std::uint16_t(5) : bad; }),
            std::logic_error);
        EXPECT_EQ(io->G, &K);
        EXPECT_EQ(io->E, E);
        EXPECT_EQ(io->woff, woff);
        EXPECT_EQ(io->odim, 11u);
    }
}

TEST(Reconfigure, SizesBeyondTheIndexTypeAreRefusedBeforeAnythingChanges) {
    // Three vertices of 10 states and one old edge of 100 cells: 130 statistics fit 8 bits. Taking
    // that block for all three pairs would need 30 + 300 cells.
    auto D = csv("0,0,0\n1,1,1\n2,2,2\n3,3,3\n4,4,4\n5,5,5\n6,6,6\n7,7,7\n8,8,8\n9,9,9\n");
    std::vector<std::uint8_t> el{0, 1};
    QZ::Graph<std::uint8_t> G(true, el.data(), 3, 1);
    auto io = counted<std::uint8_t, std::uint8_t>(*D, G);
    ASSERT_EQ(io->sdim, 130u);
    std::vector<std::uint8_t> A(9, 1);
    for (int v = 0; v < 3; ++v) A[v * 4] = 0;
    EXPECT_THROW(QZ::learn_detail::relayout(*io, A.data(),
                                            [](const std::uint8_t&, const std::uint8_t&) {
                                                return QZ::learn_detail::BlockSource{0, false};
                                            }),
                 std::out_of_range);
    EXPECT_EQ(io->G, &G);
    EXPECT_EQ(io->sdim, 130u);
}
