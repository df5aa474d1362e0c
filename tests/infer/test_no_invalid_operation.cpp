// Every engine on models with -inf weights and observations, in a child process whose floating-point
// environment traps the invalid operation (a host may run so): no path may form -inf - (-inf), 0 * inf or
// compare a NaN on input it accepts. A refusal is an answer; a trap ends the child by SIGFPE and fails.
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz/bp/lbp.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/infer/hugin.h"
#include "qz/sqm/sqm.h"
#include "test_support.h"

using namespace qz_test;

namespace {

struct TrapModel {
    const char* name;
    std::vector<std::size_t> y;
    std::vector<std::pair<int, int>> edges;
    std::vector<double> w; // every edge's block in turn, first end's state major
    std::vector<int> observed;
};

constexpr double NO = -std::numeric_limits<double>::infinity();

const std::vector<TrapModel>& trap_models() {
    static const std::vector<TrapModel> models = {
        {"chain, -inf corners",
         {2, 2, 2},
         {{0, 1}, {1, 2}},
         {NO, 0.5, 0.2, NO, 0.1, NO, 0.3, 0.4},
         {-1, -1, -1}},
        {"chain, -inf corners, end observed",
         {2, 2, 2},
         {{0, 1}, {1, 2}},
         {NO, 0.5, 0.2, NO, 0.1, NO, 0.3, 0.4},
         {-1, -1, 1}},
        {"chain, a state ruled out by a -inf row",
         {3, 2, 3},
         {{0, 1}, {1, 2}},
         {NO, 0, NO, 0, NO, 0, 2, 0, 0, 0, -0.2, 0},
         {-1, -1, -1}},
        {"triangle and pendant, observed",
         {2, 2, 2, 2},
         {{0, 1}, {1, 2}, {0, 2}, {2, 3}},
         {0.3, NO, NO, -0.1, 0.2, 0.7, NO, 0.1, 0.5, 0.5, NO, 0, -1, 1, 0.25, NO},
         {-1, 0, -1, -1}},
        {"own edge with -inf on its diagonal",
         {2, 3},
         {{0, 0}, {0, 1}},
         {NO, 4, -4, 0.5, 0.1, NO, 0.3, 0.2, 0.4, NO},
         {-1, -1}},
        {"4-cycle, evidence that leaves no state",
         {2, 2, 2, 2},
         {{0, 1}, {1, 2}, {2, 3}, {3, 0}},
         {0, NO, NO, 0, 0, NO, NO, 0, 0, NO, NO, 0, 0.5, NO, NO, 0.5},
         {0, -1, 1, -1}},
    };
    return models;
}

// Runs engine(graph, Y, weights, observed) on every model, each answer read in full; refusals pass.
template <typename idx_t, typename val_t, typename Run>
void run_models(Run&& run) {
    for (const TrapModel& m : trap_models()) {
        const EdgeListGraph<idx_t> g(m.y.size(), m.edges);
        const std::vector<idx_t> Y(m.y.begin(), m.y.end());
        std::vector<val_t> w(m.w.begin(), m.w.end());
        try {
            run(g, Y, w, m.observed);
        } catch (const std::logic_error&) {
        }
    }
}

template <typename idx_t, typename val_t>
void read_all(QZ::InferenceAlgorithm<idx_t, val_t>& eng, const std::vector<int>& observed) {
    for (std::size_t v = 0; v < observed.size(); ++v)
        if (observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(observed[v]));
    eng.infer(0);
    volatile val_t sink = eng.A();
    const auto& G = *eng.graph();
    for (idx_t v = 0; v < G.vertices(); ++v) {
        val_t Z = 0;
        for (idx_t x = 0; x < eng.getStateSpaces()[v]; ++x) {
            val_t q = 0;
            eng.vertex_marginal(v, x, q, Z);
            sink = q;
        }
        sink = Z;
    }
    for (idx_t e = 0; e < G.edges(); ++e) {
        idx_t s = 0, t = 0;
        G.edge(e, s, t);
        val_t Z = 0;
        for (idx_t x = 0; x < eng.getStateSpaces()[s]; ++x)
            for (idx_t y = 0; y < eng.getStateSpaces()[t]; ++y) {
                val_t q = 0;
                eng.edge_marginal(e, x, y, q, Z);
                sink = q;
            }
        sink = Z;
    }
    (void)sink;
}

// In the child: traps the invalid operation, runs every model through run and exits with 0.
template <typename idx_t, typename val_t, typename Run>
[[noreturn]] void trapped(Run&& run) {
    feenableexcept(FE_INVALID);
    run_models<idx_t, val_t>(run);
    std::_Exit(0);
}

// Runs every model through one engine in a child that traps the invalid operation.
template <typename idx_t, typename val_t, typename Make>
void expect_no_trap(const std::string& engine, Make&& make) {
    auto run = [&](const auto& g, const auto& Y, auto& w, const std::vector<int>& observed) {
        std::mt19937 rng(3);
        auto eng = make(&g, Y.data(), &rng, w.data());
        read_all<idx_t, val_t>(*eng, observed);
    };
    EXPECT_EXIT((trapped<idx_t, val_t>(run)), ::testing::ExitedWithCode(0), "") << engine;
}

} // namespace

template <typename C>
class NoInvalidOperation : public ::testing::Test {};
TYPED_TEST_SUITE(NoInvalidOperation, MixedFloatConfigs);

TYPED_TEST(NoInvalidOperation, EnginesOnImpossibleEntriesWithTheTrapOn) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    using G = const QZ::AbstractGraph<idx_t>*;
    ::testing::FLAGS_gtest_death_test_style = "fast";
    expect_no_trap<idx_t, val_t>("junction tree", [](G g, const idx_t* Y, std::mt19937* rng, val_t* w) {
        return std::make_unique<QZ::HuginAlgorithm<idx_t, val_t>>(g, Y, rng, w);
    });
    for (const bool tree : {false, true})
        expect_no_trap<idx_t, val_t>(tree ? "tree belief propagation" : "loopy belief propagation",
                                     [tree](G g, const idx_t* Y, std::mt19937* rng, val_t* w) {
                                         return std::make_unique<QZ::LBP<idx_t, val_t>>(g, Y, rng, w, tree);
                                     });
    expect_no_trap<idx_t, val_t>("exhaustive", [](G g, const idx_t* Y, std::mt19937* rng, val_t* w) {
        return std::make_unique<QZ::ExhaustiveEngine<idx_t, val_t>>(g, Y, rng, w);
    });
    expect_no_trap<idx_t, val_t>("SQM", [](G g, const idx_t* Y, std::mt19937* rng, val_t* w) {
        return std::make_unique<QZ::SQM<idx_t, val_t>>(g, Y, rng, w, idx_t(2));
    });
    // Gibbs sampling from the all-zero state, the observed vertices clamped.
    auto gibbs = [](const auto& g, const auto& Y, auto& w, const std::vector<int>& observed) {
        std::mt19937 rng(3);
        QZ::ExhaustiveEngine<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
        std::vector<val_t> x(observed.size(), 0);
        for (std::size_t v = 0; v < x.size(); ++v)
            if (observed[v] >= 0) x[v] = val_t(observed[v]);
        eng.GIBBS(x.data(), 20, true);
    };
    EXPECT_EXIT((trapped<idx_t, val_t>(gibbs)), ::testing::ExitedWithCode(0), "") << "Gibbs sampling";
}
