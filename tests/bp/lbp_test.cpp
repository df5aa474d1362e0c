// Log-domain belief propagation: layout, message update, loopy schedule, marginals and Bethe estimate.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../support/config.h"
#include "bp_test_support.h"
#include "qz/bp/lbp.h"

using bp_test::EdgeList;
using bp_test::EdgeListGraph;

namespace {

// A model: graph, state counts and weights in the engine's types, kept alive together.
template <typename idx_t, typename val_t>
struct Model {
    std::size_t n;
    EdgeList edges;
    EdgeListGraph<idx_t> G;
    std::vector<idx_t> Y;
    std::vector<val_t> w;
    std::mt19937 rng{1};

    Model(std::size_t n_, EdgeList e, const std::vector<std::size_t>& y,
          const std::vector<double>& weights = {})
        : n(n_), edges(e), G(n_, e), Y(y.begin(), y.end()) {
        w.assign(bp_test::weight_count(e, y), val_t(0));
        for (std::size_t i = 0; i < weights.size() && i < w.size(); ++i)
            w[i] = static_cast<val_t>(weights[i]);
    }
    QZ::LBP<idx_t, val_t> engine(bool tree = false) {
        return QZ::LBP<idx_t, val_t>(&G, Y.data(), &rng, w.data(), tree);
    }
};

template <typename idx_t, typename val_t>
double vertex_prob(const QZ::LBP<idx_t, val_t>& bp, std::size_t v, std::size_t x, std::size_t Yv) {
    val_t Z = 0, psi = 0;
    std::vector<double> q(Yv);
    for (std::size_t y = 0; y < Yv; ++y) {
        psi = 0;
        bp.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(y), psi, Z);
        q[y] = psi;
    }
    return q[x] / double(Z);
}

template <typename idx_t, typename val_t>
double edge_prob(const QZ::LBP<idx_t, val_t>& bp, std::size_t e, std::size_t x, std::size_t y) {
    val_t psi = 0, Z = 0;
    bp.edge_marginal(static_cast<idx_t>(e), static_cast<idx_t>(x), static_cast<idx_t>(y), psi, Z);
    return double(psi) / double(Z);
}

template <typename T>
class LBPTyped : public ::testing::Test {};

template <typename I, typename V>
struct Config : qz_test::Config<I, V> {
    static double tol() { return std::is_same_v<V, float> ? 2e-5 : 1e-9; }
};

using Configs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint8_t, double>,
                                 Config<std::uint16_t, float>, Config<std::uint16_t, double>,
                                 Config<std::uint32_t, float>, Config<std::uint32_t, double>,
                                 Config<std::uint64_t, float>, Config<std::uint64_t, double>>;
TYPED_TEST_SUITE(LBPTyped, Configs);

TYPED_TEST(LBPTyped, LayoutOfOneEdge) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(2, {{0, 1}}, {2, 3});
    auto bp = m.engine();
    EXPECT_EQ(bp.messageLength(), 10);
    EXPECT_EQ(bp.messageOffset(0), 0);
    EXPECT_EQ(bp.messageOffset(1), 3);
    EXPECT_EQ(bp.lastIterations(), 0);
}

// An engine asked only for log potentials lays out no messages and keeps no edge table, yet reads the
// weights in their layout (including an edge's owner) and still refuses a cycle under tree propagation;
// a run is refused.
TYPED_TEST(LBPTyped, EngineWithoutMessagesReadsLogPotentials) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(3, {{0, 1}, {1, 2}}, {2, 3, 2}, {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60});
    QZ::LBP<I, V> bp(&m.G, m.Y.data(), &m.rng, m.w.data(), false, false);
    EXPECT_EQ(bp.messageLength(), 0);
    // Joint index 1 + 2*2 = 5 is (1, 2, 0): weight 1*3 + 2 of edge 0 and 6 + 2*2 + 0 of edge 1.
    EXPECT_EQ(static_cast<double>(bp.log_potential(I(5))), 6.0 + 50.0);
    for (I i = 0; i < 12; ++i) EXPECT_EQ(bp.weightEdgeLookup(i), i < 6 ? 0 : 1) << int(i);
    EXPECT_THROW(bp.infer(0), std::logic_error);
    Model<I, V> ring(3, {{0, 1}, {1, 2}, {2, 0}}, {2, 2, 2});
    const auto tree_without_messages = [&] {
        QZ::LBP<I, V> tree(&ring.G, ring.Y.data(), &ring.rng, ring.w.data(), true, false);
    };
    EXPECT_THROW(tree_without_messages(), std::logic_error);
}

TYPED_TEST(LBPTyped, OneEdgeWorkedExample) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(2, {{0, 1}}, {2, 2}, {0, 0, 0, std::log(3.0)});
    auto bp = m.engine();
    bp.setMaxIter(5);
    bp.infer(0);
    EXPECT_EQ(bp.lastIterations(), 2);
    const double tol = TypeParam::tol();
    for (std::size_t v = 0; v < 2; ++v) {
        EXPECT_NEAR(vertex_prob(bp, v, 0, 2), 1.0 / 3, tol);
        EXPECT_NEAR(vertex_prob(bp, v, 1, 2), 2.0 / 3, tol);
    }
    EXPECT_NEAR(edge_prob(bp, 0, 1, 1), 0.5, tol);
    EXPECT_NEAR(edge_prob(bp, 0, 0, 0), 1.0 / 6, tol);
    EXPECT_NEAR(double(bp.A()), std::log(6.0), 10 * tol);
}

TYPED_TEST(LBPTyped, ChainMatchesExactInference) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const std::vector<double> w = {0.3, -0.2, 0.5, 1.0, 0.1, 0.7, -0.4, 0.2};
    Model<I, V> m(3, bp_test::chain_edges(3), {2, 2, 2}, w);
    auto bp = m.engine();
    bp.infer(0);
    const double tol = TypeParam::tol();
    EXPECT_NEAR(vertex_prob(bp, 1, 0, 2), 0.5829405, 1e-6);
    EXPECT_NEAR(double(bp.A()), 2.7752969, 1e-6);
    const auto ex = bp_test::exact(3, m.edges, {2, 2, 2}, w);
    EXPECT_NEAR(double(bp.A()), double(ex.A), 10 * tol);
    for (std::size_t v = 0; v < 3; ++v)
        for (std::size_t x = 0; x < 2; ++x)
            EXPECT_NEAR(vertex_prob(bp, v, x, 2), double(ex.vertex[v][x]), tol);
    for (std::size_t e = 0; e < 2; ++e)
        for (std::size_t x = 0; x < 2; ++x)
            for (std::size_t y = 0; y < 2; ++y)
                EXPECT_NEAR(edge_prob(bp, e, x, y), double(ex.edge[4 * e + 2 * x + y]), tol);
}

TYPED_TEST(LBPTyped, ZeroIterationsGiveUniformMarginals) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(3, bp_test::chain_edges(3), {2, 3, 2},
                  {0.3, -0.2, 0.5, 1.0, 0.1, 0.7, -0.4, 0.2, 1, 2, 3, 4});
    auto bp = m.engine();
    bp.setMaxIter(0);
    bp.infer(0);
    EXPECT_EQ(bp.lastIterations(), 0);
    for (std::size_t x = 0; x < 3; ++x) EXPECT_NEAR(vertex_prob(bp, 1, x, 3), 1.0 / 3, TypeParam::tol());
    for (I k = 0; k < 4; ++k)
        for (I y = 0; y < (k == 1 || k == 2 ? 3 : 2); ++y) EXPECT_EQ(bp.message(k, y), V(0));
}

TYPED_TEST(LBPTyped, LayoutTooLargeForTheIndexIsRefused) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    if constexpr (sizeof(I) == 1) {
        // 39 binary edges: 156 message entries, twice that does not fit 8 bits (the weights, 156, do).
        Model<I, V> chain(40, bp_test::chain_edges(40), std::vector<std::size_t>(40, 2));
        EXPECT_THROW(chain.engine(), std::out_of_range);
        // Three isolated vertices of 100 states: 300 states in all.
        Model<I, V> wide(3, {}, {100, 100, 100});
        EXPECT_THROW(wide.engine(), std::out_of_range);
        Model<I, V> fits(32, bp_test::chain_edges(32), std::vector<std::size_t>(32, 2));
        EXPECT_NO_THROW(fits.engine());
    } else {
        Model<I, V> chain(40, bp_test::chain_edges(40), std::vector<std::size_t>(40, 2));
        EXPECT_NO_THROW(chain.engine());
    }
}

TYPED_TEST(LBPTyped, GraphWithoutEdges) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(3, {}, {2, 3, 1});
    auto bp = m.engine();
    bp.infer(0); // default limit: one iteration per edge, so none
    EXPECT_EQ(bp.lastIterations(), 0);
    EXPECT_NEAR(double(bp.A()), std::log(6.0), 10 * TypeParam::tol());
    bp.setMaxIter(3);
    bp.infer(0); // one iteration, whose change is 0, ends the loop
    EXPECT_EQ(bp.lastIterations(), 1);
    EXPECT_NEAR(double(bp.A()), std::log(6.0), 10 * TypeParam::tol());
    EXPECT_NEAR(vertex_prob(bp, 1, 2, 3), 1.0 / 3, TypeParam::tol());
    EXPECT_NEAR(vertex_prob(bp, 2, 0, 1), 1.0, TypeParam::tol());
}

// Entry y of the message from vertex 0 to vertex 1 after one sweep, normalised: one edge with weights
// theta(x, y) = (0, 0, ln 3, 0), so the unnormalised entries are (ln 4, ln 2) in sum-product and (ln 3, 0) in
// max-product.
TYPED_TEST(LBPTyped, FirstSweepSumAndMax) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(2, {{0, 1}}, {2, 2}, {0, 0, std::log(3.0), 0});
    auto bp = m.engine();
    bp.setMaxIter(1);
    const double tol = TypeParam::tol();
    bp.infer(0);
    EXPECT_NEAR(double(bp.message(0, 0)), std::log(4.0 / 6), tol);
    EXPECT_NEAR(double(bp.message(0, 1)), std::log(2.0 / 6), tol);
    bp.infer(1);
    EXPECT_NEAR(double(bp.message(0, 0)), std::log(3.0 / 4), tol);
    EXPECT_NEAR(double(bp.message(0, 1)), std::log(1.0 / 4), tol);
    // Max-marginals of the edge: the joint state (1, 0) has the largest weight.
    EXPECT_GT(vertex_prob(bp, 0, 1, 2), 0.5);
    EXPECT_GT(vertex_prob(bp, 1, 0, 2), 0.5);
}

// An observed sender sends its weights for the observed state (normalised), whatever the mode.
TYPED_TEST(LBPTyped, ObservedSenders) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const double tol = TypeParam::tol();
    auto normalised = [](std::vector<double> u) {
        double z = 0;
        for (double a : u) z += std::exp(a);
        for (double& a : u) a -= std::log(z);
        return u;
    };
    struct Case {
        double obs;
        std::vector<double> entries; // unnormalised message 0 -> 1
    };
    // Vertex 0 has 3 states, vertex 1 two; theta(x, y) = w[2x + y].
    const std::vector<double> w = {0.1, 0.7, -0.4, 0.2, 1.5, -1.0};
    const std::vector<Case> cases = {
        {0.0, {0.1, 0.7}},  {1.0, {-0.4, 0.2}}, {2.0, {1.5, -1.0}},
        {2.7, {1.5, -1.0}}, {1.5, {-0.4, 0.2}}, {0.25, {0.25 * -0.4 + 0.75 * 0.1, 0.25 * 0.2 + 0.75 * 0.7}},
    };
    for (const auto& c : cases) {
        for (int mode = 0; mode < 2; ++mode) {
            Model<I, V> m(2, {{0, 1}}, {3, 2}, w);
            auto bp = m.engine();
            bp.observe(0, static_cast<V>(c.obs));
            bp.infer(static_cast<I>(mode));
            const auto u = normalised(c.entries);
            EXPECT_NEAR(double(bp.message(0, 0)), u[0], tol) << c.obs;
            EXPECT_NEAR(double(bp.message(0, 1)), u[1], tol) << c.obs;
        }
    }
    // The reverse direction (sender is the second end) reads the weight column of the observed state.
    Model<I, V> m(2, {{0, 1}}, {3, 2}, w);
    auto bp = m.engine();
    bp.observe(1, V(1));
    bp.infer(0);
    const auto u = normalised({0.7, 0.2, -1.0});
    for (I y = 0; y < 3; ++y) EXPECT_NEAR(double(bp.message(1, y)), u[y], tol);
}

// A fractional observation on a one-state sender takes its only state instead of reading a second one.
TYPED_TEST(LBPTyped, FractionalObservationOfOneStateSender) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(2, {{0, 1}}, {1, 2}, {0.3, -0.5});
    auto bp = m.engine();
    bp.observe(0, V(0.5));
    bp.infer(0);
    const double z = std::log(std::exp(0.3) + std::exp(-0.5));
    EXPECT_NEAR(double(bp.message(0, 0)), 0.3 - z, TypeParam::tol());
    EXPECT_NEAR(double(bp.message(0, 1)), -0.5 - z, TypeParam::tol());
}

// A message sum that overflows keeps its state the likeliest; one that vanishes makes its state the least
// likely.
TYPED_TEST(LBPTyped, OverflowingSumStaysLargest) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const double big = std::is_same_v<V, float> ? 100.0 : 1000.0;
    // theta(x, 0) = big for both x: the sum for receiver state 0 overflows; theta(x, 1) = 0.
    Model<I, V> m(2, {{0, 1}}, {2, 2}, {big, 0, big, 0});
    auto bp = m.engine();
    bp.setMaxIter(1);
    bp.infer(0);
    EXPECT_GT(double(bp.message(0, 0)), double(bp.message(0, 1)));
    EXPECT_GT(vertex_prob(bp, 1, 0, 2), 0.99);
    EXPECT_TRUE(std::isfinite(double(bp.message(0, 0))));
}

TYPED_TEST(LBPTyped, OtherModesChangeNothingAndRunsRepeat) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    Model<I, V> m(3, bp_test::chain_edges(3), {2, 2, 2}, {0.3, -0.2, 0.5, 1.0, 0.1, 0.7, -0.4, 0.2});
    auto bp = m.engine();
    bp.infer(0);
    const V A = bp.A();
    std::vector<V> msgs;
    for (I k = 0; k < 4; ++k)
        for (I y = 0; y < 2; ++y) msgs.push_back(bp.message(k, y));
    const double p = vertex_prob(bp, 1, 0, 2);
    bp.infer(2);
    bp.infer(7);
    bp.infer(0);
    EXPECT_EQ(bp.A(), A);
    std::size_t i = 0;
    for (I k = 0; k < 4; ++k)
        for (I y = 0; y < 2; ++y) EXPECT_EQ(bp.message(k, y), msgs[i++]);
    EXPECT_EQ(vertex_prob(bp, 1, 0, 2), p);
    // A change of weights is seen by the next run, with fresh normalisers.
    m.w[0] = V(2);
    bp.infer(0);
    const auto ex = bp_test::exact(3, m.edges, {2, 2, 2}, {2, -0.2, 0.5, 1.0, 0.1, 0.7, -0.4, 0.2});
    EXPECT_NEAR(vertex_prob(bp, 0, 0, 2), double(ex.vertex[0][0]), TypeParam::tol());
}

// Exhaustive mode: the edge marginals come from the exact masses, and the vertex marginals read the zeroed
// products (uniform) rather than unset memory.
TYPED_TEST(LBPTyped, ExhaustiveModeBeforeAnyRun) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const std::vector<double> w = {0.3, -0.2, 0.5, 1.0, 0.1, 0.7, -0.4, 0.2};
    Model<I, V> m(3, bp_test::chain_edges(3), {2, 2, 2}, w);
    auto bp = m.engine();
    bp.infer(10);
    const auto ex = bp_test::exact(3, m.edges, {2, 2, 2}, w);
    EXPECT_NEAR(double(bp.A()), double(ex.A), 10 * TypeParam::tol());
    for (std::size_t e = 0; e < 2; ++e)
        for (std::size_t x = 0; x < 2; ++x)
            for (std::size_t y = 0; y < 2; ++y)
                EXPECT_NEAR(edge_prob(bp, e, x, y), double(ex.edge[4 * e + 2 * x + y]), TypeParam::tol());
    for (std::size_t v = 0; v < 3; ++v) EXPECT_EQ(vertex_prob(bp, v, 1, 2), 0.5);
}

} // namespace
