// Building generated graphs with their incidence lists (edges per second), and junction trees and
// deep Boltzmann trees over them (cliques per second).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/graph/generated.h"
#include "qz/graph/junction_tree.h"

namespace {

// Builds make() once per iteration and counts count(built) items (edges or cliques) per second;
// reading the incidence list of vertex probe keeps the build from being optimised away.
template <typename Count, typename Make>
void build_loop(benchmark::State& state, Count count, std::uint32_t probe, Make make) {
    std::uint64_t items = 0;
    for (auto _ : state) {
        const auto built = make();
        items += count(built);
        benchmark::DoNotOptimize(built.in_edge(probe, 0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

const auto edges_of = [](const auto& g) { return static_cast<std::uint64_t>(g.edges()); };
const auto cliques_of = [](const auto& jt) { return static_cast<std::uint64_t>(jt.cliques()); };

void BM_Grid(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    build_loop(state, edges_of, side, [&] { return QZ::Grid<std::uint32_t>(side); });
}
BENCHMARK(BM_Grid)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Kn(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    build_loop(state, edges_of, 0, [&] { return QZ::Kn<std::uint32_t>(n); });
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
    build_loop(state, cliques_of, 0, [&] { return QZ::JunctionTree<std::uint32_t>(g); });
}
BENCHMARK(BM_JunctionTreeChain)->Arg(100000)->Unit(benchmark::kMillisecond);

// Junction tree of a star: one clique per leaf, all sharing the centre.
void BM_JunctionTreeStar(benchmark::State& state) {
    const QZ::Star<std::uint32_t> g(static_cast<std::uint32_t>(state.range(0)) + 1, 0);
    build_loop(state, cliques_of, 0, [&] { return QZ::JunctionTree<std::uint32_t>(g); });
}
BENCHMARK(BM_JunctionTreeStar)->Arg(10000)->Unit(benchmark::kMillisecond);

// Deep Boltzmann tree over the chain's junction tree, which is built once outside the loop.
void BM_DeepBoltzmannTreeChain(benchmark::State& state) {
    const QZ::Chain<std::uint32_t> g(static_cast<std::uint32_t>(state.range(0)));
    const QZ::JunctionTree<std::uint32_t> jt(g);
    const auto units = [](const auto& dbt) { return static_cast<std::uint64_t>(dbt.hiddenCliqueUnits()); };
    build_loop(state, units, 0, [&] { return QZ::DeepBoltzmannTree<std::uint32_t>(jt, 2); });
}
BENCHMARK(BM_DeepBoltzmannTreeChain)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
