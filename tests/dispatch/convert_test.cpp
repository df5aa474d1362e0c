// The graph conversions STGRAPH, FLATGRAPH, JUNCTIONTREE and BOLTZMANNTREE: registers, the held
// model container, ownership of the old graphs, and refusals that leave everything unchanged.
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/config.h"
#include "dispatch_fixture.h"
#include "qz/graph/st_graph.h"

namespace {

using namespace QZ;

// The conversions in every configuration, chosen at run time by their words: each body is compiled
// once, and only the reads of typed objects once per configuration.
class ConvertEveryConfig : public DispatchTest, public ::testing::WithParamInterface<qz_test::ConfigWords> {
protected:
    size_t kind() const { return vm.get(GRA) & 0xFFu; }
    bool owned(const void* p) const { return vm.owned().find(p) != nullptr; }
    std::vector<size_t> layers() const {
        const auto* l = vm.getLP(LPT);
        return l == nullptr ? std::vector<size_t>{} : *l;
    }
};
INSTANTIATE_TEST_SUITE_P(Words, ConvertEveryConfig, ::testing::ValuesIn(qz_test::ALL_CONFIG_WORDS),
                         qz_test::config_name);

// The chain 0-1-2 through all four conversions, without a container.
TEST_P(ConvertEveryConfig, ChainThroughEveryConversion) {
    this->run({GetParam().words()});
    this->run({"GVX 3", "GRA CHAIN", "LDX GPT;", "TXX 1", "STGRAPH;"});
    void* chain = this->vm.getP(GPT);
    EXPECT_EQ(this->kind(), size_t{codes::CHAIN}); // one slice: nothing happens

    this->run({"TXX 2", "STGRAPH;"});
    void* st = this->vm.getP(GPT);
    EXPECT_EQ(this->vm.get(GVX), 6u);
    EXPECT_EQ(this->vm.get(GEX), 11u);
    EXPECT_EQ(this->kind(), size_t{codes::ST});
    const void* base = qz_test::visit_config(GetParam(), [st]<typename I, typename V>() -> const void* {
        return static_cast<STGraph<I>*>(static_cast<AbstractGraph<I>*>(st))->base();
    });
    EXPECT_EQ(base, chain);

    this->run({"FLATGRAPH;"});
    EXPECT_EQ(this->vm.getP(GPT), chain);
    EXPECT_EQ(this->kind(), size_t{codes::OTHER});
    EXPECT_FALSE(this->owned(st)); // only the wrapper is released
    EXPECT_TRUE(this->owned(chain));

    this->run({"JUNCTIONTREE;"});
    EXPECT_EQ(this->vm.get(GVX), 3u);
    EXPECT_EQ(this->vm.get(GEX), 2u);
    EXPECT_EQ(this->kind(), size_t{codes::JTG});
    EXPECT_TRUE(this->owned(chain)); // the junction tree keeps the old graph

    void* jt = this->vm.getP(GPT);
    this->run({"DEL GPT;", "GVX 3", "GRA CHAIN", "LDX GPT;", "BOLTZMANNTREE;"});
    EXPECT_EQ(this->layers(), (std::vector<size_t>{3, 2, 1, 0}));
    EXPECT_EQ(this->vm.get(GVX), 6u);
    EXPECT_EQ(this->vm.get(GEX), 5u);
    EXPECT_EQ(this->kind(), size_t{codes::DBT});
    EXPECT_EQ(this->vm.get(SNK), 0u);
    EXPECT_FALSE(this->owned(jt));
    EXPECT_TRUE(this->owned(chain));
}

// With a container whose vertex count the new graph keeps, the container's G (and H) follow and its
// kind, dimension, weights and statistics stay.
TEST_P(ConvertEveryConfig, HeldModelFollowsAGraphOfItsVertexCount) {
    qz_test::visit_config(GetParam(), [this]<typename I, typename V>() {
        auto* io = this->template hold_chain<I, V>({2, 3, 2, 2, 3, 2});
        const auto gtype = io->gtype;
        const auto dim = io->dim;
        V* w = io->w;
        // GPT: a chain of 3, whose two slices have the container's 6 vertices.
        auto* three = new Chain<I>(3);
        ops::hold_graph<I>(this->vm, three);
        this->run({"TXX 2", "STGRAPH;"});
        EXPECT_EQ(static_cast<const void*>(io->G), this->vm.getP(GPT));
        EXPECT_EQ(io->H, three);
        EXPECT_EQ(io->gtype, gtype);
        EXPECT_EQ(io->dim, dim);
        EXPECT_EQ(io->w, w);

        // The junction tree of the 6-vertex unrolled graph has another node count: refused, unchanged.
        void* st = this->vm.getP(GPT);
        EXPECT_EQ(this->run_error({"JUNCTIONTREE;"}).find("the new graph has"), 0u);
        EXPECT_EQ(this->vm.getP(GPT), st);
        EXPECT_EQ(this->kind(), size_t{codes::ST});
        EXPECT_EQ(static_cast<const void*>(io->G), st);

        // DEL GPT releases the spatio-temporal graph with its base and detaches both from the container.
        this->run({"DEL GPT;"});
        EXPECT_FALSE(this->owned(st));
        EXPECT_FALSE(this->owned(three));
        EXPECT_EQ(io->G, nullptr);
        EXPECT_EQ(io->H, nullptr);
    });
}

} // namespace

namespace {

using namespace QZ;

class ConvertTest : public DispatchTest {
protected:
    size_t kind() const { return vm.get(GRA) & 0xFFu; }
    std::vector<size_t> layers() const {
        const auto* l = vm.getLP(LPT);
        return l == nullptr ? std::vector<size_t>{} : *l;
    }
    void chain3() { run({"GVX 3", "GRA CHAIN", "LDX GPT;"}); }
};

TEST_F(ConvertTest, BoltzmannTreeTakesItsOutputUnitsFromTheTable) {
    select<std::uint32_t, double>();
    struct Case {
        std::string csv;
        size_t snk_before;
        size_t snk;
        std::vector<size_t> layers;
    };
    const std::vector<Case> cases = {
        {"a,b,c,d\n0,1,0,1\n1,0,1,1\n", 5, 1, {3, 2, 1, 1}}, // 4 columns with rows: SNK = 4 - 3
        {"a,b,c,d\n", 2, 2, {3, 2, 1, 2}},                   // no rows: SNK keeps its value
    };
    for (const auto& c : cases) {
        run({"DEL GPT;", "DEL DPT;"});
        chain3(); // before the table, whose columns would set the vertex count
        hold_table(c.csv);
        vm.set(SNK, c.snk_before);
        run({"BOLTZMANNTREE;"});
        EXPECT_EQ(vm.get(SNK), c.snk) << c.csv;
        EXPECT_EQ(layers(), c.layers) << c.csv;
    }
}

TEST_F(ConvertTest, RefusalsLeaveEveryRegisterUnchanged) {
    struct Case {
        std::string name;
        std::vector<std::string> setup;
        std::string line;
        bool out_of_range;
    };
    const std::vector<Case> cases = {
        {"table narrower than the graph", {"SNK 4"}, "BOLTZMANNTREE;", false},
        {"SNK beyond 8-bit indices", {"SNK 256"}, "BOLTZMANNTREE;", true},
        {"TXX beyond 8-bit indices", {"TXX 256"}, "STGRAPH;", true},
        {"flattening a graph that is not spatio-temporal", {}, "FLATGRAPH;", false},
    };
    for (const auto& c : cases) {
        run({"DEL GPT;", "DEL DPT;"});
        select<std::uint8_t, double>();
        chain3();
        if (c.name.rfind("table", 0) == 0) hold_table("a,b\n0,1\n");
        run(c.setup);
        void* graph = vm.getP(GPT);
        void* list = vm.getP(LPT);
        const size_t snk = vm.get(SNK);
        if (c.out_of_range)
            run_error<std::out_of_range>({c.line});
        else
            run_error<std::logic_error>({c.line});
        EXPECT_EQ(vm.getP(GPT), graph) << c.name;
        EXPECT_EQ(vm.getP(LPT), list) << c.name;
        EXPECT_EQ(vm.get(SNK), snk) << c.name;
        EXPECT_EQ(kind(), size_t{codes::CHAIN}) << c.name;
        EXPECT_NE(vm.owned().find(graph), nullptr) << c.name;
    }
}

TEST_F(ConvertTest, HeldModelFollowsTheBoltzmannTreeAndTheOldGraphGoes) {
    // A container over 6 vertices; GPT a chain of 3, whose tree has 3 + 2 + 1 = 6 units.
    auto* io = hold_chain<std::uint16_t, float>({2, 2, 2, 2, 2, 2});
    const void* model_graph = io->G;
    const auto dim = io->dim;
    auto* three = new Chain<std::uint16_t>(3);
    ops::hold_graph<std::uint16_t>(vm, three);
    run({"BOLTZMANNTREE;"});
    EXPECT_EQ(static_cast<const void*>(io->G), vm.getP(GPT));
    EXPECT_EQ(io->dim, dim);
    EXPECT_EQ(vm.owned().find(three), nullptr);
    EXPECT_NE(vm.owned().find(model_graph), nullptr); // not GPT's graph: it stays
}

TEST_F(ConvertTest, GraphOfAnotherIndexWidthIsRefused) {
    select<std::uint16_t, double>();
    chain3();
    select<std::uint8_t, double>();
    for (const char* line : {"STGRAPH;", "FLATGRAPH;", "JUNCTIONTREE;", "BOLTZMANNTREE;"})
        EXPECT_EQ(run_error({"TXX 2", line}), "the graph in GPT was built under another idx_t") << line;
}

TEST_F(ConvertTest, BoltzmannTreeReleasesTheUnrolledGraphAndItsBase) {
    select<std::uint64_t, double>();
    chain3();
    void* chain = vm.getP(GPT);
    run({"TXX 2", "STGRAPH;"});
    void* st = vm.getP(GPT);
    run({"BOLTZMANNTREE;"});
    EXPECT_EQ(vm.owned().find(st), nullptr);
    EXPECT_EQ(vm.owned().find(chain), nullptr);
    // Two slices of the chain: 6 vertices, cliques of the filled graph joined into a tree.
    const auto l = layers();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], 6u);
    EXPECT_EQ(l[2], l[1] - 1);
    EXPECT_EQ(vm.get(GVX), l[0] + l[1] + l[2] + l[3]);
}

} // namespace
