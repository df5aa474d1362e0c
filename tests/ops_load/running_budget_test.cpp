// The memory budget holds what the context keeps, all objects together: an object under the budget is
// refused when the objects already kept leave no room for it, every refusal is std::out_of_range naming
// the operation and changes nothing, and what DEL, a reset or the context's end releases is given back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../support/budget_guard.h"
#include "ops_fixture.h"
#include "qz/core/memory_budget.h"

namespace {

using namespace ops_test;
using namespace QZ;

class RunningBudgetTest : public OpsTest {
protected:
    std::string abc() { return "DFN '" + file("abc.csv", ABC) + "'"; }

    // Bytes the program's objects hold, from a context with nothing yet.
    std::uint64_t held_after(const std::vector<std::string>& program) {
        const std::uint64_t before = memory_charged();
        run(program);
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
    run({"DEL MPT;", "DEL GPT;"});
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
        EXPECT_EQ(refusal.rfind("SAMPLE: needs 6000000000 bytes", 0), 0u) << refusal;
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

} // namespace
