// How soon long lines over a chain of 3·10^5 or 10^6 7-state vertices come back when the host asks them to
// stop: a SIGINT (the host installed ctrlchandler) or destroy_ctx called from another thread, a given time
// after the line started. Reports the milliseconds from the request to the return of run_ctx (SIGINT) or of
// destroy_ctx (which also frees the context), the worst of the runs, how many runs ended before the request
// (those time nothing), and the load averages. The chain is made as in bench_wide_chain from 7 rows of codes,
// the table dropped before the timed line; its weights stay MODEL's zeros (an INITGAUSS would cost seconds a
// context where it cannot be stopped).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "vm_wrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

void program(void* ctx, std::vector<std::string> lines) {
    std::vector<char*> text;
    for (auto& l : lines) text.push_back(l.data());
    ctx_set_code(ctx, text.data(), text.size());
    run_ctx(ctx);
}

// A context holding the graph of a chain of n vertices, and its model unless `model` is false; without the
// model, the table it is made from, whose codes (the host's, which the table reads in place) stay in `codes`.
void* chain_context(std::size_t n, bool model, std::vector<unsigned short>& codes) {
    constexpr std::size_t ROWS = 7;
    codes.assign(ROWS * n, 0);
    for (std::size_t r = 0; r < ROWS; ++r)
        for (std::size_t j = 0; j < n; ++j)
            codes[r * n + j] = static_cast<unsigned short>((r * (j % 5 + 1) + j) % 7);
    void* ctx = create_ctx();
    std::string edp = "EDP", nxx = "NXX", gpx = "GPX";
    ctx_write_reg(ctx, edp.data(), reinterpret_cast<std::size_t>(codes.data()));
    ctx_write_reg(ctx, nxx.data(), ROWS);
    ctx_write_reg(ctx, gpx.data(), codes.size() * sizeof(unsigned short));
    program(ctx, {"OMP 1", "SEED 7", "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
    if (model) {
        program(ctx, {"MODEL;", "DEL DPT;"});
        codes = {};
    }
    return ctx;
}

// The timed lines (Arg 0), what the context holds before them, and what a later run needs again.
struct Line {
    std::vector<std::string> text;
    bool model;                      // the context holds the model and its weights
    std::vector<std::string> before; // run before each timed line
};
const Line LINES[] = {
    {{"INITGAUSS;"}, true, {}},
    {{"MODEL;"}, false, {"DEL MPT;"}},
    {{"ALG JT", "INFER;"}, true, {}},
    {{"ALG LBP", "INFER;"}, true, {}},
};

// Args: the chain's vertices, the line (0 INITGAUSS, 1 MODEL, 2 INFER under JT, 3 under LBP), the request
// (0 SIGINT, 1 destroy_ctx) and the milliseconds from the line's start to the request.
void BM_StopLatency(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Line& line = LINES[state.range(1)];
    const bool destroy = state.range(2) == 1;
    const auto delay = std::chrono::milliseconds(state.range(3));
    std::signal(SIGINT, ctrlchandler);
    std::vector<unsigned short> codes;
    void* ctx = destroy ? nullptr : chain_context(n, line.model, codes);
    double worst = 0;
    int ended_first = 0;
    for (auto _ : state) {
        if (destroy) ctx = chain_context(n, line.model, codes);
        if (!line.before.empty()) program(ctx, line.before);
        std::vector<std::string> text = line.text;
        std::vector<char*> lines;
        for (auto& l : text) lines.push_back(l.data());
        ctx_set_code(ctx, lines.data(), lines.size());
        Clock::time_point ended;
        std::thread run([&] {
            try {
                run_ctx(ctx);
            } catch (const std::exception&) {
            }
            ended = Clock::now();
        });
        std::this_thread::sleep_for(delay);
        const Clock::time_point asked = Clock::now();
        if (destroy)
            destroy_ctx(ctx);
        else
            std::raise(SIGINT);
        const Clock::time_point returned = Clock::now();
        run.join();
        if (ended < asked) ++ended_first;
        const double seconds = std::chrono::duration<double>((destroy ? returned : ended) - asked).count();
        worst = std::max(worst, seconds);
        state.SetIterationTime(std::max(seconds, 0.0));
    }
    if (!destroy) destroy_ctx(ctx);
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["ended_first"] = ended_first;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    state.counters["load1"] = load[0];
}

// Requests at 20 ms, 200 ms and 1 s into each line, under each way of asking; two runs of each (choose
// with --benchmark_filter).
void requests(benchmark::internal::Benchmark* b) {
    b->ArgNames({"vertices", "line", "destroy", "after_ms"});
    for (int n : {300000, 1000000})
        for (int line = 0; line < 4; ++line)
            for (int destroy = 0; destroy < 2; ++destroy)
                for (int after : {20, 200, 1000}) b->Args({n, line, destroy, after});
    b->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
}

} // namespace

BENCHMARK(BM_StopLatency)->Apply(requests);

BENCHMARK_MAIN();
