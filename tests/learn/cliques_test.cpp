// Clique selection: the clique forest step, the selected graphs for pairs, singletons and triples,
// progress reports, sizes above n, and the refusal of a largest size of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "learn_fixture.h"
#include "qz/data/subset_stats.h"
#include "qz/graph/generated.h"
#include "qz/learn/cliques.h"

using namespace learn_test;

namespace {

template <typename C>
class Cliques : public ::testing::Test {};
TYPED_TEST_SUITE(Cliques, AllConfigs);

// A container over the complete graph with the subset statistics of MODEL under CLIQUES and the
// on-demand source of larger sets.
template <typename idx_t, typename val_t>
struct CliqueModel {
    std::unique_ptr<QZ::CategoricalCSVData> D;
    QZ::Kn<idx_t> K;
    std::mt19937 rng{1};
    std::unique_ptr<QZ::IO<idx_t, val_t>> io = std::make_unique<QZ::IO<idx_t, val_t>>();
    std::function<val_t*(const idx_t&, const idx_t&)> g;
    std::unique_ptr<QZ::AbstractGraph<idx_t>> learned;

    CliqueModel(const std::string& rows, idx_t k) : D(csv(rows)), K(static_cast<idx_t>(D->columns())) {
        const size_t n = D->columns();
        io->Y = new idx_t[n];
        for (size_t v = 0; v < n; ++v) io->Y[v] = static_cast<idx_t>(D->categories(v));
        io->G = &K;
        io->num_instances = static_cast<idx_t>(D->size());
        EXPECT_TRUE(QZ::sumStats2(D.get(), &K, io->Y, &rng, k, io->E, io->woff, io->odim, io->sdim));
        g = QZ::SubsetCounter<idx_t, val_t>(D.get(), &K, io->Y, &rng, io->woff);
    }
    void learn(val_t thres, idx_t k, QZ::prg_func cbp = nullptr) {
        io->buildCliques(thres, k, cbp, g);
        learned.reset(io->G);
    }
    std::set<std::pair<size_t, size_t>> edges() const {
        const auto list = edge_list(*learned);
        return {list.begin(), list.end()};
    }
};

// Four binary columns: 0 = 1 and 2 = 3, the two pairs independent.
const char* kTwoPairs = "0,0,0,0\n0,0,1,1\n1,1,0,0\n1,1,1,1\n";
// Column 2 is the exclusive or of the independent columns 0 and 1; column 3 independent of all.
const char* kXor = "0,0,0,0\n0,1,1,0\n1,0,1,0\n1,1,0,0\n0,0,0,1\n0,1,1,1\n1,0,1,1\n1,1,0,1\n";

} // namespace

TEST(CliqueForest, OfferedCliquesGrowComponentsAndEdges) {
    const std::uint32_t n = 6;
    std::vector<std::uint32_t> A(36, 0);
    QZ::CliqueComponents V(n);
    QZ::CoveredVertices covered(n);
    const auto offer = [&](std::vector<std::uint32_t> v) {
        const std::uint32_t k = static_cast<std::uint32_t>(v.size());
        return QZ::process(A.data(), v.data(), k, n, V, covered);
    };
    const auto edge = [&](int s, int t) { return A[s * 6 + t] == 1 && A[t * 6 + s] == 1; };

    EXPECT_TRUE(offer({0, 1}));
    EXPECT_TRUE(V.same(0, 1));
    EXPECT_TRUE(edge(0, 1));
    EXPECT_EQ(covered.size(), 2u);
    const std::vector<std::uint32_t> before = A;
    EXPECT_FALSE(offer({0, 1}));
    EXPECT_EQ(A, before);
    EXPECT_EQ(covered.size(), 2u);
    EXPECT_TRUE(offer({1, 2}));
    EXPECT_TRUE(V.same(0, 2));
    EXPECT_TRUE(offer({3, 4}));
    EXPECT_FALSE(V.same(2, 3));
    EXPECT_TRUE(offer({2, 3}));
    for (int v = 1; v < 5; ++v) EXPECT_TRUE(V.same(0, v)) << v;
    EXPECT_TRUE(V.empty(5));
    // 5 is new: the triple is accepted and all three edges are written.
    EXPECT_TRUE(offer({0, 1, 5}));
    EXPECT_TRUE(edge(0, 5));
    EXPECT_TRUE(edge(1, 5));
    EXPECT_EQ(covered.size(), 6u);
    // All members in one component: refused although (0, 4) is no edge; one member: refused.
    const std::vector<std::uint32_t> after = A;
    EXPECT_FALSE(offer({0, 2, 4}));
    EXPECT_FALSE(offer({3}));
    EXPECT_EQ(A, after);
    EXPECT_FALSE(edge(0, 4));
}

TYPED_TEST(Cliques, PairsLeaveAForestOfTheStrongestPairs) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    CliqueModel<idx_t, val_t> m(kTwoPairs, 2);
    m.learn(val_t(0), 2);
    EXPECT_EQ(m.edges(), (std::set<std::pair<size_t, size_t>>{{0, 1}, {2, 3}}));
    EXPECT_EQ(m.io->gtype, QZ::codes::CHOWLIU);
    // (0, 1) keeps its counts 2, 0, 0, 2.
    EXPECT_EQ(as_doubles(m.io->E + m.io->woff[4], 4), (std::vector<double>{2, 0, 0, 2}));
    EXPECT_EQ(m.io->dim, 8u);
}

TEST(Cliques, SingletonsOnly) {
    CliqueModel<std::uint32_t, double> m(kTwoPairs, 1);
    reports().clear();
    m.learn(0, 1, record);
    EXPECT_EQ(m.learned->edges(), 0u);
    EXPECT_EQ(m.io->gtype, QZ::codes::CLIQUES);
    EXPECT_EQ(reports(), (std::vector<Report>{{1, 4, "ENTROPY"},
                                              {2, 4, "ENTROPY"},
                                              {3, 4, "ENTROPY"},
                                              {4, 4, "ENTROPY"},
                                              {0, 4, "SELECTING CLIQUES"}}));
}

TEST(Cliques, TriplesReportTheirPhasesAndMayCloseCycles) {
    CliqueModel<std::uint32_t, double> m(kXor, 3);
    reports().clear();
    m.learn(0.5, 3, record);
    // {0, 1, 2} has information -ln 2 (every pair 0): a triangle, then one pair brings in 3.
    const auto edges = m.edges();
    EXPECT_EQ(edges.size(), 4u);
    for (auto e : {std::pair<size_t, size_t>{0, 1}, {0, 2}, {1, 2}}) EXPECT_EQ(edges.count(e), 1u);
    EXPECT_EQ(m.io->gtype, QZ::codes::CLIQUES);

    std::vector<Report> entropy, info, sort;
    for (const Report& r : reports()) {
        if (r.phase == "ENTROPY") entropy.push_back(r);
        if (r.phase == "MUTUAL INFORMATION") info.push_back(r);
        if (r.phase == "SORT") sort.push_back(r);
    }
    ASSERT_EQ(entropy.size(), 14u);
    ASSERT_EQ(info.size(), 10u);
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(entropy[i], (Report{i + 1, 14, "ENTROPY"}));
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(info[i], (Report{i + 1, 10, "MUTUAL INFORMATION"}));
    EXPECT_EQ(sort, (std::vector<Report>{{1, 2, "SORT"}, {2, 2, "SORT"}}));
    EXPECT_EQ(reports().back(), (Report{4, 4, "SELECTING CLIQUES"}));
}

TEST(Cliques, AThresholdAboveEveryTripleSelectsPairsOnly) {
    CliqueModel<std::uint32_t, double> m(kXor, 3);
    m.learn(1.0, 3);
    // A forest: no triangle, at most three edges.
    EXPECT_LE(m.learned->edges(), 3u);
    EXPECT_EQ(m.io->gtype, QZ::codes::CLIQUES);
}

TEST(Cliques, SizesAboveTheVertexCountActAsIt) {
    CliqueModel<std::uint16_t, float> three("0,0,1\n0,1,1\n1,1,0\n1,0,0\n0,0,0\n", 3);
    CliqueModel<std::uint16_t, float> five("0,0,1\n0,1,1\n1,1,0\n1,0,0\n0,0,0\n", 5);
    EXPECT_EQ(five.io->odim, 8u);
    reports().clear();
    three.learn(0.1f, 3);
    five.learn(0.1f, 5, record);
    EXPECT_EQ(three.edges(), five.edges());
    EXPECT_EQ(five.io->gtype, QZ::codes::CLIQUES);
    EXPECT_EQ(std::count(reports().begin(), reports().end(), Report{2, 2, "SORT"}), 1);
}

TEST(Cliques, ALargestSizeOfZeroIsRefused) {
    CliqueModel<std::uint32_t, double> m(kTwoPairs, 2);
    EXPECT_THROW(m.io->buildCliques(0, 0, nullptr, m.g), std::out_of_range);
    EXPECT_EQ(m.io->G, &m.K);
    // Statistics laid out for another size are refused too.
    EXPECT_THROW(m.io->buildCliques(0, 3, nullptr, m.g), std::logic_error);
    EXPECT_EQ(m.io->G, &m.K);
}
