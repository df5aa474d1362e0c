// Chow-Liu tree learning: entropies and informations against hand values, the learned tree with
// its statistics in every configuration, progress, and graphs other than the complete graph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "learn_fixture.h"
#include "qz/graph/generated.h"
#include "qz/learn/chow_liu.h"
#include "qz/learn/elem_gm.h"

using namespace learn_test;

namespace {

template <typename C>
class ChowLiu : public ::testing::Test {};
TYPED_TEST_SUITE(ChowLiu, AllConfigs);

// Three binary columns: (0, 0, 0) three times, (0, 0, 1), (0, 1, 1), (1, 1, 1).
const char* kSixRows = "0,0,0\n0,0,0\n0,0,0\n0,0,1\n0,1,1\n1,1,1\n";

// I(s, t) = H(s) + H(t) - H(s, t) of edge e of the container's graph.
template <typename idx_t, typename val_t>
double information(const QZ::IO<idx_t, val_t>& io, size_t e) {
    const size_t n = io.G->vertices();
    idx_t s, t;
    io.G->edge(static_cast<idx_t>(e), s, t);
    const double N = io.num_instances;
    return io.entropy(io.E + io.woff[s], N, io.Y[s]) + io.entropy(io.E + io.woff[t], N, io.Y[t]) -
           io.entropy(io.E + io.woff[n + e], N, static_cast<idx_t>(io.Y[s] * io.Y[t]));
}

} // namespace

TEST(ChowLiuEntropy, InformationOfTwoBinaryColumns) {
    struct Case {
        const char* rows;
        double info;
    };
    for (const Case& c :
         {Case{"0,0\n0,0\n1,1\n1,1\n", 0.6931471805599453}, Case{"0,0\n0,1\n1,0\n1,1\n", 0.0}}) {
        auto D = csv(c.rows);
        QZ::Kn<std::uint32_t> K(2);
        auto io = counted<std::uint32_t, double>(*D, K);
        EXPECT_DOUBLE_EQ(io->entropy(io->E, 4.0, 2), std::log(2.0));
        EXPECT_NEAR(information(*io, 0), c.info, 1e-15) << c.rows;
    }
    // Cells at or below 0, and NaN, add nothing; Z divides, not the block's sum.
    const double cells[] = {2, 0, -1, std::nan(""), 2};
    QZ::IO<std::uint8_t, double> io;
    EXPECT_DOUBLE_EQ(io.entropy(cells, 8.0, 5), -0.5 * std::log(0.25));
}

TYPED_TEST(ChowLiu, SixRowsLearnTheTreeOfTheTwoStrongestPairs) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    auto D = csv(kSixRows);
    QZ::Kn<idx_t> K(3);
    auto io = counted<idx_t, val_t>(*D, K);
    // The complete graph numbers (1, 2), (0, 2), (0, 1).
    EXPECT_NEAR(information(*io, 0), 0.318257, 1e-6);
    EXPECT_NEAR(information(*io, 1), 0.132304, 1e-6);
    EXPECT_NEAR(information(*io, 2), 0.219512, 1e-6);

    reports().clear();
    io->buildChowLiu(record);
    std::unique_ptr<QZ::AbstractGraph<idx_t>> tree(io->G);
    EXPECT_EQ(reports(), (std::vector<Report>{{1, 3, "CHOWLIU"}, {2, 3, "CHOWLIU"}, {3, 3, "CHOWLIU"}}));
    EXPECT_EQ(edge_list(*tree), (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}}));
    EXPECT_EQ(io->odim, 6u);
    EXPECT_EQ(io->dim, 8u);
    EXPECT_EQ(io->sdim, 14u);
    EXPECT_EQ(std::vector<size_t>(io->woff, io->woff + 6), (std::vector<size_t>{0, 2, 4, 6, 10, 14}));
    EXPECT_EQ(as_doubles(io->E, 14), (std::vector<double>{5, 1, 4, 2, 3, 3, 4, 1, 0, 1, 3, 1, 0, 2}));
    EXPECT_EQ(as_doubles(io->w, 8), std::vector<double>(8, 0.0));
    EXPECT_EQ(io->gtype, QZ::codes::CHOWLIU);
}

TEST(ChowLiu, OneAndTwoVariables) {
    {
        auto D = csv("0\n1\n");
        QZ::Kn<std::uint16_t> K(1);
        auto io = counted<std::uint16_t, float>(*D, K);
        reports().clear();
        io->buildChowLiu(record);
        std::unique_ptr<QZ::AbstractGraph<std::uint16_t>> g(io->G);
        EXPECT_TRUE(reports().empty());
        EXPECT_EQ(g->vertices(), 1u);
        EXPECT_EQ(g->edges(), 0u);
        EXPECT_EQ(io->sdim, 2u);
    }
    {
        // Column 1 codes "1" as state 0: pairs (0, 0), (1, 0), (1, 1).
        auto D = csv("0,1\n1,1\n1,0\n");
        QZ::Kn<std::uint16_t> K(2);
        auto io = counted<std::uint16_t, float>(*D, K);
        io->buildChowLiu(nullptr);
        std::unique_ptr<QZ::AbstractGraph<std::uint16_t>> g(io->G);
        EXPECT_EQ(g->edges(), 1u);
        EXPECT_EQ(as_doubles(io->E, io->sdim), (std::vector<double>{1, 2, 2, 1, 1, 0, 1, 1}));
    }
}

TEST(ChowLiu, AGraphNotNumberedAsTheCompleteGraphKeepsItsPairsBlocks) {
    // A path 0 - 2 - 1 given as host edges (2, 0), (1, 2): the spanning tree of a tree is the tree
    // itself; the learned edges (0, 2) and (1, 2) hold what a graph storing them that way counts.
    auto D = csv(kSixRows);
    std::vector<std::uint32_t> el{2, 0, 1, 2}, fwd{0, 2, 1, 2};
    QZ::Graph<std::uint32_t> path(true, el.data(), 3, 2), forward(true, fwd.data(), 3, 2);
    auto io = counted<std::uint32_t, double>(*D, path);
    auto expected = counted<std::uint32_t, double>(*D, forward);
    io->buildChowLiu(nullptr);
    std::unique_ptr<QZ::AbstractGraph<std::uint32_t>> tree(io->G);
    EXPECT_EQ(edge_list(*tree), (std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(as_doubles(io->E, io->sdim), as_doubles(expected->E, expected->sdim));
}

TEST(ChowLiu, StatisticsNotLaidOutForTheGraphAreRefused) {
    auto D = csv(kSixRows);
    QZ::Kn<std::uint32_t> K(3);
    QZ::Chain<std::uint32_t> chain(3);
    auto io = counted<std::uint32_t, double>(*D, chain);
    io->G = &K; // counted for the chain, two edges short
    EXPECT_THROW(io->buildChowLiu(nullptr), std::logic_error);
    EXPECT_EQ(io->G, &K);
}

TEST(ChowLiu, ASelfLoopNeverBecomesAnEdge) {
    // Host edges (0, 1), (1, 1), (1, 2): the loop's information is H(1), the largest of all, yet
    // the tree is the path; elementary learning with every candidate keeps the two pairs as well.
    auto D = csv(kSixRows);
    std::vector<std::uint32_t> el{0, 1, 1, 1, 1, 2};
    QZ::Graph<std::uint32_t> looped(true, el.data(), 3, 3);
    auto io = counted<std::uint32_t, double>(*D, looped);
    io->buildChowLiu(nullptr);
    std::unique_ptr<QZ::AbstractGraph<std::uint32_t>> tree(io->G);
    EXPECT_EQ(edge_list(*tree), (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}}));
    auto all = counted<std::uint32_t, double>(*D, looped);
    all->buildElemGM(1.0, nullptr);
    std::unique_ptr<QZ::AbstractGraph<std::uint32_t>> selected(all->G);
    EXPECT_EQ(edge_list(*selected), (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}}));
}
