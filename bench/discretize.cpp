// Quantile discretization of large columns: values per second for a given bin count, on distinct
// values and on values with heavy ties (which make the cut search repeat its passes).
#include "vm_wrapper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The fixed seed gives the same column for the same n and tied flag on every call. Tied values are
// rounded to two decimals, so a draw of 0.1234 becomes 0.12 and many draws coincide.
std::vector<double> column(size_t n, bool tied) {
    std::mt19937 rng(3);
    std::normal_distribution<double> d(0.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = tied ? std::round(d(rng) * 100.0) / 100.0 : d(rng);
    // Indices 0, 4, 8 and so on are overwritten; with 100 bins that quarter alone spans about 25
    // bins' worth of equal values.
    if (tied)
        for (size_t i = 0; i < n / 4; ++i) v[i * 4] = 10.0; // a quarter of the values share the maximum
    return v;
}

void BM_discretize(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto bins = static_cast<size_t>(state.range(1));
    const std::vector<double> values = column(n, state.range(2) != 0);
    std::vector<double> in = values;
    std::vector<unsigned short> out(n);
    size_t made = 0;
    // The model's two arrays belong to the caller, so each iteration frees them, inside the timed
    // region, or repeated runs would pile them up.
    for (auto _ : state) {
        DiscretizationModel m = discretize(out.data(), in.data(), n, bins);
        made = m.num_intervals;
        delete[] m.intervals;
        delete[] m.moments;
        benchmark::DoNotOptimize(out.data());
    }
    // The interval count from the last model, to compare with the bins asked for.
    state.counters["bins_made"] = static_cast<double>(made);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// Times only the application of a finished model: it is built once from the same column before the
// loop.
void BM_discretize_precomputed(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    const auto bins = static_cast<size_t>(state.range(1));
    std::vector<double> in = column(n, false);
    std::vector<unsigned short> out(n);
    DiscretizationModel m = discretize(out.data(), in.data(), n, bins);
    for (auto _ : state) {
        discretize_precomputed(out.data(), in.data(), n, m);
        benchmark::DoNotOptimize(out.data());
    }
    // Freed only after the loop, since every iteration passes the same model.
    delete[] m.intervals;
    delete[] m.moments;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

} // namespace

BENCHMARK(BM_discretize)
    ->ArgNames({"values", "bins", "tied"})
    ->Args({10000000, 100, 0})
    ->Args({10000000, 65535, 0})
    ->Args({10000000, 100, 1})
    ->Args({10000000, 65535, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_discretize_precomputed)
    ->ArgNames({"values", "bins"})
    ->Args({10000000, 100})
    ->Args({10000000, 65535})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
