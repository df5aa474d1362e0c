// Building generated graphs with their incidence lists (edges per second), and junction trees and
// deep Boltzmann trees over them (cliques per second).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/graph/generated.h"
#include "qz/graph/junction_tree.h"

namespace {

void BM_Grid(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    std::uint64_t edges = 0;
    for (auto _ : state) {
        QZ::Grid<std::uint32_t> g(side);
        edges += g.edges();
        benchmark::DoNotOptimize(g.in_edge(side, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(edges));
}
BENCHMARK(BM_Grid)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Kn(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    std::uint64_t edges = 0;
    for (auto _ : state) {
        QZ::Kn<std::uint32_t> g(n);
        edges += g.edges();
        benchmark::DoNotOptimize(g.in_edge(0, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(edges));
}
BENCHMARK(BM_Kn)->Arg(2000)->Unit(benchmark::kMillisecond);

// Walking every incidence list of the grid, as the engines' sweeps do: incident edges per second.
void BM_GridIncidenceWalk(benchmark::State& state) {
    QZ::Grid<std::uint32_t> g(static_cast<std::uint32_t>(state.range(0)));
    const QZ::AbstractGraph<std::uint32_t>& ag = g;
    std::uint64_t visits = 0;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint32_t v = 0; v < ag.vertices(); ++v)
            for (std::uint32_t i = 0; i < ag.num_neighbors(v); ++i) sum += ag.in_edge(v, i);
        benchmark::DoNotOptimize(sum);
        visits += 2 * static_cast<std::uint64_t>(ag.edges());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(visits));
}
BENCHMARK(BM_GridIncidenceWalk)->Arg(1000)->Unit(benchmark::kMillisecond);

// Junction tree of a chain: n - 1 two-vertex cliques.
void BM_JunctionTreeChain(benchmark::State& state) {
    const QZ::Chain<std::uint32_t> g(static_cast<std::uint32_t>(state.range(0)));
    std::uint64_t cliques = 0;
    for (auto _ : state) {
        QZ::JunctionTree<std::uint32_t> jt(g);
        cliques += jt.cliques();
        benchmark::DoNotOptimize(jt.in_edge(0, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(cliques));
}
BENCHMARK(BM_JunctionTreeChain)->Arg(100000)->Unit(benchmark::kMillisecond);

// Junction tree of a star: one clique per leaf, all sharing the centre.
void BM_JunctionTreeStar(benchmark::State& state) {
    const QZ::Star<std::uint32_t> g(static_cast<std::uint32_t>(state.range(0)) + 1, 0);
    std::uint64_t cliques = 0;
    for (auto _ : state) {
        QZ::JunctionTree<std::uint32_t> jt(g);
        cliques += jt.cliques();
        benchmark::DoNotOptimize(jt.in_edge(0, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(cliques));
}
BENCHMARK(BM_JunctionTreeStar)->Arg(10000)->Unit(benchmark::kMillisecond);

// Deep Boltzmann tree over the chain's junction tree, which is built once outside the loop.
void BM_DeepBoltzmannTreeChain(benchmark::State& state) {
    const QZ::Chain<std::uint32_t> g(static_cast<std::uint32_t>(state.range(0)));
    const QZ::JunctionTree<std::uint32_t> jt(g);
    std::uint64_t cliques = 0;
    for (auto _ : state) {
        QZ::DeepBoltzmannTree<std::uint32_t> dbt(jt, 2);
        cliques += dbt.hiddenCliqueUnits();
        benchmark::DoNotOptimize(dbt.in_edge(0, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(cliques));
}
BENCHMARK(BM_DeepBoltzmannTreeChain)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
