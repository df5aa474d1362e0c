// MODEL under the structure-learning graph kinds: the learned graph takes the complete graph's
// place in the container and in GPT, the context releases the complete graph, progress reaches
// the host's callback, and refusals leave registers and owned objects as they were.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../support/budget_guard.h"
#include "ops_fixture.h"
#include "qz/core/memory_budget.h"
#include "qz/ops/held.h"
#include "qz/ops/model_ops.h"

using namespace ops_test;
using namespace QZ;

namespace {

struct Report {
    size_t step, total;
    std::string phase;
    bool operator==(const Report&) const = default;
};
std::vector<Report> reports;
void record(size_t step, size_t total, const char* phase) {
    reports.push_back({step, total, phase});
}

class Learning : public WordsOpsTest {
protected:
    // The example table (b and c equal in state order, a independent of both) and its complete graph.
    const void* complete_graph(const std::string& kind) {
        this->run(
            {words(), "DFN '" + this->file("abc.csv", ABC) + "'", "LDX DPT;", "GRA " + kind, "LDX GPT;"});
        return this->vm.getP(GPT);
    }
};
INSTANTIATE_TEST_SUITE_P(EveryConfig, Learning, EVERY_CONFIG, qz_test::config_name);

} // namespace

TEST_P(Learning, ChowLiuReplacesTheCompleteGraphEverywhere) {
    const void* kn = this->complete_graph("CHOWLIU");
    const size_t owned = this->vm.owned().size();
    reports.clear();
    this->vm.setRegValByName("CBP", reinterpret_cast<size_t>(&record));
    this->run({"MODEL;"});
    ASSERT_NE(this->vm.getP(MPT), nullptr);
    EXPECT_EQ(this->model_graph(), this->vm.getP(GPT));
    EXPECT_NE(this->vm.getP(GPT), kn);
    // Informations: (1, 2) ln 2, (0, 2) and (0, 1) 0; the tie goes to the lower edge number, (0, 2).
    EXPECT_EQ(this->graph_edges(), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(this->vm.get(GRA), codes::CHOWLIU);
    EXPECT_EQ(this->model_gtype(), codes::CHOWLIU);
    EXPECT_EQ(this->vm.get(DIM), 8u);
    // The complete graph is gone; the learned graph and the model are the context's.
    EXPECT_EQ(this->vm.owned().find(kn), nullptr);
    EXPECT_EQ(this->vm.owned().size(), owned + 1);
    ASSERT_NE(this->vm.owned().find(this->vm.getP(GPT)), nullptr);
    EXPECT_EQ(this->vm.owned().find(this->vm.getP(GPT))->kind, OwnedKind::GRAPH);
    EXPECT_EQ(reports, (std::vector<Report>{{1, 3, "CHOWLIU"}, {2, 3, "CHOWLIU"}, {3, 3, "CHOWLIU"}}));
    // The learned model is used as any model.
    this->run({"CLOSEDFORM;", "INFER;"});
}

TEST_P(Learning, ElemGMTakesTheFractionInTheValueType) {
    this->complete_graph("ELEMGM");
    // 0.1 is 0 for integer models: no edge. Floating-point models keep (1, 2), whose equal-state
    // cells score (2/3)·ln 2 against 0 everywhere else: the threshold is the second largest of
    // the 12 magnitudes and the cap 0.3 admits one edge.
    this->run({"PEL 0.1", "MODEL;"});
    EXPECT_EQ(this->vm.get(GEX), GetParam().floating() ? 1u : 0u);
    EXPECT_EQ(this->vm.get(GRA), codes::ELEMGM);
}

TEST_P(Learning, RefusedFractionsLeaveEverythingAsItWas) {
    const void* kn = this->complete_graph("ELEMGM");
    const size_t owned = this->vm.owned().size();
    for (double pel : {std::nan(""), -0.5, 2.0}) {
        this->vm.setRegValByName("PEL", std::bit_cast<size_t>(pel));
        this->template run_error<std::out_of_range>({"MODEL;"});
        EXPECT_EQ(this->vm.getP(MPT), nullptr);
        EXPECT_EQ(this->vm.getP(GPT), kn);
        EXPECT_EQ(this->vm.owned().size(), owned);
        ASSERT_NE(this->vm.owned().find(kn), nullptr);
    }
}

TEST_P(Learning, CliquesOfUpToThreeVertices) {
    this->complete_graph("CLIQUES");
    reports.clear();
    this->vm.setRegValByName("CBP", reinterpret_cast<size_t>(&record));
    // b and c are equal and a independent of both; the information of the triple is 0. Floating-
    // point models keep the threshold 0.5, which the triple misses: the pair (1, 2), then a pair
    // with 0. Integer models truncate it to 0, which the triple reaches: a triangle.
    this->run({"KXX 3", "PEL 0.5", "MODEL;"});
    const auto edges = this->graph_edges();
    ASSERT_EQ(edges.size(), GetParam().floating() ? 2u : 3u);
    EXPECT_EQ(edges.back(), (std::pair<int, int>{1, 2}));
    EXPECT_EQ(this->vm.get(GRA), codes::CLIQUES);
    EXPECT_EQ(this->model_graph(), this->vm.getP(GPT));
    size_t entropy = 0, info = 0;
    for (const Report& r : reports) {
        entropy += r.phase == "ENTROPY";
        info += r.phase == "MUTUAL INFORMATION";
    }
    EXPECT_EQ(entropy, 7u);
    EXPECT_EQ(info, 4u);
    this->run({"CLOSEDFORM;", "INFER;"});
}

TEST_P(Learning, StatsCountsEveryVertexSetOfTheCompleteGraph) {
    this->complete_graph("FULL");
    this->run({"MODEL;", "GRA CLIQUES", "KXX 3", "STATS;"});
    // 3 + 3 + 1 sets: 6 + 12 + 8 cells of binary columns, each block summing to the 4 rows.
    const auto stats = this->model_statistics();
    EXPECT_EQ(stats.odim, 8u);
    EXPECT_EQ(stats.sdim, 26u);
    ASSERT_EQ(stats.woff.size(), 8u);
    EXPECT_EQ(stats.woff[7], 26u);
    for (size_t b = 0; b < 7; ++b) {
        double sum = 0;
        for (size_t c = stats.woff[b]; c < stats.woff[b + 1]; ++c) sum += stats.E[c];
        EXPECT_EQ(sum, 4.0) << b;
    }
}

TEST_P(Learning, CliqueRefusalsLeaveEverythingAsItWas) {
    const void* kn = this->complete_graph("CLIQUES");
    const size_t owned = this->vm.owned().size();
    EXPECT_EQ(this->template run_error<std::out_of_range>({"KXX 0", "MODEL;"}),
              "CLIQUES needs a largest set size KXX of at least 1");
    // A size the index type cannot hold is refused, not cut to its low bits (256 would be 0 in
    // 8 bits, 257 would be 1).
    const std::size_t idx_bytes = GetParam().idx_bytes;
    if (idx_bytes < 8) {
        const std::uint64_t beyond = std::uint64_t(1) << (8 * idx_bytes);
        for (const std::uint64_t kxx : {beyond, beyond + 1}) {
            const std::string expected = "KXX " + std::to_string(kxx) + " exceeds the range of " +
                                         std::to_string(8 * idx_bytes) + "-bit indices";
            EXPECT_EQ(this->template run_error<std::out_of_range>({"KXX " + std::to_string(kxx), "MODEL;"}),
                      expected);
            EXPECT_EQ(this->vm.getP(MPT), nullptr);
        }
    }
    this->vm.setRegValByName("PEL", std::bit_cast<size_t>(std::nan("")));
    EXPECT_EQ(this->template run_error<std::out_of_range>({"KXX 3", "MODEL;"}),
              "CLIQUES needs a threshold PEL that is a number");
    this->vm.setRegValByName("PEL", std::bit_cast<size_t>(0.0));
    // A model that does not get its memory: the weights are refused before anything is counted (the
    // statistics' own refusal, "MALLOC(", is tested with the subset statistics).
    const std::uint64_t budget = memory_budget();
    set_memory_budget(16);
    const std::string message = this->template run_error<std::out_of_range>({"MODEL;"});
    set_memory_budget(budget);
    EXPECT_EQ(message.rfind("model: needs ", 0), 0u) << message;
    EXPECT_EQ(this->vm.getP(MPT), nullptr);
    EXPECT_EQ(this->vm.getP(GPT), kn);
    EXPECT_EQ(this->vm.owned().size(), owned);
}

TEST_F(OpsTest, StatsUnderCliquesRefusesCompleteGraphsNumberedOtherwise) {
    // The adjacency matrix numbers the pairs (0, 1), (0, 2), (1, 2); Kn numbers them the other way.
    run({"idx_t UINT32 val_t FLT64", "DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;", "GRA FILE",
         "GFN '" + file("k3.csv", "0,1,1\n1,0,1\n1,1,0\n") + "'", "LDX GPT;", "MODEL;"});
    EXPECT_EQ(run_error({"GRA CLIQUES", "KXX 2", "STATS;"}),
              "STATS under CLIQUES counts a complete graph numbered as Kn numbers its pairs; count a learned "
              "graph under another GRA");
    EXPECT_EQ(run_error<std::out_of_range>({"GRA CLIQUES", "KXX 0", "STATS;"}),
              "CLIQUES needs a largest set size KXX of at least 1");
    EXPECT_EQ(run_error<std::out_of_range>({"GRA CLIQUES", "KXX 4294967297", "STATS;"}),
              "KXX 4294967297 exceeds the range of 32-bit indices");
}

TEST(CliquesThreshold, ConversionPerValueType) {
    using ops::model_detail::cliques_threshold;
    EXPECT_EQ(cliques_threshold<double>(-0.25), -0.25);
    EXPECT_EQ(cliques_threshold<float>(0.1), 0.1f);
    EXPECT_EQ(cliques_threshold<std::uint8_t>(-3.0), 0u);
    EXPECT_EQ(cliques_threshold<std::uint16_t>(2.9), 2u);
    EXPECT_EQ(cliques_threshold<std::uint16_t>(1e30), 65535u);
    EXPECT_THROW(cliques_threshold<std::uint32_t>(std::nan("")), std::out_of_range);
    EXPECT_THROW(cliques_threshold<double>(std::nan("")), std::out_of_range);
}

// 60 binary columns of 2000 rows under KXX 3: 36050 sets whose entropy and candidate tables take
// 1.15 MB, and the sets of three vertices counted a block of counters at a time (about 1.3 MB).
// Under 6 MB the learning runs; under 2 MB the counting block is refused by name, before any count,
// and the line changes nothing.
TEST_F(OpsTest, CliquesOfThreeCountBoundedBlocksUnderTheBudget) {
    std::vector<unsigned char> cells(2000 * 60);
    std::mt19937 gen(3);
    for (size_t i = 0; i < 2000; ++i)
        for (size_t v = 0; v < 60; ++v)
            cells[i * 60 + v] =
                static_cast<unsigned char>(v % 3 == 0 ? gen() & 1 : cells[i * 60 + v - 1] ^ (gen() % 8 == 0));
    run({"idx_t UINT32 val_t FLT64",
         "DFN '" + file("wide.bin", binary_file(BINARY_MAGIC, 2000, 60, 2, cells)) + "'", "LDX DPT;",
         "GRA CLIQUES", "LDX GPT;", "KXX 3", "PEL 0.01"});
    const void* kn = vm.getP(GPT);
    {
        qz_test::BudgetGuard low(2u << 20);
        const std::string message = run_error<std::out_of_range>({"MODEL;"});
        EXPECT_EQ(message.rfind("clique selection: needs ", 0), 0u) << message;
        EXPECT_EQ(vm.getP(MPT), nullptr);
        EXPECT_EQ(vm.getP(GPT), kn);
    }
    qz_test::BudgetGuard enough(6u << 20);
    run({"MODEL;"});
    const auto* learned = graph<std::uint32_t>();
    ASSERT_NE(static_cast<const void*>(learned), kn);
    // Each triple (3t, 3t+1, 3t+2) is a chain of noisy copies, independent of the others: the 20
    // triples are the strongest sets of three and cover every column, so they are the cliques.
    const auto learned_edges = edges(*learned);
    EXPECT_EQ(learned_edges.size(), 60u);
    for (const auto& [s, t] : learned_edges) EXPECT_EQ(s / 3, t / 3) << s << " " << t;
}
