// Term tests and the marginal read-out of the SQM engine, on the graph of three vertices with 2, 3 and 2
// states and the edges e0 = (0, 1) (weight indices 0..5) and e1 = (1, 2) (weight indices 6..11).
#include <cstddef>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::Probe;

// Checks how the engine judges, weighs and reads out terms, against values worked out by hand. A
// weight index stands for an edge and a state pair: (x, y) is 3x + y on e0 and 6 + 2x + y on e1,
// so 3 is (1, 0) on e0 and 11 is (2, 1) on e1. gtest builds a new fixture for each test, so masses
// and counts that one test writes into the probe do not reach the next.
template <typename C>
class TermsTest : public ::testing::Test {
protected:
    using idx_t = typename C::idx_t;
    using val_t = typename C::val_t;
    EdgeListGraph<idx_t> g{3, {{0, 1}, {1, 2}}};
    std::vector<idx_t> Y{2, 3, 2};
    std::mt19937 rng{1};
    // The probe is given the addresses of g, Y and rng, so it is declared after them: members are
    // built in declaration order and destroyed in reverse.
    Probe<idx_t, val_t> sqm{&g, Y.data(), &rng, nullptr, 4};
};
TYPED_TEST_SUITE(TermsTest, sqm_test::FloatConfigs);

TYPED_TEST(TermsTest, ConsistencyOfATuple) {
    using idx_t = typename TypeParam::idx_t;
    struct Case {
        std::vector<idx_t> j;
        bool valid;
        idx_t vertices;
    };
    const std::vector<Case> cases = {
        {{}, true, 0},       {{3, 7}, true, 3}, // e0 in (1, 0), e1 in (0, 1): vertex 1 in state 0 on both
        {{3, 8}, false, 3},                     // weight 8 puts vertex 1 in state 1
        {{3, 4}, false, 2},                     // two state pairs of e0
        {{11, 11}, true, 2},
    };
    for (const Case& c : cases) {
        // 99 is the answer of no row, so the count must be written even for the empty tuple.
        // Inconsistent tuples are counted too: {3, 8} still covers three vertices.
        idx_t vcnt = 99;
        EXPECT_EQ(this->sqm.valid(c.j.data(), static_cast<idx_t>(c.j.size()), vcnt), c.valid);
        EXPECT_EQ(vcnt, c.vertices);
    }
}

TYPED_TEST(TermsTest, AgreementOfOneWeightIndex) {
    using idx_t = typename TypeParam::idx_t;
    const std::vector<idx_t> three = {3};
    // 6 is (0, 0) on e1 and agrees with 3 on vertex 1 in state 0, while 8 is (1, 0) and does not.
    EXPECT_TRUE(this->sqm.valid_pair(6, three.data(), 1));
    EXPECT_TRUE(this->sqm.valid_pair(3, three.data(), 1));
    EXPECT_FALSE(this->sqm.valid_pair(8, three.data(), 1));
    EXPECT_FALSE(this->sqm.valid_pair(4, three.data(), 1)); // same edge, other state pair
    // With length 0 there is nothing to contradict, whatever the pointer holds.
    for (idx_t h = 0; h < 12; ++h) EXPECT_TRUE(this->sqm.valid_pair(h, three.data(), 0));
}

TYPED_TEST(TermsTest, ConditionalProbabilityAndShares) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const std::vector<idx_t> j37 = {3, 7}, j1111 = {11, 11};
    // Each index contributes 1/2 for the two edges, and the covered vertices contribute one over
    // their joint states: 1/4 * 1/12 = 1/48 for all three vertices, 1/4 * 1/6 = 1/24 for vertices
    // 1 and 2.
    EXPECT_EQ(this->sqm.p_cond(j37.data(), 2), static_cast<val_t>(1.0 / 48));
    EXPECT_EQ(this->sqm.p_cond(j1111.data(), 2), static_cast<val_t>(1.0 / 24));
    EXPECT_EQ(this->sqm.p_cond(j37.data(), 0), val_t(1));
    const std::set<idx_t> U = {1, 2};
    EXPECT_EQ(this->sqm.p_cond(j1111.data(), 2, &U), static_cast<val_t>(1.0 / 24));

    const std::set<idx_t> e0 = {0, 1}, none = {};
    // Given the vertices of e0, index 7 adds only vertex 2 with its two states, hence 1/2; given
    // no vertices, either edge adds 2 * 3 = 6 state pairs.
    EXPECT_EQ(this->sqm.importance_weight(7, e0), val_t(0.5));
    for (idx_t h = 0; h < 6; ++h) EXPECT_EQ(this->sqm.importance_weight(h, e0), val_t(1));
    for (idx_t h = 0; h < 12; ++h)
        EXPECT_EQ(this->sqm.importance_weight(h, none), static_cast<val_t>(1.0 / 6));
}

TYPED_TEST(TermsTest, VertexSetsAndTheirStateCounts) {
    using idx_t = typename TypeParam::idx_t;
    // Edges are numbered from 1 here: 2 means e1, with vertices 1 and 2.
    const std::vector<idx_t> both = {1, 2}, second = {2};
    EXPECT_EQ(this->sqm.vertex_set(both.data(), 2), (std::set<idx_t>{0, 1, 2}));
    EXPECT_EQ(this->sqm.vertex_set(second.data(), 1), (std::set<idx_t>{1, 2}));
    EXPECT_EQ(this->sqm.clique_tuple_state_space_size(both.data(), 2), 12u);
    EXPECT_EQ(this->sqm.clique_tuple_state_space_size(second.data(), 1), 6u);
    EXPECT_EQ(this->sqm.clique_tuple_state_space_size(both.data(), 0), 1u);
}

TYPED_TEST(TermsTest, ReadsMarginalsFromTheMasses) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const std::vector<val_t> mass = {2, 0, 0, 4, 0, 2, 1, 1, 0, 0, 2, 0};
    for (std::size_t h = 0; h < 12; ++h) {
        this->sqm.mu[h] = mass[h];
        this->sqm.mu_samples[h] = 2;
    }
    val_t psi = -1, Z = -1;
    // Mass is divided by count: entry 3 gives 4 / 2 = 2, and e0 sums to 8 / 2 = 4.
    this->sqm.edge_marginal(0, 1, 0, psi, Z);
    EXPECT_EQ(psi, val_t(2));
    EXPECT_EQ(Z, val_t(4));
    val_t q = -1, ZZ = -1;
    this->sqm.vertex_marginal(0, 1, q, ZZ);
    EXPECT_EQ(q, val_t(0.75));
    EXPECT_EQ(ZZ, val_t(1));
    // Vertex 1 averages its two edges after normalising each: (6/8 + 2/4) / 2 = 0.625. Pooling the
    // masses would give 8/12 instead.
    this->sqm.vertex_marginal(1, 0, q, ZZ);
    EXPECT_EQ(q, val_t(0.625));
    // The marginals of a vertex sum to 1.
    val_t total = 0;
    for (idx_t x = 0; x < 3; ++x) {
        this->sqm.vertex_marginal(1, x, q, ZZ);
        total += q;
    }
    EXPECT_NEAR(total, 1.0, 1e-6);
}

TYPED_TEST(TermsTest, EntriesWithoutMassOrCountReadAsUniform) {
    using val_t = typename TypeParam::val_t;
    // The start value 7 shows that both outputs are written. One per entry over the edge's 6 state
    // pairs is the uniform 1/6.
    val_t psi = 7, Z = 7;
    this->sqm.edge_marginal(1, 2, 1, psi, Z); // nothing counted yet
    EXPECT_EQ(psi, val_t(1));
    EXPECT_EQ(Z, val_t(6));
    for (std::size_t h = 0; h < 6; ++h) this->sqm.mu_samples[h] = 1; // counted, but no mass
    this->sqm.edge_marginal(0, 0, 2, psi, Z);
    EXPECT_EQ(psi, val_t(1));
    EXPECT_EQ(Z, val_t(6));
}

TYPED_TEST(TermsTest, VertexWithoutEdgesReadsAsUniform) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(3, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2, 4};
    Probe<idx_t, val_t> sqm(&g, Y.data(), &this->rng, nullptr, 2);
    sqm.infer(0);
    val_t q = 0, ZZ = 0;
    sqm.vertex_marginal(2, 3, q, ZZ);
    // Only the quotient is checked, 1 over the four states of vertex 2, not how it is split
    // between q and ZZ.
    EXPECT_EQ(q / ZZ, val_t(0.25));
}

} // namespace
