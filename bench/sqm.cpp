// SQM engine hot paths: the per-run set-up (Remez fit of exp) and the exact truncated expansion, beside
// exhaustive inference on the same model.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qz/bp/lbp.h"
#include "qz/graph/generated.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/sqm/sqm.h"
#include "qz/sqm/sqm_plus.h"

namespace {

// The engine with its set-up and term count open; infer runs the exact expansion.
template <typename idx_t, typename val_t>
class Exact final : public QZ::SQM<idx_t, val_t> {
public:
    using QZ::SQM<idx_t, val_t>::SQM;
    using QZ::SQM<idx_t, val_t>::consistent_terms;
    using QZ::SQM<idx_t, val_t>::tolerance;
    void infer(const idx_t& mode) override { this->infer_slow(mode); }
};

void chain_weights(double* w, std::size_t d) {
    std::mt19937 rng(3);
    std::normal_distribution<double> normal(0.0, 0.5);
    for (std::size_t i = 0; i < d; ++i) w[i] = normal(rng);
}

// Set-ups per second: interval, 100 Remez iterations and the degree weights, at degree k.
void BM_InitSqm(benchmark::State& state) {
    QZ::Chain<std::uint32_t> g(10);
    std::vector<std::uint32_t> Y(10, 2);
    std::mt19937 rng(1);
    Exact<std::uint32_t, double> sqm(&g, Y.data(), &rng, nullptr, static_cast<std::uint32_t>(state.range(0)));
    sqm.tolerance = INFINITY; // the cost of the set-up, whatever its bound
    chain_weights(sqm.getParameters(), sqm.wdim());
    for (auto _ : state) {
        sqm.init_sqm();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("set-ups");
}
BENCHMARK(BM_InitSqm)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// Consistent terms per second of the exact expansion on a binary chain at degree 4 (10 vertices: 1,727,605
// tuples of which 516,849 are consistent).
void BM_ExactExpansion(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    QZ::Chain<std::uint32_t> g(n);
    std::vector<std::uint32_t> Y(n, 2);
    std::mt19937 rng(1);
    Exact<std::uint32_t, double> sqm(&g, Y.data(), &rng, nullptr, 4);
    sqm.tolerance = INFINITY; // the cost of the sum, whatever its bound
    chain_weights(sqm.getParameters(), sqm.wdim());
    for (auto _ : state) {
        sqm.infer(sqm.SLOW);
        benchmark::DoNotOptimize(sqm.A());
    }
    state.counters["consistent"] = static_cast<double>(sqm.consistent_terms);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sqm.consistent_terms));
    state.SetLabel("consistent terms");
}
BENCHMARK(BM_ExactExpansion)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

// Exhaustive inference on the same chains, for comparison.
void BM_ExhaustiveChain(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    QZ::Chain<std::uint32_t> g(n);
    std::vector<std::uint32_t> Y(n, 2);
    std::mt19937 rng(1);
    QZ::ExhaustiveEngine<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
    chain_weights(eng.getParameters(), eng.wdim());
    for (auto _ : state) {
        eng.infer(eng.SLOW);
        benchmark::DoNotOptimize(eng.A());
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t(1) << n));
    state.SetLabel("joint states");
}
BENCHMARK(BM_ExhaustiveChain)->Arg(5)->Arg(10)->Unit(benchmark::kMicrosecond);

// The distinct-term engine with its run counts open.
class Plus final : public QZ::SQMplus<std::uint32_t, double> {
public:
    using QZ::SQMplus<std::uint32_t, double>::SQMplus;
    using QZ::SQMplus<std::uint32_t, double>::draws;
    using QZ::SQMplus<std::uint32_t, double>::KNOWN;
    using QZ::SQMplus<std::uint32_t, double>::tolerance;
};

// Model 0: the 10-vertex binary chain; model 1: the 5 x 5 binary grid. Weights N(0, 0.5^2).
std::unique_ptr<QZ::Graph<std::uint32_t>> model_graph(std::int64_t which) {
    if (which == 0) return std::make_unique<QZ::Chain<std::uint32_t>>(10);
    return std::make_unique<QZ::Grid<std::uint32_t>>(5);
}

// log Z of the model by exhaustive inference, computed once per model.
double exact_log_z(std::int64_t which) {
    static double cache[2] = {NAN, NAN};
    if (std::isnan(cache[which])) {
        auto g = model_graph(which);
        std::vector<std::uint32_t> Y(g->vertices(), 2);
        std::mt19937 rng(1);
        QZ::ExhaustiveEngine<std::uint32_t, double> eng(g.get(), Y.data(), &rng, nullptr);
        chain_weights(eng.getParameters(), eng.wdim());
        eng.infer(eng.SLOW);
        cache[which] = eng.A();
    }
    return cache[which];
}

// Distinct-term runs per second (the INFER engine: k = 4, MIL 1000), with the draws, distinct terms,
// |LNZ - log Z| and the bound of the last run.
void BM_SqmPlusInfer(benchmark::State& state) {
    auto g = model_graph(state.range(0));
    std::vector<std::uint32_t> Y(g->vertices(), 2);
    std::mt19937 rng(1);
    Plus sqm(g.get(), Y.data(), &rng, nullptr, 4);
    // The cost of the run, whatever its bound: at these weights degree 4 is refused, and the run draws until
    // every weight has MIL contributions.
    sqm.tolerance = INFINITY;
    chain_weights(sqm.getParameters(), sqm.wdim());
    sqm.setMaxIter(1000);
    for (auto _ : state) {
        sqm.infer(0);
        benchmark::DoNotOptimize(sqm.A());
    }
    state.counters["draws"] = static_cast<double>(sqm.draws);
    state.counters["distinct"] = static_cast<double>(sqm.KNOWN.size());
    state.counters["err_lnz"] = std::abs(sqm.A() - exact_log_z(state.range(0)));
    state.counters["bound"] = sqm.log_z_bound();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "runs, chain 10" : "runs, grid 5x5");
}
BENCHMARK(BM_SqmPlusInfer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Loopy belief propagation on the same models (MIL 1000, EPL 1e-6).
void BM_LoopyOnSqmModels(benchmark::State& state) {
    auto g = model_graph(state.range(0));
    std::vector<std::uint32_t> Y(g->vertices(), 2);
    std::mt19937 rng(1);
    QZ::LBP<std::uint32_t, double> bp(g.get(), Y.data(), &rng, nullptr, false);
    chain_weights(bp.getParameters(), bp.wdim());
    bp.setMaxIter(1000);
    bp.setEpsilon(1e-6);
    for (auto _ : state) {
        bp.infer(0);
        benchmark::DoNotOptimize(bp.A());
    }
    state.counters["err_lnz"] = std::abs(bp.A() - exact_log_z(state.range(0)));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "runs, chain 10" : "runs, grid 5x5");
}
BENCHMARK(BM_LoopyOnSqmModels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Exhaustive inference on the 5 x 5 grid (2^25 joint states).
void BM_ExhaustiveGrid(benchmark::State& state) {
    QZ::Grid<std::uint32_t> g(5);
    std::vector<std::uint32_t> Y(25, 2);
    std::mt19937 rng(1);
    QZ::ExhaustiveEngine<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
    chain_weights(eng.getParameters(), eng.wdim());
    for (auto _ : state) {
        eng.infer(eng.SLOW);
        benchmark::DoNotOptimize(eng.A());
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t(1) << 25));
    state.SetLabel("joint states");
}
BENCHMARK(BM_ExhaustiveGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
