// The memory budget holds what the context keeps, all objects together: an object under the budget is
// refused when the objects already kept leave no room for it, every refusal is std::out_of_range naming
// the operation and changes nothing, and what DEL, a reset or the context's end releases is given back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/budget_guard.h"
#include "ops_fixture.h"
#include "qz/core/codes.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/opt/opt_state.h"

namespace {

using namespace ops_test;
using namespace QZ;

// A host's exact engine that, when it starts to infer, notes the running total and runs the action
// `during` once (a test's stand-in for whatever else the process does meanwhile).
struct Probe {
    static inline std::uint64_t seen = 0;
    static inline std::function<void()> during;
};

class ProbeEngine final : public InferenceAlgorithm<std::uint16_t, double> {
public:
    using InferenceAlgorithm::InferenceAlgorithm;
    void infer(const std::uint16_t& mode) override {
        Probe::seen = memory_charged();
        if (auto action = std::exchange(Probe::during, nullptr)) action();
        infer_slow(mode);
    }
    void vertex_marginal(const std::uint16_t& v, const std::uint16_t& x, double& psi,
                         double& Z) const override {
        exhaustive_vertex_marginal(v, x, psi, Z);
    }
    void edge_marginal(const std::uint16_t& e, const std::uint16_t& x, const std::uint16_t& y, double& psi,
                       double& Z) const override {
        exhaustive_edge_marginal(e, x, y, psi, Z);
    }
};

// A host's optimizer hook that notes the highest running total it sees.
struct StateProbe {
    static inline std::uint64_t seen = 0;
};

void note_total(OptState<std::uint16_t, double>*) {
    StateProbe::seen = std::max(StateProbe::seen, memory_charged());
}

void* probe_factory(const AbstractGraph<std::uint16_t>* const& G, const std::uint16_t* const& Y,
                    std::mt19937* r, double* w) {
    return new ProbeEngine(G, Y, r, w);
}

// The blocks the allocator takes for a model's names over the example table: the container, the list
// of 3 column names, the list of 3 pointers, and per distinct list of category names (a and c share
// "0", "1"; b has "1", "0") a list of its 2 names (every name short enough for a string's own buffer).
constexpr std::uint64_t MODEL_NAMES_BYTES = QZ::heap_block_bytes(sizeof(QZ::IO<std::uint16_t, double>)) +
                                            QZ::heap_block_bytes(3 * sizeof(std::string)) +
                                            QZ::heap_block_bytes(3 * sizeof(void*)) +
                                            2 * (QZ::heap_block_bytes(sizeof(std::vector<std::string>)) +
                                                 QZ::heap_block_bytes(2 * sizeof(std::string)));

// The bytes of the chain model over the example table (3 binary vertices, 2 edges) in UINT16/FLT64:
// 8 weights, the names, 3 state counts, 14 counts (6 vertex and 8 edge cells) and 6 offsets.
constexpr std::uint64_t CHAIN_MODEL_BYTES = 8 * 8 + MODEL_NAMES_BYTES + 3 * 2 + 14 * 8 + 6 * 2;

class RunningBudgetTest : public OpsTest {
protected:
    // Arrays kept for reuse count in the total but are released before any refusal: each test starts with
    // none kept, and measures what objects hold with none kept.
    void SetUp() override {
        OpsTest::SetUp();
        release_kept_large_blocks();
    }

    std::string abc() { return "DFN '" + file("abc.csv", ABC) + "'"; }

    // Bytes the program's objects hold, from a context with nothing yet.
    std::uint64_t held_after(const std::vector<std::string>& program) {
        release_kept_large_blocks();
        const std::uint64_t before = memory_charged();
        run(program);
        release_kept_large_blocks();
        return memory_charged() - before;
    }
};

// A second graph fits the budget alone, but not beside the first, which LDX GPT left with the context;
// after DEL GPT it fits again.
TEST_F(RunningBudgetTest, ObjectsKeptTogetherShareTheBudget) {
    const std::vector<std::string> chain = {"GVX 10000", "GRA CHAIN", "LDX GPT;"};
    const std::uint64_t graph = held_after(chain);
    ASSERT_GT(graph, 10000u);
    qz_test::BudgetGuard budget(memory_charged() + graph / 2);
    const std::string refusal = run_error<std::out_of_range>({"LDX GPT;"});
    EXPECT_EQ(refusal.rfind("graph: needs ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("bytes already held is above the memory budget"), std::string::npos) << refusal;
    run({"DEL GPT;", "LDX GPT;"});
    EXPECT_EQ(vm.get(GVX), 10000u);
}

// Each kind of object a program keeps is charged while it is kept and given back when it goes.
TEST_F(RunningBudgetTest, ReleasedObjectsGiveBackTheirBytes) {
    const std::uint64_t start = memory_charged();
    const std::vector<std::string> build = {
        "idx_t UINT16 val_t FLT64", abc(),      "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "GPS 'abc'",
        "CONCAT GPS GPS;",          "PUSH GPS;"};
    run(build);
    EXPECT_GT(memory_charged(), start);
    run({"CLEARSTACK;", "DEL GPS;", "DEL DFN;", "DEL MPT;", "DEL GPT;", "DEL DPT;"});
    EXPECT_EQ(memory_charged(), start);

    // A replaced table is counted until the reset releases it.
    run(build);
    const std::uint64_t one = memory_charged() - start;
    run({abc(), "LDX DPT;"});
    EXPECT_GT(memory_charged(), start + one);
    ASSERT_TRUE(vm.reset());
    EXPECT_EQ(memory_charged(), start);

    {
        auto other = std::make_unique<vm_t>(static_cast<std::ostream*>(&out));
        other->setCode(new std::vector<std::string>(build));
        other->run();
        EXPECT_GT(memory_charged(), start);
    }
    EXPECT_EQ(memory_charged(), start);
}

// A model read from a file holds its weights and statistics in the total until it is released.
TEST_F(RunningBudgetTest, ModelReadFromAFileIsCharged) {
    chain_model("idx_t UINT16 val_t FLT64");
    vm.set(MFN, new std::string((dir / "abc.model").string()));
    run({"STORE MPT;", "DEL MPT;", "DEL GPT;", "DEL DPT;"});
    const std::uint64_t start = memory_charged();
    run({"LDX MPT;"});
    const auto* io = model<std::uint16_t, double>();
    ASSERT_NE(io, nullptr);
    EXPECT_GE(memory_charged() - start, 2 * sizeof(double) * io->dim + 3 * sizeof(std::uint16_t));
    run({"DEL MPT;", "DEL GPT;", "DEL LPT;"}); // the file's layer list went to LPT
    EXPECT_EQ(memory_charged(), start);
}

// LDX MPT charges the file's layer list before any register changes: with room for the container and
// its graph but not for the list (a vector of 8 entries), it is refused with the context as it was.
TEST_F(RunningBudgetTest, ModelFileLayerListIsChargedFirst) {
    run({"idx_t UINT16 val_t FLT64", abc(), "LDX DPT;", "GRA CHAIN", "LDX GPT;", "LPT 1,2,3,4,5,6,7,8",
         "MODEL;", "MFN '" + (dir / "abc.model").string() + "'", "STORE MPT;", "DEL MPT;", "DEL GPT;",
         "DEL LPT;", "DEL DPT;", "GRA FULL"});
    const std::uint64_t start = memory_charged();
    const std::uint64_t all = held_after({"LDX MPT;"});
    ASSERT_EQ(vm.getLP(LPT)->size(), 8u);
    run({"DEL MPT;", "DEL GPT;", "DEL LPT;", "GRA FULL"});
    vm.set(NNN, std::size_t{7});
    ASSERT_EQ(memory_charged(), start);

    qz_test::BudgetGuard budget(start + all - 1);
    const std::string refusal = run_error<std::out_of_range>({"LDX MPT;"});
    const std::uint64_t list = sizeof(std::vector<std::size_t>) + 8 * sizeof(std::size_t);
    EXPECT_EQ(refusal.rfind("LPT: needs " + std::to_string(list) + " bytes", 0), 0u) << refusal;
    EXPECT_EQ(vm.getP(MPT), nullptr);
    EXPECT_EQ(vm.getP(GPT), nullptr);
    EXPECT_EQ(vm.getLP(LPT), nullptr);
    EXPECT_EQ(vm.get(GRA), static_cast<std::size_t>(codes::FULL));
    EXPECT_EQ(vm.get(NNN), 7u);
    EXPECT_EQ(memory_charged(), start);
}

// A model file's state names count like a table's: one vertex with 200,000 empty names (a file of
// 200 KB) asks for a list buffer of 200,000 strings, refused before it is made where the budget has no
// room for it, and loaded, with its bytes held until it is released, where it has.
TEST_F(RunningBudgetTest, ModelFileStateNamesAreCharged) {
    constexpr std::uint32_t STATES = 200000;
    const std::string path = (dir / "names.model").string();
    {
        std::ofstream f(path, std::ios::binary);
        const auto idx = [&f](std::uint32_t x) { f.write(reinterpret_cast<const char*>(&x), sizeof x); };
        const auto length = [&f](std::uint64_t x) { f.write(reinterpret_cast<const char*>(&x), sizeof x); };
        idx(1); // one vertex, no edge
        idx(0);
        idx(0); // graph kind
        length(0);
        length(0);
        for (std::uint32_t field : {1u, 0u, 0u, 0u}) idx(field); // T, decay, num_instances, K
        idx(STATES);
        f.write("v", 2);
        f << std::string(STATES, '\0');
        idx(0); // no weights
    }
    run({"idx_t UINT32 val_t FLT64"});
    vm.set(MFN, new std::string(path));
    const std::uint64_t start = memory_charged(), names = STATES * sizeof(std::string);
    {
        qz_test::BudgetGuard budget(start + names / 2);
        // Refused as every field of a model file that does not read (naming the file).
        const std::string refusal = run_error<std::logic_error>({"LDX MPT;"});
        EXPECT_NE(refusal.find("model file names: needs "), std::string::npos) << refusal;
        EXPECT_EQ(vm.getP(MPT), nullptr);
        EXPECT_EQ(memory_charged(), start);
    }
    run({"LDX MPT;"});
    EXPECT_GE(memory_charged() - start, names);
    run({"DEL MPT;", "DEL GPT;", "DEL LPT;"});
    EXPECT_EQ(memory_charged(), start);
}

// A model file whose layer list is not a list of numbers is refused naming the file and the list, with
// the context as it was.
TEST_F(RunningBudgetTest, ModelFileLayerListOfTextIsRefused) {
    const std::string path = (dir / "abc.model").string();
    run({"idx_t UINT16 val_t FLT64", abc(), "LDX DPT;", "GRA CHAIN", "LDX GPT;", "LPT 1,2,3,4,5,6,7,8",
         "MODEL;", "MFN '" + path + "'", "STORE MPT;", "DEL MPT;", "DEL GPT;", "DEL LPT;", "DEL DPT;",
         "GRA FULL"});
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const std::size_t at = bytes.find("1,2,3,4,5,6,7,8");
        ASSERT_NE(at, std::string::npos);
        f.seekp(std::streamoff(at + 4));
        f.put('x');
    }
    const std::uint64_t start = memory_charged();
    const std::string refusal = run_error<std::invalid_argument>({"LDX MPT;"});
    EXPECT_EQ(refusal,
              "model file '" + path + "': its layer list '1,2,x,4,5,6,7,8' is not a list of numbers");
    EXPECT_EQ(vm.getP(MPT), nullptr);
    EXPECT_EQ(vm.getP(GPT), nullptr);
    EXPECT_EQ(vm.getLP(LPT), nullptr);
    EXPECT_EQ(vm.get(GRA), static_cast<std::size_t>(codes::FULL));
    EXPECT_EQ(memory_charged(), start);
}

// Programs that once grew without a bound: each is refused at once, naming its operation, with the
// registers it would have changed as they were.
TEST_F(RunningBudgetTest, GrowingProgramsStopAtTheBudget) {
    // CONCAT doubles the string while it fits; the refused line leaves it whole.
    {
        qz_test::BudgetGuard budget(memory_charged() + (1 << 20));
        std::vector<std::string> doubling = {"GPS 'abcdefgh'"};
        for (int i = 0; i < 24; ++i) doubling.push_back("CONCAT GPS GPS;");
        const std::string refusal = run_error<std::out_of_range>(doubling);
        EXPECT_EQ(refusal.rfind("CONCAT: needs ", 0), 0u) << refusal;
        const std::size_t size = text(GPS).size();
        EXPECT_GE(size, std::size_t(1) << 17);
        EXPECT_EQ(size & (size - 1), 0u); // a power of two: the last doubling did not happen in part
        run({"DEL GPS;"});
    }
    // SAMPLE without a table: a billion rows are refused before the first is drawn.
    {
        chain_model("idx_t UINT16 val_t FLT64");
        run({"DEL DPT;"});
        qz_test::BudgetGuard budget(memory_charged() + (1 << 20));
        const std::string refusal = run_error<std::out_of_range>({"GNU 1000000000", "SAMPLE;"});
        EXPECT_EQ(refusal.rfind("SAMPLE of GNU 1000000000 rows of 3 columns: needs 6000000000 bytes", 0), 0u)
            << refusal;
        EXPECT_EQ(vm.getP(DPT), nullptr);
    }
}

// JUNCTIONTREE counts what the tree keeps and what it works in: repeated on its own result it stops at
// the budget, and on a graph of a million slices it is refused before its elimination order exists.
TEST_F(RunningBudgetTest, JunctionTreesStopAtTheBudget) {
    qz_test::BudgetGuard budget(memory_charged() + (4 << 20));
    run({"GVX 5", "GRA CHAIN", "LDX GPT;"});
    std::string refusal;
    for (int i = 0; i < 40 && refusal.empty(); ++i) {
        try {
            run({"JUNCTIONTREE;"});
        } catch (const std::out_of_range& e) {
            refusal = e.what();
        }
    }
    EXPECT_NE(refusal.find("JunctionTree: needs "), std::string::npos) << refusal;
    EXPECT_LE(memory_charged(), memory_budget());

    run({"DEL GPT;", "GVX 5", "GRA CHAIN", "LDX GPT;", "TXX 1000000", "STGRAPH;"});
    refusal = run_error<std::out_of_range>({"JUNCTIONTREE;"});
    EXPECT_EQ(refusal.rfind("JunctionTree: needs ", 0), 0u) << refusal;
}

// An engine's tables count while it runs and are given back when its operation ends: inside the host
// engine's inference the total holds the weights' copy (8 weights), the engine's base tables (weights,
// masses and their divisors, the owner of each weight; an observation per vertex; an offset per edge; the
// 48-byte set node of the joint state count 2^3) and the new marginals (8 + 6 entries); INFER never makes
// the model's gradient. After INFER only the marginals stay.
TEST_F(RunningBudgetTest, EngineTablesCountWhileTheEngineRuns) {
    const std::uint64_t empty = memory_charged();
    chain_model("idx_t UINT16 val_t FLT64");
    vm.set(INF, static_cast<size_t>(codes::EXTERN));
    vm.set(EXT, reinterpret_cast<void*>(&probe_factory));
    const std::uint64_t start = memory_charged();
    const std::uint64_t marginals = (8 + 6) * sizeof(double);
    const std::uint64_t tables = 8 * 8 + (8 * (2 * 8 + 2) + 3 * 8 + 2 * 2 + 48) + marginals;

    run({"INFER;"});
    EXPECT_EQ(Probe::seen - start, tables);
    EXPECT_EQ(memory_charged(), start + marginals);
    run({"INFER;"}); // the new marginals replace the old ones
    EXPECT_EQ(memory_charged(), start + marginals);
    run({"DEL PPT;"});
    EXPECT_EQ(memory_charged(), start);

    // The built-in engines give everything back too, approximate and exact runs alike (INF 0, 1, 2:
    // loopy belief propagation, junction tree, SQM). SQM's first run builds the enumeration tables its
    // draws need, which the process keeps: its later runs, drawing the same terms from the same seed (SQM
    // stops drawing once its bound is met, so other draws could need other tables), come back to that level.
    for (const std::string engine : {"INF 0", "INF 1", "INF 2"}) {
        const std::vector<std::string> runs = {engine,     "SEED 1", "SLW 0",  "INFER;",
                                               "DEL PPT;", "SLW 1",  "INFER;", "DEL PPT;"};
        run(runs);
        const std::uint64_t level = memory_charged();
        if (engine != "INF 2") {
            EXPECT_EQ(level, start) << engine;
        }
        run(runs);
        EXPECT_EQ(memory_charged(), level) << engine;
    }
    const std::uint64_t level = memory_charged();
    run({"INF 0", "OPT 4", "MIO 3", "ESTIMATE;"}); // OPT 4: gradient descent
    EXPECT_EQ(memory_charged(), level);
    ASSERT_TRUE(vm.reset());
    EXPECT_EQ(memory_charged(), empty + (level - start));
}

// A proximal hook that leaves the point where it is.
void keep_point(OptState<std::uint16_t, double>*) {}

// ESTIMATE holds the optimizer's state in the budget while it runs, besides the engine's base tables
// and the model's gradient (as INFER): the empirical marginals, the best point and the copy of the
// stored weights a refused fit restores, 8 weights each, FISTA's extrapolated and previous points, and
// with a proximal hook the scratch copies it judges each point on (the point, its gradient, and under
// FISTA the extrapolated point); all of it is given back when it ends. Without room for the
// state it is refused before any step, the stored weights as they were. The hook makes the first fit give
// column c a name list of its own in place of the one it shares with a, which the model keeps: a list
// (32 B) of two short names (80 B).
TEST_F(RunningBudgetTest, OptimizerStateCountsWhileEstimateRuns) {
    chain_model("idx_t UINT16 val_t FLT64");
    vm.set(INF, static_cast<size_t>(codes::EXTERN));
    vm.set(EXT, reinterpret_cast<void*>(&probe_factory));
    vm.set(CBU, reinterpret_cast<void*>(&note_total));
    // Blocks kept from making the model would make room for the refused fit once released.
    release_kept_large_blocks();
    const std::uint64_t start = memory_charged() + 32 + 80;
    const std::uint64_t tables = (8 * (2 * 8 + 2) + 3 * 8 + 2 * 2 + 48) + 8 * 8;
    const struct {
        const char* opt; // gradient descent, proximal, FISTA
        bool prox;
        std::uint64_t arrays; // arrays of 8 weights
    } cases[] = {{"OPT 4", false, 3},
                 {"OPT 5", false, 3},
                 {"OPT 6", false, 5},
                 {"OPT 5", true, 5},
                 {"OPT 6", true, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.opt) + (c.prox ? " with a proximal hook" : ""));
        vm.set(CPR, c.prox ? reinterpret_cast<std::size_t>(&keep_point) : std::size_t(0));
        StateProbe::seen = 0;
        run({c.opt, "MIO 3", "STP 0.5", "ESTIMATE;"});
        EXPECT_EQ(StateProbe::seen - start, tables + c.arrays * 8 * sizeof(double));
        EXPECT_EQ(memory_charged(), start);
    }
    vm.set(CPR, std::size_t(0));

    const auto* io = model<std::uint16_t, double>();
    const std::vector<double> weights(io->w, io->w + 8);
    qz_test::BudgetGuard budget(start + tables + 2 * 8 * sizeof(double) - 1);
    const std::string refusal = run_error<std::out_of_range>({"OPT 4", "ESTIMATE;"});
    EXPECT_EQ(refusal.rfind("ESTIMATE: needs 64 bytes", 0), 0u) << refusal;
    EXPECT_EQ(std::vector<double>(io->w, io->w + 8), weights);
    EXPECT_EQ(memory_charged(), start);
}

// Two contexts run engines on two threads at once: each fits the budget alone, together they do not,
// so the second one's INFER is refused naming the engine's tables, while the first completes.
TEST_F(RunningBudgetTest, EnginesOnTwoThreadsShareTheBudget) {
    chain_model("idx_t UINT16 val_t FLT64");
    const std::vector<std::string> same = {"idx_t UINT16 val_t FLT64",
                                           "DFN '" + (dir / "abc.csv").string() + "'",
                                           "LDX DPT;",
                                           "GRA CHAIN",
                                           "LDX GPT;",
                                           "MODEL;"};
    vm_t other(static_cast<std::ostream*>(&out));
    other.setCode(new std::vector<std::string>(same));
    other.run();
    for (vm_t* c : {&vm, &other}) {
        c->set(INF, static_cast<size_t>(codes::EXTERN));
        c->set(EXT, reinterpret_cast<void*>(&probe_factory));
    }
    const std::uint64_t start = memory_charged();
    run({"INFER;", "DEL PPT;"});
    const std::uint64_t peak = Probe::seen - start;
    ASSERT_EQ(memory_charged(), start);

    // Room for one run and the second one's weights' copy, not for its engine's tables.
    qz_test::BudgetGuard budget(start + peak + 8 * sizeof(double) + 8);
    std::string refusal;
    Probe::during = [&] {
        std::thread([&] {
            try {
                other.setCode(new std::vector<std::string>{"INFER;"});
                other.run();
            } catch (const std::out_of_range& e) {
                refusal = e.what();
            }
        }).join();
    };
    run({"INFER;"});
    EXPECT_EQ(refusal.rfind("inference engine: needs ", 0), 0u) << refusal;
    EXPECT_NE(vm.getP(PPT), nullptr);
    EXPECT_EQ(other.getP(PPT), nullptr);

    // Alone, each fits.
    run({"DEL PPT;"});
    other.setCode(new std::vector<std::string>{"INFER;", "DEL PPT;"});
    other.run();
    EXPECT_EQ(memory_charged(), start);
}

// The container's charge follows its arrays: structure learning, a new graph and STATS replace them,
// and the charge is the bytes of what it holds after each (the counters MODEL counts in are gone).
TEST_F(RunningBudgetTest, ContainerChargeFollowsItsArrays) {
    const std::string table = "DFN '" + file("abc.csv", ABC) + "'";
    run({"idx_t UINT16 val_t FLT64", table, "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
    std::uint64_t before = memory_charged();
    run({"MODEL;"});
    const auto held = [this] { return model<std::uint16_t, double>()->charge.bytes(); };
    EXPECT_EQ(held(), CHAIN_MODEL_BYTES);
    EXPECT_EQ(memory_charged() - before, CHAIN_MODEL_BYTES);

    // Chow-Liu counts on the complete graph (3 edges) and keeps a tree of 2 edges.
    run({"DEL MPT;", "DEL GPT;", "GRA CHOWLIU", "LDX GPT;", "MODEL;"});
    const auto dim = [this] { return model<std::uint16_t, double>()->dim; };
    ASSERT_EQ(dim(), 8u);
    EXPECT_EQ(held(), CHAIN_MODEL_BYTES);

    // The complete graph: 12 weights, no statistics; STATS counts 18 cells with 7 offsets on it.
    const std::uint64_t kept = MODEL_NAMES_BYTES + 3 * 2;
    run({"GRA FULL", "LDX GPT;"});
    EXPECT_EQ(held(), kept + 12 * 8);
    before = memory_charged();
    run({"STATS;"});
    EXPECT_EQ(held(), kept + 12 * 8 + 18 * 8 + 7 * 2);
    EXPECT_EQ(memory_charged() - before, 18 * 8 + 7 * 2u);
    run({"STATS;"}); // the same arrays again
    EXPECT_EQ(memory_charged() - before, 18 * 8 + 7 * 2u);
    // Back on the chain: 8 weights, and STATS's 14 cells with 6 offsets.
    run({"GRA CHAIN", "LDX GPT;", "STATS;"});
    EXPECT_EQ(held(), CHAIN_MODEL_BYTES);
}

// MODEL counts each byte once: with room for the container and for the arrays its statistics are
// counted in, and not a byte more, it fits; a byte less is refused naming the model, MPT as it was.
TEST_F(RunningBudgetTest, ModelNeedsItsBytesOnce) {
    run({"idx_t UINT16 val_t FLT64", abc(), "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
    // The container without its statistics (14 counts, 6 offsets), then the count: 14 counts with their
    // 32-bit counters, 6 offsets, three words per vertex and a plan of four words per edge; and while the
    // name lists are grouped, 84 bytes per column (a list number, two words and a hash entry).
    const std::uint64_t need =
        CHAIN_MODEL_BYTES - (14 * 8 + 6 * 2) + 14 * (8 + 4) + 6 * 2 + 3 * 3 * 8 + 2 * 4 * 8 + 3 * 84;
    {
        qz_test::BudgetGuard budget(memory_charged() + need - 1);
        const std::string refusal = run_error<std::out_of_range>({"MODEL;"});
        EXPECT_EQ(refusal.rfind("model: needs " + std::to_string(need) + " bytes", 0), 0u) << refusal;
        EXPECT_EQ(vm.getP(MPT), nullptr);
    }
    qz_test::BudgetGuard budget(memory_charged() + need);
    const std::uint64_t before = memory_charged();
    run({"MODEL;"});
    const auto* io = model<std::uint16_t, double>();
    EXPECT_EQ(io->charge.bytes(), CHAIN_MODEL_BYTES);
    EXPECT_EQ(memory_charged() - before, CHAIN_MODEL_BYTES);
}

// The lists of LPT and IGN count while a register holds them; a list above what is left is refused
// with the register keeping its list.
TEST_F(RunningBudgetTest, ListsAreCharged) {
    const std::uint64_t start = memory_charged();
    run({"LPT 1,2,3,4"});
    EXPECT_GE(memory_charged() - start, 4 * sizeof(std::size_t));
    const std::uint64_t one = memory_charged() - start;
    run({"IGN 5,6,7,8"});
    EXPECT_EQ(memory_charged() - start, 2 * one);
    {
        qz_test::BudgetGuard budget(memory_charged() + one - 1);
        const std::string refusal = run_error<std::out_of_range>({"LPT 9,10,11,12"});
        EXPECT_EQ(refusal.rfind("LPT: needs ", 0), 0u) << refusal;
        EXPECT_EQ(vm.getLP(LPT)->front(), 1u);
    }
    run({"DEL LPT;", "DEL IGN;"});
    EXPECT_EQ(memory_charged(), start);
}

} // namespace
