// A whole INFER under ALG JT through a context, as a host runs it: junction tree, propagation, LNZ and every
// vertex and edge marginal into PPT, on one thread. Models: binary side x side grids with weights drawn
// N(0, 0.3) (propagated in probabilities) or N(0, 5) (spanning far more than 700: the log path, calibrated
// by max-product first) after SEED 11, and the grid over Soybean's 36 columns (2-19 states) after SEED 11 and
// 20 steps of gradient descent (step 0.5). "fresh" hands the freed memory back to the system before every
// INFER (the first touch faults it in again), "reused" keeps it in the process between repeats. Reports ms
// per INFER, the machine's load averages at the end of the run, and the process's peak resident memory (run
// one model per process to read that model's peak).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_context.h"
#include "qz/core/large_array.h"
#include "vm_wrapper.h"

namespace {

class WholeJT {
public:
    // side > 0: a binary side x side grid with weights N(0, sd); side == 0: the Soybean grid fit.
    WholeJT(std::size_t side, const std::string& sd) {
        if (side > 0) {
            // Two rows, all 0 then all 1, so that every column has two states.
            codes_.assign(2 * side * side, 0);
            std::fill(codes_.begin() + std::ptrdiff_t(side * side), codes_.end(), 1);
            reg("EDP", reinterpret_cast<std::size_t>(codes_.data()));
            reg("NXX", 2);
            reg("GPX", codes_.size() * sizeof(unsigned short));
            program({"LDX DPT;", "GRA GRID", "LDX GPT;", "MODEL;", "SDE " + sd, "SEED 11", "INITGAUSS;",
                     "ALG JT", "DEL DPT;"});
        } else {
            const std::string data = std::string(QZ_FIXTURE_DIR) + "/Soybean.csv";
            // SEED first: the lines before ESTIMATE draw from the context's generator too.
            program({"SEED 11", "DFN '" + data + "'", "LDX DPT;", "GRA GRID", "LDX GPT;", "MODEL;", "ALG JT",
                     "ALG GD", "OMP 1", "STP 0.5", "MIO 20", "ESTIMATE;", "DEL DPT;"});
        }
        reg("OMP", 1);
    }
    WholeJT(const WholeJT&) = delete;
    WholeJT& operator=(const WholeJT&) = delete;

    void infer() { program({"INFER;"}); }

private:
    void reg(const char* name, std::size_t value) { ctx_.reg(name, value); }
    void program(std::vector<std::string> lines) { ctx_.program(std::move(lines)); }

    std::vector<unsigned short> codes_;
    BenchContext ctx_;
};

// Runs INFER on `model` in the benchmark's loop, fresh (1) or reused (0) memory as state.range(1) says.
void run_infer(benchmark::State& state, WholeJT& model) {
    const bool fresh = state.range(1) != 0;
    model.infer(); // warm-up
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        if (fresh) {
            QZ::release_kept_large_blocks();
            malloc_trim(0);
        }
        const auto t0 = Clock::now();
        model.infer();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    state.counters["load1"] = load[0];
    state.counters["load5"] = load[1];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}

// Args: side (0: Soybean), fresh (1) or reused (0) memory.
void BM_JunctionTreeInfer(benchmark::State& state) {
    WholeJT model(static_cast<std::size_t>(state.range(0)), "0.3");
    run_infer(state, model);
}

// The log path: grids with weights N(0, 5). Args: side, fresh (1) or reused (0) memory.
void BM_JunctionTreeInferLogPath(benchmark::State& state) {
    WholeJT model(static_cast<std::size_t>(state.range(0)), "5");
    run_infer(state, model);
}

} // namespace

BENCHMARK(BM_JunctionTreeInfer)
    ->ArgNames({"side", "fresh"})
    ->ArgsProduct({{8, 10, 12, 13, 14, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_JunctionTreeInferLogPath)
    ->ArgNames({"side", "fresh"})
    ->ArgsProduct({{8, 10, 12, 14}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK_MAIN();
