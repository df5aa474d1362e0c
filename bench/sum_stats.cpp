// Counting sufficient statistics (rows per second) on chains and grids over synthetic tables, and
// on the real data sets; appending rows and reading CSV text (rows per second).
#include "qz/data/sum_stats.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/data/categorical_dummy_data.h"
#include "qz/data/categorical_numpy_data.h"
#include "qz/graph/generated.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A table of rows x cols random codes below states, with a share of missing cells.
struct Synthetic {
    std::vector<unsigned short> codes;
    QZ::CategoricalNumPyData table{false, nullptr};
    Synthetic(size_t rows, size_t cols, unsigned short states, double missing) : codes(rows * cols) {
        std::mt19937 rng(17);
        std::uniform_int_distribution<unsigned short> pick(0, states - 1);
        std::bernoulli_distribution hole(missing);
        for (auto& c : codes) c = hole(rng) ? QZ::CategoricalData::MIS_VAL : pick(rng);
        // Column 0 holds every state once so that every column's category count is states.
        for (size_t col = 0; col < cols; ++col)
            for (unsigned short s = 0; s < states && s < rows; ++s) codes[s * cols + col] = s;
        table.read(codes.data(), rows, cols);
    }
};

template <typename idx_t, typename val_t>
void count(benchmark::State& state, QZ::CategoricalData& D, const QZ::AbstractGraph<idx_t>& G) {
    std::vector<idx_t> Y(G.vertices());
    for (size_t v = 0; v < Y.size(); ++v) Y[v] = static_cast<idx_t>(D.categories(v));
    std::mt19937 rng(1);
    for (auto _ : state) {
        val_t* E = nullptr;
        idx_t* woff = nullptr;
        idx_t odim = 0, sdim = 0;
        QZ::sumStats<idx_t, val_t>(&D, &G, Y.data(), &rng, E, woff, odim, sdim);
        benchmark::DoNotOptimize(E);
        delete[] E;
        delete[] woff;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(D.rows()));
    state.counters["cells"] = static_cast<double>(D.rows() * G.vertices());
}

// 100,000 rows of 100 columns with 4 states; range(0) = percent of missing cells.
void BM_SumStatsChain(benchmark::State& state) {
    Synthetic data(100000, 100, 4, state.range(0) / 100.0);
    QZ::Chain<std::uint32_t> G(100);
    count<std::uint32_t, double>(state, data.table, G);
}
BENCHMARK(BM_SumStatsChain)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_SumStatsGrid(benchmark::State& state) {
    Synthetic data(100000, 100, 4, state.range(0) / 100.0);
    QZ::Grid<std::uint32_t> G(10);
    count<std::uint32_t, double>(state, data.table, G);
}
BENCHMARK(BM_SumStatsGrid)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_SumStatsGridFloat16(benchmark::State& state) {
    Synthetic data(100000, 100, 4, 0.0);
    QZ::Grid<std::uint16_t> G(10);
    count<std::uint16_t, float>(state, data.table, G);
}
BENCHMARK(BM_SumStatsGridFloat16)->Unit(benchmark::kMillisecond);

std::string fixture(const std::string& name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/fixtures/" + name;
}

// A chain over every column of a real data set, its missing cells drawn for each count.
void BM_SumStatsRealData(benchmark::State& state, const std::string& name) {
    QZ::CategoricalCSVData D(true, '?', false, nullptr);
    D.read(fixture(name));
    QZ::Chain<std::uint32_t> G(static_cast<std::uint32_t>(D.columns()));
    count<std::uint32_t, double>(state, D, G);
}
BENCHMARK_CAPTURE(BM_SumStatsRealData, HouseVotes84, std::string("HouseVotes84.csv"));
BENCHMARK_CAPTURE(BM_SumStatsRealData, Soybean, std::string("Soybean.csv"));
BENCHMARK_CAPTURE(BM_SumStatsRealData, BreastCancer, std::string("BreastCancer.csv"));

// Sampling appends rows one by one to an empty table.
void BM_AddRow(benchmark::State& state) {
    const size_t cols = 100;
    std::vector<unsigned short> row(cols, 1);
    for (auto _ : state) {
        QZ::CategoricalDummyData D(false, '?', false, nullptr, cols);
        for (int64_t i = 0; i < state.range(0); ++i) D.addRow(row);
        benchmark::DoNotOptimize(D.rows());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddRow)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading CSV text of 100,000 rows by 20 columns of short names.
void BM_ReadCSV(benchmark::State& state) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 5);
    std::string text;
    for (int r = 0; r < 100000; ++r) {
        for (int c = 0; c < 20; ++c) text += (c ? ",v" : "v") + std::to_string(pick(rng));
        text += '\n';
    }
    for (auto _ : state) {
        QZ::CategoricalCSVData D(false, '?', false, nullptr);
        std::istringstream in(text);
        D.read(in);
        benchmark::DoNotOptimize(D.rows());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ReadCSV)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
