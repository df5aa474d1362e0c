// MODEL's work under the structure-learning graph kinds: counting the complete graph's statistics
// (what MODEL does under FULL) and then learning a Chow-Liu tree or an elementary graphical model
// from them, in data rows per second; clique selection over sets of up to three columns, in vertex
// sets per second. Synthetic tables and Soybean.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qz/data/categorical_csv_data.h"
#include "qz/data/categorical_numpy_data.h"
#include "qz/data/subset_stats.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/generated.h"
#include "qz/learn/chow_liu.h"
#include "qz/learn/cliques.h"
#include "qz/learn/elem_gm.h"

namespace {

using idx_t = std::uint32_t;
using val_t = double;

// rows x cols codes below states; each column copies the previous one with probability 0.6, so
// neighbouring columns are dependent; a share of the cells is missing.
struct Synthetic {
    std::vector<unsigned short> codes;
    QZ::CategoricalNumPyData table{false, nullptr};
    Synthetic(size_t rows, size_t cols, unsigned short states, double missing = 0) : codes(rows * cols) {
        std::mt19937 rng(23);
        std::uniform_int_distribution<unsigned short> pick(0, states - 1);
        std::bernoulli_distribution copy(0.6), hole(missing);
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols; ++c)
                codes[r * cols + c] = c > 0 && copy(rng) ? codes[r * cols + c - 1] : pick(rng);
        for (size_t c = 0; c < cols; ++c)
            for (unsigned short s = 0; s < states && s < rows; ++s) codes[s * cols + c] = s;
        for (size_t r = states; r < rows; ++r)
            for (size_t c = 0; c < cols; ++c)
                if (hole(rng)) codes[r * cols + c] = QZ::CategoricalData::MIS_VAL;
        table.read(codes.data(), rows, cols);
    }
};

std::string fixture(const std::string& name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../tests/fixtures/" + name;
}

enum class Kind { FULL, CHOWLIU, ELEMGM };

// One MODEL: state counts, statistics of the complete graph, zero weights, then the learner. With
// learn_only the clock runs for the learner alone.
void model(benchmark::State& state, QZ::CategoricalData& D, Kind kind, bool learn_only = false) {
    const idx_t n = static_cast<idx_t>(D.columns());
    QZ::Kn<idx_t> K(n);
    std::mt19937 rng(1);
    size_t edges = 0;
    for (auto _ : state) {
        if (learn_only) state.PauseTiming();
        QZ::IO<idx_t, val_t> io;
        io.Y = new idx_t[n];
        for (idx_t v = 0; v < n; ++v) io.Y[v] = static_cast<idx_t>(D.categories(v));
        size_t dim = 0;
        for (idx_t e = 0; e < K.edges(); ++e) {
            idx_t s, t;
            K.edge(e, s, t);
            dim += size_t(io.Y[s]) * io.Y[t];
        }
        io.dim = static_cast<idx_t>(dim);
        io.w = new val_t[dim]();
        io.G = &K;
        io.num_instances = static_cast<idx_t>(D.size());
        QZ::sumStats(&D, &K, io.Y, &rng, io.E, io.woff, io.odim, io.sdim);
        if (learn_only) state.ResumeTiming();
        if (kind == Kind::CHOWLIU) io.buildChowLiu(nullptr);
        if (kind == Kind::ELEMGM) io.buildElemGM(0.1, nullptr);
        edges = io.G->edges();
        if (io.G != &K) delete io.G;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(D.size()));
    state.counters["edges"] = static_cast<double>(edges);
}

void BM_ModelBinary200(benchmark::State& state) {
    static Synthetic data(10000, 200, 2);
    model(state, data.table, static_cast<Kind>(state.range(0)));
}
// 0: FULL, 1: CHOWLIU, 2: ELEMGM (PEL 0.1).
BENCHMARK(BM_ModelBinary200)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The learners alone on the same table: 1: CHOWLIU, 2: ELEMGM.
void BM_LearnBinary200(benchmark::State& state) {
    static Synthetic data(10000, 200, 2);
    model(state, data.table, static_cast<Kind>(state.range(0)), true);
}
BENCHMARK(BM_LearnBinary200)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ModelSoybean(benchmark::State& state) {
    static const auto D = [] {
        auto d = std::make_unique<QZ::CategoricalCSVData>(true, '?', false, nullptr);
        d->read(fixture("Soybean.csv"));
        return d;
    }();
    model(state, *D, static_cast<Kind>(state.range(0)));
}
BENCHMARK(BM_ModelSoybean)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// MODEL under CLIQUES with KXX 3: subset statistics of sizes 1 and 2, then clique selection with
// every set of size 3 counted on demand; in vertex sets per second.
template <typename I>
void cliques(benchmark::State& state, QZ::CategoricalData& D) {
    const I n = static_cast<I>(D.columns()), k = 3;
    QZ::Kn<I> K(n);
    std::mt19937 rng(1);
    size_t sets = 0, edges = 0;
    for (auto _ : state) {
        QZ::IO<I, val_t> io;
        io.Y = new I[n];
        for (I v = 0; v < n; ++v) io.Y[v] = static_cast<I>(D.categories(v));
        io.G = &K;
        io.num_instances = static_cast<I>(D.size());
        QZ::sumStats2(&D, &K, io.Y, &rng, k, io.E, io.woff, io.odim, io.sdim);
        sets = io.odim - 1;
        std::function<val_t*(const I&, const I&)> g =
            QZ::SubsetCounter<I, val_t>(&D, &K, io.Y, &rng, io.woff);
        io.buildCliques(0.05, k, nullptr, g);
        edges = io.G->edges();
        delete io.G;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sets));
    state.counters["edges"] = static_cast<double>(edges);
}

// 30 columns of 3 states in 10^4 rows; range(0) = percent of missing cells.
void BM_CliquesTernary30(benchmark::State& state) {
    Synthetic data(10000, 30, 3, state.range(0) / 100.0);
    cliques<idx_t>(state, data.table);
}
BENCHMARK(BM_CliquesTernary30)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

// Binary columns in 2000 rows, the column count doubling: the sets of three grow eightfold, so a
// count whose time per set stays flat scales with them.
void BM_CliquesBinary(benchmark::State& state) {
    Synthetic data(2000, static_cast<size_t>(state.range(0)), 2);
    cliques<idx_t>(state, data.table);
}
BENCHMARK(BM_CliquesBinary)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_CliquesSoybean(benchmark::State& state) {
    QZ::CategoricalCSVData D(true, '?', false, nullptr);
    D.read(fixture("Soybean.csv"));
    cliques<idx_t>(state, D);
}
BENCHMARK(BM_CliquesSoybean)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
