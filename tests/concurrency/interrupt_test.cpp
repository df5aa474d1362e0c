// Long engine runs stop when the host's handler clears the interrupt flag from another thread: the line
// fails with the interrupt's message and leaves LNZ, PPT and DPT as they were. Each run below would take
// seconds to hours; the tests assert only that it comes back, and how.
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../model/fakes.h"
#include "concurrency_support.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/interpreter.h"
#include "qz/graph/st_graph.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/model/strf.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_setup.h"
#include "qz/opt/opt_state.h"

namespace {

using namespace QZ;
using qz_test::BackgroundRun;
using qz_test::Context;

struct LongRun {
    const char* name;
    const char* graph;  // "K" for a complete graph, "grid" for a square grid
    std::uint64_t size; // vertices of the complete graph, side of the grid
    std::vector<std::string> program;
    double scale = 1.0; // of the model's weights, drawn from [-1, 1]
};

// Starts the program on another thread, clears the flag once it runs, and answers how the run ended.
void interrupt_long_run(Context& c, const std::vector<std::string>& program, BackgroundRun*& out) {
    c.vm.setCode(new std::vector<std::string>(program));
    out = new BackgroundRun(c.vm);
    out->wait_started();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qz_test::interrupt();
    out->join();
}

using Interrupt = qz_test::InterruptFlag;

TEST_F(Interrupt, StopsEveryLongEngineRunAndWritesNothing) {
    const std::vector<LongRun> runs = {
        // One clique of 2^22 entries, filled edge by edge.
        {"junction tree", "K", 22, {"ALG JT", "INFER;"}},
        // 2^26 joint states.
        {"exhaustive", "K", 26, {"ALG LBP", "SLW true", "INFER;"}},
        // Loopy sweeps that stop only at an exact fixed point.
        {"loopy", "grid", 300, {"ALG LBP", "EPL 0", "MIL 1000000000", "INFER;"}},
        // The truncated expansion of degree 5 over 1300 weights and 2^26 joint states; the weights are
        // scaled so that the fit of exp over the model's energies bounds log Z within SQM's tolerance.
        {"SQM exact", "K", 26, {"ALG SQM", "KXX 5", "SLW true", "INFER;"}, 0.005},
        // Draws until every weight has 10^9 contributions (or the terms found bound log Z within SQM's
        // tolerance, which 325 edges put far out of reach).
        {"SQM draws", "K", 26, {"ALG SQM", "KXX 5", "MIL 1000000000", "INFER;"}, 0.005},
        // Gibbs sweeps of one row, and rows of one sweep each, without a table.
        {"Gibbs sweeps", "K", 26, {"PAM 0", "GNU 1", "GRE 1000000000", "SAMPLE;"}},
        {"sample rows", "K", 26, {"PAM 0", "GNU 10000000", "GRE 1", "SAMPLE;"}},
    };
    for (const LongRun& r : runs) {
        SCOPED_TRACE(r.name);
        Context c;
        if (std::string(r.graph) == "K")
            qz_test::hold_binary_model(c.vm, new Kn<std::uint64_t>(r.size));
        else
            qz_test::hold_binary_model(c.vm, new Grid<std::uint64_t>(r.size));
        auto* io = static_cast<QZ::IO<std::uint64_t, double>*>(c.vm.getP(MPT));
        for (std::size_t i = 0; i < io->dim; ++i) io->w[i] *= r.scale;
        c.vm.set(LNZ, 12.5);
        BackgroundRun* run = nullptr;
        interrupt_long_run(c, r.program, run);
        EXPECT_TRUE(run->failed());
        EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
        delete run;
        EXPECT_EQ(c.real(LNZ), 12.5);
        EXPECT_EQ(c.vm.getP(PPT), nullptr);
        EXPECT_EQ(c.vm.getP(DPT), nullptr);
        QZ::exchange_run_flag(true);
    }
}

// A second INFER that stops keeps the marginals and LNZ of the first one.
TEST_F(Interrupt, KeepsTheMarginalsOfAnEarlierInfer) {
    Context c;
    qz_test::hold_binary_model(c.vm, new Kn<std::uint64_t>(3));
    c.run({"ALG JT", "INFER;"});
    const void* marginals = c.vm.getP(PPT);
    const double lnz = c.real(LNZ);
    ASSERT_NE(marginals, nullptr);
    ASSERT_TRUE(std::isfinite(lnz));
    // The same context then holds a large model whose INFER stops.
    c.run({"DEL MPT;", "DEL GPT;"});
    qz_test::hold_binary_model(c.vm, new Kn<std::uint64_t>(22));
    BackgroundRun* run = nullptr;
    interrupt_long_run(c, {"INFER;"}, run);
    EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
    delete run;
    EXPECT_EQ(c.vm.getP(PPT), marginals);
    EXPECT_EQ(c.real(LNZ), lnz);
}

// A model with its statistics over a complete graph of `columns` binary columns and four rows, in c.
void hold_complete_model(Context& c, int columns) {
    std::string csv;
    for (int j = 0; j < columns; ++j) csv += (j ? ",c" : "c") + std::to_string(j);
    for (int i = 0; i < 4; ++i) {
        csv += "\n";
        for (int j = 0; j < columns; ++j) csv += std::string(j ? "," : "") + (((i + j) % 3) ? "a" : "b");
    }
    c.hold_table(csv);
    c.run({"GRA FULL", "LDX GPT;", "MODEL;", "SEED 5", "SDE 0.3", "INITGAUSS;"});
}

// Clears the flag at its first call, as a SIGINT right after ESTIMATE's start was evaluated would.
void interrupt_at_first_update(OptState<std::uint64_t, double>*) {
    if (QZ::run_flag()) qz_test::interrupt();
}

// ESTIMATE stopped once its start is evaluated, or begun with the stop already requested by an earlier line,
// ends normally at the start point with RES its objective: the start is evaluated in full, and steps of size
// 0 never beat it. The objective is computed afresh as A - <empirical marginals, weights>, with A by
// exhaustive inference.
TEST_F(Interrupt, EstimationStoppedAfterItsStartKeepsTheStartAndItsObjective) {
    Context c;
    hold_complete_model(c, 18);
    auto& io = ops::required_model<std::uint64_t, double>(c.vm);
    const std::vector<double> start(io.w, io.w + io.dim);
    const std::size_t n = io.G->vertices();
    long double dot = 0;
    for (std::size_t i = 0; i < io.dim; ++i)
        dot += static_cast<long double>(io.E[io.woff[n] + i]) / io.num_instances * io.w[i];
    c.run({"DEL DPT;", "ALG JT", "SLW true", "INFER;", "SLW false"});
    const double objective = double(static_cast<long double>(c.real(LNZ)) - dot);
    c.vm.set(CBU, reinterpret_cast<void*>(&interrupt_at_first_update));
    // The first ESTIMATE is stopped by its hook after its start; the second begins with the flag clear.
    c.vm.set(RES, -1.0);
    c.run({"ALG GD", "STP 0", "MIO 1000000", "ESTIMATE;", "MOV GP0 RES;", "ESTIMATE;"});
    EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), start);
    EXPECT_NEAR(c.real(GP0), objective, 1e-10 * (1 + std::fabs(objective)));
    EXPECT_NEAR(c.real(RES), objective, 1e-10 * (1 + std::fabs(objective)));
    c.vm.set(CBU, static_cast<void*>(nullptr));
    // A stop while the start is evaluated (an inference over one clique of 2^22 entries) fails the line,
    // leaving the weights and RES as they were.
    Context large;
    hold_complete_model(large, 22);
    auto& big = ops::required_model<std::uint64_t, double>(large.vm);
    const std::vector<double> before(big.w, big.w + big.dim);
    large.vm.set(RES, -1.0);
    BackgroundRun* run = nullptr;
    interrupt_long_run(large, {"ALG JT", "ALG GD", "STP 0", "MIO 1000000", "ESTIMATE;"}, run);
    EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
    delete run;
    EXPECT_EQ(std::vector<double>(big.w, big.w + big.dim), before);
    EXPECT_EQ(large.real(RES), -1.0);
}

// ESTIMATE's empirical marginals, one per weight, are made piece by piece: for a model of more than 2^18
// weights, a stop requested before they are made ends their making with Interrupted.
TEST_F(Interrupt, StopsMakingTheEmpiricalMarginals) {
    Context c;
    hold_complete_model(c, 400);
    auto& io = ops::required_model<std::uint64_t, double>(c.vm);
    ASSERT_GT(std::size_t(io.dim), std::size_t(1) << 18);
    ops::EngineSetup<std::uint64_t, double> setup(c.vm, io, ops::engine_registers(c.vm));
    qz_test::interrupt();
    EXPECT_THROW(ops::empirical_marginals(io, setup.model(), StopCheck()), Interrupted);
}

// A stop requested during a line is a stop of that line: an engine set-up begun after it does not complete
// its work whatever the flag says. Only a line that began with the flag already clear (stopped by an earlier
// line) lets the set-up complete its first row or start.
TEST_F(Interrupt, AStopDuringALineIsNotOneLeftByAnEarlierLine) {
    Context c;
    hold_complete_model(c, 18);
    auto& io = ops::required_model<std::uint64_t, double>(c.vm);
    {
        const LineScope line; // the flag is set as the line begins
        qz_test::interrupt();
        const ops::EngineSetup<std::uint64_t, double> setup(c.vm, io, ops::engine_registers(c.vm));
        EXPECT_FALSE(setup.completes());
    }
    {
        const LineScope line; // the flag is still clear as the next line begins
        const ops::EngineSetup<std::uint64_t, double> setup(c.vm, io, ops::engine_registers(c.vm));
        EXPECT_TRUE(setup.completes());
    }
}

// Rows of PREDICT that its progress hook has reported done; -1 until the hook first reports.
std::atomic<long> predicted_rows{-1};
void record_predicted_rows(std::size_t done, std::size_t, const char*) {
    predicted_rows = static_cast<long>(done);
}

// PREDICT stopped inside a row's inference ends normally, and that row and the rows after it keep their
// missing cells. The stop comes a while after PREDICT reports that its rows begin (0 done), so the first row
// starts with the flag set and its inference, over one clique of 2^22 entries, is under way; no row is done.
TEST_F(Interrupt, PredictionStoppedInsideARowLeavesTheRow) {
    std::string csv;
    for (int j = 0; j < 22; ++j) csv += (j ? ",c" : "c") + std::to_string(j);
    for (int i = 0; i < 4; ++i) {
        csv += "\n";
        for (int j = 0; j < 22; ++j) {
            const char* cell = ((i + j) % 3) ? "a" : "b";
            csv += std::string(j ? "," : "") + (j == 0 && (i == 0 || i == 3) ? "?" : cell);
        }
    }
    Context c;
    CategoricalData* table = c.hold_table(csv);
    c.run({"GRA FULL", "LDX GPT;", "MODEL;"});
    predicted_rows = -1;
    c.vm.setRegValByName("CBP", reinterpret_cast<size_t>(&record_predicted_rows));
    c.vm.setCode(new std::vector<std::string>{"ALG JT", "PREDICT;"});
    BackgroundRun run(c.vm);
    while (predicted_rows < 0 && !run.done()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    qz_test::interrupt();
    run.join();
    EXPECT_FALSE(run.failed()) << run.error();
    EXPECT_EQ(predicted_rows, 0);
    EXPECT_EQ(table->get(0, 0), CategoricalData::MIS_VAL);
    EXPECT_EQ(table->get(3, 0), CategoricalData::MIS_VAL);
}

// Two contexts on two threads: a run that starts while the interrupt is pending does not set the flag
// again, so the interrupted run still stops; the new run, which makes no check, completes.
TEST_F(Interrupt, AnotherContextStartingARunDoesNotUndoTheInterrupt) {
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        Context longer, other;
        qz_test::hold_binary_model(longer.vm, new Kn<std::uint64_t>(22));
        longer.vm.setCode(new std::vector<std::string>{"ALG JT", "INFER;"});
        other.vm.setCode(new std::vector<std::string>{"GP0 1", "ADD GP0 GP0;"});
        BackgroundRun run(longer.vm);
        run.wait_started();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        qz_test::interrupt();
        {
            BackgroundRun quick(other.vm);
            quick.join();
            EXPECT_TRUE(quick.answered()) << quick.error();
        }
        run.join();
        EXPECT_EQ(run.error(), msg::STOPPED_BY_AN_INTERRUPT);
        EXPECT_EQ(other.real(GP0), 2.0);
        QZ::exchange_run_flag(true);
    }
}

// Counting a table's statistics stops between blocks of rows: 10^15 rows of no columns (a host buffer
// without cells) would take days to visit. STATS keeps the counts it had; MODEL holds no model.
TEST_F(Interrupt, StopsCountingStatistics) {
    Context c;
    std::uint16_t cell = 0;
    c.vm.set(EDP, static_cast<void*>(&cell));
    c.run({"NXX 1", "GPX 0", "LDX DPT;", "GRA FULL", "LDX GPT;", "MODEL;"});
    const auto* io = static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(MPT));
    ASSERT_NE(io, nullptr);
    const void* counts = io->E;
    BackgroundRun* run = nullptr;
    interrupt_long_run(c, {"DEL DPT;", "NXX 1000000000000000", "LDX DPT;", "STATS;"}, run);
    EXPECT_TRUE(run->failed());
    EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
    delete run;
    EXPECT_EQ(io->E, counts);
    EXPECT_EQ(io->num_instances, 1u);
    QZ::exchange_run_flag(true);

    interrupt_long_run(c, {"DEL MPT;", "MODEL;"}, run);
    EXPECT_TRUE(run->failed());
    EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
    delete run;
    EXPECT_EQ(c.vm.getP(MPT), nullptr);
}

// Runs work on another thread, clears the flag once it runs, and answers the message of the Interrupted
// it ended with ("" when it ended normally).
template <typename Work>
std::string stopped_run(Work&& work) {
    std::string error;
    std::atomic<bool> started{false};
    std::thread run([&] {
        started = true;
        try {
            work();
        } catch (const Interrupted& e) {
            error = e.what();
        }
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    qz_test::interrupt();
    run.join();
    return error;
}

// The Lipschitz value of an inverse decay kernel sums every pair of slices, T^2/2 coefficients (half a
// minute at 40,000 slices): a stop requested meanwhile ends the model's construction with the interrupt.
TEST_F(Interrupt, StopsTheLipschitzSumOfAnInverseKernel) {
    using I = std::uint32_t;
    Chain<I> base(1);
    STGraph<I> G(&base, 40000);
    const std::vector<I> Y(40000, 2);
    qz_test::FakeEngine<I, double> E(&G, Y.data());
    EXPECT_EQ(stopped_run([&] { STRF<I, double> model(STRF_IEX, &E); }), msg::STOPPED_BY_AN_INTERRUPT);
}

// The rational kernel has no running sums: its decoding and its chain rule take T^2/2 multiply-adds per
// cell of a track (seconds at 40,000 slices); a stop requested meanwhile ends either with the interrupt.
TEST_F(Interrupt, StopsTheDecodingAndTheChainRuleOfAPairByPairKernel) {
    using I = std::uint32_t;
    Chain<I> base(1);
    STGraph<I> G(&base, 40000);
    const std::vector<I> Y(40000, 2);
    qz_test::FakeEngine<I, double> E(&G, Y.data());
    STRF<I, double> model(STRF_RA, &E);
    const std::vector<double> emp(model.dim(), 0.25);
    model.set_empirical(emp.data(), 1);
    EXPECT_EQ(stopped_run([&] { model.decode_weights(); }), msg::STOPPED_BY_AN_INTERRUPT);
    QZ::exchange_run_flag(true);
    EXPECT_EQ(stopped_run([&] { model.comp_gradient(); }), msg::STOPPED_BY_AN_INTERRUPT);
}

// A table of `columns` columns of three categories and `rows` rows without missing cells, drawn with a
// fixed seed.
std::string three_category_table(int columns, int rows) {
    std::mt19937 random(11);
    std::string csv;
    for (int j = 0; j < columns; ++j) csv += (j ? ",c" : "c") + std::to_string(j);
    for (int i = 0; i < rows; ++i) {
        csv += "\n";
        for (int j = 0; j < columns; ++j) csv += std::string(j ? "," : "") + "abc"[random() % 3];
    }
    return csv;
}

// Clique selection stops between blocks of candidate sets: Soybean's missing cells have every set of
// five counted on its own (seconds to run), a table without missing cells has the sets of six counted
// a block per pass over the rows. MODEL fails with the interrupt's message and holds no model.
TEST_F(Interrupt, StopsCliqueSelection) {
    struct Case {
        const char* name;
        const char* kxx;
        bool soybean;
    };
    for (const Case& t : {Case{"Soybean, sets counted one by one", "KXX 5", true},
                          Case{"no missing cells, sets counted in blocks", "KXX 6", false}}) {
        SCOPED_TRACE(t.name);
        Context c;
        if (t.soybean)
            c.run({std::string("DFN '") + QZ_TEST_DATA_DIR + "/Soybean.csv'", "LDX DPT;"});
        else
            c.hold_table(three_category_table(30, 300));
        BackgroundRun* run = nullptr;
        interrupt_long_run(c, {"GRA CLIQUES", t.kxx, "LDX GPT;", "MODEL;"}, run);
        EXPECT_TRUE(run->failed());
        EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
        delete run;
        EXPECT_EQ(c.vm.getP(MPT), nullptr);
        QZ::exchange_run_flag(true);
    }
}

// INITLATENT over Soybean with 400 hidden units of 683 centres each (seconds of distances) stops at the
// interrupt: the line fails, and the table and the random engine are as they were.
TEST_F(Interrupt, StopsTheLatentInitialisationAndChangesNothing) {
    Context c;
    c.run({std::string("DFN '") + QZ_TEST_DATA_DIR + "/Soybean.csv'", "LDX DPT;", "LPT 36,400,0", "GRA RBM",
           "LDX GPT;", "LSN 683", "SEED 3"});
    const auto* table = static_cast<const CategoricalData*>(c.vm.getP(DPT));
    const std::uint16_t cell = table->get(5, 7);
    BackgroundRun* run = nullptr;
    interrupt_long_run(c, {"INITLATENT;"}, run);
    EXPECT_TRUE(run->failed());
    EXPECT_EQ(run->error(), msg::STOPPED_BY_AN_INTERRUPT);
    delete run;
    QZ::exchange_run_flag(true);
    EXPECT_EQ(c.vm.getP(DPT), table);
    EXPECT_EQ(table->columns(), 36u);
    EXPECT_EQ(table->get(5, 7), cell);
    // The next draw is the first of the engine seeded with 3.
    std::mt19937 seeded(3);
    const double first = std::uniform_real_distribution<double>(0.0, 1.0)(seeded);
    c.run({"MOV GP0 UNI;"});
    EXPECT_EQ(c.real(GP0), first);
}

// A chain of n vertices whose edge() counts its calls in `calls` and calls `at_first` at the first: a line
// that reads the graph is asked to stop right after it starts, and the calls after that tell how far it went
// on.
class StoppingChain final : public AbstractGraph<std::uint64_t> {
public:
    using I = std::uint64_t;
    StoppingChain(I n, std::atomic<std::size_t>& calls, std::function<void()> at_first)
        : chain_(n), calls_(calls), at_first_(std::move(at_first)) {}
    I vertices() const override { return chain_.vertices(); }
    I edges() const override { return chain_.edges(); }
    I num_neighbors(const I& v) const override { return chain_.num_neighbors(v); }
    void edge(const I& e, I& v, I& u) const override {
        if (calls_.fetch_add(1) == 0) at_first_();
        chain_.edge(e, v, u);
    }
    I in_edge(const I& v, const I& i) const override { return chain_.in_edge(v, i); }
    void store(const std::string& filename) const override { chain_.store(filename); }
    I mem() const override { return chain_.mem(); }

private:
    Chain<I> chain_;
    std::atomic<std::size_t>& calls_;
    std::function<void()> at_first_;
};

// Every pass over the vertices and edges of a line that reads a large chain checks for a stop, also while the
// model, the engine and its layout are being built (MODEL, INFER, PSI, and the engines of PREDICT, SCORE and
// SAMPLE): on a chain of 10^5 vertices, a stop requested at the line's first read of an edge (by SIGINT, or
// by destroy_ctx from another thread) ends the line before it has read as many edges again as the chain has.
// The line fails with the interrupt's message and writes nothing: LNZ, PPT, the target of PSI, the table (no
// table for SAMPLE, and HED as it was), the model, and the random engine as they were.
TEST_F(Interrupt, StopsALargeChainsLinesAtTheirFirstPasses) {
    constexpr std::uint64_t n = 100000;
    struct Case {
        const char* name;
        std::vector<std::string> program;
        bool model; // the context holds a model over the chain
        bool table; // and a table of two rows over it (always, without a model: MODEL makes it)
    };
    const std::vector<Case> cases = {
        {"MODEL", {"MODEL;"}, false, true},
        {"INFER, junction tree", {"ALG JT", "INFER;"}, true, false},
        {"INFER, loopy belief propagation", {"ALG LBP", "INFER;"}, true, false},
        {"INFER, belief propagation on the tree", {"ALG LBP", "TREE true", "INFER;"}, true, false},
        {"PSI, loopy belief propagation", {"ALG LBP", "GP9 0", "PSI GP0 GP9;"}, true, false},
        {"PREDICT, junction tree", {"ALG JT", "PREDICT;"}, true, true},
        {"SCORE, loopy belief propagation", {"ALG LBP", "SCORE;"}, true, true},
        {"SAMPLE, Gibbs sampling", {"PAM 0", "GNU 100", "GRE 1", "SAMPLE;"}, true, false},
    };
    // Two rows of binary codes, one column per vertex.
    std::vector<std::uint16_t> codes(2 * n);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<std::uint16_t>((i * 7 / 3) % 2);
    const std::vector<std::uint16_t> table_codes = codes;
    // The first uniform draw of the random engine seeded with 3.
    std::mt19937 seeded(3);
    const double first_draw = std::uniform_real_distribution<double>(0.0, 1.0)(seeded);
    for (const Case& t : cases) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(t.name) + (destroy ? ", destroy_ctx" : ", SIGINT"));
            void* ctx = create_ctx();
            auto* vm = static_cast<vm_t*>(ctx);
            std::atomic<std::size_t> calls{0};
            std::thread destroyer;
            const auto stop = [&] {
                if (!destroy) return qz_test::interrupt();
                destroyer = std::thread([ctx] { destroy_ctx(ctx); });
                // The read goes on once the run's own stop request is made.
                while (!current_stop_request()->load()) std::this_thread::yield();
            };
            auto* graph = new StoppingChain(n, calls, stop);
            if (t.model) qz_test::hold_binary_model(*vm, graph);
            if (t.table || !t.model) {
                vm->set(EDP, static_cast<void*>(codes.data()));
                vm->setRegValByName("NXX", 2);
                vm->setRegValByName("GPX", codes.size() * sizeof(std::uint16_t));
                vm->setCode(new std::vector<std::string>{"LDX DPT;"});
                vm->run();
            }
            if (!t.model) ops::hold_graph<std::uint64_t>(*vm, graph);
            const void* table = vm->getP(DPT);
            const void* model = vm->getP(MPT);
            vm->set(LNZ, 12.5);
            vm->set(GP0, 2.5);
            vm->setRegValByName("SEED", 3);
            vm->setRegValByName("HED", 1);
            vm->setCode(new std::vector<std::string>(t.program));
            std::string error;
            try {
                vm->run();
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_EQ(error, msg::STOPPED_BY_AN_INTERRUPT);
            EXPECT_LT(calls.load(), n);
            if (destroy) {
                destroyer.join();
                continue;
            }
            EXPECT_EQ(vm->getP(PPT), nullptr);
            EXPECT_EQ(std::bit_cast<double>(vm->get(LNZ)), 12.5);
            EXPECT_EQ(std::bit_cast<double>(vm->get(GP0)), 2.5);
            EXPECT_EQ(vm->getP(DPT), table);
            EXPECT_EQ(vm->getP(MPT), model);
            EXPECT_EQ(vm->getRegValByName("HED"), 1u);
            EXPECT_EQ(codes, table_codes);
            QZ::exchange_run_flag(true);
            vm->setCode(new std::vector<std::string>{"MOV GP0 UNI;"});
            vm->run();
            EXPECT_EQ(std::bit_cast<double>(vm->get(GP0)), first_draw);
            destroy_ctx(ctx);
        }
    }
}

// While alive, an interrupt is pending: a run of another context that never ends keeps the flag clear, so a
// line of any other context started meanwhile stops at its first check.
class PendingInterrupt {
public:
    PendingInterrupt() : other_(create_ctx()) {
        auto* endless = static_cast<vm_t*>(other_);
        endless->set(GP1, 1e300);
        endless->set(HP9, 0.0); // a jump to line 0 goes on with line 1
        endless->setCode(new std::vector<std::string>{"# counts for ever", "INC GP0;", "BLT GP0 GP1 HP9;"});
        runner_ = std::thread([this] {
            try {
                run_ctx(other_);
            } catch (const std::exception&) {
            }
        });
        // Its first line has run once GP0 leaves 0: the run is then under way, not merely claimed.
        while (ctx_read_reg(other_, "GP0") == 0) std::this_thread::yield();
        qz_test::interrupt();
    }
    ~PendingInterrupt() {
        destroy_ctx(other_); // the endless run ends before its next line
        runner_.join();
        QZ::exchange_run_flag(true);
    }
    PendingInterrupt(const PendingInterrupt&) = delete;
    PendingInterrupt& operator=(const PendingInterrupt&) = delete;

private:
    void* other_;
    std::thread runner_;
};

// Building a chain of 10^6 vertices for LDX GPT checks for a stop: started while an interrupt is pending it
// fails at its first check, and GPT holds no graph.
TEST_F(Interrupt, StopsBuildingAGeneratedGraph) {
    Context c;
    {
        const PendingInterrupt pending;
        EXPECT_EQ(c.run_error({"GVX 1000000", "GRA CHAIN", "LDX GPT;"}), msg::STOPPED_BY_AN_INTERRUPT);
    }
    EXPECT_EQ(c.vm.getP(GPT), nullptr);
}

// STORE DPT refuses a table whose text no file can hold (2^63 rows: a line end each) before it writes
// anything, and stops writing when asked: a STORE of 10^7 rows started while an interrupt is pending fails at
// its first check. Either way the file keeps what it held.
TEST_F(Interrupt, StoringATableRefusesWhatNoFileHoldsAndStopsWhenAsked) {
    const std::string file =
        ::testing::TempDir() + "qz_interrupted_store_" + std::to_string(::getpid()) + ".csv";
    std::FILE* old = std::fopen(file.c_str(), "w");
    ASSERT_NE(old, nullptr);
    std::fputs("old\n", old);
    std::fclose(old);
    const auto contents = [&file] {
        std::string text;
        if (std::FILE* f = std::fopen(file.c_str(), "r")) {
            for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f)) text += static_cast<char>(ch);
            std::fclose(f);
        }
        return text;
    };
    std::uint16_t cell = 0;
    for (const std::uint64_t rows : {std::uint64_t(1) << 63, std::uint64_t(10000000)}) {
        SCOPED_TRACE(rows);
        Context c;
        c.vm.set(EDP, static_cast<void*>(&cell));
        c.vm.setRegValByName("NXX", rows);
        c.run({"GPX 0", "LDX DPT;", "DFN '" + file + "'", "OVW true"});
        if (rows == std::uint64_t(1) << 63) {
            EXPECT_EQ(
                c.run_error({"STORE DPT;"}),
                "cannot store a table of 9223372036854775808 rows and 0 columns: its CSV text would take "
                "more bytes than a file can hold");
        } else {
            const PendingInterrupt pending;
            EXPECT_EQ(c.run_error({"STORE DPT;"}), msg::STOPPED_BY_AN_INTERRUPT);
            // The unfinished file written beside it is removed, by the library's own thread.
            const auto unfinished = [&file] {
                std::size_t count = 0;
                for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir()))
                    count += entry.path().string().rfind(file + ".tmp", 0) == 0 ? 1 : 0;
                return count;
            };
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (unfinished() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(unfinished(), 0u);
        }
        EXPECT_EQ(contents(), "old\n");
    }
    std::remove(file.c_str());
}

// Gibbs sampling checks for a stop once per stride of vertices in each of its passes (the start, the links,
// each sweep): asked to stop at its first read of an edge, it ends before it has read as many edges again as
// the chain has.
TEST_F(Interrupt, StopsGibbsSamplingWithinAPass) {
    constexpr std::uint64_t n = 100000;
    std::atomic<std::size_t> calls{0};
    bool armed = false;
    StoppingChain g(n, calls, [&armed] {
        if (armed) qz_test::interrupt();
    });
    const std::vector<std::uint64_t> Y(n, 2);
    std::mt19937 random(1);
    ExhaustiveEngine<std::uint64_t, double> engine(&g, Y.data(), &random, nullptr);
    armed = true;
    calls = 0; // the next read of an edge asks for the stop
    std::vector<double> x(n, -1.0);
    EXPECT_THROW(engine.GIBBS(x.data(), 1, false), Interrupted);
    EXPECT_LT(calls.load(), n);
}

// INITGAUSS stops while it draws: started while another context's run holds the interrupt pending, it fails
// at its first check, leaving the weights and the random engine as they were. Without a stop it draws what
// the same seed gave before, whether or not its own array for the draws fits the memory budget (it then draws
// in place, to the end).
TEST_F(Interrupt, StopsTheGaussianStartAndChangesNothing) {
    Context c;
    qz_test::hold_binary_model(c.vm, new Chain<std::uint64_t>(100000));
    auto* io = static_cast<QZ::IO<std::uint64_t, double>*>(c.vm.getP(MPT));
    const std::vector<double> before(io->w, io->w + io->dim);
    {
        const PendingInterrupt pending;
        EXPECT_EQ(c.run_error({"SEED 3", "SDE 0.5", "INITGAUSS;"}), msg::STOPPED_BY_AN_INTERRUPT);
    }
    EXPECT_EQ(std::vector<double>(io->w, io->w + io->dim), before);
    // The next draw is the first of the engine seeded with 3.
    std::mt19937 seeded(3);
    std::normal_distribution<double> normal(0.0, 0.5);
    std::vector<double> expected(io->dim);
    for (double& x : expected) x = normal(seeded);
    c.run({"INITGAUSS;"});
    EXPECT_EQ(std::vector<double>(io->w, io->w + io->dim), expected);
    // Again with no room for a second array of the weights.
    const std::uint64_t budget = memory_budget();
    set_memory_budget(memory_charged() + io->dim * sizeof(double) / 2);
    c.run({"SEED 3", "INITGAUSS;"});
    set_memory_budget(budget);
    EXPECT_EQ(std::vector<double>(io->w, io->w + io->dim), expected);
}

// destroy_ctx from another thread during a run stops the run and frees the context once it has ended:
// a long inference and a clique selection at their next check, and a program that never ends before its
// next line.
TEST_F(Interrupt, DestroyingAContextDuringARunStopsItFirst) {
    const std::vector<std::vector<std::string>> programs = {
        {"ALG JT", "INFER;"},
        {"# counts for ever", "INC GP0;", "BLT GP0 GP1 HP9;"},
        {"# clique selection over Soybean", "DEL MPT;", "DEL GPT;",
         std::string("DFN '") + QZ_TEST_DATA_DIR + "/Soybean.csv'", "LDX DPT;", "GRA CLIQUES", "KXX 5",
         "LDX GPT;", "MODEL;"},
        {"# latent units over Soybean", "DEL MPT;", "DEL GPT;",
         std::string("DFN '") + QZ_TEST_DATA_DIR + "/Soybean.csv'", "LDX DPT;", "LPT 36,400,0", "GRA RBM",
         "LDX GPT;", "LSN 683", "INITLATENT;"},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program[0]);
        void* ctx = create_ctx();
        auto* vm = static_cast<vm_t*>(ctx);
        qz_test::hold_binary_model(*vm, new Kn<std::uint64_t>(22));
        vm->setCode(new std::vector<std::string>(program));
        vm->set(GP1, 1e300);
        vm->set(HP9, 0.0); // a jump to line 0 goes on with line 1
        std::string error;
        std::atomic<bool> ended{false};
        std::thread runner([&] {
            try {
                run_ctx(ctx);
            } catch (const std::exception& e) {
                error = e.what();
            }
            ended = true;
        });
        while (!vm->running() && !ended) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        destroy_ctx(ctx);
        runner.join();
        EXPECT_EQ(error, msg::STOPPED_BY_AN_INTERRUPT);
        // Only that context was stopped: the flag is still set.
        EXPECT_TRUE(QZ::run_flag());
    }
}

} // namespace
