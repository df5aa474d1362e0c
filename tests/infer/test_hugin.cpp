// Junction-tree (Hugin) inference: table layout, message order, marginal read-out, and agreement with
// exhaustive enumeration, with and without observations.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "qz/core/memory_budget.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/infer/hugin.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "test_support.h"

using namespace qz_test;

namespace {

template <typename idx_t>
using Edges = std::vector<std::pair<idx_t, idx_t>>;

template <typename idx_t>
Edges<idx_t> to_edges(const std::vector<std::pair<int, int>>& pairs) {
    Edges<idx_t> edges;
    for (const auto& [s, t] : pairs) edges.emplace_back(static_cast<idx_t>(s), static_cast<idx_t>(t));
    return edges;
}

// Node of the junction tree whose member vertices are exactly `members`, the lowest such node.
template <typename idx_t, typename val_t>
idx_t node_with(const QZ::HuginAlgorithm<idx_t, val_t>& eng, const std::set<idx_t>& members) {
    const auto& H = eng.junction_tree();
    for (idx_t C = 0; C < H.vertices(); ++C)
        if (*H.vertexObjects(C) == members) return C;
    ADD_FAILURE() << "no node with the given members";
    return 0;
}

// Lowest-numbered clique holding both vertices.
template <typename idx_t, typename val_t>
idx_t lowest_clique_with(const QZ::HuginAlgorithm<idx_t, val_t>& eng, idx_t a, idx_t b) {
    const auto& H = eng.junction_tree();
    for (idx_t C = 0; C < H.cliques(); ++C)
        if (H.vertexObjects(C)->count(a) && H.vertexObjects(C)->count(b)) return C;
    ADD_FAILURE() << "no clique holds both vertices";
    return 0;
}

double tolerance_of(float) {
    return 1e-4;
}
double tolerance_of(double) {
    return 1e-10;
}

// A, every vertex marginal and every edge marginal of the Hugin engine against exhaustive inference in
// double on the same weights and observations.
template <typename idx_t, typename val_t>
void expect_agreement(const QZ::AbstractGraph<idx_t>& g, const std::vector<idx_t>& Y,
                      const std::vector<val_t>& w, const std::vector<int>& observed,
                      const std::string& what) {
    std::mt19937 rng(1);
    std::vector<val_t> wh(w);
    std::vector<double> wx(w.begin(), w.end());
    QZ::HuginAlgorithm<idx_t, val_t> hugin(&g, Y.data(), &rng, wh.data());
    QZ::ExhaustiveEngine<idx_t, double> exact(&g, Y.data(), &rng, wx.data());
    for (std::size_t v = 0; v < observed.size(); ++v) {
        hugin.observe(static_cast<idx_t>(v), static_cast<val_t>(observed[v]));
        exact.observe(static_cast<idx_t>(v), observed[v]);
    }
    hugin.infer(0);
    exact.infer(0);
    const double tol = tolerance_of(val_t{});
    EXPECT_NEAR(hugin.A(), exact.A(), tol * std::max(1.0, std::abs(exact.A()))) << what;
    for (idx_t v = 0; v < g.vertices(); ++v) {
        val_t Zh = 0;
        double Zx = 0;
        for (idx_t x = 0; x < Y[v]; ++x) {
            val_t ph = 0;
            double px = 0;
            hugin.vertex_marginal(v, x, ph, Zh);
            exact.vertex_marginal(v, x, px, Zx);
            EXPECT_NEAR(double(ph) / double(Zh), px / Zx, tol)
                << what << ": vertex " << int(v) << " state " << int(x);
        }
    }
    for (idx_t e = 0; e < g.edges(); ++e) {
        idx_t s = 0, t = 0;
        g.edge(e, s, t);
        for (idx_t x = 0; x < Y[s]; ++x)
            for (idx_t y = 0; y < Y[t]; ++y) {
                val_t ph = 0, Zh = 0;
                double px = 0, Zx = 0;
                hugin.edge_marginal(e, x, y, ph, Zh);
                exact.edge_marginal(e, x, y, px, Zx);
                EXPECT_NEAR(double(ph) / double(Zh), px / Zx, tol)
                    << what << ": edge " << int(e) << " states " << int(x) << ", " << int(y);
            }
    }
}

// Restores the process-wide memory budget when a test ends.
struct SavedBudget {
    std::uint64_t saved = QZ::memory_budget();
    ~SavedBudget() { QZ::set_memory_budget(saved); }
};

} // namespace

template <typename C>
class Hugin : public ::testing::Test {};
TYPED_TEST_SUITE(Hugin, FloatConfigs);

namespace {
// The entries of an engine's array, to compare with a list.
template <typename Array>
auto table_list(const Array& a) {
    return std::vector<typename Array::value_type>(a.begin(), a.end());
}
} // namespace

// Table sizes and offsets of small graphs whose junction trees are known by hand.
TYPED_TEST(Hugin, TableLayout) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    {
        const EdgeListGraph<idx_t> one(1, {});
        const std::vector<idx_t> Y = {5};
        QZ::HuginAlgorithm<idx_t, val_t> eng(&one, Y.data(), &rng, nullptr);
        EXPECT_EQ(table_list(eng.table_sizes()), std::vector<idx_t>({5}));
        EXPECT_EQ(table_list(eng.table_offsets()), std::vector<idx_t>({0, 5}));
        EXPECT_EQ(eng.table_entries(), 5);
        EXPECT_EQ(eng.clique_entries(), 5);
        eng.convert_w_psi();
        for (idx_t x = 0; x < 5; ++x) EXPECT_EQ(eng.node_table(0)[x], val_t(0));
    }
    {
        // n vertices without edges: n one-vertex cliques joined by n - 1 empty separators.
        const EdgeListGraph<idx_t> isolated(3, {});
        const std::vector<idx_t> Y = {2, 3, 4};
        QZ::HuginAlgorithm<idx_t, val_t> eng(&isolated, Y.data(), &rng, nullptr);
        EXPECT_EQ(eng.junction_tree().cliques(), 3);
        EXPECT_EQ(eng.table_entries(), 2 + 3 + 4 + 2);
        EXPECT_EQ(eng.clique_entries(), 2 + 3 + 4);
        for (idx_t S = 3; S < 5; ++S) EXPECT_EQ(eng.table_sizes()[S], 1);
    }
}

// Every edge's block lands once, in the lowest clique holding both ends, at the states the entry gives
// those ends, whatever order the edge names them in.
TYPED_TEST(Hugin, WeightsEnterTheLowestCliqueHoldingTheEdge) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(1);
    {
        // Triangle with the edge (2, 0) reversed; Y = (2, 3, 2): one clique of 12 entries.
        const EdgeListGraph<idx_t> g(3, to_edges<idx_t>({{0, 1}, {1, 2}, {2, 0}}));
        const std::vector<idx_t> Y = {2, 3, 2};
        std::vector<val_t> w(6 + 6 + 4);
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = val_t(1u << (i % 8)) * val_t(i < 8 ? 1 : 256);
        QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        ASSERT_EQ(table_list(eng.table_sizes()), std::vector<idx_t>({12}));
        eng.convert_w_psi();
        for (idx_t x0 = 0; x0 < 2; ++x0)
            for (idx_t x1 = 0; x1 < 3; ++x1)
                for (idx_t x2 = 0; x2 < 2; ++x2) {
                    const std::size_t index = x0 + 2 * x1 + 6 * x2;
                    const val_t expected = w[x0 * 3 + x1] + w[6 + x1 * 2 + x2] + w[12 + x2 * 2 + x0];
                    EXPECT_EQ(eng.node_table(0)[index], expected) << index;
                }
        // (1, 2, 1) is entry 1 + 2*2 + 6*1 = 11.
        EXPECT_EQ(eng.node_table(0)[11], w[1 * 3 + 2] + w[6 + 2 * 2 + 1] + w[12 + 1 * 2 + 1]);
    }
    {
        // Two triangles sharing (1, 2): its weights go only into the lower clique; the separator stays 0.
        const EdgeListGraph<idx_t> g(4, to_edges<idx_t>({{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
        const std::vector<idx_t> Y = {2, 2, 2, 2};
        std::vector<val_t> w(20, val_t(0));
        for (std::size_t i = 8; i < 12; ++i) w[i] = val_t(i - 7); // edge (1, 2) only
        QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        ASSERT_EQ(eng.junction_tree().cliques(), 2);
        eng.convert_w_psi();
        const idx_t low = lowest_clique_with(eng, idx_t(1), idx_t(2));
        const idx_t high = static_cast<idx_t>(1 - low);
        const idx_t sep = node_with(eng, {1, 2});
        const auto& lm = *eng.junction_tree().vertexObjects(low);
        for (std::size_t i = 0; i < 8; ++i) {
            // Digits of 1 and 2 among the three members of the low clique.
            const std::size_t place1 = std::distance(lm.begin(), lm.find(1));
            const std::size_t x1 = (i >> place1) & 1, x2 = (i >> (place1 + 1)) & 1;
            EXPECT_EQ(eng.node_table(low)[i], w[8 + 2 * x1 + x2]) << i;
            EXPECT_EQ(eng.node_table(high)[i], val_t(0)) << i;
        }
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(eng.node_table(sep)[i], val_t(0));
    }
}

// One clique: A is ln of the sum of the exponentiated potentials. Two components: A is the sum of theirs.
TYPED_TEST(Hugin, LogPartitionFunctionByHand) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double tol = tolerance_of(val_t{});
    std::mt19937 rng(1);
    const EdgeListGraph<idx_t> edge(2, to_edges<idx_t>({{0, 1}}));
    const std::vector<idx_t> Y2 = {2, 2};
    std::vector<val_t> w = {val_t(0.5), val_t(-1), val_t(2), val_t(0.25)};
    QZ::HuginAlgorithm<idx_t, val_t> one(&edge, Y2.data(), &rng, w.data());
    one.infer(0);
    const double A1 = std::log(std::exp(0.5) + std::exp(-1.0) + std::exp(2.0) + std::exp(0.25));
    EXPECT_NEAR(one.A(), A1, tol * 10);

    // The same edge beside a path 2 - 3 - 4 of three states with all weights 1: A = A1 + 2 + ln 27.
    const EdgeListGraph<idx_t> two(5, to_edges<idx_t>({{0, 1}, {2, 3}, {4, 3}}));
    const std::vector<idx_t> Y5 = {2, 2, 3, 3, 3};
    std::vector<val_t> w5(4 + 9 + 9, val_t(1));
    std::copy(w.begin(), w.end(), w5.begin());
    QZ::HuginAlgorithm<idx_t, val_t> both(&two, Y5.data(), &rng, w5.data());
    both.infer(0);
    EXPECT_NEAR(both.A(), A1 + 2 + std::log(27.0), tol * 10);

    const EdgeListGraph<idx_t> empty(0, {});
    QZ::HuginAlgorithm<idx_t, val_t> none(&empty, nullptr, &rng, nullptr);
    none.infer(0);
    EXPECT_EQ(none.A(), val_t(0));
}

// A vertex is read from the smallest node holding it, a separator when one does; an edge held by a
// separator is read there at the states' own places, whichever end the edge names first.
TYPED_TEST(Hugin, MarginalsAreReadFromTheSmallestNode) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    std::mt19937 rng(3);
    std::normal_distribution<double> normal(0.0, 1.0);
    {
        const auto g = chain<idx_t>(3);
        const std::vector<idx_t> Y = {2, 3, 2};
        std::vector<val_t> w(12);
        for (auto& x : w) x = val_t(normal(rng));
        QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        eng.infer(0);
        const idx_t sep = node_with(eng, {1});
        ASSERT_TRUE(eng.junction_tree().isSeparator(sep));
        for (idx_t x = 0; x < 3; ++x) {
            val_t q = 0, Z = 0;
            eng.vertex_marginal(1, x, q, Z);
            EXPECT_EQ(q, std::exp(eng.node_table(sep)[x]));
            EXPECT_EQ(Z, val_t(1));
        }
    }
    for (const bool reversed : {false, true}) {
        const EdgeListGraph<idx_t> g(
            4,
            to_edges<idx_t>({{0, 1}, {0, 2}, reversed ? std::pair{2, 1} : std::pair{1, 2}, {1, 3}, {2, 3}}));
        const std::vector<idx_t> Y = {2, 3, 2, 2};
        std::vector<val_t> w(6 + 4 + 6 + 6 + 4);
        for (auto& x : w) x = val_t(normal(rng));
        QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        eng.infer(0);
        const idx_t sep = node_with(eng, {1, 2});
        ASSERT_TRUE(eng.junction_tree().isSeparator(sep));
        // Edge 2 joins 1 and 2; _x belongs to its first end.
        for (idx_t a = 0; a < (reversed ? 2 : 3); ++a)
            for (idx_t b = 0; b < (reversed ? 3 : 2); ++b) {
                val_t q = 0, Z = 0;
                eng.edge_marginal(2, a, b, q, Z);
                const std::size_t index = reversed ? b + 3 * a : a + 3 * b;
                EXPECT_EQ(q, std::exp(eng.node_table(sep)[index]));
                EXPECT_EQ(Z, val_t(1));
            }
    }
}

// Random models on loopy, grid-shaped, complete, disconnected graphs, with a self-loop and with an isolated
// vertex agree with exhaustive inference (the wider weights spread clique tables past one shared shift), with
// no, one and two observed vertices (separator vertices included).
TYPED_TEST(Hugin, AgreesWithExhaustiveInference) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const struct {
        const char* name;
        std::vector<int> Y;
        std::vector<std::pair<int, int>> edges;
        std::vector<std::vector<int>> observations;
    } cases[] = {
        {"4-cycle", {2, 3, 2, 3}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {{}, {-1, 2}, {0, -1, 1}}},
        {"3x3 grid",
         {2, 2, 2, 2, 2, 2, 2, 2, 2},
         {{0, 3}, {0, 1}, {1, 4}, {1, 2}, {2, 5}, {3, 6}, {3, 4}, {4, 7}, {4, 5}, {5, 8}, {6, 7}, {7, 8}},
         {{}, {-1, -1, -1, -1, 1}, {1, -1, -1, -1, -1, -1, -1, -1, 0}}},
        {"two components",
         {3, 2, 2, 2, 3, 2},
         {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {5, 4}},
         {{}, {-1, -1, -1, -1, 2}, {2, -1, -1, 1}}},
        {"self-loop and chord", {2, 3, 2}, {{0, 1}, {1, 1}, {1, 2}, {2, 0}}, {{}, {-1, 1}}},
        {"isolated vertex", {2, 2, 3, 2}, {{0, 1}, {1, 2}}, {{}, {-1, -1, -1, 1}, {-1, 1}}},
        // One clique of five: edges whose lower end sits high in the table fill runs of its entries.
        {"complete graph of five",
         {3, 2, 3, 2, 2},
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {3, 2}, {2, 4}, {3, 4}},
         {{}, {-1, -1, 2}, {1, -1, -1, -1, 0}}},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        const EdgeListGraph<idx_t> g(static_cast<idx_t>(c.Y.size()), to_edges<idx_t>(c.edges));
        const std::vector<idx_t> Y(c.Y.begin(), c.Y.end());
        std::size_t d = 0;
        for (const auto& [s, t] : c.edges) d += std::size_t(c.Y[s]) * c.Y[t];
        for (const double scale : {1.0, 4.0})
            for (const auto& obs : c.observations) {
                std::normal_distribution<double> normal(0.0, scale);
                std::vector<val_t> w(d);
                for (auto& x : w) x = val_t(normal(rng));
                expect_agreement(g, Y, w, obs,
                                 std::string(c.name) + ", scale " + std::to_string(scale) + ", " +
                                     std::to_string(obs.size()) + " observations");
            }
    }
}

// Every inference starts from the weights and observations of that moment.
TYPED_TEST(Hugin, InferRefillsFromCurrentWeightsAndObservations) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const EdgeListGraph<idx_t> g(4, to_edges<idx_t>({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}}));
    const std::vector<idx_t> Y = {2, 2, 2, 2};
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<val_t> w(20), w2(20);
    for (auto& x : w) x = val_t(normal(rng));
    for (auto& x : w2) x = val_t(normal(rng));
    std::vector<val_t> live(w);
    QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, live.data());
    eng.observe(1, 1);
    eng.infer(0);
    const val_t first = eng.A();
    eng.infer(0);
    EXPECT_EQ(eng.A(), first);
    std::copy(w2.begin(), w2.end(), live.begin());
    eng.clear(1);
    eng.infer(0);
    QZ::ExhaustiveEngine<idx_t, val_t> exact(&g, Y.data(), &rng, w2.data());
    exact.infer(0);
    EXPECT_NEAR(eng.A(), exact.A(), tolerance_of(val_t{}) * 10);
}

// The messages of collect go towards the root children first, those of distribute away from it parents
// first, the neighbours of a clique in incident-edge order: the walk every pass of the engine takes over
// its layout.
TYPED_TEST(Hugin, MessageOrder) {
    using idx_t = typename TypeParam::idx_t;
    using Message = std::pair<int, int>;
    auto record = [](const QZ::JunctionLayout<idx_t>& layout, QZ::JunctionWalk<idx_t>& walk, bool towards) {
        std::vector<Message> order;
        walk.each_message(towards, [&](idx_t B, idx_t C, idx_t S) {
            EXPECT_TRUE(layout.junction_tree().isSeparator(S));
            order.emplace_back(int(B), int(C));
        });
        return order;
    };
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> edges;
        std::vector<std::set<idx_t>> cliques;
        std::vector<Message> collect, distribute;
    } cases[] = {
        // Cliques {2,3}, {1,2}, {0,1}; tree pairs (0, 1), (1, 2).
        {"chain", {{0, 1}, {1, 2}, {2, 3}}, {{2, 3}, {1, 2}, {0, 1}}, {{2, 1}, {1, 0}}, {{0, 1}, {1, 2}}},
        // Cliques {0,1}, {0,2}, {0,3}; tree pairs (0, 1), (0, 2).
        {"star", {{0, 1}, {0, 2}, {0, 3}}, {{0, 1}, {0, 2}, {0, 3}}, {{1, 0}, {2, 0}}, {{0, 1}, {0, 2}}},
        // Cliques {1,2}, {1,3}, {0,1}; tree pairs (0, 2), (1, 2): clique 1 hangs below clique 2.
        {"fork", {{0, 1}, {1, 2}, {1, 3}}, {{1, 2}, {1, 3}, {0, 1}}, {{1, 2}, {2, 0}}, {{0, 2}, {2, 1}}},
    };
    const std::vector<idx_t> Y = {2, 2, 2, 2};
    for (const auto& c : cases) {
        const EdgeListGraph<idx_t> g(4, to_edges<idx_t>(c.edges));
        const QZ::JunctionLayout<idx_t> layout(g, Y.data());
        QZ::JunctionWalk<idx_t> walk(layout);
        ASSERT_EQ(layout.junction_tree().cliques(), c.cliques.size()) << c.name;
        for (idx_t C = 0; C < layout.junction_tree().cliques(); ++C)
            ASSERT_EQ(*layout.junction_tree().vertexObjects(C), c.cliques[C])
                << c.name << " clique " << int(C);
        EXPECT_EQ(record(layout, walk, true), c.collect) << c.name;
        EXPECT_EQ(record(layout, walk, false), c.distribute) << c.name;
    }
}

// A float model with a weight of 100 (its exponential overflows float) gives what double gives.
TEST(HuginFloat, LargeWeightMatchesDouble) {
    const auto g = chain<std::uint32_t>(6);
    const std::vector<std::uint32_t> Y = {2, 2, 3, 2, 2, 2};
    std::mt19937 rng(9);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> wd(4 + 6 + 6 + 4 + 4);
    for (auto& x : wd) x = normal(rng);
    wd[3] = 100;
    wd[12] = 95;
    std::vector<float> wf(wd.begin(), wd.end());
    for (std::size_t i = 0; i < wd.size(); ++i) wd[i] = wf[i];
    QZ::HuginAlgorithm<std::uint32_t, float> f(&g, Y.data(), &rng, wf.data());
    QZ::HuginAlgorithm<std::uint32_t, double> d(&g, Y.data(), &rng, wd.data());
    f.infer(0);
    d.infer(0);
    ASSERT_TRUE(std::isfinite(f.A()));
    EXPECT_NEAR(f.A(), d.A(), 1e-4 * std::abs(d.A()));
    for (std::uint32_t e = 0; e < g.edges(); ++e)
        for (std::uint32_t x = 0; x < Y[e]; ++x)
            for (std::uint32_t y = 0; y < Y[e + 1]; ++y) {
                float qf = 0, zf = 0;
                double qd = 0, zd = 0;
                f.edge_marginal(e, x, y, qf, zf);
                d.edge_marginal(e, x, y, qd, zd);
                EXPECT_NEAR(qf / zf, qd / zd, 1e-4) << e << " " << x << " " << y;
            }
}

// Layouts that idx_t cannot index, or that exceed the memory budget, are refused before allocating.
TEST(HuginLimits, RefusesTablesBeyondTheIndexTypeOrBudget) {
    std::mt19937 rng(1);
    {
        // A binary chain of 50 needs 49*4 + 48*2 = 292 entries.
        const auto g = chain<std::uint8_t>(50);
        const std::vector<std::uint8_t> Y(50, 2);
        EXPECT_THROW((QZ::HuginAlgorithm<std::uint8_t, double>(&g, Y.data(), &rng, nullptr)),
                     std::out_of_range);
        const auto g16 = chain<std::uint16_t>(50);
        const std::vector<std::uint16_t> Y16(50, 2);
        QZ::HuginAlgorithm<std::uint16_t, double> wide(&g16, Y16.data(), &rng, nullptr);
        EXPECT_EQ(wide.table_entries(), 292);
    }
    {
        // One triangle of 7 states: 147 weights fit 8 bits, its table of 343 entries does not.
        const EdgeListGraph<std::uint8_t> g(3, to_edges<std::uint8_t>({{0, 1}, {1, 2}, {0, 2}}));
        const std::vector<std::uint8_t> Y = {7, 7, 7};
        EXPECT_THROW((QZ::HuginAlgorithm<std::uint8_t, float>(&g, Y.data(), &rng, nullptr)),
                     std::out_of_range);
    }
    {
        SavedBudget guard;
        const auto g = chain<std::uint32_t>(10);
        const std::vector<std::uint32_t> Y(10, 2);
        QZ::set_memory_budget(64);
        EXPECT_THROW((QZ::HuginAlgorithm<std::uint32_t, double>(&g, Y.data(), &rng, nullptr)),
                     std::out_of_range);
    }
}

// Tables between 512 KiB and 4 MiB take a block of huge pages when the budget has room for it, and their
// own size when it has not: a budget 12 MiB above what is held (the engine's base arrays take 3 MiB of it
// and the junction tree's layout 6 MiB) admits a binary chain whose tables need 528 KB, which a 4 MiB block
// would not fit. A of the chain without
// weights is n ln 2.
TEST(HuginLimits, TightBudgetTakesTablesAtTheirOwnSize) {
    SavedBudget guard;
    const std::uint32_t n = 11000;
    const auto g = chain<std::uint32_t>(n);
    const std::vector<std::uint32_t> Y(n, 2);
    std::mt19937 rng(1);
    QZ::set_memory_budget(QZ::memory_charged() + (std::uint64_t(12) << 20));
    QZ::HuginAlgorithm<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
    EXPECT_EQ(eng.table_entries(), 4u * (n - 1) + 2u * (n - 2));
    eng.infer(0);
    EXPECT_NEAR(eng.A(), n * std::log(2.0), 1e-12 * n);
}

// Every byte the engine takes from the heap, building its junction tree and layout and running the log path
// (weights N(0, 5) on a 10x10 grid), is in the running total of the memory budget while the engine lives.
TEST(HuginLimits, BudgetHoldsEveryByteTheEngineTakes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps its own books";
#endif
    const std::uint32_t side = 10, n = side * side;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t r = 0; r < side; ++r)
        for (std::uint32_t c = 0; c < side; ++c) {
            if (c + 1 < side) edges.emplace_back(r * side + c, r * side + c + 1);
            if (r + 1 < side) edges.emplace_back(r * side + c, (r + 1) * side + c);
        }
    const EdgeListGraph<std::uint32_t> g(n, edges);
    const std::vector<std::uint32_t> Y(n, 2);
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(0.0, 5.0);
    std::vector<double> w(4 * edges.size());
    for (auto& x : w) x = normal(rng);
    auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return std::uint64_t(info.uordblks + info.hblkhd);
    };
    QZ::MemoryCharge operation;
    const std::uint64_t heap0 = heap(), charged0 = QZ::memory_charged();
    {
        QZ::TablesChargeScope scope(operation);
        QZ::HuginAlgorithm<std::uint32_t, double> eng(&g, Y.data(), &rng, w.data());
        eng.infer(0);
        const std::uint64_t taken = heap() - heap0, charged = QZ::memory_charged() - charged0;
        EXPECT_LE(taken, charged) << "heap " << taken << " bytes, charged " << charged;
    }
}
