// The schedules: loopy exactness on trees, independence of the thread count (loopy and tree runs), the
// loopy stopping rule.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bp_test_support.h"
#include "qz/bp/lbp.h"
#include "qz/graph/generated.h"

using bp_test::EdgeList;
using bp_test::EdgeListGraph;

namespace {

// Everything a run leaves that a caller can read: A, all vertex and edge marginals, all messages.
template <typename idx_t, typename val_t>
struct Snapshot {
    val_t A;
    std::vector<val_t> values;
    idx_t iterations;

    static Snapshot take(const QZ::LBP<idx_t, val_t>& bp, const EdgeList& edges,
                         const std::vector<idx_t>& Y) {
        Snapshot s{bp.A(), {}, bp.lastIterations()};
        for (std::size_t v = 0; v < Y.size(); ++v) {
            val_t Z = 0;
            for (idx_t x = 0; x < Y[v]; ++x) {
                val_t q = 0;
                bp.vertex_marginal(static_cast<idx_t>(v), x, q, Z);
                s.values.push_back(q);
            }
            s.values.push_back(Z);
        }
        for (std::size_t e = 0; e < edges.size(); ++e)
            for (idx_t x = 0; x < Y[edges[e].first]; ++x)
                for (idx_t y = 0; y < Y[edges[e].second]; ++y) {
                    val_t psi = 0, Z = 0;
                    bp.edge_marginal(static_cast<idx_t>(e), x, y, psi, Z);
                    s.values.push_back(psi);
                    s.values.push_back(Z);
                }
        for (std::size_t k = 0; k < 2 * edges.size(); ++k) {
            const idx_t len = Y[k % 2 == 0 ? edges[k / 2].second : edges[k / 2].first];
            for (idx_t y = 0; y < len; ++y) s.values.push_back(bp.message(static_cast<idx_t>(k), y));
        }
        return s;
    }
};

template <typename val_t>
bool bit_identical(const std::vector<val_t>& a, const std::vector<val_t>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(val_t)) == 0;
}

// Restores the runtime's default team size after a test changes it. The teams asked for are formed even on a
// busy machine, where the engine would otherwise run alone.
class ThreadCount : public ::testing::Test {
protected:
    void SetUp() override { QZ::assume_free_cores(1024); }
    void TearDown() override {
        QZ::assume_free_cores(0);
        omp_set_num_threads(saved_);
    }
    int saved_ = omp_get_max_threads();
};

using ThreadIndependence = ThreadCount;

template <typename val_t>
void check_grid_thread_independence(bool max_product) {
    using idx_t = std::uint32_t;
    const std::size_t side = 50;
    const QZ::Grid<idx_t> G(side);
    const EdgeList edges = bp_test::edges_of(G);
    std::vector<idx_t> Y(side * side, 2);
    std::mt19937 rng(7);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<val_t> w(edges.size() * 4);
    for (auto& x : w) x = static_cast<val_t>(nd(rng));
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        QZ::LBP<idx_t, val_t> bp(&G, Y.data(), &rng, w.data(), false);
        bp.observe(17, val_t(1));
        bp.observe(1234, val_t(0.3));
        bp.setMaxIter(30);
        bp.infer(max_product ? 1 : 0);
        return Snapshot<idx_t, val_t>::take(bp, edges, Y);
    };
    const auto one = run(1);
    for (int threads : {2, 3, 8}) {
        const auto many = run(threads);
        EXPECT_EQ(one.iterations, many.iterations) << threads;
        EXPECT_EQ(std::memcmp(&one.A, &many.A, sizeof(val_t)), 0) << threads;
        EXPECT_TRUE(bit_identical(one.values, many.values)) << threads;
    }
}

TEST_F(ThreadIndependence, GridSumProductDouble) {
    check_grid_thread_independence<double>(false);
}
TEST_F(ThreadIndependence, GridMaxProductDouble) {
    check_grid_thread_independence<double>(true);
}
TEST_F(ThreadIndependence, GridSumProductFloat) {
    check_grid_thread_independence<float>(false);
}

// Tree runs normalise, form the edge normalisers and the terms of A in one parallel region: a large random
// forest with observations leaves the same bits for any team, and A equals A_local's own evaluation up to
// rounding.
template <typename val_t>
void check_tree_thread_independence(bool max_product) {
    using idx_t = std::uint32_t;
    std::mt19937 rng(11);
    EdgeList edges = bp_test::random_tree_edges(1500, rng);
    for (auto [s, t] : bp_test::random_tree_edges(300, rng)) edges.emplace_back(s + 1500, t + 1500);
    const std::size_t n = 1800;
    const EdgeListGraph<idx_t> G(n, edges);
    std::vector<idx_t> Y(n);
    for (auto& y : Y) y = static_cast<idx_t>(2 + rng() % 3);
    std::vector<std::size_t> Ys(Y.begin(), Y.end());
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<val_t> w(bp_test::weight_count(edges, Ys));
    for (auto& x : w) x = static_cast<val_t>(nd(rng));
    auto run = [&](int threads) {
        omp_set_num_threads(threads);
        QZ::LBP<idx_t, val_t> bp(&G, Y.data(), &rng, w.data(), true);
        bp.observe(17, val_t(1));
        bp.observe(1234, val_t(0.3));
        bp.infer(max_product ? 1 : 0);
        // The run forms A in blocks, A_local term by term: the same value up to rounding.
        const val_t A = bp.A(), again = bp.A_local();
        EXPECT_NEAR(double(again), double(A),
                    (std::is_same_v<val_t, float> ? 1e-5 : 1e-12) * std::fabs(double(A)))
            << threads;
        return Snapshot<idx_t, val_t>::take(bp, edges, Y);
    };
    const auto one = run(1);
    for (int threads : {2, 3, 8}) {
        const auto many = run(threads);
        EXPECT_EQ(std::memcmp(&one.A, &many.A, sizeof(val_t)), 0) << threads;
        EXPECT_TRUE(bit_identical(one.values, many.values)) << threads;
    }
}

TEST_F(ThreadIndependence, TreeSumAndMaxProduct) {
    check_tree_thread_independence<double>(false);
    check_tree_thread_independence<float>(true);
}

// With eps 0 and at least as many iterations as the tree's diameter, loopy propagation is exact on trees.
template <typename idx_t, typename val_t>
void check_random_trees(double tol) {
    std::mt19937 rng(42);
    std::normal_distribution<double> nd(0.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        const std::size_t n = 2 + trial % 8;
        const EdgeList edges = bp_test::random_tree_edges(n, rng);
        std::vector<std::size_t> Ys(n);
        for (auto& y : Ys) y = 2 + rng() % 2;
        std::vector<double> wd(bp_test::weight_count(edges, Ys));
        for (auto& x : wd) x = nd(rng);
        std::vector<int> obs(n, -1);
        if (trial % 3 == 0) obs[rng() % n] = 1;
        const auto ex = bp_test::exact(n, edges, Ys, wd, obs);

        EdgeListGraph<idx_t> G(n, edges);
        std::vector<idx_t> Y(Ys.begin(), Ys.end());
        std::vector<val_t> w(wd.begin(), wd.end());
        QZ::LBP<idx_t, val_t> bp(&G, Y.data(), &rng, w.data(), false);
        for (std::size_t v = 0; v < n; ++v)
            if (obs[v] >= 0) bp.observe(static_cast<idx_t>(v), static_cast<val_t>(obs[v]));
        bp.setEpsilon(0);
        bp.setMaxIter(static_cast<idx_t>(n + 1));
        bp.infer(0);
        for (std::size_t v = 0; v < n; ++v) {
            if (obs[v] >= 0) continue; // an observed vertex's own beliefs are not clamped
            val_t Z = 0;
            std::vector<val_t> q(Ys[v]);
            for (std::size_t x = 0; x < Ys[v]; ++x) {
                q[x] = 0;
                bp.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q[x], Z);
            }
            for (std::size_t x = 0; x < Ys[v]; ++x)
                EXPECT_NEAR(double(q[x] / Z), double(ex.vertex[v][x]), tol) << trial << " v" << v;
        }
        if (trial % 3 != 0) {
            EXPECT_NEAR(double(bp.A()), double(ex.A), 10 * tol) << trial;
            std::size_t i = 0;
            for (std::size_t e = 0; e < edges.size(); ++e)
                for (std::size_t x = 0; x < Ys[edges[e].first]; ++x)
                    for (std::size_t y = 0; y < Ys[edges[e].second]; ++y, ++i) {
                        val_t psi = 0, Z = 0;
                        bp.edge_marginal(static_cast<idx_t>(e), static_cast<idx_t>(x), static_cast<idx_t>(y),
                                         psi, Z);
                        EXPECT_NEAR(double(psi / Z), double(ex.edge[i]), tol) << trial;
                    }
        }
    }
}

TEST(LoopyOnTrees, EqualsExactInference) {
    check_random_trees<std::uint16_t, double>(1e-9);
    check_random_trees<std::uint64_t, double>(1e-9);
    check_random_trees<std::uint32_t, float>(3e-5);
}

// Stopping rule: eps -1 runs nothing; a threshold that swallows the + 1 runs nothing; maxIter bounds the run.
TEST(LoopyStopping, Thresholds) {
    using idx_t = std::uint16_t;
    const EdgeList edges = bp_test::grid_edges(3, 3);
    EdgeListGraph<idx_t> G(9, edges);
    std::vector<idx_t> Y(9, 2);
    std::vector<double> w(edges.size() * 4);
    std::mt19937 rng(3);
    for (auto& x : w) x = std::normal_distribution<double>(0, 1)(rng);
    QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(1000);
    bp.setEpsilon(-1);
    bp.infer(0);
    EXPECT_EQ(bp.lastIterations(), 0);
    bp.setEpsilon(1e20);
    bp.infer(0);
    EXPECT_EQ(bp.lastIterations(), 0);
    bp.setEpsilon(1);
    bp.infer(0);
    EXPECT_EQ(bp.lastIterations(), 1); // normalised values lie in (0, 1]: no change reaches 1
    bp.setEpsilon(1e-6);
    bp.infer(0);
    EXPECT_GT(bp.lastIterations(), 1);
    EXPECT_LT(bp.lastIterations(), 1000);
    bp.setEpsilon(0);
    bp.setMaxIter(3);
    bp.infer(0);
    EXPECT_EQ(bp.lastIterations(), 3);
}

// The last phase forms A and the normalisers in groups of items; on a tree they are exact. Cases: weights so
// strong that exponents leave the exponential's range (clamped terms), an edge with more joint states than a
// group holds next to binary and one-state vertices, and a run after exhaustive inference, whose edge terms
// come from the exhaustive masses.
TEST(LBPBethe, FinishingTermsOnTreesAreExact) {
    using idx_t = std::uint16_t;
    struct Case {
        const char* name;
        std::size_t n;
        EdgeList edges;
        std::vector<std::size_t> Y;
        double scale;
        bool exhaustive_first;
    };
    const std::vector<Case> cases = {
        {"strong chain", 5, bp_test::chain_edges(5), {2, 2, 2, 2, 2}, 400.0, false},
        {"large edge", 5, {{0, 1}, {1, 2}, {1, 3}, {3, 4}}, {40, 30, 2, 2, 1}, 1.0, false},
        {"after exhaustive", 4, {{0, 1}, {1, 2}, {1, 3}}, {2, 3, 2, 2}, 1.0, true},
    };
    std::mt19937 rng(21);
    std::normal_distribution<double> nd(0.0, 1.0);
    for (const auto& c : cases) {
        std::vector<double> wd(bp_test::weight_count(c.edges, c.Y));
        for (auto& x : wd) x = c.scale * nd(rng);
        const auto ex = bp_test::exact(c.n, c.edges, c.Y, wd);
        EdgeListGraph<idx_t> G(c.n, c.edges);
        std::vector<idx_t> Y(c.Y.begin(), c.Y.end());
        QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, wd.data(), false);
        if (c.exhaustive_first) bp.infer(10);
        bp.setEpsilon(0);
        bp.setMaxIter(static_cast<idx_t>(c.n + 1));
        bp.infer(0);
        EXPECT_NEAR(bp.A(), double(ex.A), 1e-9 * std::max(1.0, std::fabs(double(ex.A)))) << c.name;
        for (std::size_t v = 0; v < c.n; ++v) {
            double Z = 0;
            std::vector<double> q(c.Y[v]);
            for (std::size_t x = 0; x < c.Y[v]; ++x) bp.vertex_marginal(idx_t(v), idx_t(x), q[x], Z);
            for (std::size_t x = 0; x < c.Y[v]; ++x)
                EXPECT_NEAR(q[x] / Z, double(ex.vertex[v][x]), 1e-9) << c.name;
        }
        std::size_t i = 0;
        for (std::size_t e = 0; e < c.edges.size(); ++e)
            for (std::size_t x = 0; x < c.Y[c.edges[e].first]; ++x)
                for (std::size_t y = 0; y < c.Y[c.edges[e].second]; ++y, ++i) {
                    double psi = 0, Z = 0;
                    bp.edge_marginal(idx_t(e), idx_t(x), idx_t(y), psi, Z);
                    EXPECT_NEAR(psi / Z, double(ex.edge[i]), 1e-9) << c.name;
                }
    }
}

// The Bethe estimate: an isolated vertex contributes ln Y; a one-state vertex contributes nothing.
TEST(LBPBethe, IsolatedVertices) {
    using idx_t = std::uint8_t;
    EdgeListGraph<idx_t> G(4, {{0, 1}});
    std::vector<idx_t> Y = {2, 2, 5, 1};
    std::vector<double> w = {0, 0, 0, std::log(3.0)};
    std::mt19937 rng(1);
    QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), false);
    bp.infer(0);
    EXPECT_NEAR(bp.A(), std::log(6.0) + std::log(5.0), 1e-12);
}

// Binary edges take a closed-form update, and edges of a few more states the product form; the general
// update, run on the same model with one more state that the weights all but rule out (weight -big with every
// state: big past the product form's span, so that those edges take the general update, yet far below the
// exponential's range), must give the same marginals and A up to rounding. Grids make many cycles, a fixed
// number of sweeps, mixed strong and weak weights, one observed vertex.
template <typename val_t>
void check_against_general_update(std::size_t K, val_t big, double tol) {
    using idx_t = std::uint32_t;
    const std::size_t side = 9, n = side * side, L = K + 1;
    const QZ::Grid<idx_t> G(side);
    const EdgeList edges = bp_test::edges_of(G);
    std::mt19937 rng(11);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<double> wk(K * K * edges.size());
    for (std::size_t k = 0; k < wk.size(); ++k) wk[k] = (k % 7 == 0 ? 3.0 : 1.0) * nd(rng);
    std::vector<val_t> ws(wk.begin(), wk.end()), wl(L * L * edges.size(), -big);
    for (std::size_t e = 0; e < edges.size(); ++e)
        for (std::size_t x = 0; x < K; ++x)
            for (std::size_t y = 0; y < K; ++y)
                wl[L * L * e + L * x + y] = static_cast<val_t>(wk[K * K * e + K * x + y]);
    std::vector<idx_t> YK(n, static_cast<idx_t>(K)), YL(n, static_cast<idx_t>(L));
    QZ::LBP<idx_t, val_t> bk(&G, YK.data(), &rng, ws.data(), false),
        bl(&G, YL.data(), &rng, wl.data(), false);
    for (auto* bp : {&bk, &bl}) {
        bp->observe(40, val_t(1));
        bp->setEpsilon(val_t(-0.5)); // every sweep runs
        bp->setMaxIter(25);
        bp->infer(0);
        EXPECT_EQ(bp->lastIterations(), 25u);
    }
    EXPECT_NEAR(bk.A(), bl.A(), tol * std::fabs(double(bl.A()))) << K;
    for (idx_t v = 0; v < n; ++v) {
        val_t Zk = 0, Zl = 0;
        for (idx_t x = 0; x < K; ++x) {
            val_t qk = 0, ql = 0;
            bk.vertex_marginal(v, x, qk, Zk);
            bl.vertex_marginal(v, x, ql, Zl);
            EXPECT_NEAR(qk / Zk, ql / Zl, tol) << K << ": " << v << ' ' << x;
        }
    }
    for (idx_t e = 0; e < edges.size(); ++e)
        for (idx_t x = 0; x < K; ++x)
            for (idx_t y = 0; y < K; ++y) {
                val_t pk = 0, Zk = 0, pl = 0, Zl = 0;
                bk.edge_marginal(e, x, y, pk, Zk);
                bl.edge_marginal(e, x, y, pl, Zl);
                EXPECT_NEAR(pk / Zk, pl / Zl, tol) << K << ": " << e << ' ' << x << ' ' << y;
            }
}

TEST(BinaryClosedForm, EqualsGeneralUpdateDouble) {
    check_against_general_update<double>(2, 400.0, 1e-12);
}
TEST(BinaryClosedForm, EqualsGeneralUpdateFloat) {
    check_against_general_update<float>(2, 25.0f, 1e-4);
}
// 3 and 4 states take fixed-size products, 6 the general-size one.
TEST(ProductForm, EqualsGeneralUpdateDouble) {
    for (std::size_t K : {3, 4, 6}) check_against_general_update<double>(K, 400.0, 1e-12);
}
TEST(ProductForm, EqualsGeneralUpdateFloat) {
    for (std::size_t K : {3, 4, 6}) check_against_general_update<float>(K, 25.0f, 1e-4);
}

} // namespace

namespace {

// INFER has the engine give back the arrays only runs use before it reads the marginals: what the last run
// left stays readable bit for bit, and a later run makes the arrays again and answers as the first did.
// Mixed state counts put binary edges in closed form and the others in product form; loopy and tree runs,
// sum- and max-product.
TEST(LBPRunState, ReleasingTheRunArraysChangesNoResult) {
    using idx_t = std::uint32_t;
    const std::vector<idx_t> Y = {2, 3, 2, 4, 2, 2};
    const EdgeList cycle = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {1, 4}, {0, 3}};
    const EdgeList tree = {{0, 1}, {1, 2}, {2, 3}, {1, 4}, {4, 5}};
    struct Case {
        const char* name;
        const EdgeList* edges;
        bool tree;
        idx_t mode;
    };
    const Case cases[] = {{"loopy sum-product", &cycle, false, 0},
                          {"loopy max-product", &cycle, false, 1},
                          {"tree sum-product", &tree, true, 0},
                          {"tree max-product", &tree, true, 1}};
    std::mt19937 rng(5);
    std::normal_distribution<double> nd(0.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::size_t> Ys(Y.begin(), Y.end());
        std::vector<double> w(bp_test::weight_count(*c.edges, Ys));
        for (auto& x : w) x = nd(rng);
        EdgeListGraph<idx_t> G(Y.size(), *c.edges);
        QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), c.tree);
        bp.setMaxIter(40);
        bp.infer(c.mode);
        const auto first = Snapshot<idx_t, double>::take(bp, *c.edges, Y);
        // Given back to the system, then kept for the next run: the same answers each time.
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "kept" : "released");
            bp.release_run_state(keep);
            const auto released = Snapshot<idx_t, double>::take(bp, *c.edges, Y);
            EXPECT_TRUE(bit_identical(released.values, first.values));
            EXPECT_EQ(released.A, first.A);
            bp.infer(c.mode);
            const auto again = Snapshot<idx_t, double>::take(bp, *c.edges, Y);
            EXPECT_TRUE(bit_identical(again.values, first.values));
            EXPECT_EQ(again.A, first.A);
            EXPECT_EQ(again.iterations, first.iterations);
        }
    }
}

} // namespace
