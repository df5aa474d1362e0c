// Every engine the engine choice builds, and Gibbs sampling, against a brute-force sum over all joint states
// in long double: vertex and edge marginals of small models with one-state vertices and edges stored in
// both directions (s < t and s > t), where an engine that orders an edge's ends by anything but the vertex
// numbers reads the wrong entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "../support/edge_list_graph.h"
#include "qz/bp/bit_length_bp.h"
#include "qz/bp/lbp.h"
#include "qz/core/words.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/infer/hugin.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/io/io.h"
#include "qz/ops/engine_traits.h"
#include "qz/sqm/sqm_plus.h"

namespace {

using qz_test::EdgeListGraph;

struct Case {
    const char* name;
    std::vector<std::size_t> Y;
    std::vector<std::pair<int, int>> edges;
    bool tree;      // belief propagation is exact; SQM's degree-8 fit covers the energies of its few edges
    bool bit_exact; // every message of bit-length propagation is a single power of two, so it is exact too
};

// One-state vertices at either end of edges stored both ways; the first case is the smallest that shows
// the fault (edge (1, 0), vertex 0 with one state).
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"edge (1, 0), vertex 0 one-state", {1, 2}, {{1, 0}}, true, true},
        {"edge (0, 1), vertex 0 one-state", {1, 2}, {{0, 1}}, true, true},
        {"edge (1, 0), vertex 1 one-state", {3, 1}, {{1, 0}}, true, true},
        {"star on a one-state centre, edges into it", {1, 2, 3}, {{1, 0}, {2, 0}}, true, true},
        {"star on a one-state centre, edges out of it", {1, 2, 3}, {{0, 1}, {0, 2}}, true, true},
        {"chain of alternating one-state vertices, mixed directions",
         {2, 1, 3, 1, 2},
         {{1, 0}, {2, 1}, {3, 2}, {3, 4}},
         true,
         true},
        {"one-state edge ends on a tree of several states",
         {2, 1, 3, 2},
         {{1, 0}, {2, 1}, {3, 2}},
         true,
         false},
        {"two triangles sharing the reversed edge (2, 1)",
         {2, 1, 3, 2},
         {{0, 1}, {0, 2}, {2, 1}, {1, 3}, {3, 2}},
         false,
         false},
        {"cycle with a chord, two one-state vertices",
         {1, 3, 2, 1},
         {{1, 0}, {2, 1}, {3, 2}, {0, 3}, {2, 0}},
         false,
         false},
    };
    return all;
}

// Marginals in the layout INFER writes: each edge's block (x * Y[t] + y) at its weights' offset, then every
// vertex's states in turn.
struct Marginals {
    std::vector<double> p;
    std::vector<std::string> what;
};

// p(x) proportional to base^(sum of the weights at x), summed over every joint state in long double.
Marginals brute_force(const Case& c, const std::vector<long double>& w, long double base) {
    const std::size_t n = c.Y.size();
    std::vector<std::size_t> off;
    std::size_t dim = 0;
    for (const auto& [s, t] : c.edges) {
        off.push_back(dim);
        dim += c.Y[s] * c.Y[t];
    }
    std::vector<long double> mass(dim, 0.0L), vmass;
    std::vector<std::size_t> voff;
    for (std::size_t v = 0; v < n; ++v) {
        voff.push_back(vmass.size());
        vmass.resize(vmass.size() + c.Y[v], 0.0L);
    }
    std::vector<std::size_t> x(n, 0);
    long double Z = 0;
    for (bool more = true; more;) {
        long double energy = 0;
        for (std::size_t e = 0; e < c.edges.size(); ++e) {
            const auto [s, t] = c.edges[e];
            energy += w[off[e] + x[s] * c.Y[t] + x[t]];
        }
        const long double q = std::pow(base, energy);
        Z += q;
        for (std::size_t e = 0; e < c.edges.size(); ++e) {
            const auto [s, t] = c.edges[e];
            mass[off[e] + x[s] * c.Y[t] + x[t]] += q;
        }
        for (std::size_t v = 0; v < n; ++v) vmass[voff[v] + x[v]] += q;
        more = false;
        for (std::size_t v = 0; v < n && !more; ++v) {
            if (++x[v] < c.Y[v])
                more = true;
            else
                x[v] = 0;
        }
    }
    Marginals m;
    for (std::size_t e = 0; e < c.edges.size(); ++e) {
        const auto [s, t] = c.edges[e];
        for (std::size_t a = 0; a < c.Y[s]; ++a)
            for (std::size_t b = 0; b < c.Y[t]; ++b) {
                m.p.push_back(double(mass[off[e] + a * c.Y[t] + b] / Z));
                m.what.push_back("edge (" + std::to_string(s) + ", " + std::to_string(t) + ") states " +
                                 std::to_string(a) + ", " + std::to_string(b));
            }
    }
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t a = 0; a < c.Y[v]; ++a) {
            m.p.push_back(double(vmass[voff[v] + a] / Z));
            m.what.push_back("vertex " + std::to_string(v) + " state " + std::to_string(a));
        }
    return m;
}

// The marginals an engine answers through its virtual calls (or its exhaustive masses), in the same layout.
template <typename idx_t, typename val_t>
std::vector<double> read_out(const QZ::InferenceAlgorithm<idx_t, val_t>& eng, const Case& c, bool masses) {
    std::vector<double> out;
    for (std::size_t e = 0; e < c.edges.size(); ++e) {
        const auto [s, t] = c.edges[e];
        for (std::size_t a = 0; a < c.Y[s]; ++a)
            for (std::size_t b = 0; b < c.Y[t]; ++b) {
                val_t psi = 0, Z = 0;
                const idx_t ee = static_cast<idx_t>(e), x = static_cast<idx_t>(a), y = static_cast<idx_t>(b);
                if (masses)
                    eng.exhaustive_edge_marginal(ee, x, y, psi, Z);
                else
                    eng.edge_marginal(ee, x, y, psi, Z);
                out.push_back(double(psi) / double(Z));
            }
    }
    for (std::size_t v = 0; v < c.Y.size(); ++v) {
        val_t Z = 0;
        for (std::size_t a = 0; a < c.Y[v]; ++a) {
            val_t psi = 0;
            if (masses)
                eng.exhaustive_vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(a), psi, Z);
            else
                eng.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(a), psi, Z);
            out.push_back(double(psi) / double(Z));
        }
    }
    return out;
}

// Vertex and edge frequencies of one long Gibbs chain, two sweeps between samples.
template <typename idx_t, typename val_t>
std::vector<double> gibbs_frequencies(QZ::InferenceAlgorithm<idx_t, val_t>& eng, const Case& c, int samples) {
    std::size_t size = 0;
    for (const auto& [s, t] : c.edges) size += c.Y[s] * c.Y[t];
    for (const std::size_t y : c.Y) size += y;
    std::vector<val_t> x(c.Y.size(), val_t(-1));
    std::vector<double> count(size, 0.0), out;
    for (int k = 0; k < samples; ++k) {
        eng.GIBBS(x.data(), 2, false);
        std::size_t i = 0;
        for (const auto& [s, t] : c.edges) {
            count[i + std::size_t(x[s]) * c.Y[t] + std::size_t(x[t])] += 1;
            i += c.Y[s] * c.Y[t];
        }
        for (std::size_t v = 0; v < c.Y.size(); ++v) {
            count[i + std::size_t(x[v])] += 1;
            i += c.Y[v];
        }
    }
    for (const double n : count) out.push_back(n / samples);
    return out;
}

struct Engine {
    const char* name;
    double tol;
    std::function<std::vector<double>()> run; // empty: the engine is not exact on this case
};

void expect_close(const Marginals& exact, const std::vector<double>& got, double tol,
                  const std::string& what) {
    ASSERT_EQ(got.size(), exact.p.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], exact.p[i], tol) << what << ", " << exact.what[i];
}

template <typename C>
class EngineMarginals : public ::testing::Test {};
TYPED_TEST_SUITE(EngineMarginals, qz_test::FloatConfigs);

template <typename C>
class EngineMarginalsInt : public ::testing::Test {};
using WideIntConfigs = ::testing::Types<qz_test::Config<std::uint16_t, std::uint16_t>,
                                        qz_test::Config<std::uint32_t, std::uint32_t>,
                                        qz_test::Config<std::uint64_t, std::uint64_t>>;
TYPED_TEST_SUITE(EngineMarginalsInt, WideIntConfigs);

TYPED_TEST(EngineMarginals, EveryEngineAgreesWithABruteForceSum) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const bool single = std::is_same_v<val_t, float>;
    std::mt19937 draw(17);
    for (const Case& c : cases()) {
        const EdgeListGraph<idx_t> g(c.Y.size(), c.edges);
        const std::vector<idx_t> Y(c.Y.begin(), c.Y.end());
        std::size_t d = 0;
        for (const auto& [s, t] : c.edges) d += c.Y[s] * c.Y[t];
        // Drawn once in val_t, so that every engine and the sum see the same numbers.
        std::normal_distribution<double> normal(0.0, 0.5);
        std::vector<val_t> w(d);
        for (auto& x : w) x = static_cast<val_t>(normal(draw));
        const Marginals exact = brute_force(c, std::vector<long double>(w.begin(), w.end()), std::exp(1.0L));

        std::mt19937 rng(5);
        const std::vector<Engine> engines = {
            {"exhaustive engine", single ? 1e-5 : 1e-12,
             [&] {
                 QZ::ExhaustiveEngine<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
                 eng.infer(0);
                 return read_out(eng, c, false);
             }},
            {"exhaustive masses (SLW)", single ? 1e-5 : 1e-12,
             [&] {
                 QZ::LBP<idx_t, val_t> eng(&g, Y.data(), &rng, w.data(), false);
                 eng.infer(10);
                 return read_out(eng, c, true);
             }},
            // Statistical: 20000 samples of a chain whose sweeps mix well at these weights.
            {"Gibbs sampling", 0.025,
             [&] {
                 QZ::ExhaustiveEngine<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
                 return gibbs_frequencies(eng, c, 20000);
             }},
        };
        for (const Engine& engine : engines)
            if (engine.run)
                expect_close(exact, engine.run(), engine.tol, std::string(engine.name) + ", " + c.name);

        // Every row of the engine table, built as the operations build it and run as INFER runs it, with
        // and without SLW; a new row is held to the exact sum unless it is given a case below. Loopy
        // belief propagation runs on trees, where it is exact (without and with the tree schedule). SQM
        // runs its exact truncated expansion (SLW; its sampled sums are statistical, held by the SQM
        // tests) on the trees of at most four edges, whose energies degree 8 fits within its tolerance
        // (degree 4 misses exp by a tenth of its value at the low end of some); in float the fit on such
        // a narrow range misses exp far beyond float's resolution and is refused (the SQM tests hold
        // that refusal).
        QZ::IO<idx_t, val_t> io;
        io.is_external = true; // the arrays stay the test's
        io.G = const_cast<EdgeListGraph<idx_t>*>(&g);
        io.Y = const_cast<idx_t*>(Y.data());
        io.w = w.data();
        io.dim = static_cast<idx_t>(d);
        for (const auto& row : QZ::ops::engine_table<idx_t, val_t>()) {
            const std::string word = QZ::words::word_of(QZ::words::ENGINE, row.inf);
            double tol = single ? 1e-5 : 1e-12;
            if (row.inf == QZ::codes::LBP) {
                if (!c.tree) continue;
                tol = single ? 1e-5 : 1e-10;
            } else if (row.inf == QZ::codes::SQM) {
                if (!c.tree || single) continue;
                tol = 2e-3;
            }
            using Base = QZ::InferenceAlgorithm<idx_t, val_t>;
            for (const bool tree : {false, true})
                for (const int mode : {int(Base::STD), int(Base::SLOW)}) {
                    if ((tree && row.inf != QZ::codes::LBP) ||
                        (mode == Base::STD && row.inf == QZ::codes::SQM))
                        continue;
                    QZ::ops::EngineRegisters r;
                    r.inf = row.inf;
                    r.tree = tree;
                    r.max_iter = 100;
                    r.epsilon = 0;
                    r.k = 8;
                    std::unique_ptr<Base> eng(row.build(r, io, rng));
                    if (!eng) continue; // the host's engine, with no factory in EXT
                    if (row.traits.iteration_bound) eng->setMaxIter(static_cast<idx_t>(r.max_iter));
                    eng->infer(mode);
                    const bool masses = mode == Base::SLOW && row.traits.masses_after_slw;
                    expect_close(exact, read_out(*eng, c, masses), tol,
                                 word + (tree ? " with the tree schedule" : "") +
                                     (mode == Base::SLOW ? " (SLW), " : ", ") + c.name);
                }
        }
        io.G = nullptr;
    }
}

// Bit-length propagation, where its sums are exact: p(x) proportional to 2^(sum of the weights at x). The
// marginals are scaled into the index width, so 16-bit indices keep about 8 bits of each.
TYPED_TEST(EngineMarginalsInt, BitLengthPropagationAgreesWithABruteForceSum) {
    using idx_t = typename TypeParam::idx_t;
    const double tol = sizeof(idx_t) == 2 ? 1.0 / 64 : 1e-6;
    std::mt19937 draw(17);
    for (const Case& c : cases()) {
        if (!c.bit_exact) continue;
        const EdgeListGraph<idx_t> g(c.Y.size(), c.edges);
        const std::vector<idx_t> Y(c.Y.begin(), c.Y.end());
        std::size_t d = 0;
        for (const auto& [s, t] : c.edges) d += c.Y[s] * c.Y[t];
        std::uniform_int_distribution<int> bits(0, 4);
        std::vector<idx_t> w(d);
        for (auto& x : w) x = static_cast<idx_t>(bits(draw));
        const Marginals exact = brute_force(c, std::vector<long double>(w.begin(), w.end()), 2.0L);
        std::mt19937 rng(5);
        QZ::BitLengthBP<idx_t> eng(&g, Y.data(), &rng, w.data(), false);
        eng.setMaxIter(100);
        eng.infer(0);
        expect_close(exact, read_out(eng, c, false), tol, std::string("bit-length propagation, ") + c.name);
    }
}

} // namespace
