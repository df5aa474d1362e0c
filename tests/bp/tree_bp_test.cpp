// Tree belief propagation: exactness in one pass, forests, cycles refused, deep trees.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "../support/config.h"
#include "bp_test_support.h"
#include "qz/bp/bit_length_bp.h"
#include "qz/bp/lbp.h"
#include "qz/graph/generated.h"

using bp_test::EdgeList;
using bp_test::EdgeListGraph;

namespace {

// Compares an engine that has already run with the enumeration done by bp_test::exact. obs is
// either empty or holds one entry per vertex, the observed state or -1 for a free vertex. Without
// observations A, the vertex marginals and the edge marginals are checked; with them, just the
// marginals of the free vertices.
template <typename idx_t, typename val_t>
void expect_exact(const QZ::LBP<idx_t, val_t>& bp, std::size_t n, const EdgeList& edges,
                  const std::vector<std::size_t>& Ys, const std::vector<double>& w, double tol,
                  const std::vector<int>& obs = {}) {
    const auto ex = bp_test::exact(n, edges, Ys, w, obs);
    if (obs.empty()) {
        // A is a sum of logs over the whole graph, so it gets ten times the tolerance of a single
        // probability.
        EXPECT_NEAR(double(bp.A()), double(ex.A), 10 * tol);
    }
    for (std::size_t v = 0; v < n; ++v) {
        if (!obs.empty() && obs[v] >= 0) continue;
        val_t Z = 0;
        std::vector<val_t> q(Ys[v]);
        for (std::size_t x = 0; x < Ys[v]; ++x) {
            q[x] = 0;
            // The mass and its normaliser come back unscaled through the last two arguments, so
            // the division by Z waits until all states of v have been read.
            bp.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q[x], Z);
        }
        for (std::size_t x = 0; x < Ys[v]; ++x)
            EXPECT_NEAR(double(q[x] / Z), double(ex.vertex[v][x]), tol) << v;
    }
    if (!obs.empty()) return;
    // i follows the enumeration's flat order: edge, then state of the first end, then state of the
    // second. It advances in the innermost loop header, so edges of different sizes need no offset
    // table; with binary vertices the entry is 4e + 2x + y.
    std::size_t i = 0;
    for (std::size_t e = 0; e < edges.size(); ++e)
        for (std::size_t x = 0; x < Ys[edges[e].first]; ++x)
            for (std::size_t y = 0; y < Ys[edges[e].second]; ++y, ++i) {
                val_t psi = 0, Z = 0;
                bp.edge_marginal(static_cast<idx_t>(e), static_cast<idx_t>(x), static_cast<idx_t>(y), psi, Z);
                EXPECT_NEAR(double(psi / Z), double(ex.edge[i]), tol) << e;
            }
}

// Only the index type varies here; the values are double throughout these typed tests.
template <typename T>
class TreeTyped : public ::testing::Test {};
using qz_test::IndexTypes;
TYPED_TEST_SUITE(TreeTyped, IndexTypes);

TYPED_TEST(TreeTyped, ChainIsExactInOnePass) {
    using I = TypeParam;
    // Four weights per edge, the second end's state running fastest: edge 1 in joint state (1, 0)
    // reads w[4 + 2] = -0.4.
    const std::vector<double> w = {0.3, -0.2, 0.5, 1.0, 0.1, 0.7, -0.4, 0.2};
    const EdgeList edges = bp_test::chain_edges(3);
    EdgeListGraph<I> G(3, edges);
    std::vector<I> Y = {2, 2, 2};
    std::mt19937 rng(1);
    // Mode 0 is sum-product and mode 1 max-product. Both must finish in one iteration, but the
    // enumeration sums over states, so only mode 0 can be compared with it.
    for (int mode = 0; mode < 2; ++mode) {
        std::vector<double> wd(w);
        QZ::LBP<I, double> bp(&G, Y.data(), &rng, wd.data(), true);
        bp.infer(static_cast<I>(mode));
        // One iteration is what sets the tree schedule apart: the loopy engine needs two even on a
        // single edge, the second one to see that nothing changes.
        EXPECT_EQ(bp.lastIterations(), 1);
        if (mode == 0) expect_exact(bp, 3, edges, {2, 2, 2}, w, 1e-10);
    }
}

TYPED_TEST(TreeTyped, OneEdgeOfZeroWeights) {
    using I = TypeParam;
    EdgeListGraph<I> G(2, {{0, 1}});
    std::vector<I> Y = {2, 2};
    std::vector<double> w(4, 0.0);
    std::mt19937 rng(1);
    QZ::LBP<I, double> bp(&G, Y.data(), &rng, w.data(), true);
    bp.infer(0);
    // Messages 0 and 1 are the two directions of the edge. Each entry sums exp(0) over two sender
    // states, giving 2 of a total of 4, so its normalised log is ln(1/2).
    for (I k = 0; k < 2; ++k)
        for (I y = 0; y < 2; ++y) EXPECT_NEAR(bp.message(k, y), -std::log(2.0), 1e-15);
    // Four joint states of weight 1 give a partition function of 4, and each state has probability
    // 1/4.
    EXPECT_NEAR(bp.A(), std::log(4.0), 1e-15);
    double psi = 0, Z = 0;
    bp.edge_marginal(0, 1, 0, psi, Z);
    EXPECT_NEAR(psi / Z, 0.25, 1e-15);
}

TYPED_TEST(TreeTyped, GraphsWithCyclesAreRefused) {
    using I = TypeParam;
    std::mt19937 rng(1);
    // The last list matters for the search: the component of vertex 0 is acyclic, so a check that
    // started there and went no further would accept the graph.
    const std::vector<EdgeList> cyclic = {
        {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, // a 4-cycle
        {{0, 1}, {1, 0}},                 // two edges between the same pair
        {{0, 1}, {2, 2}},                 // a self-loop
        {{0, 1}, {2, 3}, {3, 4}, {4, 2}}, // a cycle away from vertex 0
    };
    for (const auto& edges : cyclic) {
        EdgeListGraph<I> G(5, edges);
        std::vector<I> Y(5, 2);
        // The exception has to come from the constructor, as infer is not called. The extra
        // parentheses keep the preprocessor from splitting the macro argument at the comma between
        // the template arguments.
        EXPECT_THROW((QZ::LBP<I, double>(&G, Y.data(), &rng, nullptr, true)), std::logic_error);
        EXPECT_THROW((QZ::BitLengthBP<I>(&G, Y.data(), &rng, nullptr, true)), std::logic_error);
        // The same graph and null weights are accepted without the tree flag, which shows that the
        // cycle causes the refusal and not the null pointer.
        EXPECT_NO_THROW((QZ::LBP<I, double>(&G, Y.data(), &rng, nullptr, false)));
    }
}

// Every component of a forest is propagated, not only vertex 0's.
TEST(TreeBP, ForestIsExactInEveryComponent) {
    std::mt19937 rng(5);
    std::normal_distribution<double> nd(0, 1);
    // Components {0, 3, 5}, {1, 4} and the isolated vertex 2, edges listed in both orientations.
    const EdgeList edges = {{3, 0}, {1, 4}, {3, 5}};
    // The tables hold 2*2, 3*2 and 2*3 weights, 16 in all. Edge {3, 0} has vertex 3 as its first
    // end, so its rows are the states of vertex 3. The isolated vertex 2 has no weights but still
    // adds ln 2 to A.
    const std::vector<std::size_t> Ys = {2, 3, 2, 2, 2, 3};
    std::vector<double> w(bp_test::weight_count(edges, Ys));
    for (auto& x : w) x = nd(rng);
    EdgeListGraph<std::uint16_t> G(6, edges);
    std::vector<std::uint16_t> Y(Ys.begin(), Ys.end());
    QZ::LBP<std::uint16_t, double> bp(&G, Y.data(), &rng, w.data(), true);
    bp.infer(0);
    expect_exact(bp, 6, edges, Ys, w, 1e-10);
}

TEST(TreeBP, RandomTreesWithObservations) {
    std::mt19937 rng(9);
    std::normal_distribution<double> nd(0, 1);
    for (int trial = 0; trial < 20; ++trial) {
        // Between 2 and 10 vertices with at most 3 states each, so enumeration visits no more than
        // 3^10 = 59049 joint states.
        const std::size_t n = 2 + trial % 9;
        const EdgeList edges = bp_test::random_tree_edges(n, rng);
        std::vector<std::size_t> Ys(n);
        // One-state vertices are included on purpose: their messages have a single entry, and
        // edges between two of them a single weight.
        for (auto& y : Ys) y = 1 + rng() % 3;
        std::vector<double> w(bp_test::weight_count(edges, Ys));
        for (auto& x : w) x = 2 * nd(rng);
        EdgeListGraph<std::uint32_t> G(n, edges);
        std::vector<std::uint32_t> Y(Ys.begin(), Ys.end());
        QZ::LBP<std::uint32_t, double> bp(&G, Y.data(), &rng, w.data(), true);
        std::vector<int> obs;
        // Odd trials fix one random vertex to a random valid state; even trials leave obs empty,
        // which turns on the checks of A and of the edges.
        if (trial % 2) {
            obs.assign(n, -1);
            const std::size_t v = rng() % n;
            obs[v] = int(rng() % Ys[v]);
            bp.observe(static_cast<std::uint32_t>(v), obs[v]);
        }
        bp.infer(0);
        expect_exact(bp, n, edges, Ys, w, 1e-10, obs);
        // The engine's own exhaustive mode agrees on the log partition function and the edge marginals.
        if (obs.empty()) {
            // Mode 10 runs on a second engine, so its masses do not replace the results of the
            // tree pass that are read beside them.
            QZ::LBP<std::uint32_t, double> slow(&G, Y.data(), &rng, w.data(), true);
            slow.infer(10);
            EXPECT_NEAR(bp.A(), slow.A(), 1e-10);
            for (std::uint32_t e = 0; e < edges.size(); ++e) {
                double p = 0, Z = 0, q = 0, Zq = 0;
                bp.edge_marginal(e, 0, 0, p, Z);
                slow.edge_marginal(e, 0, 0, q, Zq);
                EXPECT_NEAR(p / Z, q / Zq, 1e-10);
            }
        }
    }
}

// Tree runs send binary edges in closed form, edges of up to 64 joint states in product form and the others
// (or those whose weights span too wide a range, or with an observed end) by the general update: every mix is
// exact against enumeration, and a team of eight leaves the same bits as one thread.
TEST(TreeBP, EveryMessageFormIsExactAndTeamIndependent) {
    std::mt19937 rng(21);
    std::normal_distribution<double> nd(0, 1);
    // Products decide the form: 2*2 is binary, 8*8 = 64 is the largest product-form edge, and 8*9
    // = 72 already needs the general update. Listing 2 twice makes a third of the draws binary.
    const std::size_t states[] = {2, 2, 3, 4, 8, 9};
    // This setting and the OpenMP thread limit outlast the loop, so both are put back after it.
    QZ::assume_free_cores(1024);
    const int saved = omp_get_max_threads();
    for (int trial = 0; trial < 12; ++trial) {
        // At most 5 vertices of up to 9 states, so enumeration stays within 9^5 = 59049 joint
        // states.
        const std::size_t n = 3 + trial % 3;
        const EdgeList edges = bp_test::random_tree_edges(n, rng);
        std::vector<std::size_t> Ys(n);
        for (auto& y : Ys) y = states[rng() % 6];
        std::vector<double> w(bp_test::weight_count(edges, Ys));
        for (auto& x : w) x = 1.5 * nd(rng);
        // exp(320) is about 10^139, still finite in double, so the exact reference remains usable.
        if (trial % 4 == 1) w[rng() % w.size()] = 320.0; // beyond both forms' range on that edge
        EdgeListGraph<std::uint32_t> G(n, edges);
        std::vector<std::uint32_t> Y(Ys.begin(), Ys.end());
        std::vector<int> obs;
        // Trials 2, 5, 8 and 11 observe a vertex; trial 5 also has the 320 weight, so it combines
        // both reasons for the general update.
        if (trial % 3 == 2) {
            obs.assign(n, -1);
            obs[trial % n] = int(rng() % Ys[trial % n]);
        }
        std::vector<std::vector<double>> seen;
        for (const int threads : {1, 8}) {
            omp_set_num_threads(threads);
            QZ::LBP<std::uint32_t, double> bp(&G, Y.data(), &rng, w.data(), true);
            for (std::size_t v = 0; v < obs.size(); ++v)
                if (obs[v] >= 0) bp.observe(static_cast<std::uint32_t>(v), obs[v]);
            bp.infer(0);
            expect_exact(bp, n, edges, Ys, w, 1e-10, obs);
            std::vector<double> values = {bp.A()};
            for (std::uint32_t k = 0; k < 2 * edges.size(); ++k) {
                // Even k runs to the second end of edge k / 2 and odd k to the first, and a
                // message has one entry per state of its receiver.
                const std::size_t len = Ys[k % 2 ? edges[k / 2].first : edges[k / 2].second];
                for (std::uint32_t y = 0; y < len; ++y) values.push_back(bp.message(k, y));
            }
            for (std::size_t v = 0; v < n; ++v)
                for (std::uint32_t x = 0; x < Ys[v]; ++x) {
                    // Mass and normaliser are stored before division, since a quotient could hide
                    // a difference in their common scale.
                    double q = 0, Z = 0;
                    bp.vertex_marginal(static_cast<std::uint32_t>(v), x, q, Z);
                    values.push_back(q);
                    values.push_back(Z);
                }
            seen.push_back(values);
        }
        // The byte comparison reads seen[0].size() doubles from both vectors, so unequal lengths
        // must stop the test first.
        ASSERT_EQ(seen[0].size(), seen[1].size());
        // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal.
        EXPECT_EQ(std::memcmp(seen[0].data(), seen[1].data(), seen[0].size() * sizeof(double)), 0) << trial;
    }
    omp_set_num_threads(saved);
    QZ::assume_free_cores(0);
}

// A run starts from scratch: what an earlier run left in the messages never reaches the next one.
TEST(TreeBP, RunsDoNotCarryOver) {
    std::mt19937 rng(12);
    const EdgeList edges = bp_test::random_tree_edges(12, rng);
    const std::vector<std::size_t> Ys(12, 3);
    std::vector<double> w(bp_test::weight_count(edges, Ys));
    for (auto& x : w) x = std::normal_distribution<double>(0, 2)(rng);
    EdgeListGraph<std::uint16_t> G(12, edges);
    std::vector<std::uint16_t> Y(Ys.begin(), Ys.end());
    QZ::LBP<std::uint16_t, double> fresh(&G, Y.data(), &rng, w.data(), true);
    fresh.infer(0);
    QZ::LBP<std::uint16_t, double> reused(&G, Y.data(), &rng, w.data(), true);
    // The earlier run differs in both evidence and mode, so its messages differ from those of a
    // plain sum-product run. clear(3) then withdraws the observation, so that both engines answer
    // the same question.
    reused.observe(3, 2);
    reused.infer(1);
    reused.clear(3);
    reused.infer(0);
    // Exact equality, with no tolerance: the same computation from the same start must give the
    // same values.
    EXPECT_EQ(fresh.A(), reused.A());
    for (std::uint16_t k = 0; k < 2 * edges.size(); ++k)
        for (std::uint16_t y = 0; y < 3; ++y) EXPECT_EQ(fresh.message(k, y), reused.message(k, y));
}

// Binary chains with zero weights rooted at an end: every marginal is 1/2 and A = n ln 2 exactly, however
// deep the tree (the passes neither nest on the call stack nor let products overflow).
template <typename val_t>
void expect_uniform_chain(std::size_t n, double rel) {
    const QZ::Chain<std::uint32_t> G(static_cast<std::uint32_t>(n));
    std::vector<std::uint32_t> Y(n, 2);
    std::vector<val_t> w(4 * (n - 1), val_t(0));
    std::mt19937 rng(1);
    QZ::LBP<std::uint32_t, val_t> bp(&G, Y.data(), &rng, w.data(), true);
    bp.infer(0);
    for (const std::size_t v : {std::size_t(0), n / 2, n - 1}) {
        val_t q = 0, Z = 0;
        bp.vertex_marginal(static_cast<std::uint32_t>(v), 1, q, Z);
        EXPECT_NEAR(double(q / Z), 0.5, 1e-6) << v;
    }
    val_t psi = 0, Z = 0;
    bp.edge_marginal(static_cast<std::uint32_t>(n / 2), 1, 0, psi, Z);
    EXPECT_NEAR(double(psi / Z), 0.25, 1e-6);
    // The partition function is 2^n, which overflows float from n = 128 and double from n = 1024,
    // so only its logarithm can be compared.
    const double expected = double(n) * std::log(2.0);
    EXPECT_NEAR(double(bp.A()), expected, rel * expected);
}

TEST(TreeBP, LongUniformChainsHaveExactMarginalsAndA) {
    expect_uniform_chain<double>(1000000, 1e-9);
    expect_uniform_chain<double>(100000, 1e-9);
    // Float gets a looser bound: for n = 10000, A is about 6931 and may be off by about 0.07.
    expect_uniform_chain<float>(10000, 1e-5);
    expect_uniform_chain<float>(200, 1e-5);
}

// A homogeneous binary chain with edge weights theta = ((1, 0), (0, -0.5)): log Z and the marginals against
// a scaled forward-backward pass over the transfer matrix T = exp(theta) in long double.
TEST(TreeBP, LongNonUniformChainMatchesTransferMatrices) {
    const std::size_t n = 20000;
    // T[x][y] is indexed by the state of the earlier vertex, then of the later one; the zero
    // weights become the entries of 1.
    const long double T[2][2] = {{std::exp(1.0L), 1.0L}, {1.0L, std::exp(-0.5L)}};
    // alpha[i] (scaled to sum 1) and log of the scales: forward messages into vertex i.
    std::vector<std::array<long double, 2>> alpha(n), beta(n);
    long double logZ = 0;
    alpha[0] = {0.5L, 0.5L};
    // alpha[0] is the vector (1, 1) divided by 2, and that factor has to be returned to logZ.
    logZ += std::log(2.0L);
    for (std::size_t i = 1; i < n; ++i) {
        std::array<long double, 2> a{};
        for (int y = 0; y < 2; ++y) a[y] = alpha[i - 1][0] * T[0][y] + alpha[i - 1][1] * T[1][y];
        const long double s = a[0] + a[1];
        // Each scale removed from alpha is added here as a log, so the logs sum to log Z. After
        // one step s = 2.662, and 2 * 2.662 = 5.325 equals e + 1 + 1 + exp(-0.5), the partition
        // function of two vertices.
        logZ += std::log(s);
        alpha[i] = {a[0] / s, a[1] / s};
    }
    beta[n - 1] = {0.5L, 0.5L};
    // The test comes before the decrement, so the body sees n - 2 down to 0 and the unsigned index
    // never wraps inside it.
    for (std::size_t i = n - 1; i-- > 0;) {
        std::array<long double, 2> b{};
        for (int x = 0; x < 2; ++x) b[x] = T[x][0] * beta[i + 1][0] + T[x][1] * beta[i + 1][1];
        const long double s = b[0] + b[1];
        // The backward scales are dropped: beta is used only in ratios, where a common factor
        // cancels.
        beta[i] = {b[0] / s, b[1] / s};
    }
    const QZ::Chain<std::uint32_t> G(static_cast<std::uint32_t>(n));
    std::vector<std::uint32_t> Y(n, 2);
    std::vector<double> w(4 * (n - 1));
    // Only (0, 0) and (1, 1) are set; the two mixed states keep the zero the vector was filled
    // with, matching the ones in T.
    for (std::size_t e = 0; e + 1 < n; ++e) w[4 * e] = 1.0, w[4 * e + 3] = -0.5;
    std::mt19937 rng(1);
    QZ::LBP<std::uint32_t, double> bp(&G, Y.data(), &rng, w.data(), true);
    bp.infer(0);
    EXPECT_NEAR(bp.A(), double(logZ), 1e-9 * double(logZ));
    for (const std::size_t v : {std::size_t(0), std::size_t(1), n / 2, n - 1}) {
        // The product of the forward and backward values at v is proportional to its marginal, and
        // dividing by the sum over both states removes the scaling.
        const long double p1 =
            alpha[v][1] * beta[v][1] / (alpha[v][0] * beta[v][0] + alpha[v][1] * beta[v][1]);
        double q = 0, Z = 0;
        bp.vertex_marginal(static_cast<std::uint32_t>(v), 1, q, Z);
        EXPECT_NEAR(q / Z, double(p1), 1e-9) << v;
    }
}

// A graph without vertices: both engines run and answer a defined A.
TEST(TreeBP, GraphWithoutVertices) {
    EdgeListGraph<std::uint8_t> G(0, {});
    std::mt19937 rng(1);
    for (bool tree : {false, true}) {
        // With no vertices there are no state counts or weights to point to, so both pointers are
        // null.
        QZ::LBP<std::uint8_t, double> bp(&G, nullptr, &rng, nullptr, tree);
        bp.infer(0);
        // The empty product has one assignment of weight 1, so A is ln 1 = 0 exactly.
        EXPECT_EQ(bp.A(), 0.0);
        QZ::BitLengthBP<std::uint8_t> ib(&G, nullptr, &rng, nullptr, tree);
        ib.infer(0);
        EXPECT_EQ(ib.A(), 0);
    }
}

} // namespace
