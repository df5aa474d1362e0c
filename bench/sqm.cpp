// SQM engine hot paths: the per-run set-up (Remez fit of exp) and the exact truncated expansion, beside
// exhaustive inference on the same model.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qz/graph/generated.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/sqm/sqm.h"

namespace {

// The engine with its set-up and term count open; infer runs the exact expansion.
template <typename idx_t, typename val_t>
class Exact final : public QZ::SQM<idx_t, val_t> {
public:
    using QZ::SQM<idx_t, val_t>::SQM;
    using QZ::SQM<idx_t, val_t>::consistent_terms;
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

} // namespace

BENCHMARK_MAIN();
