// INITGAUSS, and PSI and INFER under ALG LBP, on a long chain of 7-state (for PSI also binary) vertices, on
// one thread, as a host runs them line by line through a context: the model is made from as many rows of
// codes as states (every state in every column), weights N(0, 1) after SEED 7, and the table dropped before
// the timed lines. Reports seconds per line; for PSI the first line's time, its page faults, and its ratio to
// a repeated one (the first builds the process's first engine, the later ones reuse its arrays); for
// INITGAUSS a draw over MODEL's zero weights (INITZERO before each, untimed) and the line's own peak; for
// INFER the share of its CPU time spent in the kernel (getrusage); the load averages; and the process's peak
// resident memory (run one row per process to read that row's peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_context.h"

namespace {

double cpu_seconds(bool system) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const timeval& t = system ? u.ru_stime : u.ru_utime;
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

class WideChain {
public:
    explicit WideChain(std::size_t n, std::size_t states = 7) {
        const std::size_t rows = states;
        codes_.resize(rows * n);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t j = 0; j < n; ++j)
                codes_[r * n + j] = static_cast<unsigned short>((r * (j % 5 + 1) + j) % states);
        ctx_.reg("EDP", reinterpret_cast<std::size_t>(codes_.data()));
        ctx_.reg("NXX", rows);
        ctx_.reg("GPX", codes_.size() * sizeof(unsigned short));
        ctx_.program({"OMP 1", "SEED 7", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "INITGAUSS;",
                      "DEL DPT;", "ALG LBP", "GP1 0"});
        codes_ = {};
    }
    void line(const char* text) { ctx_.program({text}); }

private:
    std::vector<unsigned short> codes_;
    BenchContext ctx_;
};

void machine_counters(benchmark::State& state) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    state.counters["load1"] = load[0];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}

using Clock = std::chrono::steady_clock;

double timed(WideChain& chain, const char* text) {
    const auto t0 = Clock::now();
    chain.line(text);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The peak resident memory from here on: the kernel's high-water mark is set to the present resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The high-water mark in MB (VmHWM), 0 where the system does not tell.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

double page_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}

// Args: vertices, states. The first PSI, then repeated ones.
void BM_WideChainPsi(benchmark::State& state) {
    WideChain chain(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const double faults = page_faults();
    const double first = timed(chain, "PSI GP2 GP1;");
    state.counters["first_faults"] = page_faults() - faults;
    double later = 0;
    for (auto _ : state) {
        const double t = timed(chain, "PSI GP2 GP1;");
        later += t;
        state.SetIterationTime(t);
    }
    state.counters["first_s"] = first;
    state.counters["first_per_later"] = first / (later / double(state.iterations()));
    machine_counters(state);
}

// Arg: vertices. INITGAUSS over zero weights, as after MODEL.
void BM_WideChainInitGauss(benchmark::State& state) {
    WideChain chain(static_cast<std::size_t>(state.range(0)));
    double line_peak = 0;
    for (auto _ : state) {
        chain.line("INITZERO;");
        reset_peak();
        state.SetIterationTime(timed(chain, "INITGAUSS;"));
        line_peak = std::max(line_peak, peak_mb());
    }
    state.counters["line_peak_MB"] = line_peak;
    machine_counters(state);
}

// Arg: vertices. INFER repeated after one warm-up; the kernel's share of the timed INFERs' CPU time.
void BM_WideChainInfer(benchmark::State& state) {
    WideChain chain(static_cast<std::size_t>(state.range(0)));
    chain.line("INFER;");
    const double user0 = cpu_seconds(false), sys0 = cpu_seconds(true);
    for (auto _ : state) state.SetIterationTime(timed(chain, "INFER;"));
    const double user = cpu_seconds(false) - user0, sys = cpu_seconds(true) - sys0;
    state.counters["sys_share"] = sys / (user + sys);
    state.counters["sys_s"] = benchmark::Counter(sys, benchmark::Counter::kAvgIterations);
    machine_counters(state);
}

// Both rows: a chain of 10^5 and of 10^6 vertices, three timed runs each.
void chain_rows(benchmark::internal::Benchmark* b) {
    b->ArgName("vertices")
        ->Arg(100000)
        ->Arg(1000000)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

} // namespace

BENCHMARK(BM_WideChainPsi)
    ->ArgNames({"vertices", "states"})
    ->Args({100000, 7})
    ->Args({1000000, 7})
    ->Args({100000, 2})
    ->Args({1000000, 2})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_WideChainInitGauss)->Apply(chain_rows);
BENCHMARK(BM_WideChainInfer)->Apply(chain_rows);

BENCHMARK_MAIN();
