// Building generated graphs with their incidence lists: edges per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qz/graph/generated.h"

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

} // namespace

BENCHMARK_MAIN();
