// Paired timing of one thread against the default thread limit, for benchmarks run with and without
// --busy.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <ratio>

// Times run(threads) on one thread and at `all_threads` in turn, alternating which goes first, and reports
// the mean of each and their ratio. Both see the same moments of a busy machine, so the ratio is far
// steadier than that of two benchmarks run one after the other. Leaves the runtime at `all_threads`.
template <class Run>
void paired_runs(benchmark::State& state, int all_threads, Run&& run) {
    using Clock = std::chrono::steady_clock;
    double one = 0, all = 0;
    bool one_first = true;
    for (auto _ : state) {
        for (const bool single : {one_first, !one_first}) {
            const auto t0 = Clock::now();
            run(single ? 1 : all_threads);
            (single ? one : all) += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        one_first = !one_first;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["one_ms"] = one / runs;
    state.counters["default_ms"] = all / runs;
    state.counters["default/one"] = all / one;
    omp_set_num_threads(all_threads);
}
