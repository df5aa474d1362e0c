// MODEL and STATS: the container they build or recount in every configuration, the real data sets,
// and the refusals that leave MPT and the statistics as they were.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "../support/budget_guard.h"
#include "ops_fixture.h"
#include "qz/graph/generated.h"
#include "qz/graph/st_graph.h"
#include "qz/ops/held.h"

namespace {

using namespace ops_test;
using namespace QZ;

TYPED_TEST_SUITE(TypedOpsTest, AllConfigs);

TYPED_TEST(TypedOpsTest, ChainModelOfTheExampleTable) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    this->run({"LPT 2,3,2", "IGN 1,4", "TXX 1", "REP ISING"});
    this->chain_model(TypeParam::words());
    const IO<idx_t, val_t>* io = this->io();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(this->vm.get(DIM), 8u);
    EXPECT_EQ(io->G, this->vm.getP(GPT));
    EXPECT_EQ(io->H, nullptr);
    EXPECT_EQ(std::vector<size_t>(io->Y, io->Y + 3), (std::vector<size_t>{2, 2, 2}));
    EXPECT_EQ(*io->Xnames, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(io->Ynames->size(), 3u);
    EXPECT_EQ(*(*io->Ynames)[1], (std::vector<std::string>{"1", "0"}));
    EXPECT_TRUE(std::all_of(io->w, io->w + 8, [](val_t x) { return x == val_t(0); }));
    EXPECT_EQ(io->gtype, 1u);
    EXPECT_EQ(io->T, 1u);
    EXPECT_EQ(io->decay, 12u);
    EXPECT_EQ(io->K, 0u);
    EXPECT_EQ(io->num_instances, 4u);
    EXPECT_EQ(io->llist, "2,3,2");
    EXPECT_EQ(io->clist, "1,4");
    // Rows (0,0,0), (1,0,0), (0,1,1), (1,1,1) in codes; b codes "1" as 0.
    ASSERT_EQ(io->odim, 6u);
    ASSERT_EQ(io->sdim, 14u);
    EXPECT_EQ(std::vector<size_t>(io->woff, io->woff + 6), (std::vector<size_t>{0, 2, 4, 6, 10, 14}));
    EXPECT_EQ(std::vector<double>(io->E, io->E + 14),
              (std::vector<double>{2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 2, 0, 0, 2}));
}

TYPED_TEST(TypedOpsTest, StatsRecountsWithTheSameSeed) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    this->run({TypeParam::words(), "DFN '" + this->file("m.csv", "a,b\n0,?\n?,1\n1,?\n?,?\n0,1\n") + "'",
               "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;"});
    IO<idx_t, val_t>* io = this->io();
    io->w[0] = val_t(3);
    std::vector<std::vector<double>> counts;
    for (int i = 0; i < 2; ++i) {
        this->run({"SEED 42", "STATS;"});
        counts.emplace_back(io->E, io->E + io->sdim);
        // Every row is counted once per vertex, missing cells drawn.
        EXPECT_EQ(io->E[0] + io->E[1], 5.0);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(io->w[0], val_t(3)) << "STATS keeps the weights";
    EXPECT_EQ(io->num_instances, 5u);
}

// A table without rows (it has no columns either: they are counted from the rows) is refused by
// MODEL and STATS, even over a graph it covers (no vertices), and the refusal changes nothing; a
// graph without edges gives a model of vertex blocks only.
TYPED_TEST(TypedOpsTest, EmptyTableRefusedAndEdgelessGraph) {
    using val_t = typename TypeParam::val_t;
    const std::string empty = "DFN '" + this->file("empty.csv", "a,b,c\n") + "'";
    this->run({TypeParam::words(), empty, "LDX DPT;", "GVX 0", "GRA GRID", "LDX GPT;"});
    EXPECT_EQ(this->vm.get(NNN), 0u);
    EXPECT_EQ(this->run_error({"MODEL;"}),
              "MODEL: the table in DPT has no rows, and statistics of zero rows mean nothing");
    EXPECT_EQ(this->vm.getP(MPT), nullptr);

    this->run({"DEL DPT;", "DFN '" + this->file("abc.csv", ABC) + "'", "LDX DPT;", "LDX GPT;", "MODEL;"});
    const auto* io = this->io();
    const std::vector<val_t> counted(io->E, io->E + io->sdim);
    this->run({"DEL DPT;", empty, "LDX DPT;"});
    EXPECT_EQ(this->run_error({"STATS;"}),
              "STATS: the table in DPT has no rows, and statistics of zero rows mean nothing");
    EXPECT_EQ(this->io(), io);
    EXPECT_EQ(std::vector<val_t>(io->E, io->E + io->sdim), counted);
    EXPECT_EQ(io->num_instances, 4u);
    EXPECT_EQ(io->G->vertices(), 1u);
    EXPECT_EQ(io->dim, 0u);
    EXPECT_EQ(io->odim, 2u);
    EXPECT_EQ(io->sdim, 2u);
    EXPECT_EQ(io->E[0] + io->E[1], val_t(4));
}

class ModelEveryConfig : public WordsOpsTest {};
INSTANTIATE_TEST_SUITE_P(EveryConfig, ModelEveryConfig, EVERY_CONFIG, qz_test::config_name);

TEST_P(ModelEveryConfig, ModelTwiceKeepsTheFirstWithTheContext) {
    this->chain_model(this->words());
    const void* first = this->vm.getP(MPT);
    this->run({"MODEL;"});
    EXPECT_NE(this->vm.getP(MPT), first);
    ASSERT_NE(this->vm.owned().find(first), nullptr);
    EXPECT_EQ(this->vm.owned().find(first)->kind, OwnedKind::MODEL);
    EXPECT_EQ(this->model_graph(), this->vm.getP(GPT));
}

// Refusals of MODEL leave MPT and GPT as they were.
TEST_P(ModelEveryConfig, FailedModelLeavesTheRegisters) {
    this->chain_model(this->words());
    const void* model = this->vm.getP(MPT);
    const void* graph = this->vm.getP(GPT);
    const size_t owned = this->vm.owned().size();
    EXPECT_EQ(this->run_error({"REP STLINEAR", "MODEL;"}),
              "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)");
    // A host's write of PEL is not clamped: ELEMGM refuses a fraction above 1 before counting.
    this->vm.setRegValByName("PEL", std::bit_cast<size_t>(1.5));
    EXPECT_EQ(this->template run_error<std::out_of_range>({"REP NONE", "GRA ELEMGM", "MODEL;"}),
              "ELEMGM needs a fraction PEL between 0 and 1, not 1.500000");
    // Vertex sets are counted on complete graphs only.
    EXPECT_EQ(
        this->run_error({"REP NONE", "GRA CLIQUES", "MODEL;"}),
        "the statistics of vertex sets need a complete graph, but the graph has 2 edges over 3 vertices");
    EXPECT_EQ(this->run_error({"GRA CLIQUES", "STATS;"}),
              "STATS under CLIQUES counts a complete graph numbered as Kn numbers its pairs; count a learned "
              "graph under another GRA");
    EXPECT_EQ(this->vm.getP(MPT), model);
    EXPECT_EQ(this->vm.getP(GPT), graph);
    EXPECT_EQ(this->vm.owned().size(), owned);
}

// Columns with the same category names in the same order share one list in the container, which
// MODEL gives every vertex as the table names it; orders and sets that differ keep lists of their own.
TEST_F(OpsTest, ModelSharesEqualCategoryListsOnly) {
    // First appearance sets the order: a, c: x y; b, e: y x; d: x y z; f: x.
    const std::string csv = "a,b,c,d,e,f\nx,y,x,x,y,x\ny,x,y,y,x,x\nx,x,y,z,y,x\n";
    run({"DFN '" + file("names.csv", csv) + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;"});
    const auto* io = model<std::uint64_t, double>();
    ASSERT_NE(io, nullptr);
    using Names = std::vector<std::string>;
    const std::vector<Names> expected = {{"x", "y"},      {"y", "x"}, {"x", "y"},
                                         {"x", "y", "z"}, {"y", "x"}, {"x"}};
    const std::vector<std::size_t> list_of = {0, 1, 0, 2, 1, 3}; // which distinct list each column holds
    ASSERT_EQ(io->Ynames->size(), expected.size());
    for (std::size_t v = 0; v < expected.size(); ++v) {
        EXPECT_EQ(*(*io->Ynames)[v], expected[v]) << v;
        for (std::size_t u = 0; u < v; ++u)
            EXPECT_EQ((*io->Ynames)[u] == (*io->Ynames)[v], list_of[u] == list_of[v]) << u << ", " << v;
    }
    run({"DEL MPT;"});
}

TEST_F(OpsTest, GraphWiderThanTheDataIsRefused) {
    run({"idx_t UINT32 val_t FLT32", "DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;", "GRA FILE",
         "GFN '" + file("k4.csv", "0,1,1,1\n1,0,1,1\n1,1,0,1\n1,1,1,0\n") + "'", "LDX GPT;"});
    EXPECT_EQ(run_error({"MODEL;"}), "the graph has 4 vertices but the data only 3 columns");
    EXPECT_EQ(vm.getP(MPT), nullptr);
}

// Only a graph put into GPT from C++ gets there: LDX GPT refuses other vertex counts while a model
// is held.
TEST_F(OpsTest, StatsGraphWiderThanTheModelIsRefused) {
    run({"idx_t UINT16 val_t FLT64", "DFN '" + file("four.csv", "a,b,c,d\n0,1,0,1\n") + "'", "LDX DPT;",
         "GRA FILE", "GFN '" + file("p3.csv", "0,1,0\n1,0,1\n0,1,0\n") + "'", "LDX GPT;", "MODEL;"});
    auto* io = model<std::uint16_t, double>();
    const double* stats = io->E;
    ops::hold_graph<std::uint16_t>(vm, new Chain<std::uint16_t>(4));
    EXPECT_EQ(run_error({"STATS;"}), "the graph has 4 vertices but the model only 3 state counts");
    EXPECT_EQ(io->E, stats);
}

TEST_F(OpsTest, SpatioTemporalModelTakesTheBaseGraph) {
    run({"idx_t UINT32 val_t FLT64",
         "DFN '" + file("six.csv", "a,b,c,d,e,f\n0,1,0,1,0,1\n1,0,0,0,1,1\n") + "'", "LDX DPT;"});
    auto* base = new Chain<std::uint32_t>(3);
    ops::adopt_graph<std::uint32_t>(vm, base);
    ops::hold_graph<std::uint32_t>(vm, new STGraph<std::uint32_t>(base, 2));
    run({"REP STLINEAR", "TXX 2", "MODEL;"});
    const auto* io = model<std::uint32_t, double>();
    EXPECT_EQ(io->H, base);
    EXPECT_EQ(io->decay, 1u);
    EXPECT_EQ(io->T, 2u);
    EXPECT_EQ(io->G, vm.getP(GPT));
}

// 300 rows of 3 columns, more than 8-bit indices count.
std::string many_rows() {
    std::string text = "a,b,c\n";
    for (int r = 0; r < 300; ++r) text += r % 2 ? "0,1,0\n" : "1,0,1\n";
    return text;
}

TEST_F(OpsTest, RowsBeyondNarrowIndicesAreRefused) {
    chain_model("idx_t UINT8 val_t FLT64");
    auto* io = model<std::uint8_t, double>();
    const double* stats = io->E;
    run({"DFN '" + file("many.csv", many_rows()) + "'", "LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 300u);
    EXPECT_EQ(run_error<std::out_of_range>({"STATS;"}),
              "the data has 300 rows, more than 8-bit indices count: select idx_t UINT16 or wider");
    EXPECT_EQ(io->E, stats);
    EXPECT_EQ(io->num_instances, 4u);
    EXPECT_EQ(run_error<std::out_of_range>({"MODEL;"}),
              "the data has 300 rows, more than 8-bit indices count: select idx_t UINT16 or wider");
    EXPECT_EQ(vm.getP(MPT), static_cast<void*>(io));
}

struct DataSet {
    const char* file;
    size_t rows;
    size_t columns;
};
const DataSet DATA_SETS[] = {
    {"HouseVotes84.csv", 435, 17}, {"Soybean.csv", 683, 36}, {"BreastCancer.csv", 699, 10}};

template <typename C>
class DataSetTest : public TypedOpsTest<C> {};
TYPED_TEST_SUITE(DataSetTest, WideConfigs);

TYPED_TEST(DataSetTest, RealDataSetsLoadAndModelAsChains) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    for (const DataSet& d : DATA_SETS) {
        this->vm.reset();
        this->run({TypeParam::words(), "DFN '" + fixture(d.file) + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;",
                   "MODEL;"});
        EXPECT_EQ(this->vm.get(NNN), d.rows) << d.file;
        EXPECT_EQ(this->vm.get(GVX), d.columns) << d.file;
        EXPECT_EQ(this->vm.get(GEX), d.columns - 1) << d.file;
        const IO<idx_t, val_t>* io = this->io();
        EXPECT_EQ(io->num_instances, d.rows);
        size_t dim = 0;
        for (size_t v = 0; v + 1 < d.columns; ++v) dim += size_t(io->Y[v]) * io->Y[v + 1];
        EXPECT_EQ(this->vm.get(DIM), dim) << d.file;
        // Every vertex and every edge block counts every row once, missing cells drawn.
        for (size_t b = 0; b + 1 < io->odim; ++b) {
            double sum = 0;
            for (size_t i = io->woff[b]; i < io->woff[b + 1]; ++i) sum += static_cast<double>(io->E[i]);
            EXPECT_EQ(sum, static_cast<double>(d.rows)) << d.file << " block " << b;
        }
    }
}

TEST_F(OpsTest, NarrowIndicesRefuseTheRealDataSets) {
    for (const char* config :
         {"idx_t UINT8 val_t UINT8", "idx_t UINT8 val_t FLT32", "idx_t UINT8 val_t FLT64"})
        for (const DataSet& d : DATA_SETS) {
            vm.reset();
            run({config, "DFN '" + fixture(d.file) + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
            EXPECT_EQ(run_error<std::out_of_range>({"MODEL;"}),
                      "the data has " + std::to_string(d.rows) +
                          " rows, more than 8-bit indices count: select idx_t UINT16 or wider");
            EXPECT_EQ(vm.getP(MPT), nullptr);
        }
}

} // namespace

namespace {

// A column whose cells are all missing loads with no categories and MODEL refuses it as a vertex
// without states, naming the column (the statistics refuse it for STATS alike). Under a held model
// the categories are the model's, so the same column is counted as missing cells.
TEST_F(OpsTest, VertexWithoutStatesIsRefusedNamingItsColumn) {
    const std::string refusal = "column b has no states (every cell is missing), so it cannot be a vertex";
    run({"idx_t UINT32 val_t FLT64", "DFN '" + file("gap.csv", "a,b,c\n0,?,1\n1,?,0\n") + "'", "LDX DPT;",
         "GRA CHAIN", "LDX GPT;"});
    EXPECT_EQ(run_error({"MODEL;"}), refusal);
    EXPECT_EQ(vm.getP(MPT), nullptr);
    // A model made from a complete table, then recounted on the one with the empty column.
    run({"DEL DPT;", "DEL GPT;", "DFN '" + file("full.csv", "a,b,c\n0,1,1\n1,0,0\n") + "'", "LDX DPT;",
         "LDX GPT;", "MODEL;", "DEL DPT;", "HED 1", "DFN '" + file("gap2.csv", "a,b,c\n0,?,1\n") + "'",
         "LDX DPT;"});
    auto* io = model<std::uint32_t, double>();
    const double* stats = io->E;
    EXPECT_EQ(io->Y[1], 2u); // locked to the model's categories, so STATS counts the cell as missing
    run({"STATS;"});
    EXPECT_NE(io->E, stats);
}

// 2 columns of 16000 states: 2.56e8 weights, refused before they are allocated.
TEST_F(OpsTest, ModelAboveTheMemoryBudgetIsRefused) {
    const std::string bytes = binary_file(BINARY_MAGIC, 2, 2, 16000, {0, 1, 2, 3});
    run({"DFN '" + file("wide.bin", bytes) + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
    qz_test::BudgetGuard budget(std::uint64_t(1) << 30);
    const std::string message = run_error<std::out_of_range>({"MODEL;"});
    EXPECT_EQ(message.rfind("model: needs ", 0), 0u) << message;
    EXPECT_NE(message.find(" above the memory budget of "), std::string::npos) << message;
    EXPECT_EQ(vm.getP(MPT), nullptr);
}

// The same table under a budget that each array alone fits: 2.56e8 weights of 8 bytes (2.048e9
// bytes) and 2.56032e8 counts of 8 bytes with their 4-byte counters (3.072384e9 bytes) are each
// below 4 GiB, their sum is not. The refusal names the whole, before anything is allocated.
TEST_F(OpsTest, ModelRefusesTheTotalOfItsArraysAboveTheMemoryBudget) {
    const std::string bytes = binary_file(BINARY_MAGIC, 2, 2, 16000, {0, 1, 2, 3});
    run({"idx_t UINT32 val_t FLT64", "DFN '" + file("wide.bin", bytes) + "'", "LDX DPT;", "GRA CHAIN",
         "LDX GPT;"});
    const std::uint64_t budget = std::uint64_t(4) << 30;
    qz_test::BudgetGuard guard(budget);
    const std::string message = run_error<std::out_of_range>({"MODEL;"});
    // "model: needs N bytes, which with the H bytes already held is above the memory budget of B bytes":
    // the table and the graph hold H.
    const std::string prefix = "model: needs ";
    const std::string suffix = " is above the memory budget of " + std::to_string(budget) + " bytes";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    ASSERT_GT(message.size(), prefix.size() + suffix.size()) << message;
    EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix) << message;
    const std::uint64_t needed = std::stoull(message.substr(prefix.size()));
    const std::uint64_t arrays = 2048000000ULL + 3072384000ULL;
    EXPECT_GE(needed, arrays);
    EXPECT_LT(needed, arrays + (1u << 20)); // the bookkeeping is small
    EXPECT_EQ(vm.getP(MPT), nullptr);
}

// The 36-byte file of 2 columns of 65535 states under the default budget, half the physical
// memory: 65535^2 weights of 8 bytes and 65535^2 + 2 * 65535 counts of 12 bytes, about 86 GB.
TEST_F(OpsTest, ModelOf65535StatesIsRefusedUnderTheDefaultBudget) {
    const std::uint64_t half_memory = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) / 2 *
                                      static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
    const std::uint64_t weights = 65535ULL * 65535ULL;
    const std::uint64_t arrays = weights * 8 + (weights + 2 * 65535ULL) * 12;
    if (half_memory >= arrays) GTEST_SKIP() << "half the physical memory holds " << arrays << " bytes";
    qz_test::BudgetGuard guard(half_memory);
    const std::string bytes = binary_file(BINARY_MAGIC, 2, 2, 65535, {0, 1, 2, 3});
    run({"idx_t UINT32 val_t FLT64", "DFN '" + file("states.bin", bytes) + "'", "LDX DPT;", "GRA CHAIN",
         "LDX GPT;"});
    const std::string message = run_error<std::out_of_range>({"MODEL;"});
    EXPECT_EQ(message.rfind("model: needs ", 0), 0u) << message;
    EXPECT_NE(message.find(" above the memory budget of " + std::to_string(half_memory) + " bytes"),
              std::string::npos)
        << message;
    EXPECT_EQ(vm.getP(MPT), nullptr);
}

} // namespace
