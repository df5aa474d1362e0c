// The Ising model: decoding of its vertex and edge parameters, its refusals, and its gradient against
// central finite differences of its objective under exact inference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "fakes.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/model/ising.h"

namespace {

using qz_test::EdgeListGraph;
using qz_test::FakeEngine;

using qz_test::Config;
using qz_test::FloatConfigs;

template <typename T>
class IsingModel : public ::testing::Test {};
TYPED_TEST_SUITE(IsingModel, FloatConfigs);

struct DecodeCase {
    std::string name;
    std::uint8_t n;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> edges;
    std::vector<double> params;  // vertices first, then edges
    std::vector<double> weights; // four cells (0,0) (0,1) (1,0) (1,1) per edge
};

// Parameters are small integers, so every decoded sum is exact in float too.
const std::vector<DecodeCase>& decode_cases() {
    static const std::vector<DecodeCase> cases = {
        // a = 3 (vertex 0), b = 5 (vertex 1), c = 7 (the edge): 0, b, a, a + b + c.
        {"one edge", 2, {{0, 1}}, {3, 5, 7}, {0, 5, 3, 15}},
        // Vertex 1 is the second end of its first edge (0,1): cells (0,1) and (1,1) there, nothing
        // in (1,2); vertex 2 is the second end of (1,2).
        {"chain 0-1-2", 3, {{0, 1}, {1, 2}}, {1, 2, 4, 8, 16}, {0, 2, 1, 11, 0, 4, 0, 20}},
        // Edges stored against the vertex order: vertex 0 is the second end of (1,0), vertex 1 the
        // first end of it and of (1,2), which only gets vertex 2's parameter.
        {"reversed ends", 3, {{1, 0}, {1, 2}}, {1, 2, 4, 8, 16}, {0, 1, 2, 11, 0, 4, 0, 20}},
        // A triangle: every vertex's first edge comes before (0,2), which carries its own parameter only.
        {"triangle",
         3,
         {{0, 1}, {1, 2}, {0, 2}},
         {1, 2, 4, 8, 16, 32},
         {0, 2, 1, 11, 0, 4, 0, 20, 0, 0, 0, 32}},
    };
    return cases;
}

TYPED_TEST(IsingModel, DecodesVertexParametersIntoTheFirstIncidentEdge) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    for (const DecodeCase& c : decode_cases()) {
        std::vector<std::pair<idx_t, idx_t>> edges;
        for (const auto& [s, t] : c.edges) edges.emplace_back(s, t);
        EdgeListGraph<idx_t> G(c.n, edges);
        const std::vector<idx_t> Y(c.n, 2);
        std::vector<val_t> w(4 * edges.size(), val_t(-99));
        FakeEngine<idx_t, val_t> E(&G, Y.data(), w.data());
        QZ::Ising<idx_t, val_t> model(&E);
        ASSERT_EQ(model.dim(), c.params.size()) << c.name;
        // Zeros after construction.
        for (std::size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(model.current_point()[i], val_t(0)) << c.name;
        for (std::size_t i = 0; i < c.params.size(); ++i)
            model.current_point()[i] = static_cast<val_t>(c.params[i]);
        for (int twice = 0; twice < 2; ++twice) {
            model.decode_weights();
            for (std::size_t i = 0; i < w.size(); ++i)
                EXPECT_EQ(w[i], static_cast<val_t>(c.weights[i])) << c.name << " " << i;
        }
    }
}

// For the chain 0-1-2 the point has 5 entries, the engine 8 weights, and the value's inner product
// takes all 8, those of the second edge included.
TYPED_TEST(IsingModel, ValueTakesEveryEngineWeight) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> G(3, {{0, 1}, {1, 2}});
    const idx_t Y[] = {2, 2, 2};
    std::vector<val_t> w(8, val_t(0));
    FakeEngine<idx_t, val_t> E(&G, Y, w.data());
    E.A = val_t(2);
    QZ::Ising<idx_t, val_t> model(&E);
    EXPECT_EQ(model.dim(), 5u);
    EXPECT_EQ(E.wdim(), 8u);
    EXPECT_EQ(model.L(), val_t(4));
    const std::vector<val_t> emp = {0, 0, 0, 0, 1, 2, 3, 4};
    model.set_empirical(emp.data(), 1);
    for (int i = 0; i < 8; ++i) w[i] = 1; // as a caller might leave the engine's cells
    // 2 - (1 + 2 + 3 + 4): only the second edge's block is weighted.
    EXPECT_EQ(model.eval(), val_t(-8));
}

// Gradient entries from scripted marginals: the vertex's entry is read from its first edge.
TYPED_TEST(IsingModel, GradientReadsModelMinusEmpiricalMarginals) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> G(3, {{0, 1}, {1, 2}});
    const idx_t Y[] = {2, 2, 2};
    FakeEngine<idx_t, val_t> E(&G, Y);
    QZ::Ising<idx_t, val_t> model(&E);
    // Model marginals in eighths; the empirical ones equal them except at cells 1 and 7.
    const std::vector<val_t> p = {1, 2, 3, 2, 4, 1, 1, 2};
    std::vector<val_t> emp(8);
    for (int i = 0; i < 8; ++i) {
        E.psi[i] = p[i];
        E.Z[i] = 8;
        emp[i] = p[i] / 8;
    }
    model.set_empirical(emp.data(), 1);
    model.comp_gradient();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(model.get_gradient()[i], val_t(0)) << i;
    EXPECT_EQ(model.get_gradient_norm(), val_t(0));

    emp[1] = val_t(0.5); // (0,1) of edge (0,1): vertex 1's cell
    emp[7] = val_t(0);   // (1,1) of edge (1,2): vertex 2's and that edge's cell
    const val_t* g = model.comp_gradient();
    const double expected[] = {0, 0.25 - 0.5, 0.25, 0, 0.25};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(g[i], expected[i], 1e-6) << i;
    EXPECT_NEAR(model.get_gradient_norm(), 0.25, 1e-6);
}

TYPED_TEST(IsingModel, RefusesNonBinaryStatesThenIsolatedVertices) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        std::uint8_t n;
        std::vector<std::pair<idx_t, idx_t>> edges;
        std::vector<idx_t> Y;
        bool binary_message; // else the isolated-vertex refusal
    };
    const std::vector<Case> cases = {
        {4, {{0, 1}, {1, 2}, {2, 3}}, {2, 2, 3, 2}, true},
        {2, {{0, 1}}, {1, 2}, true},
        // The state check comes first, also where a vertex has no edge.
        {3, {{0, 1}}, {2, 2, 3}, true},
        {3, {{0, 1}}, {2, 2, 2}, false},
        {4, {{1, 2}, {2, 3}}, {2, 2, 2, 2}, false},
    };
    for (const Case& c : cases) {
        EdgeListGraph<idx_t> G(c.n, c.edges);
        std::vector<val_t> w(4 * c.edges.size(), val_t(0.5));
        QZ::ExhaustiveEngine<idx_t, val_t> E(&G, c.Y.data(), nullptr, w.data());
        try {
            QZ::Ising<idx_t, val_t> model(&E);
            ADD_FAILURE() << "accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.binary_message);
            EXPECT_STREQ(e.what(), "Ising model requires binary states.");
        } catch (const std::logic_error& e) {
            EXPECT_FALSE(c.binary_message);
            EXPECT_NE(std::string(e.what()).find("edge"), std::string::npos) << e.what();
        }
        // The engine's weights are untouched.
        for (const val_t x : w) EXPECT_EQ(x, val_t(0.5));
    }
}

TYPED_TEST(IsingModel, GraphWithoutVertices) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EdgeListGraph<idx_t> G(0, {});
    QZ::ExhaustiveEngine<idx_t, val_t> E(&G, nullptr, nullptr, nullptr);
    QZ::Ising<idx_t, val_t> model(&E);
    model.set_empirical(nullptr, 1);
    EXPECT_EQ(model.dim(), 0u);
    model.decode_weights();
    model.comp_gradient();
    EXPECT_EQ(model.get_gradient_norm(), val_t(0));
}

template <typename T>
class IsingGradient : public ::testing::Test {};
using DoubleConfigs = ::testing::Types<Config<std::uint8_t, double>, Config<std::uint16_t, double>,
                                       Config<std::uint32_t, double>, Config<std::uint64_t, double>>;
TYPED_TEST_SUITE(IsingGradient, DoubleConfigs);

// A triangle with a pendant vertex, random parameters and empirical marginals from random rows:
// every gradient entry matches the central difference of eval after decode_weights.
TYPED_TEST(IsingGradient, MatchesCentralDifferencesUnderExactInference) {
    using idx_t = typename TypeParam::idx_t;
    EdgeListGraph<idx_t> G(4, {{0, 1}, {1, 2}, {2, 0}, {3, 2}});
    const idx_t Y[] = {2, 2, 2, 2};
    std::vector<double> w(16, 0.0);
    QZ::ExhaustiveEngine<idx_t, double> E(&G, Y, nullptr, w.data());
    QZ::Ising<idx_t, double> model(&E);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<double> emp(16, 0.0);
    const int rows = 40;
    for (int r = 0; r < rows; ++r) {
        const unsigned bits = rng() % 16;
        idx_t x[4];
        for (int v = 0; v < 4; ++v) x[v] = static_cast<idx_t>((bits >> v) & 1);
        qz_test::add_row(emp, E, G, Y, x, 1.0 / rows);
    }
    model.set_empirical(emp.data(), rows);
    double* theta = model.current_point();
    for (int i = 0; i < 8; ++i) theta[i] = unit(rng);

    model.decode_weights();
    const double* grad = model.comp_gradient();
    qz_test::expect_central_differences(model, std::vector<double>(grad, grad + 8));
}

} // namespace
