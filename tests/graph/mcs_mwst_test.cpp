// Maximum cardinality search and the maximum-weight spanning tree, against hand-worked orders and
// brute-force references on random graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/generated.h"
#include "qz/graph/mcs.h"
#include "qz/graph/mwst.h"

using namespace qz_test;

namespace {

// Maximum cardinality search by a full scan per step: O(n^2), the definition taken literally.
std::vector<std::uint64_t> mcs_by_scan(std::uint64_t n, const std::vector<Edge>& edges) {
    std::vector<std::uint64_t> count(n, 0), out(n);
    std::vector<bool> numbered(n, false);
    // Vertex 0 is numbered first without a scan. Step i writes to out[n - 1 - i], so the array
    // reads as the search in reverse: the start sits at the end and the last vertex numbered at
    // the front.
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t v = 0;
        if (i > 0) {
            bool found = false;
            // The >= hands ties to the highest index, because u ascends and a later equal count
            // replaces the earlier one. found admits the first unnumbered vertex unconditionally,
            // since v still holds the placeholder 0, which is already numbered.
            for (std::uint64_t u = 0; u < n; ++u)
                if (!numbered[u] && (!found || count[u] >= count[v])) {
                    v = u;
                    found = true;
                }
        }
        numbered[v] = true;
        out[n - 1 - i] = v;
        for (const auto& [s, t] : edges) {
            // A self-loop adds nothing to a count, while parallel edges add one each time they are
            // listed, in either direction.
            if (s == t) continue;
            if (s == v && !numbered[t]) ++count[t];
            if (t == v && !numbered[s]) ++count[s];
        }
    }
    return out;
}

// Weight of a maximum spanning forest by Prim's method from every unreached vertex.
double max_forest_weight(std::uint64_t n, const std::vector<Edge>& edges, const std::vector<double>& w) {
    // in marks the vertices of the growing tree and of the forests finished before it. A finished
    // part has no edge leading out, so an edge with one end in and one end out belongs to the
    // current tree.
    std::vector<bool> in(n, false);
    double total = 0;
    for (std::uint64_t root = 0; root < n; ++root) {
        if (in[root]) continue;
        in[root] = true;
        for (;;) {
            int best = -1;
            // Takes the heaviest edge that crosses the boundary; a self-loop has both ends on the
            // same side and never qualifies. best stays -1 when nothing crosses, which ends this
            // part and lets the outer loop look for another root.
            for (std::size_t e = 0; e < edges.size(); ++e)
                if (in[edges[e].first] != in[edges[e].second] && (best < 0 || w[e] > w[best]))
                    best = static_cast<int>(e);
            if (best < 0) break;
            in[edges[best].first] = in[edges[best].second] = true;
            total += w[best];
        }
    }
    return total;
}

template <typename idx_t>
std::vector<std::uint64_t> run_mcs(const QZ::AbstractGraph<idx_t>& g) {
    // One cell more than the n entries, filled with 77, shows whether the search writes past its
    // output. It also keeps the buffer non-empty for a graph without vertices.
    std::vector<idx_t> out(g.vertices() + std::size_t{1}, idx_t(77));
    const QZ::AbstractGraph<idx_t>* pg = &g;
    QZ::MCS(out.data(), pg);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a vector.
    EXPECT_EQ(out[g.vertices()], idx_t(77)) << "wrote past n entries";
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(g.vertices())};
}

template <typename idx_t, typename val_t>
std::vector<Edge> run_mwst(const QZ::AbstractGraph<idx_t>& g, const std::vector<val_t>& w) {
    // The pointer goes in empty and is read back as an n by n matrix, row after row. The position
    // is computed in 64 bits, so it does not wrap when n * n exceeds the index type.
    std::unique_ptr<idx_t[]> a;
    const QZ::AbstractGraph<idx_t>* pg = &g;
    QZ::MWST<idx_t, val_t, true>(a, pg, w.data());
    const std::uint64_t n = g.vertices();
    std::vector<Edge> tree;
    for (std::uint64_t s = 0; s < n; ++s)
        for (std::uint64_t t = 0; t < n; ++t) {
            EXPECT_EQ(a[s * n + t], a[t * n + s]);
            EXPECT_TRUE(a[s * n + t] == 0 || a[s * n + t] == 1);
            // Only cells above the diagonal are collected, so each tree edge appears once, smaller
            // end first and in ascending order, however the input listed it: {3, 0} would come
            // back as {0, 3}. Expected trees must be written that way.
            if (s < t && a[s * n + t] == 1) tree.emplace_back(s, t);
        }
    for (std::uint64_t s = 0; s < n; ++s) EXPECT_EQ(a[s * n + s], 0u);
    return tree;
}

} // namespace

template <typename idx_t>
class McsMwstTest : public ::testing::Test {};
TYPED_TEST_SUITE(McsMwstTest, IndexTypes);

TYPED_TEST(McsMwstTest, SearchOrdersOfSmallShapes) {
    using idx_t = TypeParam;
    using V = std::vector<std::uint64_t>;
    struct Case {
        std::uint64_t n;
        std::vector<Edge> edges;
        V out;
    };
    // Read each order from the back. In the star, 0 is numbered first and raises 1, 2 and 3 to
    // count one; the tie goes to 3, then 2, then 1, which gives {1, 2, 3, 0}.
    const std::vector<Case> cases = {
        {4, {{0, 1}, {1, 2}, {2, 3}}, {3, 2, 1, 0}},         // chain
        {4, {{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3, 0}},         // star centred on 0
        {4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {1, 2, 3, 0}}, // 4-cycle
        {5, {}, {1, 2, 3, 4, 0}},                            // no edges
        {1, {}, {0}},
        {0, {}, {}},
        // 0-1 and 2-3-4: after 1, the highest of the count-0 vertices (4) starts the second part.
        {5, {{0, 1}, {2, 3}, {3, 4}}, {2, 3, 4, 1, 0}},
        // The parallel edges 0-2 give 2 two counts against 1's one.
        {3, {{0, 1}, {0, 2}, {2, 0}}, {1, 2, 0}},
    };
    for (const auto& c : cases) {
        OwnedGraph<idx_t> g(c.n, c.edges);
        EXPECT_EQ(run_mcs(g.g), c.out) << "n = " << c.n << ", m = " << c.edges.size();
    }
}

TYPED_TEST(McsMwstTest, SearchMatchesTheFullScanOnRandomGraphs) {
    using idx_t = TypeParam;
    // The fixed seed makes the generator produce the same graphs on every run and for each index
    // type, so a reported trial number can be reproduced.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 60; ++trial) {
        const std::uint64_t n = 1 + rng() % 12;
        std::vector<Edge> edges;
        const std::uint64_t m = rng() % 20;
        for (std::uint64_t e = 0; e < m && edges.size() < 60; ++e) {
            const std::uint64_t s = rng() % n, t = rng() % n;
            // Self-loops are dropped, but the same pair may be drawn again in either direction, so
            // repeated edges and their double counts are covered too.
            if (s != t) edges.emplace_back(s, t);
        }
        OwnedGraph<idx_t> g(n, edges);
        EXPECT_EQ(run_mcs(g.g), mcs_by_scan(n, edges)) << "trial " << trial;
    }
}

TYPED_TEST(McsMwstTest, SpanningTreesOfSmallShapes) {
    using idx_t = TypeParam;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::uint64_t n;
        std::vector<Edge> edges;
        std::vector<double> w;
        std::vector<Edge> tree;
    };
    // In the triangle, 0-1 (5) and 0-2 (4) are taken and 1-2 (3) would close a cycle. In the
    // second NaN case 0-1 is taken first, then the earlier NaN edge 1-2 is still needed to reach
    // vertex 2. The self-loop stays out although 9 is the largest weight.
    const std::vector<Case> cases = {
        {3, {{0, 1}, {1, 2}, {0, 2}}, {5, 3, 4}, {{0, 1}, {0, 2}}},                    // triangle
        {4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {1, 1, 1, 1}, {{0, 1}, {1, 2}, {2, 3}}}, // ties: edge order
        {4, {{0, 1}, {2, 3}}, {1, 2}, {{0, 1}, {2, 3}}},                               // two parts: n - 2
        {3, {{0, 1}, {1, 2}, {0, 2}}, {nan, 1, 2}, {{0, 2}, {1, 2}}},                  // NaN last
        {3, {{0, 1}, {1, 2}, {0, 2}}, {2, nan, nan}, {{0, 1}, {1, 2}}},
        {3, {{0, 0}, {0, 1}, {1, 2}}, {9, 1, 1}, {{0, 1}, {1, 2}}}, // self-loop skipped
        {1, {}, {}, {}},
        {0, {}, {}, {}},
    };
    for (const auto& c : cases) {
        OwnedGraph<idx_t> g(c.n, c.edges);
        EXPECT_EQ(run_mwst(g.g, c.w), c.tree) << "n = " << c.n << ", m = " << c.edges.size();
    }
    OwnedGraph<idx_t> tri(3, {{0, 1}, {1, 2}, {0, 2}});
    // The same triangle with integer weights of the index type, where the other cases use double.
    EXPECT_EQ(run_mwst(tri.g, std::vector<idx_t>{5, 3, 4}), (std::vector<Edge>{{0, 1}, {0, 2}}));
}

TYPED_TEST(McsMwstTest, SpanningTreeWeightMatchesPrimOnRandomGraphs) {
    using idx_t = TypeParam;
    std::mt19937 rng(11);
    for (int trial = 0; trial < 40; ++trial) {
        const std::uint64_t n = 1 + rng() % 10;
        std::vector<Edge> edges;
        std::vector<double> w;
        for (std::uint64_t s = 0; s < n; ++s)
            for (std::uint64_t t = s + 1; t < n; ++t)
                if (rng() % 3 == 0) {
                    edges.emplace_back(s, t);
                    // Weights are the whole numbers 0 to 4, so ties are frequent and the double
                    // sums are exact, which allows comparing totals with EXPECT_EQ.
                    w.push_back(static_cast<double>(rng() % 5));
                }
        OwnedGraph<idx_t> g(n, edges);
        const auto tree = run_mwst(g.g, w);
        double total = 0;
        for (const auto& e : tree)
            for (std::size_t k = 0; k < edges.size(); ++k)
                if (edges[k] == e) total += w[k];
        // Ties can allow several best forests, so the weights are compared instead of the edges. A
        // missing edge of weight 0 would not show here; the size check below catches it.
        EXPECT_EQ(total, max_forest_weight(n, edges, w)) << "trial " << trial;
        // A forest spans each part: n minus the number of parts, counted by union-find on all edges.
        std::vector<std::uint64_t> part(n);
        for (std::uint64_t v = 0; v < n; ++v) part[v] = v;
        auto find = [&](std::uint64_t x) {
            while (part[x] != x) x = part[x];
            return x;
        };
        std::uint64_t parts = n;
        for (const auto& [s, t] : edges)
            if (find(s) != find(t)) {
                part[find(s)] = find(t);
                --parts;
            }
        EXPECT_EQ(tree.size(), n - parts) << "trial " << trial;
    }
}

TEST(McsMwstWide, MatrixLargerThanTheIndexRangeIsFilled) {
    // 20 vertices: 400 cells, more than an 8-bit index counts; the chain's 19 edges all stay.
    QZ::Chain<std::uint8_t> chain(20);
    const std::vector<double> w(19, 1.0);
    const auto tree = run_mwst(chain, w);
    // Fatal on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(tree.size(), 19u);
    // The last edge lies in cells 18 * 20 + 19 = 379 and 19 * 20 + 18 = 398, both above 255.
    EXPECT_EQ(tree.back(), (Edge{18, 19}));
}
