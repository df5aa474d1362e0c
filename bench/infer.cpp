// Throughput of the engine base's hot loops (Gibbs site updates, exhaustive enumeration of joint states) and
// of junction-tree propagation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qz/graph/graph.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/infer/hugin.h"

namespace {

// Edge list of a side x side grid, row-major vertex numbers.
std::vector<std::uint32_t> grid_edges(std::uint32_t side) {
    std::vector<std::uint32_t> el;
    for (std::uint32_t r = 0; r < side; ++r)
        for (std::uint32_t c = 0; c < side; ++c) {
            const std::uint32_t v = r * side + c;
            if (c + 1 < side) el.insert(el.end(), {v, v + 1});
            if (r + 1 < side) el.insert(el.end(), {v, v + side});
        }
    return el;
}

void random_weights(double* w, std::size_t d, std::mt19937& rng) {
    std::normal_distribution<double> normal(0.0, 0.5);
    for (std::size_t i = 0; i < d; ++i) w[i] = normal(rng);
}

// Site updates per second of systematic-scan Gibbs sampling on a grid of three-state vertices.
void BM_GibbsSweeps(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    auto el = grid_edges(side);
    const std::uint32_t n = side * side;
    QZ::Graph<std::uint32_t> g(true, el.data(), n, static_cast<std::uint32_t>(el.size() / 2));
    std::vector<std::uint32_t> Y(n, 3);
    std::mt19937 rng(1);
    QZ::ExhaustiveEngine<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
    random_weights(eng.getParameters(), eng.wdim(), rng);
    std::vector<double> x(n, -1.0);
    const std::uint32_t sweeps = 10;
    for (auto _ : state) {
        eng.GIBBS(x.data(), sweeps, false);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(sweeps) * n);
    state.SetLabel("site updates");
}
BENCHMARK(BM_GibbsSweeps)->Arg(10)->Arg(100);

// Vertices per second of building an engine (weight layout, tables, joint state count) on a chain of
// range(0) vertices of range(1) states: 3^n is no power of two, 4^n a single bit.
void BM_EngineSetUp(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const auto states = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::uint32_t> el;
    for (std::uint32_t v = 0; v + 1 < n; ++v) el.insert(el.end(), {v, v + 1});
    QZ::Graph<std::uint32_t> g(true, el.data(), n, n - 1);
    std::vector<std::uint32_t> Y(n, states);
    std::mt19937 rng(1);
    for (auto _ : state) {
        QZ::ExhaustiveEngine<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
        benchmark::DoNotOptimize(eng.getParameters());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
    state.SetLabel("vertices");
}
BENCHMARK(BM_EngineSetUp)
    ->Args({10000, 3})
    ->Args({100000, 3})
    ->Args({1000000, 3})
    ->Args({1000000, 4})
    ->Unit(benchmark::kMillisecond);

// Joint states per second of exhaustive inference on a binary grid.
void BM_ExhaustiveInference(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    auto el = grid_edges(side);
    const std::uint32_t n = side * side;
    QZ::Graph<std::uint32_t> g(true, el.data(), n, static_cast<std::uint32_t>(el.size() / 2));
    std::vector<std::uint32_t> Y(n, 2);
    std::mt19937 rng(1);
    QZ::ExhaustiveEngine<std::uint32_t, double> eng(&g, Y.data(), &rng, nullptr);
    random_weights(eng.getParameters(), eng.wdim(), rng);
    for (auto _ : state) {
        eng.infer(eng.SLOW);
        benchmark::DoNotOptimize(eng.A());
    }
    state.SetItemsProcessed(state.iterations() * (std::int64_t(1) << n));
    state.SetLabel("joint states");
}
BENCHMARK(BM_ExhaustiveInference)->Arg(3)->Arg(4);

// Junction-tree table entries per second: infer followed by every vertex and edge marginal, on a grid
// (range(0) = side) or a chain (range(1) = length; side 0) of range(2) states; with range(3) = 1 the
// engine is built afresh for every infer (its set-up counted), otherwise built once.
void BM_HuginInfer(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const auto length = static_cast<std::uint32_t>(state.range(1));
    const auto states = static_cast<std::uint32_t>(state.range(2));
    const bool fresh = state.range(3) != 0;
    std::vector<std::uint32_t> el;
    std::uint32_t n = length;
    if (side > 0) {
        el = grid_edges(side);
        n = side * side;
    } else {
        for (std::uint32_t v = 1; v < n; ++v) el.insert(el.end(), {v - 1, v});
    }
    QZ::Graph<std::uint32_t> g(true, el.data(), n, static_cast<std::uint32_t>(el.size() / 2));
    std::vector<std::uint32_t> Y(n, states);
    std::mt19937 rng(1);
    using Engine = QZ::HuginAlgorithm<std::uint32_t, double>;
    auto eng = std::make_unique<Engine>(&g, Y.data(), &rng, nullptr);
    random_weights(eng->getParameters(), eng->wdim(), rng);
    const std::vector<double> w(eng->getParameters(), eng->getParameters() + eng->wdim());
    const std::uint32_t m = g.edges();
    for (auto _ : state) {
        if (fresh) {
            eng.reset();
            eng = std::make_unique<Engine>(&g, Y.data(), &rng, nullptr);
            std::copy(w.begin(), w.end(), eng->getParameters());
        }
        eng->infer(0);
        double sum = eng->A();
        for (std::uint32_t v = 0; v < n; ++v) {
            double Z = 0;
            for (std::uint32_t x = 0; x < states; ++x) {
                double psi = 0;
                eng->vertex_marginal(v, x, psi, Z);
                sum += psi / Z;
            }
        }
        for (std::uint32_t e = 0; e < m; ++e)
            for (std::uint32_t x = 0; x < states; ++x)
                for (std::uint32_t y = 0; y < states; ++y) {
                    double psi = 0, Z = 0;
                    eng->edge_marginal(e, x, y, psi, Z);
                    sum += psi / Z;
                }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(eng->table_entries()));
    state.SetLabel("table entries");
}
BENCHMARK(BM_HuginInfer)
    ->Args({10, 0, 2, 0})
    ->Args({12, 0, 2, 0})
    ->Args({0, 1000, 2, 0})
    ->Args({0, 100000, 2, 0})
    ->Args({0, 1000, 3, 0})
    ->Args({0, 100000, 3, 0})
    ->Args({0, 1000, 4, 0})
    ->Args({0, 100000, 4, 0})
    ->Args({0, 1000, 2, 1})
    ->Args({0, 100000, 2, 1});

} // namespace

BENCHMARK_MAIN();
