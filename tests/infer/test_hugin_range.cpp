// Junction-tree inference on either side of the weight range up to which it propagates in probabilities:
// A, every vertex and edge marginal and every node table against enumeration in long double, relative to
// each value, on models whose tables span nearly the whole range of val_t.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/hugin.h"
#include "test_support.h"

using namespace qz_test;

namespace {

using Real = long double;

// A, the vertex, edge and joint marginals of a pairwise model with some vertices observed (-1: free), by
// enumerating its joint states in long double.
struct Enumeration {
    Real A = 0;
    std::vector<std::size_t> y;
    std::vector<std::pair<int, int>> edges;
    std::vector<std::vector<Real>> weights; // per edge, first end's state major
    std::vector<int> observed;

    Real log_potential(const std::vector<std::size_t>& x) const {
        Real lp = 0;
        for (std::size_t e = 0; e < edges.size(); ++e)
            lp += weights[e][x[edges[e].first] * y[edges[e].second] + x[edges[e].second]];
        return lp;
    }
    // Calls f(x, p) for every joint state consistent with the observations, p its probability.
    template <typename F>
    void each_state(F&& f) const {
        std::vector<std::size_t> x(y.size(), 0);
        std::vector<std::pair<std::vector<std::size_t>, Real>> states;
        Real top = -std::numeric_limits<Real>::infinity();
        while (true) {
            bool consistent = true;
            for (std::size_t v = 0; v < y.size(); ++v)
                if (observed[v] >= 0 && x[v] != std::size_t(observed[v])) consistent = false;
            if (consistent) {
                states.emplace_back(x, log_potential(x));
                top = std::max(top, states.back().second);
            }
            std::size_t v = 0;
            while (v < y.size() && ++x[v] == y[v]) x[v++] = 0;
            if (v == y.size()) break;
        }
        Real z = 0;
        for (const auto& s : states) z += std::exp(s.second - top);
        for (const auto& s : states) f(s.first, std::exp(s.second - top) / z, top + std::log(z));
    }
};

template <typename val_t>
void expect_relative(Real got, Real exact, double tol, const std::string& what) {
    const Real floor = Real(std::numeric_limits<val_t>::min()) * 100;
    EXPECT_LE(std::fabs(got - exact), Real(tol) * std::fabs(exact) + floor)
        << what << ": " << double(got) << " against " << double(exact);
}

} // namespace

template <typename C>
class HuginRange : public ::testing::Test {};
TYPED_TEST_SUITE(HuginRange, FloatConfigs);

// Weights c at both ends' state 0 and 0, 0.5 or 1 elsewhere, so that every edge spans c and the all-zero
// state outweighs the others by up to e^-(sum of spans); an observation away from state 0 leaves tables whose
// entries all lie near e^-(sum of spans). c puts the sum of spans plus ln of the largest table one unit below
// and one above the range served in probabilities.
TYPED_TEST(HuginRange, AgreesWithEnumerationAcrossTheProbabilityRange) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    using Engine = QZ::HuginAlgorithm<idx_t, val_t>;
    const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-12;
    const struct {
        const char* name;
        std::vector<std::size_t> Y;
        std::vector<std::pair<int, int>> edges;
        std::vector<int> observed;
    } cases[] = {
        {"edge, one end observed", {2, 2}, {{0, 1}}, {-1, 1}},
        {"4-cycle, one vertex observed", {2, 3, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {-1, -1, 1, -1}},
        {"two triangles", {2, 2, 3, 2}, {{0, 1}, {0, 2}, {2, 1}, {1, 3}, {2, 3}}, {-1, -1, -1, -1}},
    };
    std::mt19937 rng(1);
    for (const auto& c : cases) {
        const EdgeListGraph<idx_t> g(static_cast<idx_t>(c.Y.size()), [&] {
            std::vector<std::pair<idx_t, idx_t>> edges;
            for (const auto& [s, t] : c.edges)
                edges.emplace_back(static_cast<idx_t>(s), static_cast<idx_t>(t));
            return edges;
        }());
        const std::vector<idx_t> Y(c.Y.begin(), c.Y.end());
        std::vector<val_t> w;
        Engine layout(&g, Y.data(), &rng, nullptr);
        std::size_t largest = 0;
        for (const idx_t size : layout.table_sizes()) largest = std::max<std::size_t>(largest, size);
        for (const double offset : {-1.0, 1.0}) {
            const double span = (double(Engine::PROBABILITY_RANGE) + offset - std::log(double(largest))) /
                                double(c.edges.size());
            const std::string what = std::string(c.name) + ", offset " + std::to_string(offset);
            Enumeration exact{0, c.Y, c.edges, {}, c.observed};
            w.clear();
            for (const auto& [s, t] : c.edges) {
                exact.weights.emplace_back();
                for (std::size_t x = 0; x < c.Y[s]; ++x)
                    for (std::size_t y = 0; y < c.Y[t]; ++y) {
                        const val_t v = x == 0 && y == 0 ? val_t(span) : val_t(0.5 * double((x + 2 * y) % 3));
                        w.push_back(v);
                        exact.weights.back().push_back(Real(v));
                    }
            }
            Engine eng(&g, Y.data(), &rng, w.data());
            for (std::size_t v = 0; v < c.observed.size(); ++v)
                if (c.observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(c.observed[v]));
            eng.infer(0);

            // Marginals of every vertex, edge and junction-tree node, summed over the enumeration.
            const auto& H = eng.junction_tree();
            std::vector<std::vector<Real>> vertex(c.Y.size()), edge(c.edges.size()), node(H.vertices());
            for (std::size_t v = 0; v < c.Y.size(); ++v) vertex[v].assign(c.Y[v], 0);
            for (std::size_t e = 0; e < c.edges.size(); ++e)
                edge[e].assign(c.Y[c.edges[e].first] * c.Y[c.edges[e].second], 0);
            for (idx_t C = 0; C < H.vertices(); ++C) node[C].assign(layout.table_sizes()[C], 0);
            exact.each_state([&](const std::vector<std::size_t>& x, Real p, Real A) {
                exact.A = A;
                for (std::size_t v = 0; v < x.size(); ++v) vertex[v][x[v]] += p;
                for (std::size_t e = 0; e < c.edges.size(); ++e)
                    edge[e][x[c.edges[e].first] + c.Y[c.edges[e].first] * x[c.edges[e].second]] += p;
                for (idx_t C = 0; C < H.vertices(); ++C) {
                    std::size_t index = 0, place = 1;
                    for (const idx_t u : *H.vertexObjects(C)) {
                        index += place * x[u];
                        place *= c.Y[u];
                    }
                    node[C][index] += p;
                }
            });

            expect_relative<val_t>(eng.A(), exact.A, tol, what + ", A");
            for (std::size_t v = 0; v < c.Y.size(); ++v)
                for (std::size_t x = 0; x < c.Y[v]; ++x) {
                    val_t q = 0, Z = 0;
                    eng.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q, Z);
                    expect_relative<val_t>(q / Z, vertex[v][x], tol,
                                           what + ", vertex " + std::to_string(v) + " state " +
                                               std::to_string(x));
                }
            for (std::size_t e = 0; e < c.edges.size(); ++e) {
                const std::size_t ys = c.Y[c.edges[e].first], yt = c.Y[c.edges[e].second];
                for (std::size_t x = 0; x < ys; ++x)
                    for (std::size_t y = 0; y < yt; ++y) {
                        val_t q = 0, Z = 0;
                        eng.edge_marginal(static_cast<idx_t>(e), static_cast<idx_t>(x), static_cast<idx_t>(y),
                                          q, Z);
                        expect_relative<val_t>(q / Z, edge[e][x + ys * y], tol,
                                               what + ", edge " + std::to_string(e) + " states " +
                                                   std::to_string(x) + ", " + std::to_string(y));
                    }
            }
            // Every table holds the logarithms of its node's marginal, read first through clique_marginal
            // (which raises 0 to the smallest normal value), then directly.
            for (idx_t C = 0; C < H.vertices(); ++C)
                for (std::size_t i = 0; i < node[C].size(); ++i) {
                    val_t p = 0;
                    eng.clique_marginal(C, static_cast<idx_t>(i), p);
                    const std::string entry =
                        what + ", node " + std::to_string(C) + " entry " + std::to_string(i);
                    expect_relative<val_t>(p, node[C][i], 10 * tol, entry);
                    expect_relative<val_t>(std::exp(Real(eng.node_table(C)[i])), node[C][i], 10 * tol, entry);
                }
        }
    }
}

// Weights far beyond the range served in probabilities, up to 1e30 (float) and 1e300 (double), where every
// table entry dwarfs the logarithm of the partition sum: equal states of every edge at c (or the others at
// -c), so that the joint states all 0 and all 1 tie. Every marginal is still exact: the tables are
// normalised on their own largest entry rather than shifted by A, whose ln 2 such entries absorb.
TYPED_TEST(HuginRange, MarginalsStayExactAtHugeWeights) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-12;
    const std::vector<std::size_t> Ys = {2, 3, 2, 2};
    const std::vector<std::pair<int, int>> edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}};
    const EdgeListGraph<idx_t> g(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}});
    const std::vector<idx_t> Y(Ys.begin(), Ys.end());
    std::mt19937 rng(1);
    for (const double c : {1e3, 1e30, 1e300, -1e3, -1e30, -1e300}) {
        if (std::isinf(static_cast<val_t>(c))) continue;
        for (const std::vector<int>& observed :
             {std::vector<int>{-1, -1, -1, -1}, std::vector<int>{-1, 2, -1, -1}}) {
            const std::string what =
                "c " + std::to_string(c) + (observed[1] >= 0 ? ", vertex 1 observed" : "");
            Enumeration exact{0, Ys, edges, {}, observed};
            std::vector<val_t> w;
            for (const auto& [s, t] : edges) {
                exact.weights.emplace_back();
                for (std::size_t x = 0; x < Ys[s]; ++x)
                    for (std::size_t y = 0; y < Ys[t]; ++y) {
                        const val_t v = (x == y) == (c > 0) ? static_cast<val_t>(c) : val_t(0);
                        w.push_back(v);
                        exact.weights.back().push_back(Real(v));
                    }
            }
            QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
            for (std::size_t v = 0; v < observed.size(); ++v)
                if (observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(observed[v]));
            eng.infer(0);
            std::vector<std::vector<Real>> vertex(Ys.size());
            for (std::size_t v = 0; v < Ys.size(); ++v) vertex[v].assign(Ys[v], 0);
            exact.each_state([&](const std::vector<std::size_t>& x, Real p, Real A) {
                exact.A = A;
                for (std::size_t v = 0; v < x.size(); ++v) vertex[v][x[v]] += p;
            });
            expect_relative<val_t>(eng.A(), exact.A, tol, what + ", A");
            for (std::size_t v = 0; v < Ys.size(); ++v)
                for (std::size_t x = 0; x < Ys[v]; ++x) {
                    val_t q = 0, Z = 0;
                    eng.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q, Z);
                    expect_relative<val_t>(q / Z, vertex[v][x], tol,
                                           what + ", vertex " + std::to_string(v) + " state " +
                                               std::to_string(x));
                }
        }
    }
}

namespace {

// A and every vertex and edge marginal of an engine after infer against an enumeration's, relative to each;
// an A past val_t's range must be +inf.
template <typename val_t, typename Engine>
void expect_enumerated(const Engine& eng, const Enumeration& exact, double tol, const std::string& what) {
    const auto& Ys = exact.y;
    std::vector<std::vector<Real>> vertex(Ys.size()), edge(exact.edges.size());
    for (std::size_t v = 0; v < Ys.size(); ++v) vertex[v].assign(Ys[v], 0);
    for (std::size_t e = 0; e < edge.size(); ++e)
        edge[e].assign(Ys[exact.edges[e].first] * Ys[exact.edges[e].second], 0);
    Real A = 0;
    exact.each_state([&](const std::vector<std::size_t>& x, Real p, Real a) {
        A = a;
        for (std::size_t v = 0; v < x.size(); ++v) vertex[v][x[v]] += p;
        for (std::size_t e = 0; e < edge.size(); ++e)
            edge[e][x[exact.edges[e].first] + Ys[exact.edges[e].first] * x[exact.edges[e].second]] += p;
    });
    if (A > Real(std::numeric_limits<val_t>::max()))
        EXPECT_EQ(eng.A(), std::numeric_limits<val_t>::infinity()) << what << ", A";
    else
        expect_relative<val_t>(eng.A(), A, tol, what + ", A");
    for (std::size_t v = 0; v < Ys.size(); ++v)
        for (std::size_t x = 0; x < Ys[v]; ++x) {
            val_t q = 0, Z = 0;
            eng.vertex_marginal(v, x, q, Z);
            expect_relative<val_t>(q / Z, vertex[v][x], tol,
                                   what + ", vertex " + std::to_string(v) + " state " + std::to_string(x));
        }
    for (std::size_t e = 0; e < edge.size(); ++e) {
        const std::size_t ys = Ys[exact.edges[e].first];
        for (std::size_t i = 0; i < edge[e].size(); ++i) {
            val_t q = 0, Z = 0;
            eng.edge_marginal(e, i % ys, i / ys, q, Z);
            expect_relative<val_t>(q / Z, edge[e][i], tol,
                                   what + ", edge " + std::to_string(e) + " entry " + std::to_string(i));
        }
    }
}

} // namespace

// Ties at any weight scale c: every weight is k * c with a small integer k (or -inf for NO), so that joint
// states tie at the top and each marginal is a ratio of how many ways they are reached (2/3 and the like),
// which no table entry of size c may round away. Every case runs as given and with its vertices numbered
// backwards (the other direction of propagation); scale 1 propagates in probabilities, the larger ones in
// logarithms.
TYPED_TEST(HuginRange, TieCountsSurviveAnyWeightScale) {
    constexpr int NO = std::numeric_limits<int>::min();
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const bool single = std::is_same_v<val_t, float>;
    const double tol = single ? 1e-4 : 1e-12;
    const struct {
        const char* name;
        std::vector<std::size_t> Y;
        std::vector<std::pair<int, int>> edges;
        std::vector<std::vector<int>> k; // per edge, first end's state major
        std::vector<int> observed;       // -1: free
    } cases[] = {
        // b = 0 reached twice at the top, b = 1 once: P(b = 0) = 2/3.
        {"chain, ties on one edge",
         {3, 2, 2},
         {{0, 1}, {1, 2}},
         {{1, -1, 1, -1, -1, 1}, {0, 0, 0, 0}},
         {-1, -1, -1}},
        {"chain, ties on one edge, end observed",
         {3, 2, 2},
         {{0, 1}, {1, 2}},
         {{1, -1, 1, -1, -1, 1}, {0, 0, 0, 0}},
         {-1, -1, 1}},
        // The top of each edge alone is not the joint top: b = 0's two ways lie c below b = 1's one way on
        // the first edge, and the second edge lifts them back.
        {"chain, ties split over two edges",
         {3, 2, 2},
         {{0, 1}, {1, 2}},
         {{-1, -2, -1, -2, -2, 0}, {0, 0, -1, -1}},
         {-1, -1, -1}},
        // c = 0 twice at the top of the last edge; b = 1 lies c below on the middle edge, lifted by the
        // first.
        {"chain, counts behind a lifted state",
         {2, 2, 2, 3},
         {{0, 1}, {1, 2}, {2, 3}},
         {{0, 1, 0, 1}, {0, 0, -1, -1}, {1, 1, -1, -1, -1, 1}},
         {-1, -1, -1, -1}},
        {"triangle and a pendant",
         {3, 2, 2, 2},
         {{0, 1}, {1, 2}, {0, 2}, {2, 3}},
         {{1, -1, 1, -1, -1, 1}, {0, -1, -1, 0}, {0, 0, 0, -1, -1, 0}, {1, 1, 1, -1}},
         {-1, -1, -1, -1}},
        {"triangle and a pendant, pendant observed",
         {3, 2, 2, 2},
         {{0, 1}, {1, 2}, {0, 2}, {2, 3}},
         {{1, -1, 1, -1, -1, 1}, {0, -1, -1, 0}, {0, 0, 0, -1, -1, 0}, {1, 1, 1, -1}},
         {-1, -1, -1, 0}},
        // A weight of -inf rules a pair out as an observation does; the ties stay: P(b = 0) = 2/3.
        {"chain, ties on one edge, one weight -inf",
         {3, 2, 2},
         {{0, 1}, {1, 2}},
         {{1, NO, 1, -1, -1, 1}, {0, 0, 0, 0}},
         {-1, -1, -1}},
        // Neighbours both in state 1 lie c below, so the top states are the grid's independent sets, reached
        // in different numbers of ways by each vertex's states; one pair ruled out, two vertices observed.
        {"3x3 grid, a weight -inf, two vertices observed",
         {2, 2, 2, 2, 2, 2, 2, 2, 2},
         {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}},
         {{1, NO, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0},
          {1, 1, 1, 0}},
         {-1, -1, -1, -1, 0, -1, -1, -1, 1}},
    };
    const std::vector<double> scales = single ? std::vector<double>{1, 64, 0x1p50, 0x1p100}
                                              : std::vector<double>{1, 400, 1e15, 0x1p100, 1e300};
    std::mt19937 rng(1);
    for (const auto& c : cases)
        for (const bool backwards : {false, true}) {
            const std::size_t n = c.Y.size();
            auto vertex = [&](std::size_t v) { return backwards ? n - 1 - v : v; };
            Enumeration exact{0, std::vector<std::size_t>(n), {}, {}, std::vector<int>(n)};
            for (std::size_t v = 0; v < n; ++v) {
                exact.y[vertex(v)] = c.Y[v];
                exact.observed[vertex(v)] = c.observed[v];
            }
            std::vector<std::pair<idx_t, idx_t>> edges;
            for (const auto& [s, t] : c.edges) {
                exact.edges.emplace_back(int(vertex(s)), int(vertex(t)));
                edges.emplace_back(static_cast<idx_t>(vertex(s)), static_cast<idx_t>(vertex(t)));
            }
            const EdgeListGraph<idx_t> g(n, edges);
            const std::vector<idx_t> Y(exact.y.begin(), exact.y.end());
            for (const double scale : scales) {
                std::vector<val_t> w;
                exact.weights.clear();
                for (const auto& k : c.k) {
                    exact.weights.emplace_back();
                    for (const int ki : k) {
                        w.push_back(ki == NO ? -std::numeric_limits<val_t>::infinity()
                                             : static_cast<val_t>(ki * scale));
                        exact.weights.back().push_back(Real(w.back()));
                    }
                }
                QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
                for (std::size_t v = 0; v < n; ++v)
                    if (exact.observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(exact.observed[v]));
                eng.infer(0);
                std::ostringstream what;
                what << c.name << (backwards ? ", backwards" : "") << ", scale " << scale;
                expect_enumerated<val_t>(eng, exact, tol, what.str());
            }
        }
}

// Sums past the range of val_t: every edge carries weights near val_t's largest value, so that the largest
// log potential, and ln Z with it, lies past the range while the marginals stay well defined. A is +inf
// where the exact value passes the range and exact otherwise; every marginal is exact.
TYPED_TEST(HuginRange, SumsPastTheRangeKeepTheirMarginals) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-12;
    const val_t big = std::numeric_limits<val_t>::max() * val_t(0.72); // 1.3e308 for double
    const struct {
        const char* name;
        std::vector<std::size_t> Y;
        std::vector<std::pair<int, int>> edges;
    } shapes[] = {
        {"chain of 5", {2, 2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"triangle and a pendant", {2, 3, 2, 2}, {{0, 1}, {1, 2}, {0, 2}, {2, 3}}},
        {"3x3 grid",
         {2, 2, 2, 2, 2, 2, 2, 2, 2},
         {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {6, 7}, {7, 8}, {0, 3}, {3, 6}, {1, 4}, {4, 7}, {2, 5}, {5, 8}}},
    };
    // Weight of edge number e at the states (x, y) of its ends.
    using Weight = val_t (*)(val_t big, std::size_t e, std::size_t x, std::size_t y);
    const struct {
        const char* name;
        Weight weight;
        int observed; // state of vertex 1, -1: free
    } configurations[] = {
        {"big at (0, 0)",
         [](val_t b, std::size_t, std::size_t x, std::size_t y) { return x + y == 0 ? b : val_t(0); }, -1},
        {"big where the ends agree, vertex 1 observed",
         [](val_t b, std::size_t, std::size_t x, std::size_t y) { return x == y ? b : val_t(0); }, 1},
        // Largest weights big and -big/2 in turn: partial sums pass the range although ln Z may not.
        {"tops of both signs",
         [](val_t b, std::size_t e, std::size_t x, std::size_t y) {
             if (e % 2 == 0) return x + y == 0 ? b : val_t(0);
             return x == 1 && y == 1 ? -b / 2 : -b;
         },
         -1},
    };
    std::mt19937 rng(1);
    for (const auto& shape : shapes)
        for (const auto& config : configurations) {
            const std::string what = std::string(shape.name) + ", " + config.name;
            const std::size_t n = shape.Y.size();
            std::vector<int> observed(n, -1);
            observed[1] = config.observed;
            Enumeration exact{0, shape.Y, shape.edges, {}, observed};
            std::vector<val_t> w;
            std::vector<std::pair<idx_t, idx_t>> edges;
            for (std::size_t e = 0; e < shape.edges.size(); ++e) {
                const auto [s, t] = shape.edges[e];
                edges.emplace_back(static_cast<idx_t>(s), static_cast<idx_t>(t));
                exact.weights.emplace_back();
                for (std::size_t x = 0; x < shape.Y[s]; ++x)
                    for (std::size_t y = 0; y < shape.Y[t]; ++y) {
                        w.push_back(config.weight(big, e, x, y));
                        exact.weights.back().push_back(Real(w.back()));
                    }
            }
            const EdgeListGraph<idx_t> g(static_cast<idx_t>(n), edges);
            const std::vector<idx_t> Y(shape.Y.begin(), shape.Y.end());
            QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
            if (observed[1] >= 0) eng.observe(1, val_t(observed[1]));
            eng.infer(0);
            expect_enumerated<val_t>(eng, exact, tol, what);
        }
}

// Grids of wide weights N(0, sd), which the max-product passes calibrate before the sum-product passes run in
// probabilities of the shifted tables or, where entries lie too near the smallest normal value for that, in
// logarithms (sd 300); with and without observations, against enumeration.
TYPED_TEST(HuginRange, WideWeightsOnAGridMatchEnumeration) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-11;
    const std::size_t side = 3, n = side * side;
    std::vector<std::pair<int, int>> pairs;
    std::vector<std::pair<idx_t, idx_t>> edges;
    for (std::size_t r = 0; r < side; ++r)
        for (std::size_t c = 0; c < side; ++c) {
            const int v = int(r * side + c);
            if (c + 1 < side) pairs.emplace_back(v, v + 1);
            if (r + 1 < side) pairs.emplace_back(v, v + int(side));
        }
    for (const auto& [s, t] : pairs) edges.emplace_back(static_cast<idx_t>(s), static_cast<idx_t>(t));
    const EdgeListGraph<idx_t> g(static_cast<idx_t>(n), edges);
    const std::vector<std::size_t> Ys(n, 2);
    const std::vector<idx_t> Y(n, 2);
    std::mt19937 rng(3);
    for (const double sd : {5.0, 60.0, 300.0})
        for (const bool observe : {false, true}) {
            std::normal_distribution<double> normal(0.0, sd);
            std::vector<int> observed(n, -1);
            if (observe) {
                observed[4] = 1;
                observed[8] = 0;
            }
            Enumeration exact{0, Ys, pairs, {}, observed};
            std::vector<val_t> w;
            for (std::size_t e = 0; e < pairs.size(); ++e) {
                exact.weights.emplace_back();
                for (int i = 0; i < 4; ++i) {
                    w.push_back(static_cast<val_t>(normal(rng)));
                    exact.weights.back().push_back(Real(w.back()));
                }
            }
            QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
            for (std::size_t v = 0; v < n; ++v)
                if (observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(observed[v]));
            eng.infer(0);
            expect_enumerated<val_t>(eng, exact, tol,
                                     "sd " + std::to_string(sd) + (observe ? ", observed" : ""));
        }
}
