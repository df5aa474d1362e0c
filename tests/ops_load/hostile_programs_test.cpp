// Programs are not trusted with memory: they cannot make addresses from numbers, nor hand an
// object of the context to an operation that takes host buffers; a table kept in HPT can be moved
// back and released; GVX and GEX under an unsupported index code read their cells.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ops_fixture.h"

namespace {

using namespace ops_test;
using namespace QZ;

class HostileProgramTest : public OpsTest {
protected:
    std::string abc() { return "DFN '" + file("abc.csv", ABC) + "'"; }
};

// Each program would once have made the library read, write or call an address it chose.
TEST_F(HostileProgramTest, ProgramsCannotMakeAddresses) {
    const std::string load = abc();
    struct Case {
        std::vector<std::string> program;
        std::string message;
    };
    const auto host_only = [](const std::string& reg) {
        return "register " + reg + " takes addresses from the host only";
    };
    const std::vector<Case> cases = {
        {{"EDP 4096", "LDX DPT;"}, host_only("EDP")},
        {{"EAP 4096"}, host_only("EAP")},
        {{"EXT 4096"}, host_only("EXT")},
        {{"CBO 1"}, host_only("CBO")},
        {{"CBU 4096"}, host_only("CBU")},
        {{"CPR 4096"}, host_only("CPR")},
        {{"EIP 4096"}, host_only("EIP")},
        {{"HPT 4096"}, host_only("HPT")},
        {{"GP0 4096", "MOV CBP GP0;"}, host_only("CBP")},
        {{"GP0 4096", "ADD EDP GP0;"}, host_only("EDP")},
        {{"MIO 4096", "PUSH MIO;", "POP EDP;"}, host_only("EDP")},
        {{load, "LDX DPT;", "MOV CBP DPT;"}, host_only("CBP")},
        {{load, "LDX DPT;", "PUSH DPT;", "POP CBP;"}, host_only("CBP")},
        {{load, "LDX DPT;", "MOV HPT DPT;", "MOV EDP HPT;"}, host_only("EDP")},
        {{"GPS 'abc'", "GP0 4", "GP1 1", "MEMCOPY GPS GP0 GP1;"},
         "MEMCOPY works on host buffers and host text tables only: register GPS holds no address from the "
         "host"},
        {{"GP0 4096", "GP1 1", "MEMCOPY GP0 GP1 GP1;"},
         "MEMCOPY works on host buffers and host text tables only: register GP0 holds no address from the "
         "host"},
        {{load, "LDX DPT;", "GP0 0", "MEMCOPY DPT GP0 GP0;"},
         "MEMCOPY works on host buffers and host text tables only: register DPT holds no address from the "
         "host"},
        {{load, "LDX DPT;", "MOV HPT DPT;", "GP0 0", "MEMCOPY HPT GP0 GP0;"},
         "MEMCOPY works on host buffers and host text tables only: register HPT holds no address from the "
         "host"},
        {{"GPS 'abc'", "GP0 0", "CPY GPS GPS GP0;"},
         "CPY works on host buffers and host text tables only: register GPS holds no address from the host"},
        {{load, "LDX DPT;", "GP0 0", "CPY DPT DPT GP0;"},
         "CPY works on host buffers and host text tables only: register DPT holds no address from the host"},
    };
    for (const Case& c : cases) {
        vm.reset();
        EXPECT_EQ(run_error(c.program), c.message) << c.program.back();
    }
    // 0 is always accepted, and a host address may move between host-address registers.
    vm.reset();
    int host_buffer = 0;
    vm.set(EIP, static_cast<void*>(&host_buffer));
    run({"EDP 0", "GP0 0", "MOV CBP GP0;", "MOV HPT EIP;", "MOV EAP HPT;"});
    EXPECT_EQ(vm.getP(EAP), &host_buffer);
    EXPECT_EQ(vm.getP(CBP), nullptr);
}

// A table kept in HPT for ACC moves back into the empty DPT and is released there, so a loop over
// ACC keeps the context's record at a constant size.
TEST_F(HostileProgramTest, TableKeptInHptMovesBackAndIsReleased) {
    run({"idx_t UINT32 val_t FLT64", abc(), "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "CLOSEDFORM;"});
    const std::vector<std::string> round = {"MOV HPT DPT;", "LDX DPT;",         "PREDICT;",
                                            "GP0 0",        "ACC HPT DPT GP0;", "DEL DPT;",
                                            "MOV DPT HPT;", "DEL DPT;",         "LDX DPT;"};
    run(round);
    const std::size_t owned = vm.owned().size();
    for (int r = 0; r < 5; ++r) run(round);
    EXPECT_EQ(vm.owned().size(), owned);
    run({"MOV HPT DPT;", "LDX DPT;", "PREDICT;", "GP0 0", "ACC HPT DPT GP0;", "DEL DPT;", "MOV DPT HPT;"});
    EXPECT_EQ(real(RES), 1.0); // predicting complete rows changes nothing
    // Refusals say what the register holds.
    EXPECT_EQ(run_error({"MOV HPT DPT;", "MOV DPT HPT;"}),
              "register DPT holds an object of the context and cannot take this value");
    EXPECT_EQ(run_error({"MOV HPT DPT;", "DEL DPT;", "MOV DPT HPT;"}),
              "register DPT holds nothing and takes only a data table the context made");
    EXPECT_EQ(run_error({"LDX DPT;", "MOV HPT DPT;", "MOV GPT HPT;"}),
              "register GPT holds an object of the context and cannot take this value");
}

// An object released while HPT keeps it leaves HPT too: HPT then holds nothing, even once a new
// object of the same kind (which may be made at the freed address) is loaded.
TEST_F(HostileProgramTest, ReleasedObjectLeavesEveryRegisterThatHeldIt) {
    const std::vector<std::string> made = {abc(), "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "INFER;"};
    const struct {
        std::string reg, kind;
    } objects[] = {
        {"DPT", "a data table"}, {"MPT", "a model"}, {"GPT", "a graph"}, {"PPT", "a marginals array"}};
    for (const auto& o : objects) {
        vm.reset();
        run(made);
        run({"MOV HPT " + o.reg + ";", "DEL " + o.reg + ";"});
        EXPECT_EQ(vm.raw(HPT), 0u) << o.reg;
        // Nor does HPT give it back.
        EXPECT_EQ(run_error({"MOV " + o.reg + " HPT;"}),
                  "register " + o.reg + " holds nothing and takes only " + o.kind + " the context made");
    }
    vm.reset();
    EXPECT_EQ(run_error<std::out_of_range>(
                  {abc(), "LDX DPT;", "MOV HPT DPT;", "DEL DPT;", "LDX DPT;", "GP0 0", "ACC HPT DPT GP0;"}),
              "11 requires test data and ground truth data: ACC X Y Z compares column Z of the table in Y "
              "with the ground truth in X (MOV HPT DPT keeps a table), and HPT holds none");
}

// Under an IDX code above 3 no index width is selected: GVX and GEX read their cells.
TEST_F(HostileProgramTest, VertexAndEdgeCountsUnderAnUnsupportedIndexCode) {
    run({"GRA CHAIN", "GVX 5", "LDX GPT;"});
    EXPECT_EQ(vm.get(GVX), 5u);
    EXPECT_EQ(vm.get(GEX), 4u);
    run({"IDX 7", "GEX 9"});
    EXPECT_EQ(vm.get(GVX), 5u);
    EXPECT_EQ(vm.get(GEX), 9u);
    run({"IDX 3"});
    EXPECT_EQ(vm.get(GEX), 4u);
}

} // namespace
