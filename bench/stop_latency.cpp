// How soon long lines over a chain of 3·10^5 or 10^6 7-state vertices come back when the host asks them to
// stop: a SIGINT (the host installed ctrlchandler) or destroy_ctx called from another thread, a given time
// after the line started. Reports the milliseconds from the request to the return of run_ctx (SIGINT) or of
// destroy_ctx (which also frees the context), the mean and the worst of the runs, how many runs ended before
// the request (those time nothing), and the load averages. The chain is made as in bench_wide_chain from 7
// rows of codes, which the host keeps (the table reads them in place); its weights stay MODEL's zeros (a
// Gaussian start adds nothing to what these lines do). STORE DPT writes a host buffer of 10^15 rows without
// cells (an empty line each) to a file under the temporary directory, which a stopped STORE removes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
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

// What a context holds before the timed line.
enum class Holds {
    TABLE, // the chain's graph and the table it is made from
    MODEL, // the chain's graph and its model, the table dropped
    BOTH,  // the graph, the model and the table
    ROWS,  // a table of 10^15 rows without cells (a host buffer), nothing else
};

// A context holding what `holds` says over a chain of n vertices; the codes of its table stay in `codes`.
void* chain_context(std::size_t n, Holds holds, std::vector<unsigned short>& codes) {
    void* ctx = create_ctx();
    std::string edp = "EDP", nxx = "NXX", gpx = "GPX";
    if (holds == Holds::ROWS) {
        codes.assign(1, 0);
        ctx_write_reg(ctx, edp.data(), reinterpret_cast<std::size_t>(codes.data()));
        ctx_write_reg(ctx, nxx.data(), 1000000000000000);
        ctx_write_reg(ctx, gpx.data(), 0);
        program(ctx, {"LDX DPT;"});
        return ctx;
    }
    constexpr std::size_t ROWS = 7;
    codes.assign(ROWS * n, 0);
    for (std::size_t r = 0; r < ROWS; ++r)
        for (std::size_t j = 0; j < n; ++j)
            codes[r * n + j] = static_cast<unsigned short>((r * (j % 5 + 1) + j) % 7);
    ctx_write_reg(ctx, edp.data(), reinterpret_cast<std::size_t>(codes.data()));
    ctx_write_reg(ctx, nxx.data(), ROWS);
    ctx_write_reg(ctx, gpx.data(), codes.size() * sizeof(unsigned short));
    program(ctx, {"OMP 1", "SEED 7", "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
    if (holds != Holds::TABLE) program(ctx, {"MODEL;"});
    if (holds == Holds::MODEL) {
        program(ctx, {"DEL DPT;"});
        codes = {};
    }
    return ctx;
}

// The temporary file STORE DPT writes.
std::string stored_table() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/bench_stop_latency.csv";
}

// The timed lines (Arg 1), what the context holds before them, and what a later run needs again.
struct Line {
    std::vector<std::string> text;
    Holds holds;
    std::vector<std::string> before; // run before each timed line
};
const std::vector<Line>& lines() {
    static const std::vector<Line> table = {
        {{"INITGAUSS;"}, Holds::MODEL, {}},
        {{"MODEL;"}, Holds::TABLE, {"DEL MPT;"}},
        {{"ALG JT", "INFER;"}, Holds::MODEL, {}},
        {{"ALG LBP", "INFER;"}, Holds::MODEL, {}},
        {{"ALG LBP", "GP9 0", "PSI GP0 GP9;"}, Holds::MODEL, {}},
        {{"GRA CHAIN", "LDX GPT;"}, Holds::TABLE, {"DEL GPT;"}},
        {{"PAM 0", "GNU 1000", "GRE 1", "SAMPLE;"}, Holds::MODEL, {"DEL DPT;"}},
        {{"ALG JT", "PREDICT;"}, Holds::BOTH, {}},
        {{"ALG JT", "SCORE;"}, Holds::BOTH, {}},
        {{"ALG LBP", "MIO 1000", "ESTIMATE;"}, Holds::BOTH, {}},
        {{"DFN '" + stored_table() + "'", "OVW true", "STORE DPT;"}, Holds::ROWS, {}},
    };
    return table;
}

// Args: the chain's vertices, the line (0 INITGAUSS, 1 MODEL, 2 INFER under JT, 3 under LBP, 4 PSI under LBP,
// 5 LDX GPT of the chain, 6 Gibbs SAMPLE without a table, 7 PREDICT under JT, 8 SCORE under JT, 9 ESTIMATE
// under LBP, 10 STORE DPT), the request (0 SIGINT, 1 destroy_ctx) and the milliseconds from the line's start
// to the request.
void BM_StopLatency(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Line& line = lines().at(static_cast<std::size_t>(state.range(1)));
    const bool destroy = state.range(2) == 1;
    const auto delay = std::chrono::milliseconds(state.range(3));
    std::signal(SIGINT, ctrlchandler);
    std::vector<unsigned short> codes;
    void* ctx = destroy ? nullptr : chain_context(n, line.holds, codes);
    double worst = 0, total = 0;
    int timed = 0, ended_first = 0;
    for (auto _ : state) {
        if (destroy) ctx = chain_context(n, line.holds, codes);
        if (!line.before.empty()) {
            try {
                program(ctx, line.before);
            } catch (const std::exception&) { // DEL of what a stopped line never made
            }
        }
        std::vector<std::string> text = line.text;
        std::vector<char*> code;
        for (auto& l : text) code.push_back(l.data());
        ctx_set_code(ctx, code.data(), code.size());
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
        const double seconds = std::chrono::duration<double>((destroy ? returned : ended) - asked).count();
        if (ended < asked) {
            ++ended_first;
        } else {
            worst = std::max(worst, seconds);
            total += seconds;
            ++timed;
        }
        state.SetIterationTime(std::max(seconds, 0.0));
    }
    if (!destroy) destroy_ctx(ctx);
    std::remove(stored_table().c_str());
    state.counters["mean_ms"] = timed > 0 ? total / timed * 1e3 : 0.0;
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["ended_first"] = ended_first;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    state.counters["load1"] = load[0];
}

// Requests at 20 ms, 200 ms and 1 s into each line, under each way of asking; three runs of each (choose
// with --benchmark_filter).
void requests(benchmark::internal::Benchmark* b) {
    b->ArgNames({"vertices", "line", "destroy", "after_ms"});
    for (int n : {300000, 1000000})
        for (int line = 0; line < static_cast<int>(lines().size()); ++line)
            for (int destroy = 0; destroy < 2; ++destroy)
                for (int after : {20, 200, 1000}) b->Args({n, line, destroy, after});
    b->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
}

} // namespace

BENCHMARK(BM_StopLatency)->Apply(requests);

BENCHMARK_MAIN();
