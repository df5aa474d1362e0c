// Junction trees: worked shapes, the cliques of elimination with fill-in taken literally, and the
// tree properties (running intersection, maximum separator weight) on random graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/generated.h"
#include "qz/graph/junction_tree.h"
#include "qz/graph/mcs.h"
#include "qz/graph/mwst.h"

using namespace qz_test;

namespace {

// Cliques by eliminating in the search order with explicit fill-in, each checked against every
// clique kept before it.
template <typename idx_t>
std::vector<Set> cliques_by_elimination(const QZ::AbstractGraph<idx_t>& g) {
    const std::uint64_t n = g.vertices();
    std::vector<idx_t> out(n);
    const QZ::AbstractGraph<idx_t>* pg = &g;
    QZ::MCS(out.data(), pg);
    std::vector<Set> adj(n);
    for (const auto& [s, t] : edge_list(g))
        if (s != t) {
            adj[s].insert(t);
            adj[t].insert(s);
        }
    std::vector<bool> gone(n, false);
    std::vector<Set> kept;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t v = out[i];
        gone[v] = true;
        Set c = {v};
        for (const auto u : adj[v])
            if (!gone[u]) c.insert(u);
        bool contained = false;
        for (const Set& k : kept)
            contained = contained || std::includes(k.begin(), k.end(), c.begin(), c.end());
        if (!contained) kept.push_back(c);
        for (const auto u : c)
            for (const auto l : c)
                if (u != v && l != v && u != l) adj[u].insert(l);
    }
    return kept;
}

// Checks the tree shape and every junction-tree property against the graph g.
template <typename idx_t>
void expect_junction_tree(const QZ::AbstractGraph<idx_t>& g, const QZ::JunctionTree<idx_t>& jt) {
    const std::uint64_t c = jt.cliques(), nodes = jt.vertices();
    const auto sets = vertex_sets(jt);
    ASSERT_EQ(nodes, c == 0 ? 0 : 2 * c - 1);
    ASSERT_EQ(jt.edges(), c == 0 ? 0u : 2 * (c - 1));
    EXPECT_EQ(jt.separators() + jt.cliques(), jt.vertices());
    EXPECT_EQ(jt.baseVertices(), g.vertices());
    expect_consistent_incidence(jt);
    for (std::uint64_t v = 0; v < nodes; ++v) EXPECT_EQ(jt.isSeparator(static_cast<idx_t>(v)), v >= c);
    EXPECT_THROW(jt.vertexObjects(static_cast<idx_t>(nodes)), std::out_of_range);
    EXPECT_THROW(jt.members(static_cast<idx_t>(nodes)), std::out_of_range);
    // The flat members and the set answered for a node agree, and a second request answers the same set.
    for (std::uint64_t v = 0; v < nodes; ++v) {
        const auto members = jt.members(static_cast<idx_t>(v));
        EXPECT_EQ(Set(members.begin(), members.end()), sets[v]);
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
        EXPECT_EQ(jt.vertexObjects(static_cast<idx_t>(v)), jt.vertexObjects(static_cast<idx_t>(v)));
    }

    // Separator k lies between cliques i < j, pairs ascending, and holds their intersection.
    const auto edges = edge_list(jt);
    Edge previous{0, 0};
    std::vector<std::uint64_t> part(c);
    for (std::uint64_t v = 0; v < c; ++v) part[v] = v;
    auto find = [&](std::uint64_t x) {
        while (part[x] != x) x = part[x];
        return x;
    };
    std::uint64_t separator_weight = 0;
    for (std::uint64_t k = 0; k + 1 < c; ++k) {
        const auto [i, s] = edges[2 * k];
        const auto [s2, j] = edges[2 * k + 1];
        EXPECT_EQ(s, c + k);
        EXPECT_EQ(s2, c + k);
        EXPECT_LT(i, j);
        EXPECT_LT(j, c);
        if (k > 0) {
            EXPECT_LT(previous, (Edge{i, j}));
        }
        previous = {i, j};
        Set inter;
        std::set_intersection(sets[i].begin(), sets[i].end(), sets[j].begin(), sets[j].end(),
                              std::inserter(inter, inter.end()));
        EXPECT_EQ(sets[c + k], inter);
        separator_weight += inter.size();
        EXPECT_NE(find(i), find(j)) << "cycle through separator " << c + k;
        part[find(i)] = find(j);
    }

    // The cliques are those of elimination with fill-in, in that order, and cover every edge.
    EXPECT_EQ(std::vector<Set>(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(c)),
              cliques_by_elimination(g));
    for (const auto& [s, t] : edge_list(g)) {
        bool covered = false;
        for (std::uint64_t k = 0; k < c; ++k) covered = covered || (sets[k].count(s) && sets[k].count(t));
        EXPECT_TRUE(covered) << "edge (" << s << ", " << t << ")";
    }
    // Running intersection: the nodes holding a vertex form a connected part of the tree.
    for (std::uint64_t x = 0; x < g.vertices(); ++x) {
        std::vector<std::uint64_t> comp(nodes);
        for (std::uint64_t v = 0; v < nodes; ++v) comp[v] = v;
        auto root = [&](std::uint64_t y) {
            while (comp[y] != y) y = comp[y];
            return y;
        };
        std::uint64_t holders = 0, joins = 0;
        for (std::uint64_t v = 0; v < nodes; ++v) holders += sets[v].count(x);
        for (const auto& [a, b] : edges)
            if (sets[a].count(x) && sets[b].count(x) && root(a) != root(b)) {
                comp[root(a)] = root(b);
                ++joins;
            }
        EXPECT_GE(holders, 1u) << "vertex " << x;
        EXPECT_EQ(joins + 1, holders) << "vertex " << x;
    }
    // Maximum weight: the spanning tree over all clique pairs weighed by their intersections.
    if (c >= 2 && c <= 60) {
        QZ::Kn<std::uint64_t> kn(c);
        std::vector<std::uint64_t> w(kn.edges());
        for (std::uint64_t e = 0; e < kn.edges(); ++e) {
            std::uint64_t s, t;
            kn.edge(e, s, t);
            Set inter;
            std::set_intersection(sets[s].begin(), sets[s].end(), sets[t].begin(), sets[t].end(),
                                  std::inserter(inter, inter.end()));
            w[e] = inter.size();
        }
        std::unique_ptr<std::uint64_t[]> a;
        const QZ::AbstractGraph<std::uint64_t>* pk = &kn;
        QZ::MWST<std::uint64_t, std::uint64_t, true>(a, pk, w.data());
        std::uint64_t best = 0;
        for (std::uint64_t e = 0; e < kn.edges(); ++e) {
            std::uint64_t s, t;
            kn.edge(e, s, t);
            if (a[s * c + t]) best += w[e];
        }
        EXPECT_EQ(separator_weight, best);
    }
}

} // namespace

template <typename idx_t>
class JunctionTreeTest : public ::testing::Test {};
TYPED_TEST_SUITE(JunctionTreeTest, IndexTypes);

TYPED_TEST(JunctionTreeTest, WorkedShapes) {
    using idx_t = TypeParam;
    struct Case {
        std::uint64_t n;
        std::vector<Edge> edges;
        std::vector<Set> sets;
        std::vector<Edge> tree;
    };
    const std::vector<Case> cases = {
        // chain 0-1-2-3
        {4, {{0, 1}, {1, 2}, {2, 3}}, {{2, 3}, {1, 2}, {0, 1}, {2}, {1}}, {{0, 3}, {3, 1}, {1, 4}, {4, 2}}},
        // 4-cycle: eliminating 1 joins 0 and 2
        {4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 2}}, {{0, 2}, {2, 1}}},
        // complete graph on 4 vertices
        {4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, {{0, 1, 2, 3}}, {}},
        // no edges: one-vertex cliques in elimination order, empty separators to clique 0
        {3, {}, {{1}, {2}, {0}, {}, {}}, {{0, 3}, {3, 1}, {0, 4}, {4, 2}}},
        // two parts, 0-1 and 2-3: the second part's clique joins clique 0
        {4, {{0, 1}, {2, 3}}, {{2, 3}, {0, 1}, {}}, {{0, 2}, {2, 1}}},
        {1, {}, {{0}}, {}},
        {0, {}, {}, {}},
    };
    for (const auto& c : cases) {
        OwnedGraph<idx_t> g(c.n, c.edges);
        QZ::JunctionTree<idx_t> jt(g.g);
        EXPECT_EQ(vertex_sets(jt), c.sets) << "n = " << c.n << ", m = " << c.edges.size();
        EXPECT_EQ(edge_list(jt), c.tree) << "n = " << c.n << ", m = " << c.edges.size();
        expect_junction_tree(g.g, jt);
    }
}

TYPED_TEST(JunctionTreeTest, RandomGraphsGiveValidTrees) {
    using idx_t = TypeParam;
    std::mt19937 rng(5);
    for (int trial = 0; trial < 80; ++trial) {
        const std::uint64_t n = 1 + rng() % 14;
        const unsigned density = 1 + rng() % 4;
        std::vector<Edge> edges;
        for (std::uint64_t s = 0; s < n; ++s)
            for (std::uint64_t t = s + 1; t < n; ++t)
                if (rng() % 8 < density && edges.size() < 60)
                    edges.emplace_back(rng() % 2 ? Edge{s, t} : Edge{t, s});
        OwnedGraph<idx_t> g(n, edges);
        QZ::JunctionTree<idx_t> jt(g.g);
        SCOPED_TRACE("trial " + std::to_string(trial));
        expect_junction_tree(g.g, jt);
    }
}

TYPED_TEST(JunctionTreeTest, TreesOfTreeShapedGraphs) {
    using idx_t = TypeParam;
    // A star of k leaves: k two-vertex cliques, k - 1 separators holding the centre.
    QZ::Star<idx_t> star(30, 7);
    QZ::JunctionTree<idx_t> jt(star);
    EXPECT_EQ(jt.cliques(), 29u);
    for (std::uint64_t s = jt.cliques(); s < jt.vertices(); ++s)
        EXPECT_EQ(*jt.vertexObjects(static_cast<idx_t>(s)), (std::set<idx_t>{7}));
    expect_junction_tree(star, jt);
}

TEST(JunctionTreeLimits, CliqueCountsBeyondTheIndexRangeAreRefused) {
    // 8-bit indices: 65 cliques need 129 nodes and 128 edges, 66 cliques 130 edges.
    std::vector<std::uint8_t> ends;
    for (int k = 0; k < 65; ++k) {
        ends.push_back(static_cast<std::uint8_t>(2 * k));
        ends.push_back(static_cast<std::uint8_t>(2 * k + 1));
    }
    QZ::Graph<std::uint8_t> fits(true, ends.data(), 130, 65);
    QZ::JunctionTree<std::uint8_t> jt(fits);
    EXPECT_EQ(jt.cliques(), 65u);
    EXPECT_EQ(jt.vertices(), 129u);
    EXPECT_EQ(jt.edges(), 128u);
    QZ::Graph<std::uint8_t> beyond(true, nullptr, 66, 0);
    EXPECT_THROW(QZ::JunctionTree<std::uint8_t>{beyond}, std::out_of_range);
    // 16-bit indices: far more than the 256 cliques a complete clique graph would allow.
    QZ::Chain<std::uint16_t> chain(2000);
    QZ::JunctionTree<std::uint16_t> wide(chain);
    EXPECT_EQ(wide.cliques(), 1999u);
}
