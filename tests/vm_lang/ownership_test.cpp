// Registers that hold objects of the context (MPT, GPT, DPT, PPT, LPT, IGN, the STRING
// registers) take only objects the context made: numbers, foreign addresses and copies of object
// pointers are refused, and strings are copied so no two places share one.
#include "vm_fixture.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace QZ;

class OwnershipTest : public VmTest {};

TEST_F(OwnershipTest, ObjectRegistersRefuseValuesTheContextDidNotMake) {
    // The refusal says what the register holds: an object, or nothing and what it takes.
    const auto holds = [](const std::string& reg) {
        return "register " + reg + " holds an object of the context and cannot take this value";
    };
    const auto empty = [](const std::string& reg, const std::string& what) {
        return "register " + reg + " holds nothing and takes only " + what + " the context made";
    };
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"INC MFN;"}, empty("MFN", "a string")},
        {{"DFN 'a'", "ADD DFN ONE;"}, holds("DFN")},
        {{"DFN 'a'", "ABS DFN;"}, holds("DFN")},
        {{"GP0 1", "MOV MPT GP0;"}, empty("MPT", "a model")},
        {{"MIO 5", "PUSH MIO;", "POP GPT;"}, empty("GPT", "a graph")},
        {{"GP0 0.5", "PUSH GP0;", "POP DPT;"}, empty("DPT", "a data table")},
        {{"PUSH HED;", "POP PPT;"}, empty("PPT", "a marginals array")},
        {{"MPT 12345"}, empty("MPT", "a model")},
        {{"PPT 8"}, empty("PPT", "a marginals array")},
        {{"LPT 1,2", "PUSH LPT;", "DEL LPT;", "POP LPT;"}, empty("LPT", "a list")},
        {{"LPT 1,2", "MOV IGN LPT;"}, empty("IGN", "a list")},
        {{"LPT 1,2", "PUSH LPT;", "POP IGN;"}, empty("IGN", "a list")},
        {{"GFN 'g'", "MOV GPT GFN;"}, empty("GPT", "a graph")},
        {{"MIO 3", "MOV LFN MIO;"}, empty("LFN", "a string")},
        {{"GP0 1", "FLR NAM;", "MOV NAM GP0;"}, empty("NAM", "a string")},
    };
    for (const auto& [program, message] : cases) {
        vm.reset();
        EXPECT_EQ(run_error(program), message) << program.back();
    }
}

TEST_F(OwnershipTest, RefusedWritesChangeNothing) {
    EXPECT_NE(run_error({"DFN 'a'", "INC DFN;"}), "");
    EXPECT_EQ(text(DFN), "a");
    EXPECT_NE(run_error({"LPT 1,2", "PUSH LPT;", "DEL LPT;", "POP LPT;"}), "");
    EXPECT_EQ(vm.getLP(LPT), nullptr);
    EXPECT_EQ(vm.stackDepth(), 1u);
}

TEST_F(OwnershipTest, ZeroIsAcceptedWhileTheRegisterHoldsNothing) {
    run({"MPT 0", "GP9 0", "MOV GPT GP9;", "PUSH DPT;", "POP DPT;", "ABS MFN;"});
    EXPECT_EQ(vm.getP(MPT), nullptr);
    EXPECT_EQ(vm.getP(GPT), nullptr);
    EXPECT_EQ(vm.getS(MFN), nullptr);
    EXPECT_EQ(run_error({"DFN 'a'", "GP9 0", "MOV DFN GP9;"}),
              "register DFN holds an object of the context and cannot take this value");
}

TEST_F(OwnershipTest, ConcatNeedsAStringRegister) {
    EXPECT_EQ(run_error({"GPS 'x'", "CONCAT GP0 GPS;"}), "CONCAT needs a STRING register, not GP0");
    EXPECT_EQ(run_error({"CONCAT MPT GPS;"}), "CONCAT needs a STRING register, not MPT");
    EXPECT_EQ(vm.get(GP0), 0u);
}

TEST_F(OwnershipTest, StringsAreCopiedNotShared) {
    run({"GFN 'g'", "MOV DFN GFN;"});
    EXPECT_EQ(text(DFN), "g");
    EXPECT_NE(vm.getS(DFN), vm.getS(GFN));
    run({"DEL GFN;", "NECHO DFN;"});
    EXPECT_EQ(out.str(), "g\n");

    // The stack keeps its own copy: the register can be released while the entry waits.
    run({"PUSH DFN;", "DEL DFN;", "POP NAM;"});
    EXPECT_EQ(text(NAM), "g");
    run({"PUSH NAM;", "PUSH NAM;", "POP MFN;"});
    EXPECT_EQ(text(MFN), "g");
    EXPECT_NE(vm.getS(MFN), vm.getS(NAM));
    // Moving an empty STRING register empties the target.
    run({"MOV MFN OTHERFN;"});
    EXPECT_EQ(vm.getS(MFN), nullptr);
}

TEST_F(OwnershipTest, AStringEntryOnlyGoesIntoAStringRegister) {
    EXPECT_EQ(run_error({"GPS 'x'", "PUSH GPS;", "POP GP0;"}), "register GP0 cannot hold a string");
    EXPECT_EQ(vm.stackDepth(), 1u);
    // An entry of a STRING register that held nothing writes 0.
    run({"CLEARSTACK;", "GP0 1", "PUSH OTHERFN;", "POP GP0;"});
    EXPECT_EQ(vm.get(GP0), 0u);
}

TEST_F(OwnershipTest, ReassignedStringsAndListsAreReleased) {
    // Run under the sanitizers, a leak of the replaced objects fails this test.
    run({"DFN 'a'", "DFN 'b'", "LPT 1", "LPT 2,3", "IGN 4", "IGN 5", "GPS 'x'", "PUSH GPS;", "PUSH GPS;",
         "POP GPS;"});
    EXPECT_EQ(text(DFN), "b");
    EXPECT_EQ(*vm.getLP(LPT), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(vm.stackDepth(), 1u);
    EXPECT_TRUE(vm.reset());
    EXPECT_TRUE((vm.stackDepth() == 0));
}

} // namespace
