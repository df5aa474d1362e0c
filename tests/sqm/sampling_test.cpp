// Drawing expansion terms: the mapping from the five draws to a term, the counts it draws over, and the
// frequencies of the terms drawn.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::Probe;

template <typename C>
class SamplingTest : public ::testing::Test {
protected:
    using idx_t = typename C::idx_t;
    using val_t = typename C::val_t;
    // Vertices 0, 1, 2 with 2, 3 and 2 states; e0 = (0, 1) holds weight indices 0..5, e1 = (1, 2) 6..11.
    EdgeListGraph<idx_t> g{3, {{0, 1}, {1, 2}}};
    std::vector<idx_t> Y{2, 3, 2};
};
TYPED_TEST_SUITE(SamplingTest, sqm_test::FloatConfigs);

TYPED_TEST(SamplingTest, WorkedDrawsComeOutOfTheMapping) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    Probe<idx_t, val_t> sqm(&this->g, this->Y.data(), &rng, nullptr, 4);
    struct Case {
        idx_t i;
        std::uint64_t l, rank, member, state;
        std::vector<idx_t> term;
    };
    const std::vector<Case> cases = {
        {2, 2, 0, 0, 7, {3, 7}},    // x = (1, 0, 1): e0 in (1, 0), e1 in (0, 1)
        {2, 2, 0, 1, 7, {7, 3}},    // the other permutation of the two edges
        {2, 1, 1, 0, 5, {11, 11}},  // edge e1 alone, x1 = 2, x2 = 1
        {1, 1, 0, 0, 4, {2}},       // edge e0 alone, x0 = 0, x1 = 2
        {3, 2, 0, 5, 0, {6, 0, 0}}, // partition row 2 of (3, 2) is (1, 2, 2), permutation (2, 1)
    };
    for (const Case& c : cases) {
        std::vector<idx_t> j(4, 0);
        sqm.term_of(c.i, c.l, c.rank, c.member, c.state, j.data());
        EXPECT_EQ(std::vector<idx_t>(j.begin(), j.begin() + c.i), c.term);
        idx_t vcnt = 0;
        EXPECT_TRUE(sqm.valid(j.data(), c.i, vcnt));
    }
}

TYPED_TEST(SamplingTest, WithoutDegreeOrEdgesEveryDrawHasDegreeZero) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(5);
    EdgeListGraph<idx_t> no_edges(3, {});
    Probe<idx_t, val_t> flat(&this->g, this->Y.data(), &rng, nullptr, 0);
    Probe<idx_t, val_t> lonely(&no_edges, this->Y.data(), &rng, nullptr, 3);
    for (Probe<idx_t, val_t>* sqm : {&flat, &lonely}) {
        sqm->init_sqm();
        std::vector<idx_t> jv(3, 9);
        idx_t* j = jv.data();
        for (int n = 0; n < 100; ++n) {
            idx_t i = 7;
            sqm->sample(j, i);
            EXPECT_EQ(i, idx_t(0));
            for (std::size_t l = 0; l < sqm->k; ++l) EXPECT_EQ(j[l], idx_t(0));
        }
    }
}

// The probability of each term (i, j) of the graph, from the fitted coefficients: p(i) / (m^i prod_{u in U}
// Y[u]).
template <typename idx_t, typename val_t>
std::map<std::vector<std::size_t>, double> term_probabilities(const Probe<idx_t, val_t>& sqm,
                                                              const EdgeListGraph<idx_t>& g,
                                                              const std::vector<idx_t>& Y, int k) {
    const std::size_t m = g.edges();
    const auto cell = sqm_test::weight_cells(g, Y);
    double norm = 0;
    for (int i = 0; i <= k; ++i) norm += std::abs(double(sqm.a[i])) * std::pow(double(m), i);
    std::map<std::vector<std::size_t>, double> prob;
    for (int i = 0; i <= k; ++i)
        sqm_test::for_each_tuple(std::size_t(i), cell.size(), [&](const std::vector<std::size_t>& j) {
            const auto state = sqm_test::tuple_states(cell, j);
            if (!state) return;
            double xu = 1;
            for (const auto& [v, x] : *state) xu *= Y[v];
            std::vector<std::size_t> id = {std::size_t(i)};
            id.insert(id.end(), j.begin(), j.end());
            prob[id] = std::abs(double(sqm.a[i])) * std::pow(double(m), i) / norm / (std::pow(m, i) * xu);
        });
    return prob;
}

TYPED_TEST(SamplingTest, TermFrequenciesFollowTheirProbabilities) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::vector<val_t> w = {val_t(0.4), val_t(-0.3), val_t(0.9), val_t(0.1), val_t(-0.6), val_t(0.2),
                            val_t(0.7), val_t(-0.1), val_t(0.3), val_t(0.5), val_t(-0.8), val_t(0.6)};
    std::mt19937 rng(2024);
    Probe<idx_t, val_t> sqm(&this->g, this->Y.data(), &rng, w.data(), 2);
    sqm.tolerance =
        std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
    sqm.init_sqm();
    const auto prob = term_probabilities(sqm, this->g, this->Y, 2);
    ASSERT_EQ(prob.size(), 49u); // 1 + 12 + (12 repeated + 24 across the two edges)
    double total = 0;
    for (const auto& [id, p] : prob) total += p;
    EXPECT_NEAR(total, 1.0, 1e-6);

    const int draws = 40000;
    std::map<std::vector<std::size_t>, int> seen;
    std::vector<idx_t> jv(2, 0);
    idx_t* j = jv.data();
    for (int n = 0; n < draws; ++n) {
        idx_t i = 0;
        sqm.sample(j, i);
        std::vector<std::size_t> id = {std::size_t(i)};
        id.insert(id.end(), j, j + i);
        ++seen[id];
    }
    double chi2 = 0;
    for (const auto& [id, p] : prob) {
        const double expected = p * draws;
        const double observed = seen.count(id) ? seen[id] : 0;
        chi2 += (observed - expected) * (observed - expected) / expected;
    }
    for (const auto& [id, count] : seen) EXPECT_TRUE(prob.count(id)) << "a term outside the expansion";
    // 48 degrees of freedom: the 0.999 quantile is 84.0.
    EXPECT_LT(chi2, 84.0);
}

// Counts beyond the index width: with 8-bit indices 6! = 720 does not fit, yet every member of the (6, 6)
// draws maps onto its own term.
TEST(SamplingCounts, MembersBeyondTheIndexWidth) {
    EdgeListGraph<std::uint8_t> g(7, sqm_test::chain_edges(7));
    const std::vector<std::uint8_t> Y(7, 2);
    std::mt19937 rng(1);
    Probe<std::uint8_t, double> sqm(&g, Y.data(), &rng, nullptr, 8);
    std::set<std::vector<std::uint8_t>> terms;
    for (std::uint64_t member = 0; member < 720; ++member) {
        std::vector<std::uint8_t> j(8, 0);
        sqm.term_of(6, 6, 0, member, 0, j.data());
        // Each of the six edges once, in its state pair (0, 0): weight index 4 e.
        std::multiset<std::uint8_t> used(j.begin(), j.begin() + 6);
        EXPECT_EQ(used, (std::multiset<std::uint8_t>{0, 4, 8, 12, 16, 20}));
        terms.insert(j);
    }
    EXPECT_EQ(terms.size(), 720u);
}

// Subset ranks beyond the exact range of a double: C(100000, 4) is about 4.2e18.
TEST(SamplingCounts, SubsetRanksBeyondDoublePrecision) {
    const std::uint32_t n = 100001, m = n - 1;
    EdgeListGraph<std::uint32_t> g(n, sqm_test::chain_edges(int(n)));
    const std::vector<std::uint32_t> Y(n, 2);
    std::mt19937 rng(1);
    Probe<std::uint32_t, double> sqm(&g, Y.data(), &rng, nullptr, 4);
    const std::uint64_t c = QZ::binom_u64(m, 4);
    struct Case {
        std::uint64_t rank;
        std::vector<std::uint32_t> edges;
    };
    const std::vector<Case> cases = {
        {0, {1, 2, 3, 4}},
        {1, {1, 2, 3, 5}},
        {c - 1, {m - 3, m - 2, m - 1, m}},
        {c - 2, {m - 4, m - 2, m - 1, m}},
    };
    for (const Case& k : cases) {
        std::vector<std::uint32_t> edges(4);
        sqm.subset_of_rank(4, k.rank, edges.data());
        EXPECT_EQ(edges, k.edges) << k.rank;
    }
}

} // namespace
