// Builds of the partition and permutation tables (nanoseconds per row, bytes of the table and the
// extra bytes a build holds at its peak), the permutation row function, and row lookups on built
// tables.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "qz/comb/permutation_list.h"
#include "qz/comb/table_access.h"
#include "qz/comb/unordered_k_partition_list.h"

// Every allocation of the process goes through these, so that the live and the peak heap bytes
// during a build can be read. Each block keeps its size in a 16-byte header.
namespace {

std::atomic<std::uint64_t> live_bytes{0};
std::atomic<std::uint64_t> peak_bytes{0};

void* counted_alloc(std::size_t size) {
    auto* p = static_cast<unsigned char*>(std::malloc(size + 16));
    if (p == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = size;
    const std::uint64_t now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::uint64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p + 16;
}

void counted_free(void* q) {
    if (q == nullptr) return;
    auto* p = static_cast<unsigned char*>(q) - 16;
    live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(p), std::memory_order_relaxed);
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}

namespace QZ {

// Builds a table outside its single instance, so that a build can be timed again and again.
struct TableProbe {
    template <typename List>
    static std::unique_ptr<List> build() {
        return std::unique_ptr<List>(new List());
    }
};

} // namespace QZ

namespace {

// One build per iteration; reports ns per row, the table's bytes and the bytes held beyond them at
// the build's peak (work arrays, the list object, transient strings).
template <typename List>
void run_builds(benchmark::State& state) {
    std::size_t rows = 0, table_bytes = 0;
    std::uint64_t overhead = 0;
    for (auto _ : state) {
        const std::uint64_t before = live_bytes.load();
        peak_bytes.store(before);
        auto list = QZ::TableProbe::build<List>();
        benchmark::DoNotOptimize(list->at(0));
        rows = list->size();
        table_bytes = rows * list->length() * sizeof(*list->at(0));
        overhead = peak_bytes.load() - before - table_bytes;
    }
    state.counters["ns_per_row"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["table_bytes"] = static_cast<double>(table_bytes);
    state.counters["peak_extra_bytes"] = static_cast<double>(overhead);
}

template <std::size_t n, std::size_t k, typename T>
void BM_PartitionBuild(benchmark::State& state) {
    run_builds<QZ::UnorderedkPartitionList<n, k, T>>(state);
}
BENCHMARK(BM_PartitionBuild<12, 5, unsigned short>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionBuild<12, 5, unsigned int>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionBuild<12, 5, unsigned long>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionBuild<13, 6, unsigned short>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionBuild<13, 6, unsigned int>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartitionBuild<13, 6, unsigned long>)->Unit(benchmark::kMillisecond);

template <std::size_t n, typename T>
void BM_PermutationBuild(benchmark::State& state) {
    run_builds<QZ::PermutationList<n, T>>(state);
}
BENCHMARK(BM_PermutationBuild<9, unsigned char>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PermutationBuild<9, unsigned long>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PermutationBuild<10, unsigned char>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PermutationBuild<10, unsigned short>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PermutationBuild<10, unsigned long>)->Unit(benchmark::kMillisecond);

// Row indices spread over the table by a fixed large step, as random draws would be, without a
// division per draw.
struct Spread {
    explicit Spread(std::uint64_t r) : rows(r), step(0x9E3779B97F4A7C15ull % r) {}
    std::uint64_t next() {
        i += step;
        if (i >= rows) i -= rows;
        return i;
    }
    std::uint64_t rows, step, i = 0;
};

// The permutation row of n = 13 without a table: rows per second.
template <typename T>
void BM_PermutationRow13(benchmark::State& state) {
    Spread spread(6227020800ull);
    T out[13];
    for (auto _ : state) {
        QZ::permutation_row<T>(13, spread.next(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PermutationRow13<unsigned short>);
BENCHMARK(BM_PermutationRow13<unsigned long>);

// A lookup on a built table, the accessor's checks and dispatch included: lookups per second.
template <typename T>
void BM_PartitionLookup(benchmark::State& state) {
    Spread spread(42525);
    QZ::getUnorderedkPartition<T>(10, 5, 0);
    for (auto _ : state) benchmark::DoNotOptimize(QZ::getUnorderedkPartition<T>(10, 5, spread.next()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PartitionLookup<unsigned short>);
BENCHMARK(BM_PartitionLookup<unsigned long>);

template <typename T>
void BM_PermutationLookup(benchmark::State& state) {
    Spread spread(3628800);
    QZ::getPermutation<T>(10, 0);
    for (auto _ : state) benchmark::DoNotOptimize(QZ::getPermutation<T>(10, spread.next()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PermutationLookup<unsigned short>);

} // namespace

BENCHMARK_MAIN();
