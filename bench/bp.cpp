// Belief propagation throughput: directed messages per second and sweeps per second of loopy runs, tree runs
// on a long chain, and bit-length runs with the full marginal read-out. With --busy, one spinning process per
// core runs alongside.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_context.h"
#include "busy_machine.h"
#include "paired_runs.h"
#include "qz/bp/bit_length_bp.h"
#include "qz/bp/lbp.h"
#include "qz/graph/generated.h"
#include "vm_wrapper.h"

namespace {

const int ALL_THREADS = omp_get_max_threads();

// Threads of a run: the argument, 0 for every thread of the machine.
int threads_of(std::int64_t arg) {
    return arg == 0 ? ALL_THREADS : static_cast<int>(arg);
}

template <typename val_t>
std::vector<val_t> random_weights(std::size_t d, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<val_t> w(d);
    for (auto& x : w) x = static_cast<val_t>(nd(rng));
    return w;
}

// Rates of the runs, and the machine's one-minute load average as the last run ended (the machine is shared).
void report(benchmark::State& state, double sweeps, double messages) {
    state.counters["sweeps/s"] = benchmark::Counter(sweeps, benchmark::Counter::kIsRate);
    state.counters["messages/s"] = benchmark::Counter(messages, benchmark::Counter::kIsRate);
    double load[1] = {-1};
    if (getloadavg(load, 1) == 1) state.counters["load"] = load[0];
}

// Loopy sum-product on a side x side grid with Ystates states per vertex, a fixed number of sweeps per run
// (eps below 0 so that no run stops early). Args: side, states, threads, sweeps per run. The team is the
// engine's own choice within that limit (fewer threads when the machine is busy or the grid small).
void loopy_grid(benchmark::State& state) {
    using idx_t = std::uint32_t;
    const auto side = static_cast<idx_t>(state.range(0));
    const auto states = static_cast<idx_t>(state.range(1));
    omp_set_num_threads(threads_of(state.range(2)));
    const auto sweeps = static_cast<idx_t>(state.range(3));
    const QZ::Grid<idx_t> G(side);
    std::vector<idx_t> Y(G.vertices(), states);
    auto w = random_weights<double>(std::size_t(G.edges()) * states * states, 1);
    std::mt19937 rng(1);
    QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(sweeps);
    bp.setEpsilon(-0.5);
    for (auto _ : state) {
        bp.infer(0);
        benchmark::DoNotOptimize(bp.A());
    }
    const double runs = static_cast<double>(state.iterations());
    report(state, runs * bp.lastIterations(), runs * bp.lastIterations() * 2.0 * G.edges());
    omp_set_num_threads(ALL_THREADS);
}

void BM_loopy_grid(benchmark::State& state) {
    loopy_grid(state);
}

// BM_loopy_grid's runs, one thread against the default, paired. Args: side, states, sweeps.
void BM_loopy_grid_paired(benchmark::State& state) {
    using idx_t = std::uint32_t;
    const auto side = static_cast<idx_t>(state.range(0));
    const auto states = static_cast<idx_t>(state.range(1));
    const QZ::Grid<idx_t> G(side);
    std::vector<idx_t> Y(G.vertices(), states);
    auto w = random_weights<double>(std::size_t(G.edges()) * states * states, 1);
    std::mt19937 rng(1);
    QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(static_cast<idx_t>(state.range(2)));
    bp.setEpsilon(-0.5);
    paired_runs(state, ALL_THREADS, [&](int threads) {
        omp_set_num_threads(threads);
        bp.infer(0);
        benchmark::DoNotOptimize(bp.A());
    });
}

// The same with the team formed as asked whatever the load (as if every core were free): the cost of
// ignoring a busy machine, and on an idle one the break-even of a second thread (small sides, 1 and 2).
void BM_loopy_grid_forced(benchmark::State& state) {
    QZ::assume_free_cores(1024);
    loopy_grid(state);
    QZ::assume_free_cores(0);
}

// Many short sweeps on a 10-vertex chain: the cost of the per-sweep synchronisation.
void BM_loopy_small_chain(benchmark::State& state) {
    using idx_t = std::uint16_t;
    omp_set_num_threads(threads_of(state.range(0)));
    const QZ::Chain<idx_t> G(10);
    std::vector<idx_t> Y(10, 2);
    auto w = random_weights<double>(4 * 9, 2);
    std::mt19937 rng(1);
    QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(1000);
    bp.setEpsilon(-0.5);
    for (auto _ : state) {
        bp.infer(0);
        benchmark::DoNotOptimize(bp.A());
    }
    const double runs = static_cast<double>(state.iterations());
    report(state, runs * bp.lastIterations(), runs * bp.lastIterations() * 2.0 * G.edges());
    omp_set_num_threads(ALL_THREADS);
}

// Exact two-pass propagation on a chain of a million binary vertices.
void BM_tree_chain(benchmark::State& state) {
    using idx_t = std::uint32_t;
    omp_set_num_threads(threads_of(state.range(1)));
    const QZ::Chain<idx_t> G(static_cast<idx_t>(state.range(0)));
    std::vector<idx_t> Y(G.vertices(), 2);
    auto w = random_weights<double>(4 * std::size_t(G.edges()), 3);
    std::mt19937 rng(1);
    QZ::LBP<idx_t, double> bp(&G, Y.data(), &rng, w.data(), true);
    for (auto _ : state) {
        bp.infer(0);
        benchmark::DoNotOptimize(bp.A());
    }
    const double runs = static_cast<double>(state.iterations());
    report(state, runs, runs * 2.0 * G.edges());
    omp_set_num_threads(ALL_THREADS);
}

// Bit-length loopy sum-product on a 50 x 50 binary grid with weights 0..7, then every vertex and edge
// marginal.
template <typename idx_t>
void BM_bit_length(benchmark::State& state) {
    omp_set_num_threads(threads_of(state.range(0)));
    const QZ::Grid<idx_t> G(50);
    std::vector<idx_t> Y(G.vertices(), 2);
    std::vector<idx_t> w(4 * std::size_t(G.edges()));
    std::mt19937 rng(4);
    for (auto& x : w) x = static_cast<idx_t>(rng() % 8);
    QZ::BitLengthBP<idx_t> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(10);
    std::uint64_t sink = 0;
    for (auto _ : state) {
        bp.infer(0);
        for (idx_t v = 0; v < G.vertices(); ++v)
            for (idx_t x = 0; x < 2; ++x) {
                idx_t psi = 0, Z = 0;
                bp.vertex_marginal(v, x, psi, Z);
                sink += psi + Z;
            }
        for (idx_t e = 0; e < G.edges(); ++e)
            for (idx_t x = 0; x < 2; ++x)
                for (idx_t y = 0; y < 2; ++y) {
                    idx_t psi = 0, Z = 0;
                    bp.edge_marginal(e, x, y, psi, Z);
                    sink += psi + Z;
                }
    }
    benchmark::DoNotOptimize(sink);
    const double runs = static_cast<double>(state.iterations());
    report(state, runs * bp.lastIterations(), runs * bp.lastIterations() * 2.0 * G.edges());
    omp_set_num_threads(ALL_THREADS);
}

} // namespace

BENCHMARK(BM_loopy_grid)
    ->ArgNames({"side", "states", "threads", "sweeps"})
    ->Args({100, 2, 1, 20})
    ->Args({100, 2, 0, 20})
    ->Args({100, 4, 1, 50})
    ->Args({300, 4, 1, 50})
    ->Args({1000, 2, 1, 3})
    ->Args({1000, 2, 0, 3})
    ->Args({200, 16, 1, 3})
    ->Args({200, 16, 0, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_loopy_grid_paired)
    ->ArgNames({"side", "states", "sweeps"})
    ->Args({100, 2, 20})
    ->Args({1000, 2, 3})
    ->Args({200, 16, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_loopy_grid_forced)
    ->ArgNames({"side", "states", "threads", "sweeps"})
    ->Args({100, 2, 0, 20})
    ->Args({1000, 2, 0, 3})
    ->Args({20, 2, 1, 200})
    ->Args({20, 2, 2, 200})
    ->Args({32, 2, 1, 200})
    ->Args({32, 2, 2, 200})
    ->Args({48, 2, 1, 100})
    ->Args({48, 2, 2, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_loopy_small_chain)->ArgNames({"threads"})->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_tree_chain)
    ->ArgNames({"n", "threads"})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_bit_length<std::uint16_t>)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_bit_length<std::uint32_t>)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_bit_length<std::uint64_t>)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// A whole INFER through a context, as a host runs it: engine set-up, the loopy run of MIL sweeps (EPL below
// 0, so no run stops early) and the marginals it leaves, on a side x side binary grid whose model comes
// from two random rows handed in as a host buffer and Gaussian weights.
class WholeInferGrid {
public:
    WholeInferGrid(std::size_t side, std::int64_t sweeps) : codes_(2 * side * side) {
        std::mt19937 rng(6);
        for (auto& c : codes_) c = static_cast<unsigned short>(rng() & 1);
        reg("EDP", reinterpret_cast<std::size_t>(codes_.data()));
        reg("NXX", 2);
        reg("GPX", codes_.size() * sizeof(unsigned short));
        program({"LDX DPT;", "GRA GRID", "LDX GPT;", "MODEL;", "SEED 7", "INITGAUSS;",
                 "MIL " + std::to_string(sweeps), "EPL -0.5"});
    }
    WholeInferGrid(const WholeInferGrid&) = delete;
    WholeInferGrid& operator=(const WholeInferGrid&) = delete;

    // One INFER with the OMP register at `threads`.
    void infer(int threads) {
        reg("OMP", static_cast<std::size_t>(threads));
        program({"INFER;"});
    }

private:
    void reg(const char* name, std::size_t value) { ctx_.reg(name, value); }
    void program(std::vector<std::string> lines) { ctx_.program(std::move(lines)); }

    std::vector<unsigned short> codes_;
    BenchContext ctx_;
};

// Args: side, sweeps, threads (0: the runtime's default, as the OMP register starts).
void BM_WholeInfer(benchmark::State& state) {
    const auto side = static_cast<std::size_t>(state.range(0));
    WholeInferGrid grid(side, state.range(1));
    for (auto _ : state) grid.infer(threads_of(state.range(2)));
    const double runs = static_cast<double>(state.iterations());
    const double edges = 2.0 * double(side) * double(side - 1);
    report(state, runs * double(state.range(1)), runs * double(state.range(1)) * 2.0 * edges);
    omp_set_num_threads(ALL_THREADS);
}

// The same, one thread against the default, paired. Args: side, sweeps.
void BM_WholeInfer_paired(benchmark::State& state) {
    WholeInferGrid grid(static_cast<std::size_t>(state.range(0)), state.range(1));
    paired_runs(state, ALL_THREADS, [&](int threads) { grid.infer(threads); });
}

} // namespace

BENCHMARK(BM_WholeInfer)
    ->ArgNames({"side", "sweeps", "threads"})
    ->Args({1000, 3, 1})
    ->Args({1000, 3, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeInfer_paired)
    ->ArgNames({"side", "sweeps"})
    ->Args({1000, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

QZ_BENCHMARK_MAIN_WITH_BUSY_MODE()
