// First values of hidden units: nearest-centre fill of a layered model's hidden layer (cell
// comparisons per second) and pattern numbering of a deep Boltzmann tree's hidden units (cells per
// second).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "qz/data/categorical_numpy_data.h"
#include "qz/data/latent_init.h"

namespace {

std::vector<unsigned short> random_codes(std::size_t rows, std::size_t cols, unsigned states) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<unsigned> pick(0, states - 1);
    std::vector<unsigned short> codes(rows * cols);
    for (auto& c : codes) c = static_cast<unsigned short>(pick(rng));
    return codes;
}

// 10^5 rows x 100 binary columns, one hidden layer of 50 units with LSN centres each. Arg: LSN.
void BM_rbm_hidden_layer(benchmark::State& state) {
    const std::size_t rows = 100000, visible = 100, hidden = 50;
    const auto lsn = static_cast<std::uint32_t>(state.range(0));
    auto codes = random_codes(rows, visible, 2);
    QZ::CategoricalNumPyData table(false, nullptr);
    table.read(codes.data(), rows, visible);
    table.addColumns(hidden, lsn);
    std::mt19937 rng(2);
    std::unique_ptr<std::uint32_t[]> centres(QZ::randomCenters<std::uint32_t>(hidden, lsn, rows, &rng));
    std::uint32_t* selected = centres.get();
    for (auto _ : state) table.fillRBMLayer<std::uint32_t>(0, visible, hidden, lsn, selected);
    const double per_run = double(rows) * hidden * lsn * visible;
    state.counters["comparisons/s"] =
        benchmark::Counter(per_run * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_rbm_hidden_layer)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// A deep Boltzmann tree over a chain of 200 binary columns x 10^5 rows: 199 two-vertex clique
// units and 198 one-vertex separator units.
void BM_dbt_patterns(benchmark::State& state) {
    const std::size_t rows = 100000, visible = 200;
    auto codes = random_codes(rows, visible, 2);
    std::vector<std::set<std::uint32_t>> sets(visible);
    for (std::uint32_t v = 0; v + 1 < visible; ++v) sets.push_back({v, v + 1});
    for (std::uint32_t v = 1; v + 1 < visible; ++v) sets.push_back({v});
    const std::vector<std::size_t> layers{visible, visible - 1, visible - 2, 0};
    auto unit_set = [&](std::uint64_t u) -> const auto& {
        return sets[std::size_t(u)];
    };
    std::size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QZ::CategoricalNumPyData table(false, nullptr);
        table.read(codes.data(), rows, visible);
        state.ResumeTiming();
        QZ::initDBTLatent<std::uint32_t>(table, visible, 0, sets.size(), &layers, 4, unit_set);
        cells += rows * (sets.size() - visible);
    }
    state.counters["cells/s"] = benchmark::Counter(double(cells), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_dbt_patterns)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
