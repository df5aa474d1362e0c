// Working arrays of 1.5 and 3 MiB made, filled and dropped in a loop, as an operation run again and again
// makes them: the library's LargeArray against a std::vector of the same size made, filled and dropped the
// same way (both write every entry once). "reused" leaves freed memory where each allocator keeps it;
// "fresh" hands it back to the system before every array (the kept blocks, and the heap's free top), so
// that the fill faults every page in again. Reports microseconds per array of each, their ratio, and the
// machine's load averages at the end of the run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qz/core/large_array.h"

namespace {

using Clock = std::chrono::steady_clock;

// Makes, fills and drops one array of n entries; answers the seconds it took.
template <class Array>
double make_fill_drop(std::size_t n, bool fresh) {
    if (fresh) {
        QZ::release_kept_large_blocks();
        malloc_trim(0);
    }
    const auto t0 = Clock::now();
    {
        Array a(n, 1.0);
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Args: size in KiB, fresh (1) or reused (0) memory. Each iteration makes one LargeArray and one std::vector,
// alternating which goes first, so that both see the same moments of a busy machine; the row's time is the
// LargeArray's, the counters give the mean of each and their ratio.
void BM_MakeFillDrop(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0)) * 1024 / sizeof(double);
    const bool fresh = state.range(1) != 0;
    double large = 0, vector = 0;
    bool large_first = true;
    for (auto _ : state) {
        double l = 0, v = 0;
        if (large_first) {
            l = make_fill_drop<QZ::LargeArray<double>>(n, fresh);
            v = make_fill_drop<std::vector<double>>(n, fresh);
        } else {
            v = make_fill_drop<std::vector<double>>(n, fresh);
            l = make_fill_drop<QZ::LargeArray<double>>(n, fresh);
        }
        large_first = !large_first;
        large += l;
        vector += v;
        state.SetIterationTime(l);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["large_us"] = 1e6 * large / runs;
    state.counters["vector_us"] = 1e6 * vector / runs;
    state.counters["large/vector"] = large / vector;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * sizeof(double)));
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    state.counters["load1"] = load[0];
    state.counters["load5"] = load[1];
}

} // namespace

BENCHMARK(BM_MakeFillDrop)
    ->ArgNames({"KiB", "fresh"})
    ->ArgsProduct({{1536, 3072}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

BENCHMARK_MAIN();
