// Log-domain belief propagation at weights of large finite magnitude: every weight keeps its exact share, so
// a tree gives the exact marginals and log partition function, and loopy marginals do not move when every
// weight of an edge is shifted by one constant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "../support/config.h"
#include "bp_test_support.h"
#include "qz/bp/lbp.h"

using bp_test::EdgeList;
using bp_test::EdgeListGraph;

namespace {

// Exact marginals and log partition function by enumeration in long double, relative to the largest
// log-weight so that no exponential overflows whatever the weights' magnitude.
struct Reference {
    long double A = 0;
    std::vector<std::vector<long double>> vertex;
    std::vector<long double> edge; // weight layout
};

template <typename val_t>
Reference reference(std::size_t n, const EdgeList& edges, const std::vector<std::size_t>& Y,
                    const std::vector<val_t>& w) {
    std::vector<std::size_t> woff(edges.size());
    for (std::size_t e = 0, o = 0; e < edges.size(); ++e) {
        woff[e] = o;
        o += Y[edges[e].first] * Y[edges[e].second];
    }
    std::vector<std::vector<std::size_t>> states;
    std::vector<long double> lp;
    std::vector<std::size_t> x(n, 0);
    for (;;) {
        long double l = 0;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            auto [s, t] = edges[e];
            l += static_cast<long double>(w[woff[e] + x[s] * Y[t] + x[t]]);
        }
        states.push_back(x);
        lp.push_back(l);
        std::size_t j = 0;
        for (; j < n && ++x[j] == Y[j]; ++j) x[j] = 0;
        if (j == n) break;
    }
    long double top = lp[0];
    for (const long double l : lp) top = std::max(top, l);
    Reference r;
    r.vertex.resize(n);
    for (std::size_t v = 0; v < n; ++v) r.vertex[v].assign(Y[v], 0);
    r.edge.assign(w.size(), 0);
    long double Z = 0;
    for (std::size_t i = 0; i < lp.size(); ++i) {
        const long double p = std::exp(lp[i] - top);
        Z += p;
        for (std::size_t v = 0; v < n; ++v) r.vertex[v][states[i][v]] += p;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            auto [s, t] = edges[e];
            r.edge[woff[e] + states[i][s] * Y[t] + states[i][t]] += p;
        }
    }
    r.A = top + std::log(Z);
    for (auto& vm : r.vertex)
        for (auto& p : vm) p /= Z;
    for (auto& p : r.edge) p /= Z;
    return r;
}

// Marginals read from an engine after a run, in the layouts of Reference.
template <typename idx_t, typename val_t>
Reference read_back(const QZ::LBP<idx_t, val_t>& bp, std::size_t n, const EdgeList& edges,
                    const std::vector<std::size_t>& Y) {
    Reference r;
    r.A = static_cast<long double>(bp.A());
    r.vertex.resize(n);
    for (std::size_t v = 0; v < n; ++v) {
        val_t Z = 0;
        std::vector<val_t> q(Y[v]);
        for (std::size_t x = 0; x < Y[v]; ++x)
            bp.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q[x], Z);
        for (std::size_t x = 0; x < Y[v]; ++x) r.vertex[v].push_back(static_cast<long double>(q[x] / Z));
    }
    for (std::size_t e = 0; e < edges.size(); ++e)
        for (std::size_t x = 0; x < Y[edges[e].first]; ++x)
            for (std::size_t y = 0; y < Y[edges[e].second]; ++y) {
                val_t psi = 0, Z = 0;
                bp.edge_marginal(static_cast<idx_t>(e), static_cast<idx_t>(x), static_cast<idx_t>(y), psi, Z);
                r.edge.push_back(static_cast<long double>(psi / Z));
            }
    return r;
}

void expect_marginals_near(const Reference& got, const Reference& want, double tol, const char* what) {
    for (std::size_t v = 0; v < want.vertex.size(); ++v)
        for (std::size_t x = 0; x < want.vertex[v].size(); ++x)
            EXPECT_NEAR(double(got.vertex[v][x]), double(want.vertex[v][x]), tol)
                << what << ": vertex " << v << " state " << x;
    for (std::size_t i = 0; i < want.edge.size(); ++i)
        EXPECT_NEAR(double(got.edge[i]), double(want.edge[i]), tol) << what << ": edge weight " << i;
}

// Weights S k + r with S a power of two, k drawn from kmin .. kmax and r a multiple of 1/8 in [-2, 2] (0
// when with_r is false), rounded to val_t. Weight 0 of every edge (joint state (0, 0)) takes k = 0 when kmax
// is 0: the joint state with all vertices at 0 is then never nearly forbidden.
template <typename val_t>
std::vector<val_t> large_weights(const EdgeList& edges, const std::vector<std::size_t>& Y, val_t S, int kmin,
                                 int kmax, bool with_r, std::mt19937& rng) {
    std::uniform_int_distribution<int> k(kmin, kmax), r(-16, 16);
    std::vector<val_t> w;
    for (auto [s, t] : edges)
        for (std::size_t j = 0; j < Y[s] * Y[t]; ++j) {
            const int kj = (kmax == 0 && j == 0) ? 0 : k(rng);
            const int rj = r(rng);
            w.push_back(S * val_t(kj) + (with_r ? val_t(rj) / val_t(8) : val_t(0)));
        }
    return w;
}

// What a log-domain value of magnitude S can hold: below one, the unit in the last place of S, by which
// messages that hold S and a fraction are rounded (their fraction then moves a marginal by about that much);
// from one on nothing, since no fraction survives next to S and every sum is exact.
template <typename val_t>
double rounding_at(val_t S) {
    const double u = double(S) * std::numeric_limits<val_t>::epsilon();
    return u < 1 ? u : 0;
}

// Magnitudes 2^p from about 1e3 to 1e300 (float: 1e30).
template <typename val_t>
std::vector<int> exponents() {
    if constexpr (std::is_same_v<val_t, float>)
        return {10, 17, 34, 64, 100};
    else
        return {10, 17, 34, 167, 333, 997};
}

// Runs bp for at most `sweeps` sweeps, stopping once a sweep moves no message by more than eps.
template <typename I, typename V>
void settle(QZ::LBP<I, V>& bp, I sweeps, V eps) {
    bp.setMaxIter(sweeps);
    bp.setEpsilon(eps);
    bp.infer(0);
}

template <typename T>
class LBPLargeWeights : public ::testing::Test {};
TYPED_TEST_SUITE(LBPLargeWeights, qz_test::FloatConfigs);

// One edge whose weight (0, 1) is -5000 or beyond leaves three equally likely joint states; at +5000 and
// beyond, (0, 1) is certain.
TYPED_TEST(LBPLargeWeights, OneEdgeWithOneForbiddenState) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const EdgeList edges = {{0, 1}};
    const std::vector<std::size_t> Ys = {2, 2};
    const std::vector<I> Y = {2, 2};
    EdgeListGraph<I> G(2, edges);
    std::mt19937 rng(1);
    const double tol = std::is_same_v<V, float> ? 1e-6 : 1e-12;
    for (const double big : {-2000.0, -5000.0, -1e6, -1e30, -1e300}) {
        if (std::is_same_v<V, float> && std::fabs(big) > 1e30) continue;
        for (const bool tree : {false, true}) {
            std::vector<V> w = {0, static_cast<V>(big), 0, 0};
            QZ::LBP<I, V> bp(&G, Y.data(), &rng, w.data(), tree);
            bp.setEpsilon(V(1e-12));
            bp.infer(0);
            const Reference got = read_back(bp, 2, edges, Ys);
            EXPECT_NEAR(double(got.A), std::log(3.0), tol) << big << (tree ? " tree" : " loopy");
            for (const std::size_t i : {0, 2, 3}) EXPECT_NEAR(double(got.edge[i]), 1.0 / 3, tol) << big;
            EXPECT_NEAR(double(got.edge[1]), 0.0, tol) << big;
            EXPECT_NEAR(double(got.vertex[0][0]), 1.0 / 3, tol) << big;
            // The same weight with the other sign makes (0, 1) certain and A the weight itself.
            w[1] = static_cast<V>(-big);
            bp.infer(0);
            const Reference sure = read_back(bp, 2, edges, Ys);
            EXPECT_NEAR(double(sure.A), -big, -tol * big) << big;
            EXPECT_NEAR(double(sure.edge[1]), 1.0, tol) << big;
            EXPECT_NEAR(double(sure.vertex[1][1]), 1.0, tol) << big;
        }
    }
}

// Random trees with weights of every magnitude, run by both schedules, against exhaustive inference: nearly
// forbidden joint states (weights -S) beside moderate weights, and weights S u with u uniform in (-1, 1).
// (Joint states of exactly tied large log-weights whose counts decide the marginals are left out: a
// log-domain message cannot hold a count beside a value of magnitude S.)
TYPED_TEST(LBPLargeWeights, TreeMatchesExhaustiveInference) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const double base = std::is_same_v<V, float> ? 2e-5 : 1e-10;
    std::mt19937 rng(11);
    for (const int p : exponents<V>()) {
        const V S = std::ldexp(V(1), p);
        SCOPED_TRACE(p);
        const std::size_t n = 6;
        const double tol = base + double(n) * rounding_at(S);
        for (int rep = 0; rep < 8; ++rep) {
            const bool forbidding = rep % 2 == 0;
            const EdgeList edges = bp_test::random_tree_edges(n, rng);
            std::vector<std::size_t> Ys(n);
            for (auto& y : Ys) y = 2 + rng() % 2;
            const std::vector<I> Y(Ys.begin(), Ys.end());
            std::vector<V> w = large_weights<V>(edges, Ys, S, -1, 0, true, rng);
            if (!forbidding) {
                std::uniform_real_distribution<double> u(-1, 1);
                for (auto& x : w) x = static_cast<V>(double(S) * u(rng));
            }
            const Reference want = reference(n, edges, Ys, w);
            EdgeListGraph<I> G(n, edges);
            for (const bool tree : {true, false}) {
                QZ::LBP<I, V> bp(&G, Y.data(), &rng, w.data(), tree);
                settle(bp, I(100), V(0));
                const Reference got = read_back(bp, n, edges, Ys);
                SCOPED_TRACE(rep);
                const char* what = tree ? "tree" : "loopy";
                // A sums marginal times weight: a marginal's rounding moves it by as much times S.
                EXPECT_NEAR(double(got.A), double(want.A),
                            base * (1 + std::fabs(double(want.A))) + tol * double(n) * double(S))
                    << what << " 2^" << p << " case " << rep;
                expect_marginals_near(got, want, tol, what);
            }
        }
    }
}

// A 3x3 grid run loopy: adding a constant c_e to every weight of edge e leaves the marginals as they are and
// moves the Bethe estimate by the sum of the constants. Nearly forbidden joint states (weights -S) beside
// moderate weights, shifted by multiples of 2^10; and weights 0 or -S shifted by multiples of S, which makes
// whole edges large in either sign.
TYPED_TEST(LBPLargeWeights, GridMarginalsIgnoreAShiftPerEdge) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const double base = std::is_same_v<V, float> ? 1e-4 : 1e-9;
    std::mt19937 rng(5);
    const std::size_t n = 9;
    const EdgeList edges = bp_test::grid_edges(3, 3);
    const std::vector<std::size_t> Ys = {2, 3, 2, 2, 2, 3, 2, 2, 2};
    const std::vector<I> Y(Ys.begin(), Ys.end());
    EdgeListGraph<I> G(n, edges);
    for (const int p : exponents<V>()) {
        const V S = std::ldexp(V(1), p);
        SCOPED_TRACE(p);
        const double tol = base + double(n) * rounding_at(S);
        for (const bool moderate : {true, false}) {
            SCOPED_TRACE(moderate);
            std::vector<V> w = large_weights<V>(edges, Ys, S, -1, 0, moderate, rng);
            const V unit = moderate ? V(1024) : S;
            std::vector<V> shifted = w;
            double total = 0;
            for (std::size_t e = 0, o = 0; e < edges.size(); ++e) {
                const int j = static_cast<int>(rng() % 5) - 2;
                const std::size_t K = Ys[edges[e].first] * Ys[edges[e].second];
                for (std::size_t i = o; i < o + K; ++i) shifted[i] = w[i] + unit * V(j);
                total += double(j) * double(unit);
                o += K;
            }
            auto run = [&](std::vector<V>& weights) {
                QZ::LBP<I, V> bp(&G, Y.data(), &rng, weights.data(), false);
                settle(bp, I(200), V(1e-10));
                return read_back(bp, n, edges, Ys);
            };
            const Reference plain = run(w), moved = run(shifted);
            for (const auto& vm : plain.vertex)
                for (const long double q : vm) ASSERT_TRUE(std::isfinite(double(q))) << "2^" << p;
            EXPECT_TRUE(std::isfinite(double(plain.A))) << "2^" << p;
            expect_marginals_near(moved, plain, tol, "shifted");
            const double scale = double(unit) * double(edges.size());
            EXPECT_NEAR(double(moved.A - plain.A), total, 1e-6 * scale) << "2^" << p;
        }
    }
}

template <typename V>
class TreeLogPartition : public ::testing::Test {};
using ValueTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TreeLogPartition, ValueTypes);

// Chain a-b-c with w_ab = (h, 0.5, -h, 1) and w_bc = (0.3, -0.2, 0.1, h): at large h, ln Z - h is
// ln(e^0.3 + e^-0.2 + e^0.5 + e) = 1.877263 while half the mass has weight h and half does not. Both
// schedules give ln Z within a few units of rounding of the weights' scale, up to half the largest value.
TYPED_TEST(TreeLogPartition, ChainAtEveryScale) {
    using V = TypeParam;
    using I = std::uint32_t;
    constexpr bool is_float = std::is_same_v<V, float>;
    const double half = double(std::numeric_limits<V>::max()) / 2;
    const std::vector<double> hs = is_float ? std::vector<double>{0, 1, 1e4, 1e9, 1e17, half}
                                            : std::vector<double>{0, 1, 1e9, 1e13, 1e17, half};
    const EdgeList edges = {{0, 1}, {1, 2}};
    const std::vector<std::size_t> Ys = {2, 2, 2};
    const std::vector<I> Y = {2, 2, 2};
    EdgeListGraph<I> G(3, edges);
    std::mt19937 rng(1);
    // The closed form of the weights as val_t holds them.
    const auto e = [](double x) { return std::exp(double(V(x))); };
    const double closed = std::log(e(0.3) + e(-0.2) + e(0.5) + e(1.0));
    for (const double h : hs) {
        std::vector<V> w = {V(h), V(0.5), V(-h), V(1), V(0.3), V(-0.2), V(0.1), V(h)};
        const long double want = reference(3, edges, Ys, w).A;
        if (h >= 1e9) {
            // The reference itself rounds at long double's precision of h.
            const double ld_unit = double(std::numeric_limits<long double>::epsilon()) * double(V(h));
            EXPECT_NEAR(double(want - static_cast<long double>(V(h))), closed, 4 * ld_unit + 1e-15);
        }
        const double tol = 8 * double(std::numeric_limits<V>::epsilon()) * std::max(double(V(h)), 4.0);
        for (const bool tree : {true, false}) {
            QZ::LBP<I, V> bp(&G, Y.data(), &rng, w.data(), tree);
            bp.setEpsilon(0);
            bp.infer(0);
            EXPECT_NEAR(double(static_cast<long double>(bp.A()) - want), 0.0, tol)
                << "h " << h << (tree ? " tree" : " loopy");
        }
    }
}

// Random trees and forests of 3 to 7 vertices with weights S k + r (k in -1, 0, 1, r a multiple of 1/8 in
// [-2, 2]), so that many joint states share the largest multiple of S and their remainders decide how the
// mass spreads: ln Z within a few units of rounding of S per vertex and edge of the exact sum, by both
// schedules.
TYPED_TEST(TreeLogPartition, RandomForestsAgainstEnumeration) {
    using V = TypeParam;
    using I = std::uint16_t;
    std::mt19937 rng(17);
    for (const int p : exponents<V>()) {
        const V S = std::ldexp(V(1), p);
        for (int rep = 0; rep < 8; ++rep) {
            const std::size_t n = 3 + rep % 5;
            EdgeList edges = bp_test::random_tree_edges(n, rng);
            if (rep % 3 == 2) edges.pop_back(); // a forest of two trees
            std::vector<std::size_t> Ys(n);
            for (auto& y : Ys) y = 2 + rng() % 2;
            const std::vector<I> Y(Ys.begin(), Ys.end());
            std::vector<V> w = large_weights<V>(edges, Ys, S, -1, 1, true, rng);
            const long double want = reference(n, edges, Ys, w).A;
            const double tol =
                4 * double(n + edges.size()) * double(std::numeric_limits<V>::epsilon()) * (double(S) + 4);
            EdgeListGraph<I> G(n, edges);
            for (const bool tree : {true, false}) {
                QZ::LBP<I, V> bp(&G, Y.data(), &rng, w.data(), tree);
                settle(bp, I(100), V(0));
                EXPECT_NEAR(double(static_cast<long double>(bp.A()) - want), 0.0, tol)
                    << "2^" << p << " case " << rep << (tree ? " tree" : " loopy");
            }
        }
    }
}

} // namespace
