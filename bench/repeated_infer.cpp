// INFER repeated in one context on a chain, as a host runs it line by line, per engine (junction tree, tree
// and loopy belief propagation): two INFERs first, then the timed ones. Each timed INFER should find the
// arrays of the one before it kept and faulted in. Counters: page faults per timed INFER (minor and major,
// getrusage), the share of the timed INFERs' CPU time spent in the kernel, the load average and the peak
// resident memory of the process (run one row per process to read that row's peak). The model is made
// from `states` rows of codes (every state in every column), weights N(0, 1) after SEED 7, the table
// dropped before the timed lines; one thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_context.h"

namespace {

struct Usage {
    double user = 0, sys = 0, faults = 0;
};

Usage usage_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {seconds(u.ru_utime), seconds(u.ru_stime), double(u.ru_minflt + u.ru_majflt)};
}

// Engines of the rows: the junction tree, belief propagation with TREE true (two passes) and loopy belief
// propagation of one sweep.
const char* const ENGINES[][2] = {{"ALG JT", "TREE false"}, {"ALG LBP", "TREE true"}, {"ALG LBP", "MIL 1"}};

class RepeatedChain {
public:
    RepeatedChain(std::size_t n, std::size_t states, std::size_t engine) {
        codes_.resize(states * n);
        for (std::size_t r = 0; r < states; ++r)
            for (std::size_t j = 0; j < n; ++j)
                codes_[r * n + j] = static_cast<unsigned short>((r + j) % states);
        ctx_.reg("EDP", reinterpret_cast<std::size_t>(codes_.data()));
        ctx_.reg("NXX", states);
        ctx_.reg("GPX", codes_.size() * sizeof(unsigned short));
        ctx_.program({"OMP 1", "SEED 7", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "INITGAUSS;",
                      "DEL DPT;", ENGINES[engine][0], ENGINES[engine][1]});
        codes_ = {};
    }
    void infer() { ctx_.program({"INFER;"}); }

private:
    std::vector<unsigned short> codes_;
    BenchContext ctx_;
};

// Args: engine (0 JT, 1 BP TREE true, 2 BP MIL 1), states, vertices.
void BM_RepeatedInfer(benchmark::State& state) {
    RepeatedChain chain(static_cast<std::size_t>(state.range(2)), static_cast<std::size_t>(state.range(1)),
                        static_cast<std::size_t>(state.range(0)));
    chain.infer();
    chain.infer();
    const Usage before = usage_now();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        chain.infer();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const Usage after = usage_now();
    const double user = after.user - before.user, sys = after.sys - before.sys;
    state.counters["faults"] =
        benchmark::Counter(after.faults - before.faults, benchmark::Counter::kAvgIterations);
    state.counters["sys_share"] = user + sys > 0 ? sys / (user + sys) : 0;
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_MB"] = double(u.ru_maxrss) / 1024.0;
}

void rows(benchmark::internal::Benchmark* b) {
    b->ArgNames({"engine", "states", "vertices"});
    for (const std::int64_t engine : {0, 1, 2})
        for (const std::int64_t states : {2, 3, 7})
            for (const std::int64_t n : {10000, 100000, 1000000}) b->Args({engine, states, n});
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
}

} // namespace

BENCHMARK(BM_RepeatedInfer)->Apply(rows);

BENCHMARK_MAIN();
