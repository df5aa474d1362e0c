// The big-integer operations the engines run in loops: counting, state-space products, subset walks.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "qz/num/sparse_uint.h"

namespace {

// The exhaustive-enumeration counter: additions of 1 per second.
void BM_Increment(benchmark::State& state) {
    QZ::sparse_uint_t x;
    for (auto _ : state) {
        x += 1;
        benchmark::DoNotOptimize(x._raw);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Increment);

// A joint state space: products of state counts per second (100 variables of 2..9 states).
void BM_StateSpaceProduct(benchmark::State& state) {
    for (auto _ : state) {
        QZ::sparse_uint_t x(1);
        for (QZ::internal_t v = 0; v < 100; ++v) x *= 2 + v % 8;
        benchmark::DoNotOptimize(x._raw);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_StateSpaceProduct);

// The colexicographic walk over 3-subsets of 64 positions with their ranks: subsets per second.
void BM_KbitWalkWithRank(benchmark::State& state) {
    QZ::sparse_uint_t x(7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(x.combinatorial_index(64, 3));
        x.increment_kbit_combination();
        if (x.bl() > 64) x = 7;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KbitWalkWithRank);

} // namespace

BENCHMARK_MAIN();
