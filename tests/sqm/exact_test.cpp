// The exact truncated expansion against closed forms: the fitted polynomial summed over every joint state,
// and exhaustive inference within the error of the fit.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "sqm_fixture.h"

namespace {

using qz_test::EdgeListGraph;
using sqm_test::Probe;

// Each configuration supplies an index type and a value type. The tests read val_t to choose
// tolerances, since a float run rounds far more coarsely than a double one.
template <typename C>
class ExactTest : public ::testing::Test {};
TYPED_TEST_SUITE(ExactTest, sqm_test::FloatConfigs);

// Over the joint states x of a model: r = sum_x P(z(x)) and, per weight index h, the sum over the x that set
// h.
template <typename idx_t, typename val_t>
struct PolynomialSums {
    // Plain sum over the joint states, so its log is what A() has to match.
    double r = 0;
    // Divided by r, an entry is the marginal of one cell of one edge. A joint state adds to one
    // entry per edge, so the entries of any single edge add up to r.
    std::vector<double> mass;
    PolynomialSums(const EdgeListGraph<idx_t>& g, const std::vector<idx_t>& Y, const std::vector<val_t>& w,
                   const Probe<idx_t, val_t>& sqm)
        : mass(w.size(), 0.0) {
        sqm_test::for_each_joint_state(Y, [&](const std::vector<idx_t>& x) {
            double z = 0;
            // The indices are kept until all edges are read, because the value to add to their
            // masses, P(z), needs the complete z.
            std::vector<std::size_t> set;
            std::size_t off = 0;
            for (idx_t e = 0; e < g.edges(); ++e) {
                idx_t s = 0, t = 0;
                g.edge(e, s, t);
                // Cells are row-major within an edge, and off skips the edges before it. With Y =
                // {2, 3, 2} and edges 0-1, 1-2, the second edge starts at 2 * 3 = 6, so x[1] = 2,
                // x[2] = 1 gives 6 + 2 * 2 + 1 = 11, the last of the 12 weights.
                set.push_back(off + std::size_t(x[s]) * Y[t] + x[t]);
                z += static_cast<double>(w[set.back()]);
                off += std::size_t(Y[s]) * Y[t];
            }
            const double Pz = sqm.P(z);
            r += Pz;
            for (const std::size_t h : set) mass[h] += Pz;
        });
    }
};

// The number of consistent ordered tuples of degree 0..k, by brute force over all d^i tuples.
template <typename idx_t>
std::uint64_t count_consistent(const EdgeListGraph<idx_t>& g, const std::vector<idx_t>& Y, std::size_t d,
                               int k) {
    const auto cell = sqm_test::weight_cells(g, Y);
    std::uint64_t count = 0;
    // Degree 0 contributes the empty tuple, so the count is 1 even for k = 0. The cost grows as
    // d^k, which is why the cases stay small.
    for (int i = 0; i <= k; ++i)
        sqm_test::for_each_tuple(std::size_t(i), d, [&](const std::vector<std::size_t>& j) {
            count += sqm_test::tuple_states(cell, j).has_value();
        });
    return count;
}

// Checks log sum, marginals and term count of the expansion against two brute-force references:
// one walks joint states, the other walks tuples of weight indices.
TYPED_TEST(ExactTest, SumsTheFittedPolynomialOverEveryJointState) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        std::size_t n;
        std::vector<std::pair<int, int>> edges;
        std::vector<idx_t> Y;
        int k;
    };
    // The cases vary the shape: a single edge, unequal state counts, a cycle, a vertex shared by
    // three edges with one pair listed larger vertex first, and a constant polynomial.
    const std::vector<Case> cases = {
        {2, {{0, 1}}, {2, 2}, 4},
        {3, {{0, 1}, {1, 2}}, {2, 3, 2}, 3},
        {3, {{0, 1}, {1, 2}, {0, 2}}, {2, 2, 2}, 3}, // a cycle
        {4, {{0, 1}, {2, 1}, {1, 3}}, {2, 2, 3, 2}, 2},
        {3, {{0, 1}, {1, 2}}, {2, 2, 2}, 0},
    };
    const double tol = std::is_same_v<val_t, float> ? 2e-4 : 1e-10;
    // Declared outside the loop, so successive cases draw different weights while the whole
    // sequence stays reproducible. The engine gets a generator of its own.
    std::mt19937 draw(7);
    std::normal_distribution<double> normal(0.0, 0.6);
    for (const Case& c : cases) {
        EdgeListGraph<idx_t> g(c.n, c.edges);
        std::mt19937 rng(1);
        // Built without weights because their number is read from wdim() afterwards; they are
        // copied into sqm.w before the run.
        Probe<idx_t, val_t> sqm(&g, c.Y.data(), &rng, nullptr, static_cast<idx_t>(c.k));
        sqm.tolerance =
            std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
        const std::size_t d = sqm.wdim();
        std::vector<val_t> w(d);
        for (auto& x : w) x = static_cast<val_t>(normal(draw));
        std::copy(w.begin(), w.end(), sqm.w);
        sqm.infer(QZ::InferenceAlgorithm<idx_t, val_t>::SLOW);

        // Built after the run, so that P is evaluated in the state the run left behind.
        const PolynomialSums<idx_t, val_t> ref(g, c.Y, w, sqm);
        EXPECT_NEAR(sqm.A(), std::log(ref.r), tol);
        EXPECT_EQ(sqm.consistent_terms, count_consistent(g, c.Y, d, c.k));
        std::size_t off = 0;
        for (idx_t e = 0; e < g.edges(); ++e) {
            idx_t s = 0, t = 0;
            g.edge(e, s, t);
            for (idx_t x = 0; x < c.Y[s]; ++x)
                for (idx_t y = 0; y < c.Y[t]; ++y) {
                    val_t psi = 0, Z = 0;
                    sqm.edge_marginal(e, x, y, psi, Z);
                    // Only the ratio psi / Z is compared, so the scale the engine keeps its sums
                    // in does not matter.
                    EXPECT_NEAR(psi / Z, ref.mass[off + std::size_t(x) * c.Y[t] + y] / ref.r, tol);
                }
            off += std::size_t(c.Y[s]) * c.Y[t];
        }
        for (std::size_t h = 0; h < d; ++h) EXPECT_EQ(sqm.mu_samples[h], val_t(1));
    }
}

// On one edge the cells exclude each other, so a consistent tuple repeats a single index. That
// leaves the empty tuple and 4 tuples for each degree from 1 to 4: 1 + 4 * 4 = 17.
TYPED_TEST(ExactTest, OneEdgeCountsSeventeenTermsAtDegreeFour) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::vector<val_t> w = {val_t(0.3), val_t(-0.2), val_t(0.5), val_t(0.1)};
    std::mt19937 rng(1);
    Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 4);
    sqm.infer_slow(0);
    EXPECT_EQ(sqm.consistent_terms, 17u); // of 1 + 4 + 16 + 64 + 256 = 341
    // Every joint state sets one weight index: mu[c] is proportional to P(w[c]).
    const double tol = std::is_same_v<val_t, float> ? 1e-5 : 1e-12;
    double r = 0;
    for (const val_t x : w) r += sqm.P(x);
    EXPECT_NEAR(sqm.A(), std::log(r), tol);
    // Undoes the row-major index: c = 2 is the cell (1, 0), c = 3 the cell (1, 1).
    for (idx_t c = 0; c < 4; ++c) {
        val_t psi = 0, Z = 0;
        sqm.edge_marginal(0, c / 2, c % 2, psi, Z);
        EXPECT_NEAR(psi / Z, sqm.P(w[c]) / r, tol);
    }
}

TYPED_TEST(ExactTest, WorkedChainAgainstExhaustiveInference) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::vector<val_t> w = sqm_test::rising_chain_weights<val_t>();
    std::mt19937 rng(1);
    Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 4);
    // The exponents of the joint states run from 0.1 + 0.5 = 0.6 to 0.4 + 0.8 = 1.2, so the
    // interval encloses them all.
    EXPECT_NEAR(sqm.interval().first, 0.3, 1e-7);
    EXPECT_NEAR(sqm.interval().second, 1.5, 1e-7);
    sqm.infer(10);

    // Written out in double, so that the reference carries no float rounding when val_t is float.
    std::vector<double> wd = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    EdgeListGraph<idx_t> g2(3, sqm_test::chain_edges(3));
    QZ::ExhaustiveEngine<idx_t, double> exact(&g2, Y.data(), &rng, wd.data());
    exact.infer(0);
    EXPECT_NEAR(exact.A(), 2.9968907739, 1e-10);

    const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-9;
    // This is the value of the truncated sum, not of log Z: the two differ by about 8e-7, well
    // inside the 4.05e-5 bounded below.
    EXPECT_NEAR(sqm.A(), 2.9968915713, tol);
    // The fit is within veps of exp on the interval, so the truncated sum is within X veps of Z.
    const double Z = std::exp(exact.A());
    // X = 2^3 = 8 joint states are each off by at most veps. The 1e-6 leaves room for rounding.
    EXPECT_LE(std::abs(std::exp(double(sqm.A())) - Z) / Z, 8 * double(sqm.veps) / Z + 1e-6);
    EXPECT_NEAR(8 * double(sqm.veps) / Z, 4.05e-5, 1e-7);
    for (idx_t e = 0; e < 2; ++e)
        for (idx_t x = 0; x < 2; ++x)
            for (idx_t y = 0; y < 2; ++y) {
                val_t psi = 0, Zs = 0;
                double epsi = 0, eZ = 0;
                sqm.edge_marginal(e, x, y, psi, Zs);
                exact.edge_marginal(e, x, y, epsi, eZ);
                // Twice 4.05e-5: the error of the cell's sum and that of Z both enter the ratio.
                EXPECT_NEAR(psi / Zs, epsi / eZ, 8.1e-5);
            }
}

// The expected numbers match a line of about 1.2643 + 1.1752 z. Over z = -1, 0, 0, 1 the slope
// cancels, leaving 4 * 1.2643 = 5.057 with log 1.6208. The first cell gets (1.2643 - 1.1752) /
// 5.057 = 0.0176.
TYPED_TEST(ExactTest, DegreeOneLineOnOneEdge) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> g(2, {{0, 1}});
    const std::vector<idx_t> Y = {2, 2};
    std::vector<val_t> w = {-1, 0, 0, 1};
    std::mt19937 rng(1);
    Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 1);
    sqm.tolerance =
        std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
    sqm.infer_slow(0);
    const double tol = std::is_same_v<val_t, float> ? 1e-5 : 1e-9;
    EXPECT_NEAR(sqm.A(), 1.6207963991, tol);
    const std::vector<double> marg = {0.01761, 0.25, 0.25, 0.48239};
    for (idx_t c = 0; c < 4; ++c) {
        val_t psi = 0, Z = 0;
        sqm.edge_marginal(0, c / 2, c % 2, psi, Z);
        EXPECT_NEAR(psi / Z, marg[c], 1e-5);
    }
}

// Compares float with double directly and takes only idx_t from the configuration, so val_t has no
// influence here.
TYPED_TEST(ExactTest, FloatStaysCloseToDouble) {
    using idx_t = typename TypeParam::idx_t;
    EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
    const std::vector<idx_t> Y = {2, 2, 2};
    std::mt19937 rng(1);
    std::vector<float> wf = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    std::vector<double> wd = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    Probe<idx_t, float> f(&g, Y.data(), &rng, wf.data(), 4);
    Probe<idx_t, double> d(&g, Y.data(), &rng, wd.data(), 4);
    f.infer(10);
    d.infer(10);
    EXPECT_NEAR(f.A(), d.A(), 1e-4);
}

TYPED_TEST(ExactTest, DegreeZeroAndGraphsWithoutEdges) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    {
        // k = 0: only the empty tuple, A = log(a[0] X) with a[0] = (e^l + e^u) / 2.
        EdgeListGraph<idx_t> g(3, sqm_test::chain_edges(3));
        const std::vector<idx_t> Y = {2, 3, 2};
        std::vector<val_t> w(12, val_t(0.25));
        // The one larger weight raises the largest exponent to 1 + 0.25 = 1.25, while the smallest
        // stays 0.25 + 0.25 = 0.5. These are the ends used in a0 below.
        w[5] = 1;
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 0);
        sqm.tolerance =
            std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
        sqm.infer_slow(0);
        EXPECT_EQ(sqm.consistent_terms, 1u);
        const double a0 = (std::exp(0.5) + std::exp(1.25)) / 2;
        // X = 2 * 3 * 2 = 12, so the expected value is log(2.5695 * 12), about 3.4286.
        EXPECT_NEAR(sqm.A(), std::log(a0 * 12), 1e-6);
        val_t psi = 0, Z = 0;
        sqm.edge_marginal(1, 2, 1, psi, Z);
        // A constant polynomial weighs all joint states alike, so each of the 3 * 2 cells of this
        // edge gets 1/6 whatever the weights are.
        EXPECT_NEAR(psi / Z, 1.0 / 6, 1e-6);
    }
    {
        // No edges: [-0.125, 0.125] and A = log(a[0] X); every vertex uniform.
        EdgeListGraph<idx_t> g(2, {});
        const std::vector<idx_t> Y = {3, 5};
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, nullptr, 3);
        sqm.tolerance =
            std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
        sqm.infer_slow(0);
        EXPECT_NEAR(sqm.A(), std::log(double(sqm.a[0]) * 15), 1e-6);
        val_t q = 0, ZZ = 0;
        sqm.vertex_marginal(1, 4, q, ZZ);
        // X is 3 * 5 = 15, and vertex 1 has five states, hence 1/5.
        EXPECT_NEAR(q / ZZ, 0.2, 1e-7);
    }
}

TYPED_TEST(ExactTest, MoreJointStatesThanADoubleHolds) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    if constexpr (sizeof(idx_t) == 1) {
        GTEST_SKIP() << "1100 vertices do not fit 8-bit indices";
    } else {
        // One edge among 1100 binary vertices: X = 2^1100 reads as 0 in a double, yet
        // sum_x P(z(x)) = 2^1098 sum_c P(w[c]).
        EdgeListGraph<idx_t> g(1100, {{0, 1}});
        const std::vector<idx_t> Y(1100, 2);
        std::vector<val_t> w = {val_t(0.5), -1, 0, 2};
        std::mt19937 rng(1);
        Probe<idx_t, val_t> sqm(&g, Y.data(), &rng, w.data(), 2);
        sqm.tolerance =
            std::numeric_limits<double>::infinity(); // the sums' mechanics, whatever the fit's accuracy
        sqm.infer_slow(0);
        // A coefficient that went through X as a plain double would show up here as infinite or
        // not a number.
        for (idx_t i = 0; i <= 2; ++i) EXPECT_TRUE(std::isfinite(sqm.p(i)));
        double r = 0;
        for (const val_t x : w) r += sqm.P(x);
        // Put together from logs because 2^1098 overflows a double. The exponent is 1098 because
        // the two vertices of the edge are covered by the sum over c and the others are free.
        const double expected = 1098 * std::log(2.0) + std::log(r);
        // The result is above 761, where neighbouring floats lie about 6e-5 apart, so float needs
        // the wider tolerance.
        EXPECT_NEAR(sqm.A(), expected, (std::is_same_v<val_t, float> ? 1e-3 : 1e-9));
        val_t psi = 0, Z = 0;
        sqm.edge_marginal(0, 1, 1, psi, Z);
        EXPECT_NEAR(psi / Z, sqm.P(2) / r, 1e-5);
    }
}

} // namespace
