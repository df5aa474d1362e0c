// LDX on GPT: every graph kind, the vertex count from data, GVX or a held graph, the host edge list
// and adjacency files, a held model following the new graph, and EDG.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ops_fixture.h"

namespace {

using namespace ops_test;
using namespace QZ;
using Edges = std::vector<std::pair<int, int>>;

class GraphBuildingTest : public OpsTest {
protected:
    // A table of one row over `cols` columns.
    std::vector<std::string> data_of(size_t cols) {
        std::string head, row;
        for (size_t c = 0; c < cols; ++c) {
            head += (c ? ",c" : "c") + std::to_string(c);
            row += c ? ",0" : "0";
        }
        return {"DFN '" + file("cols" + std::to_string(cols) + ".csv", head + "\n" + row + "\n") + "'",
                "LDX DPT;"};
    }
    void build(size_t cols, std::vector<std::string> more) {
        std::vector<std::string> program = data_of(cols);
        program.insert(program.end(), more.begin(), more.end());
        program.push_back("LDX GPT;");
        run(program);
    }
    const AbstractGraph<std::uint64_t>& g() const { return *graph<std::uint64_t>(); }
};

TEST_F(GraphBuildingTest, GeneratedKindsOverTheDataColumns) {
    struct Case {
        size_t cols;
        std::vector<std::string> settings;
        size_t n;
        Edges edges;
    };
    const Case cases[] = {
        {5, {"GRA CHAIN"}, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {6, {"GRA CHAIN", "TXX 2"}, 3, {{0, 1}, {1, 2}}},
        {10,
         {"GRA GRID"},
         9,
         {{0, 3}, {0, 1}, {1, 4}, {1, 2}, {2, 5}, {3, 6}, {3, 4}, {4, 7}, {4, 5}, {5, 8}, {6, 7}, {7, 8}}},
        {3, {"GRA GRID"}, 1, {}},
        {4, {"GRA STAR", "CEN 2"}, 4, {{0, 2}, {1, 2}, {3, 2}}},
        {7, {"GRA RBM", "LPT 3,2"}, 5, {{0, 3}, {0, 4}, {1, 3}, {1, 4}, {2, 3}, {2, 4}}},
        {4, {"GRA FULL"}, 4, {{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}}},
        {3, {"GRA CHOWLIU"}, 3, {{1, 2}, {0, 2}, {0, 1}}},
        {3, {"GRA ELEMGM"}, 3, {{1, 2}, {0, 2}, {0, 1}}},
        {3, {"GRA CLIQUES"}, 3, {{1, 2}, {0, 2}, {0, 1}}},
    };
    for (const Case& c : cases) {
        vm.reset();
        build(c.cols, c.settings);
        ASSERT_NE(graph<std::uint64_t>(), nullptr) << c.settings[0];
        EXPECT_EQ(g().vertices(), c.n) << c.settings[0];
        EXPECT_EQ(edges(g()), c.edges) << c.settings[0];
        EXPECT_EQ(vm.get(GVX), c.n);
        EXPECT_EQ(vm.get(GEX), c.edges.size());
    }
}

TEST_F(GraphBuildingTest, VertexCountWithoutDataRows) {
    // No table: GVX as assigned.
    run({"GRA CHAIN", "GVX 4", "LDX GPT;"});
    EXPECT_EQ(g().vertices(), 4u);
    // A table without rows leaves the count to GVX, which reads as the held graph's count.
    run({"DFN '" + file("empty.csv", "a,b\n") + "'", "LDX DPT;", "GVX 10", "LDX GPT;"});
    EXPECT_EQ(g().vertices(), 4u);
    run({"DEL GPT;", "GVX 6", "LDX GPT;"});
    EXPECT_EQ(g().vertices(), 6u);
}

TEST_F(GraphBuildingTest, RbmFailuresKeepTheGraph) {
    build(3, {"GRA CHAIN"});
    const void* before = vm.getP(GPT);
    EXPECT_EQ(run_error<std::out_of_range>({"GRA RBM", "LPT 3,2", "TXX 2", "LDX GPT;"}),
              "Temporal RBM is not supported");
    EXPECT_TRUE(qz_test::begins_with(run_error<std::out_of_range>({"TXX 1", "DEL LPT;", "LDX GPT;"}),
                                     "RBM requires layer definition"));
    EXPECT_EQ(run_error<std::out_of_range>({"LPT 3", "LDX GPT;"}), "RBM requires more than one layer");
    EXPECT_EQ(vm.getP(GPT), before);
}

TEST_F(GraphBuildingTest, BadCountsAreRefusedBeforeAnythingIsBuilt) {
    build(3, {"GRA CHAIN"});
    const void* before = vm.getP(GPT);
    EXPECT_TRUE(
        qz_test::begins_with(run_error<std::out_of_range>({"DEL DPT;", "DEL GPT;", "GVX 0", "LDX GPT;"}),
                             "CHAIN requires at least one vertex"));
    build(3, {"GRA CHAIN"});
    before = vm.getP(GPT);
    EXPECT_EQ(run_error<std::out_of_range>({"GRA STAR", "CEN 3", "LDX GPT;"}),
              "STAR centre CEN 3 is not below the vertex count 3");
    EXPECT_EQ(run_error({"TXX 0", "GRA CHAIN", "LDX GPT;"}),
              "TXX must be at least 1 to divide the data's columns");
    EXPECT_EQ(vm.getP(GPT), before);
}

TEST_F(GraphBuildingTest, CountsBeyondNarrowIndicesAreRefused) {
    // 300 columns would wrap to 44 vertices under 8-bit indices.
    std::vector<std::string> program = data_of(300);
    program.insert(program.begin(), "idx_t UINT8 val_t UINT8");
    program.insert(program.end(), {"GRA CHAIN", "LDX GPT;"});
    EXPECT_EQ(run_error<std::out_of_range>(program),
              "the vertex count 300 exceeds the range of 8-bit indices: select idx_t UINT16 or wider");
    EXPECT_EQ(vm.getP(GPT), nullptr);
    // 100 vertices fit, but a complete graph over 17 has 136 edges, beyond 8-bit edge lists.
    run({"TXX 3", "LDX GPT;"});
    EXPECT_EQ(graph<std::uint8_t>()->vertices(), 100u);
    EXPECT_EQ(run_fails({"TXX 1", "DEL DPT;", "DEL GPT;", "GVX 17", "GRA FULL", "LDX GPT;"}),
              "Kn: 136 edges exceed the 128 edges that 8-bit indices allow (the edge lists hold 2m "
              "positions): select "
              "idx_t UINT16 or wider");
}

TEST_F(GraphBuildingTest, AdjacencyMatrixFile) {
    run({"GRA FILE", "GFN '" + file("adj.csv", "0,1,1\n1,0,0\n1,0,0\n") + "'", "LDX GPT;"});
    EXPECT_EQ(edges(g()), (Edges{{0, 1}, {0, 2}}));
    run({"GFN '" + file("below.csv", "0;0;0\n1;0;0\n1;1;0\n") + "'", "SEP ';'", "LDX GPT;"});
    EXPECT_EQ(g().vertices(), 3u);
    EXPECT_EQ(g().edges(), 0u);
    const void* before = vm.getP(GPT);
    EXPECT_EQ(run_error<std::out_of_range>({"GFN '" + file("bad.csv", "0;1\n1;0;1\n") + "'", "LDX GPT;"}),
              "wrong adjancency format: line 2 has 5 characters where the first row has 3");
    EXPECT_EQ(vm.getP(GPT), before);
}

TEST_F(GraphBuildingTest, HostEdgeListTakesTheAssignedCounts) {
    std::uint64_t list[4] = {0, 2, 1, 2};
    vm.set(EAP, static_cast<void*>(list));
    run({"GRA FILE", "GVX 3", "GEX 2", "LDX GPT;"});
    EXPECT_EQ(edges(g()), (Edges{{0, 2}, {1, 2}}));
    // A larger graph in GPT does not lend its counts: the host's array has only 2 edges.
    run({"DEL GPT;", "GRA CHAIN", "GVX 9", "LDX GPT;", "GRA FILE", "GVX 3", "GEX 2", "LDX GPT;"});
    EXPECT_EQ(g().vertices(), 3u);
    EXPECT_EQ(g().edges(), 2u);
    // The graph borrows the host's array.
    list[3] = 0;
    EXPECT_EQ(edges(g()), (Edges{{0, 2}, {1, 0}}));
    EXPECT_EQ(run_fails({"GVX 2", "LDX GPT;"}), "graph: edge 0 has an end not below 2");
}

TEST_F(GraphBuildingTest, KindsWithoutAGraphEmptyGpt) {
    build(3, {"GRA CHAIN"});
    run({"GRA OTHER", "LDX GPT;"});
    EXPECT_EQ(vm.getP(GPT), nullptr);
    EXPECT_EQ(run_error({"STGRAPH;"}), "no graph loaded");
}

TEST_F(GraphBuildingTest, EdgeEndPoints) {
    build(5, {"GRA CHAIN"});
    run({"MODEL;", "MIO 2", "EDG MIO;"});
    EXPECT_EQ(real(HP0), 2.0);
    EXPECT_EQ(real(HP1), 3.0);
    run({"GP0 3.9", "EDG GP0;"});
    EXPECT_EQ(real(HP0), 3.0);
    EXPECT_EQ(real(HP1), 4.0);
    EXPECT_EQ(run_error<std::out_of_range>({"MIO 4", "EDG MIO;"}), "edge 4 is not below the edge count 4");
    EXPECT_EQ(real(HP0), 3.0);
    EXPECT_EQ(run_error({"DEL MPT;", "EDG MIO;"}), "no model loaded");
}

// A held model over 3 vertices with the state counts 2, 3, 2 follows the new graph.
class HeldModelGraphTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        run({"DFN '" + file("s.csv", "a,b,c\n0,0,0\n1,1,1\n0,2,0\n") + "'", "LDX DPT;", "GRA CHAIN",
             "LDX GPT;", "MODEL;"});
    }
    IO<std::uint64_t, double>& io() const { return *model<std::uint64_t, double>(); }
    const AbstractGraph<std::uint64_t>& g() const { return *graph<std::uint64_t>(); }
    // Puts a host's container (external) over the graph in GPT into MPT, with the host's arrays.
    void hold_host(IO<std::uint64_t, double>& host, std::vector<std::uint64_t>& Y, std::vector<double>& w) {
        host.is_external = true;
        host.G = graph<std::uint64_t>();
        host.Y = Y.data();
        host.w = w.data();
        host.dim = static_cast<std::uint64_t>(w.size());
        vm.set(MPT, static_cast<void*>(&host));
    }
};

TEST_F(HeldModelGraphTest, ModelTakesTheNewGraphAndKeepsItsWeights) {
    ASSERT_EQ(io().dim, 12u);
    io().w[5] = 1.5;
    run({"GRA STAR", "CEN 0", "LDX GPT;"});
    EXPECT_EQ(edges(g()), (Edges{{1, 0}, {2, 0}}));
    EXPECT_EQ(io().G, vm.getP(GPT));
    EXPECT_EQ(io().dim, 10u);
    EXPECT_EQ(io().gtype, 3u);
    EXPECT_EQ(vm.get(DIM), 10u);
    EXPECT_EQ(io().w[5], 1.5);
    for (size_t i = 0; i < 10; ++i) {
        if (i != 5) {
            EXPECT_EQ(io().w[i], 0.0);
        }
    }
    // Counts laid out for the old graph are gone; STATS counts them for the new one.
    EXPECT_EQ(io().E, nullptr);
    EXPECT_EQ(io().woff, nullptr);
    run({"STATS;"});
    ASSERT_NE(io().woff, nullptr);
    EXPECT_EQ(io().woff[3 + 2], 7u + 10u);
}

TEST_F(HeldModelGraphTest, GrowingTheDimensionAddsZeroWeights) {
    run({"GRA FULL", "LDX GPT;"});
    EXPECT_EQ(io().dim, 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(io().w[i], 0.0);
}

// A host's container (external) taking new graphs: each new weight array is the container's, freed
// with the next one or with the container and charged as one array; the host's own weights and state
// counts are never freed and keep their values.
TEST_F(HeldModelGraphTest, HostContainerOwnsTheWeightsNewGraphsGiveIt) {
    std::vector<std::uint64_t> Y = {2, 3, 2};
    std::vector<double> w(12, 1.5);
    {
        IO<std::uint64_t, double> host;
        hold_host(host, Y, w);
        // (1,2) at 0, (0,2) at 6, (0,1) at 10: the chain's two blocks keep their pairs, (0,2) starts at 0.
        run({"GRA FULL", "LDX GPT;"});
        ASSERT_EQ(host.dim, 16u);
        ASSERT_NE(host.w, w.data());
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(host.w[i], i < 6 || i >= 10 ? 1.5 : 0.0) << i;
        EXPECT_EQ(host.charge.bytes(), 16 * sizeof(double));
        run({"GRA CHAIN", "LDX GPT;"}); // the array the first graph gave goes
        EXPECT_EQ(host.dim, 12u);
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(host.w[i], 1.5) << i;
        EXPECT_EQ(host.charge.bytes(), 12 * sizeof(double));
        run({"DEL MPT;"}); // the register lets go of the host's container, which stays
        EXPECT_EQ(vm.getP(MPT), nullptr);
    }
    EXPECT_EQ(w, std::vector<double>(12, 1.5));
    EXPECT_EQ(Y, (std::vector<std::uint64_t>{2, 3, 2}));
}

// A host's container whose weights are not the blocks of its graph cannot be moved block by block.
TEST_F(HeldModelGraphTest, HostWeightsOfAnotherLayoutAreRefused) {
    std::vector<std::uint64_t> Y = {2, 3, 2};
    std::vector<double> w(11, 1.5); // the chain needs 12
    IO<std::uint64_t, double> host;
    hold_host(host, Y, w);
    const void* before = vm.getP(GPT);
    EXPECT_EQ(run_error({"GRA FULL", "LDX GPT;"}),
              "the weights of the model in MPT are not laid out for its graph");
    EXPECT_EQ(vm.getP(GPT), before);
    EXPECT_EQ(host.G, before);
    EXPECT_EQ(host.w, w.data());
    EXPECT_EQ(host.dim, 11u);
    run({"DEL MPT;"});
}

TEST_F(HeldModelGraphTest, GraphOfAnotherVertexCountIsRefused) {
    const void* before = vm.getP(GPT);
    const void* stats = io().E;
    EXPECT_EQ(run_error({"GRA FILE", "GFN '" + file("a.csv", "0,1\n1,0\n") + "'", "LDX GPT;"}),
              "the new graph has 2 vertices but the model in MPT has 3");
    EXPECT_EQ(vm.getP(GPT), before);
    EXPECT_EQ(io().G, before);
    EXPECT_EQ(io().E, stats);
    EXPECT_EQ(io().dim, 12u);
}

TEST_F(HeldModelGraphTest, KindWithoutAGraphLeavesTheModelAsItWas) {
    const void* before = vm.getP(GPT);
    run({"GRA ST", "LDX GPT;"});
    EXPECT_EQ(vm.getP(GPT), nullptr);
    EXPECT_EQ(io().G, before);
    EXPECT_EQ(io().dim, 12u);
    EXPECT_NE(io().E, nullptr);
}

TEST_F(HeldModelGraphTest, ModelWhoseGraphWasReleasedIsNotUsed) {
    run({"DEL GPT;"});
    // The detached model no longer knows its vertex count; the refusal says what to do.
    EXPECT_EQ(run_error({"GRA CHAIN", "LDX GPT;"}),
              "the model in MPT lost its graph with DEL GPT and cannot take a new one: reload the model "
              "(LDX MPT) or release it (DEL MPT)");
    EXPECT_EQ(vm.getP(GPT), nullptr);
    // Without the model the graph can be built again.
    run({"DEL MPT;", "LDX GPT;"});
    EXPECT_EQ(g().vertices(), 3u);
}

} // namespace
