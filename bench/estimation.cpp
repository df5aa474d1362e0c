// Estimation steps per second of the pairwise model over loopy belief propagation, with gradient
// descent and FISTA, and the share of that time spent inside inference; the spatio-temporal field's
// decoding and chain rule in (weight, slice) terms per second; the share of one Ising gradient that
// is the model's own work; and a whole "ESTIMATE" run of the example host's kind on a real data set.
// With --busy, one spinning process per core runs alongside.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "busy_machine.h"
#include "paired_runs.h"
#include "vm_wrapper.h"

#include "qz/bp/lbp.h"
#include "qz/graph/generated.h"
#include "qz/graph/st_graph.h"
#include "qz/model/ising.h"
#include "qz/model/mrf.h"
#include "qz/model/strf.h"
#include "qz/opt/fista.h"
#include "qz/opt/gradient_descent.h"

namespace {

using idx_t = std::uint32_t;
using val_t = double;
using Clock = std::chrono::steady_clock;

// Forwards to an engine and adds up the time spent in its infer.
class TimedEngine final : public QZ::InferenceAlgorithm<idx_t, val_t> {
public:
    TimedEngine(QZ::InferenceAlgorithm<idx_t, val_t>* inner_, const QZ::AbstractGraph<idx_t>* G,
                const idx_t* Y)
        : QZ::InferenceAlgorithm<idx_t, val_t>(G, Y, nullptr, inner_->getParameters()), inner(inner_) {}

    void infer(const idx_t& mode) override {
        const auto t0 = Clock::now();
        inner->infer(mode);
        spent += Clock::now() - t0;
        this->A_val = inner->A();
    }
    void vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const override {
        inner->vertex_marginal(v, x, psi, Z);
    }
    void edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& psi, val_t& Z) const override {
        inner->edge_marginal(e, x, y, psi, Z);
    }

    QZ::InferenceAlgorithm<idx_t, val_t>* inner;
    Clock::duration spent{};
};

// Edge frequencies of 1000 binary rows in which every vertex copies a random neighbour's state
// (drawn earlier in vertex order) with probability 0.7.
std::vector<val_t> empirical(const QZ::AbstractGraph<idx_t>& G) {
    const idx_t n = G.vertices(), m = G.edges();
    std::mt19937 rng(5);
    std::bernoulli_distribution copy(0.7), coin(0.5);
    std::vector<std::vector<idx_t>> earlier(n);
    for (idx_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        G.edge(e, s, t);
        earlier[std::max(s, t)].push_back(std::min(s, t));
    }
    std::vector<val_t> emp(4 * std::size_t(m), 0.0);
    std::vector<idx_t> x(n);
    const int rows = 1000;
    for (int r = 0; r < rows; ++r) {
        for (idx_t v = 0; v < n; ++v) {
            if (!earlier[v].empty() && copy(rng))
                x[v] = x[earlier[v][rng() % earlier[v].size()]];
            else
                x[v] = coin(rng) ? 1 : 0;
        }
        for (idx_t e = 0; e < m; ++e) {
            idx_t s = 0, t = 0;
            G.edge(e, s, t);
            emp[4 * std::size_t(e) + 2 * x[s] + x[t]] += 1.0 / rows;
        }
    }
    return emp;
}

enum class Graph { CHAIN20, GRID10 };
enum class Method { GD, FISTA };

void BM_Estimation(benchmark::State& state, Graph kind, Method method) {
    std::unique_ptr<QZ::AbstractGraph<idx_t>> G;
    if (kind == Graph::CHAIN20)
        G = std::make_unique<QZ::Chain<idx_t>>(20);
    else
        G = std::make_unique<QZ::Grid<idx_t>>(10);
    const std::vector<idx_t> Y(G->vertices(), 2);
    const std::vector<val_t> emp = empirical(*G);
    std::vector<val_t> w(emp.size(), 0.0);

    QZ::LBP<idx_t, val_t> lbp(G.get(), Y.data(), nullptr, w.data(), false);
    lbp.setMaxIter(1000);
    TimedEngine engine(&lbp, G.get(), Y.data());
    QZ::MRF<idx_t, val_t> model(&engine);
    model.set_empirical(emp.data(), 1000);

    const idx_t steps = 10;
    Clock::duration total{};
    for (auto _ : state) {
        std::fill(w.begin(), w.end(), 0.0);
        std::unique_ptr<QZ::Optimizer<idx_t, val_t>> opt;
        if (method == Method::GD)
            opt = std::make_unique<QZ::GradientDescent<idx_t, val_t>>(nullptr);
        else
            opt = std::make_unique<QZ::FISTA<idx_t, val_t>>(nullptr, nullptr);
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(opt->opt(&model, nullptr, nullptr, nullptr, steps, 1.0, false, 0, 0));
        total += Clock::now() - t0;
    }
    state.SetItemsProcessed(state.iterations() * steps);
    state.counters["infer_share"] =
        std::chrono::duration<double>(engine.spent).count() / std::chrono::duration<double>(total).count();
}

BENCHMARK_CAPTURE(BM_Estimation, chain20_gd, Graph::CHAIN20, Method::GD)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Estimation, chain20_fista, Graph::CHAIN20, Method::FISTA)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Estimation, grid10x10_gd, Graph::GRID10, Method::GD)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Estimation, grid10x10_fista, Graph::GRID10, Method::FISTA)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An engine that infers nothing and answers every edge marginal with 1/4: what remains of a model's
// gradient is the model's own work.
class NullEngine final : public QZ::InferenceAlgorithm<idx_t, val_t> {
public:
    NullEngine(const QZ::AbstractGraph<idx_t>* G, const idx_t* Y)
        : QZ::InferenceAlgorithm<idx_t, val_t>(G, Y, nullptr, nullptr) {}
    void infer(const idx_t&) override {}
    void vertex_marginal(const idx_t&, const idx_t&, val_t& psi, val_t& Z) const override {
        psi = 1;
        Z = 2;
    }
    void edge_marginal(const idx_t&, const idx_t&, const idx_t&, val_t& psi, val_t& Z) const override {
        psi = 1;
        Z = 4;
    }
};

enum class StrfStep { DECODE, CHAIN_RULE };

// Decodes or differentiates, each iteration, the binary model over G under `kernel`, its parameters
// drawn from [-1, 1]. Answers the model's weight count.
std::size_t time_strf_step(benchmark::State& state, StrfStep step, QZ::STGraph<idx_t>& G, idx_t kernel) {
    const std::vector<idx_t> Y(G.vertices(), 2);
    NullEngine engine(&G, Y.data());
    QZ::STRF<idx_t, val_t> model(kernel, &engine);
    const std::vector<val_t> emp(engine.wdim(), 0.25);
    model.set_empirical(emp.data(), 1);
    std::mt19937 rng(2);
    std::uniform_real_distribution<val_t> unit(-1, 1);
    val_t* delta = model.current_point();
    for (idx_t i = 0; i < model.dim(); ++i) delta[i] = unit(rng);
    for (auto _ : state) {
        if (step == StrfStep::DECODE) {
            model.decode_weights();
            benchmark::DoNotOptimize(engine.getParameters()[0]);
        } else {
            benchmark::DoNotOptimize(model.comp_gradient()[0]);
        }
    }
    return model.dim();
}

// A binary chain of 100 vertices over 10 slices (3,672 edges); items are (weight, slice) terms, one
// per weight and per slice up to its own.
void BM_SpatioTemporal(benchmark::State& state, StrfStep step) {
    QZ::Chain<idx_t> base(100);
    QZ::STGraph<idx_t> G(&base, 10);
    std::size_t terms = 0;
    for (idx_t e = 0; e < G.edges(); ++e) terms += 4 * (std::size_t(G.edge_time(e)) + 1);
    time_strf_step(state, step, G, QZ::STRF_EX);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * terms));
    state.counters["edges"] = G.edges();
}
BENCHMARK_CAPTURE(BM_SpatioTemporal, chain100x10_decode, StrfStep::DECODE)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SpatioTemporal, chain100x10_chain_rule, StrfStep::CHAIN_RULE)
    ->Unit(benchmark::kMicrosecond);

// One binary base vertex over 10,000 slices (39,996 weights on tracks of 9,999 slices): the decoding
// and the chain rule under the cubic kernel, whose running sums make each linear in the weights; items
// are weights.
void BM_SpatioTemporalLongSeries(benchmark::State& state, StrfStep step) {
    QZ::Chain<idx_t> base(1);
    QZ::STGraph<idx_t> G(&base, 10000);
    const std::size_t weights = time_strf_step(state, step, G, QZ::STRF_CU);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * weights));
}
BENCHMARK_CAPTURE(BM_SpatioTemporalLongSeries, vertex1x10000_cubic_decode, StrfStep::DECODE)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SpatioTemporalLongSeries, vertex1x10000_cubic_chain_rule, StrfStep::CHAIN_RULE)
    ->Unit(benchmark::kMicrosecond);

// One decoding and one gradient of the Ising model over loopy belief propagation on a 100 x 100
// binary grid; own_share is the part of that time spent outside the engine's infer (decoding, the
// marginal look-ups and the gradient assembly).
void BM_IsingGradientGrid(benchmark::State& state) {
    QZ::Grid<idx_t> G(100);
    const std::vector<idx_t> Y(G.vertices(), 2);
    const std::vector<val_t> emp = empirical(G);
    std::vector<val_t> w(emp.size(), 0.0);
    QZ::LBP<idx_t, val_t> lbp(&G, Y.data(), nullptr, w.data(), false);
    lbp.setMaxIter(1000);
    TimedEngine engine(&lbp, &G, Y.data());
    QZ::Ising<idx_t, val_t> model(&engine);
    model.set_empirical(emp.data(), 1000);
    std::mt19937 rng(4);
    std::uniform_real_distribution<val_t> unit(-0.2, 0.2);
    val_t* theta = model.current_point();
    for (idx_t i = 0; i < model.dim(); ++i) theta[i] = unit(rng);
    Clock::duration total{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        model.decode_weights();
        benchmark::DoNotOptimize(model.comp_gradient()[0]);
        total += Clock::now() - t0;
    }
    state.counters["own_share"] = 1.0 - std::chrono::duration<double>(engine.spent).count() /
                                            std::chrono::duration<double>(total).count();
}
BENCHMARK(BM_IsingGradientGrid)->Unit(benchmark::kMillisecond)->UseRealTime();
// Runs the program lines in ctx; the lines are copied by the context.
void run_program(void* ctx, std::vector<std::string> lines) {
    std::vector<char*> text;
    for (auto& l : lines) text.push_back(l.data());
    ctx_set_code(ctx, text.data(), text.size());
    run_ctx(ctx);
}

// Soybean (683 rows, 36 columns) on the complete graph (630 edges), 20 gradient-descent steps from zero
// weights, through the command language as a host runs it. Arg: threads (0: the runtime's default).
void* soybean_full_context() {
    const std::string here = __FILE__;
    const std::string data = here.substr(0, here.rfind('/')) + "/../tests/fixtures/Soybean.csv";
    void* ctx = create_ctx();
    run_program(ctx, {"DFN '" + data + "'", "LDX DPT;", "GRA FULL", "LDX GPT;"});
    return ctx;
}
void set_threads(void* ctx, int threads) {
    char omp[] = "OMP";
    ctx_write_reg(ctx, omp, static_cast<std::size_t>(threads));
}
void estimate_soybean(void* ctx) {
    run_program(ctx, {"MODEL;", "ALG GD", "MIO 20", "ESTIMATE;", "DEL MPT;"});
}

void BM_SoybeanFullEstimation(benchmark::State& state) {
    void* ctx = soybean_full_context();
    set_threads(ctx, state.range(0) == 0 ? omp_get_max_threads() : static_cast<int>(state.range(0)));
    for (auto _ : state) estimate_soybean(ctx);
    state.SetItemsProcessed(state.iterations() * 20);
    destroy_ctx(ctx);
}
BENCHMARK(BM_SoybeanFullEstimation)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same, one thread against the default, paired.
void BM_SoybeanFullEstimation_paired(benchmark::State& state) {
    void* ctx = soybean_full_context();
    paired_runs(state, omp_get_max_threads(), [&](int threads) {
        set_threads(ctx, threads);
        estimate_soybean(ctx);
    });
    destroy_ctx(ctx);
}
BENCHMARK(BM_SoybeanFullEstimation_paired)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

QZ_BENCHMARK_MAIN_WITH_BUSY_MODE()
