// The interpreter: arithmetic, jumps, text, the value stack, printing, and the guards of the
// operations on models, graphs and data.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qz/core/line_budget.h"
#include "vm_fixture.h"

namespace {

using namespace QZ;

// Two stand-in objects: the guards only test that the registers hold something.
int fake_model;
int fake_graph;
int fake_data;

class InterpreterTest : public VmTest {
protected:
    // These helpers call the setter of vm directly, because a program line that assigns an
    // arbitrary address to such a register is refused.
    void hold_model() { vm.set(MPT, static_cast<void*>(&fake_model)); }
    void hold_graph() { vm.set(GPT, static_cast<void*>(&fake_graph)); }
    void hold_data() { vm.set(DPT, static_cast<void*>(&fake_data)); }
    void TearDown() override {
        // The stand-ins are not the context's; clear them so nothing tries to release them.
        vm.set(MPT, static_cast<void*>(nullptr));
        vm.set(GPT, static_cast<void*>(nullptr));
        vm.set(DPT, static_cast<void*>(nullptr));
    }
};

// The program runs on a reset context, then reg is read as a double and must equal expected
// exactly, without a tolerance.
struct RealCase {
    std::vector<std::string> program;
    VarType reg;
    double expected;
};

// The destination is a REAL register in each row, so fractions, infinities and negative results
// survive. An integer source such as MIO takes part as a double: 0.5 + 2 = 2.5.
TEST_F(InterpreterTest, ArithmeticOnRealRegisters) {
    const double inf = std::numeric_limits<double>::infinity();
    const RealCase cases[] = {
        {{"GP0 0.5", "MIO 2", "ADD GP0 MIO;"}, GP0, 2.5},
        {{"GP0 0.5", "GP1 2", "SUB GP0 GP1;"}, GP0, -1.5},
        {{"GP0 0.5", "GP1 3", "MUL GP0 GP1;"}, GP0, 1.5},
        {{"GP0 1", "GP1 0", "DIV GP0 GP1;"}, GP0, inf},
        {{"GP0 17", "GP1 5", "MOD GP0 GP1;"}, GP0, 2.0},
        {{"GP0 1", "GP1 2", "MAX GP0 GP1;"}, GP0, 2.0},
        {{"GP0 1", "GP1 2", "MIN GP0 GP1;"}, GP0, 1.0},
        // When neither value is larger (smaller), the first one stays (inf - inf is NaN).
        {{"GP0 2", "GP1 inf", "SUB GP1 GP1;", "MAX GP0 GP1;"}, GP0, 2.0},
        {{"GP0 1", "GP1 inf", "SUB GP1 GP1;", "MIN GP0 GP1;"}, GP0, 1.0},
        {{"GP0 -0.5", "FLR GP0;"}, GP0, -1.0},
        {{"GP0 10", "SQRT GP0;"}, GP0, 3.1622776601683795},
        {{"GP0 -2", "ABS GP0;"}, GP0, 2.0},
        {{"GP0 -2", "INC GP0;"}, GP0, -1.0},
        {{"GP0 -2", "DEC GP0;"}, GP0, -3.0},
        {{"MIO 7", "MOV GP0 MIO;"}, GP0, 7.0},
        {{"GP1 0.1", "PUSH GP1;", "POP GP0;"}, GP0, 0.1},
    };
    for (const auto& c : cases) {
        vm.reset();
        run(c.program);
        EXPECT_EQ(real(c.reg), c.expected) << c.program.back();
    }
    // No reset follows this run: the NaN that 0/0 leaves in GP0 is the first operand of the MAX
    // below. Comparisons with NaN are false, so the first operand stays, here the NaN itself,
    // while in the table the NaN came second and the number stayed.
    run({"GP0 0", "GP1 0", "DIV GP0 GP1;"});
    EXPECT_TRUE(std::isnan(real(GP0)));
    run({"GP1 2", "MAX GP0 GP1;"});
    EXPECT_TRUE(std::isnan(real(GP0)));
}

// The result is read with vm.get as an unsigned integer, so that values above 2^53 are compared
// without rounding.
struct IntegerCase {
    std::vector<std::string> program;
    VarType reg;
    std::size_t expected;
};

// Results are computed and then cut to an unsigned cell: 2 + 0.5 = 2.5 is stored as 2, and 0 - 1
// wraps to ALL. MOV passes through a double, so 2^53 + 1 arrives as 2^53, while MOD on two integer
// registers works on the integers themselves. A real divisor is converted first: 2.9 becomes 2,
// and 17 mod 2 is 1.
TEST_F(InterpreterTest, ArithmeticOnIntegerRegisters) {
    const std::size_t ALL = std::numeric_limits<std::size_t>::max();
    const IntegerCase cases[] = {
        {{"GP0 0.5", "MIO 2", "ADD MIO GP0;"}, MIO, 2},
        {{"MIO 0", "DEC MIO;"}, MIO, ALL},
        {{"MIO 10", "SQRT MIO;"}, MIO, 3},
        {{"MIO 7", "FLR MIO;"}, MIO, 7},
        {{"MIO 17", "MIL 5", "MOD MIO MIL;"}, MIO, 2},
        {{"MIO 17", "GP0 2.9", "MOD MIO GP0;"}, MIO, 1},
        // A divisor that converts to 0 leaves the dividend.
        {{"MIO 17", "MIL 0", "MOD MIO MIL;"}, MIO, 17},
        {{"MIO 17", "GP0 0.5", "MOD MIO GP0;"}, MIO, 17},
        // The remainder is exact beyond 2^53.
        {{"MIO 18446744073709551615", "MIL 2", "MOD MIO MIL;"}, MIO, 1},
        // Division results outside the unsigned range are defined.
        {{"GP0 1", "GP1 0", "MIO 3", "MOV MIO GP0;", "DIV MIO GP1;"}, MIO, ALL},
        {{"GP1 0", "MIO 3", "DIV MIO GP1;"}, MIO, ALL},
        {{"GP0 -1", "MIO 0", "ADD MIO GP0;"}, MIO, ALL},
        {{"GP0 -1e300", "MOV MIO GP0;"}, MIO, std::size_t{1} << 63},
        {{"MIO 9007199254740993", "MOV MIL MIO;"}, MIL, 9007199254740992u},
        {{"MIO 4294967301", "PUSH MIO;", "POP MIL;"}, MIL, 4294967301u},
    };
    for (const auto& c : cases) {
        vm.reset();
        run(c.program);
        EXPECT_EQ(vm.get(c.reg), c.expected) << c.program.back();
    }
}

// The quotient 0/0 is NaN, which is stored as 0, unlike 3/0 in the table above, whose infinity is
// stored as the largest value.
TEST_F(InterpreterTest, ZeroByZeroIntoAnIntegerIsZero) {
    run({"GP1 0", "MIO 0", "DIV MIO GP1;"});
    EXPECT_EQ(vm.get(MIO), 0u);
}

// Subtracting inf from itself gives a NaN, which differs from every number, so BNZ and BNE both
// jump on it. Negative zero equals zero and does not jump, and BLT is strict: 2 against 2 falls
// through.
TEST_F(InterpreterTest, BranchesCompareAsDoubles) {
    struct BranchCase {
        std::string setup;
        std::string branch;
        bool jumps;
    };
    const BranchCase cases[] = {
        {"GP0 inf SUB GP0 GP0;", "BNZ GP0 GP4;", true},
        {"GP0 0", "BNZ GP0 GP4;", false},
        {"GP0 -0.0", "BNZ GP0 GP4;", false},
        {"GP0 2", "BLT GP0 GP1 GP4;", false},
        {"GP0 1", "BLT GP0 GP1 GP4;", true},
        {"GP0 2", "BNE GP0 GP1 GP4;", false},
        {"GP0 inf SUB GP0 GP0;", "BNE GP0 GP1 GP4;", true},
        {"GP0 2", "BRA GP4;", true},
    };
    for (const auto& c : cases) {
        vm.reset();
        // GP4 = 2: a jump goes on with line 3 and skips the increment on line 2.
        run({"GP1 2 GP4 2 " + c.setup, c.branch, "INC MIO;", "INC MIL;"});
        // MIO and MIL are both 1000 after a reset, so 1000 in MIO means its increment was skipped.
        // MIL must reach 1001 either way, which shows that the run went on after the branch.
        EXPECT_EQ(vm.get(MIO), c.jumps ? 1000u : 1001u) << c.setup << " " << c.branch;
        EXPECT_EQ(vm.get(MIL), 1001u);
    }
}

// Integers print only their low 32 bits: 4294967301 is 2^32 + 5 and prints 5. Reals print with six
// significant digits. A BOOL register prints 1 or 0, an empty STRING register prints nothing, and
// SEP prints nothing at all, not even the line end of NECHO.
TEST_F(InterpreterTest, EchoPrintsByKind) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"MIO 4294967301", "ECHO MIO;"}, "5"},
        {{"GP0 0.5", "ECHO GP0;"}, "0.5"},
        {{"GP0 0.1", "GP1 3", "DIV GP0 GP1;", "ECHO GP0;"}, "0.0333333"},
        {{"GP0 1e20", "NECHO GP0;"}, "1e+20\n"},
        {{"GPS 'a b'", "NECHO GPS;"}, "a b\n"},
        {{"ECHO GPS;"}, ""},
        {{"NECHO GPS;"}, "\n"},
        {{"ECHO HED;", "NECHO OVW;"}, "10\n"},
        {{"ECHO SEP;", "NECHO SEP;"}, ""},
        {{"NECHO ONE;"}, "1\n"},
    };
    for (const auto& [program, expected] : cases) {
        vm.reset();
        // The stream belongs to the test and not to the context, so it is emptied separately from
        // the reset.
        out.str("");
        run(program);
        EXPECT_EQ(out.str(), expected) << program.back();
    }
    // A pointer prints as the stream prints an address (the host wrote it: a program cannot).
    vm.reset();
    vm.set(EDP, reinterpret_cast<void*>(0xff));
    out.str("");
    run({"NECHO EDP;"});
    EXPECT_EQ(out.str(), "0xff\n");
}

TEST_F(InterpreterTest, SechoPrintsAndEmptiesTheStack) {
    // Entries print in the order they were pushed, each followed by a comma, the last one too. The
    // SEP entry has no text of its own and leaves two commas side by side; HED prints as 1.
    run({"MIO 3", "GP0 0.5", "GPS 'x'", "PUSH MIO;", "PUSH GP0;", "PUSH GPS;", "PUSH SEP;", "PUSH HED;",
         "SECHO;"});
    EXPECT_EQ(out.str(), "3,0.5,x,,1,\n");
    EXPECT_TRUE((vm.stackDepth() == 0));
    out.str("");
    // On an empty stack SECHO is no error and prints the line end alone.
    run({"SECHO;"});
    EXPECT_EQ(out.str(), "\n");
    run({"PUSH MIO;", "CLEARSTACK;"});
    EXPECT_TRUE((vm.stackDepth() == 0));
}

TEST_F(InterpreterTest, PushReadsComputedRegistersAndPopWritesByTheEntryKind) {
    run({"PUSH ONE;", "POP GP0;"});
    // The entry is INTEGER: written through the unsigned setter whatever GP0's kind.
    EXPECT_EQ(vm.get(GP0), 1u);
    // An entry pushed from SEP carries no value: POP removes it from the stack and leaves the 9 in
    // MIO as it was.
    run({"PUSH SEP;", "MIO 9", "POP MIO;"});
    EXPECT_EQ(vm.get(MIO), 9u);
    EXPECT_TRUE((vm.stackDepth() == 0));
}

TEST_F(InterpreterTest, PopOnAnEmptyStackFails) {
    EXPECT_EQ(run_error({"POP GP0;"}), "POP on an empty value stack");
    EXPECT_EQ(real(GP0), 0.0);
}

TEST_F(InterpreterTest, PoppedBoolStartsAndStopsTheLog) {
    // The process id in the directory name keeps test processes that run at the same time out of
    // each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("qz_vm_lang_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "run.log").string();
    // LFN comes first because starting the log without a file name is refused. HED is a true BOOL
    // and OVW a false one, so the first POP starts the log and the second stops it before MIO is
    // printed.
    run({"LFN '" + log + "'", "PUSH HED;", "POP LOG;", "NECHO ONE;", "PUSH OVW;", "POP LOG;", "NECHO MIO;"});
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The part before the first space is not compared. The rest must be exactly one line, which
    // proves that the 1000 printed after the stop did not reach the log, although it did reach the
    // normal output.
    EXPECT_EQ(logged.substr(logged.find(' ')), " 1\n");
    EXPECT_EQ(out.str(), "1\n1000\n");
    std::filesystem::remove_all(dir);

    // A BOOL write the LOG setter refuses leaves the entry on the stack.
    vm.reset();
    EXPECT_TRUE(qz_test::begins_with(run_error({"PUSH HED;", "POP LOG;"}), "no logfile specified"));
    EXPECT_EQ(vm.stackDepth(), 1u);
}

// A real is appended with six decimals (0.5 as 0.500000), unlike the shorter form ECHO prints. An
// integer is appended by its low 32 bits: 4294967303 is 2^32 + 7 and adds a 7.
TEST_F(InterpreterTest, ConcatJoinsTexts) {
    run({"GPS 'x'", "GP0 0.5", "CONCAT GPS GP0;"});
    EXPECT_EQ(text(GPS), "x0.500000");
    // The address is kept to tell the two outcomes apart: CONCAT into the empty NAM must make a
    // string of its own, while CONCAT into the filled GPS must keep the same object, even when GPS
    // is also the source.
    const std::string* gps = vm.getS(GPS);
    run({"CONCAT NAM GPS;"});
    EXPECT_EQ(text(NAM), "x0.500000");
    EXPECT_NE(vm.getS(NAM), gps);
    run({"MIO 4294967303", "CONCAT GPS MIO;", "CONCAT GPS GPS;"});
    EXPECT_EQ(text(GPS), "x0.5000007x0.5000007");
    EXPECT_EQ(vm.getS(GPS), gps); // extended in place
}

// These operations are accepted and run without an error, but change neither their operands nor
// the output.
TEST_F(InterpreterTest, OperationsWithoutEffect) {
    run({"GP0 1", "GP1 2", "SET;", "DUMP;", "DROP;", "GTT GP0 GP1;", "STT GP0 GP1;"});
    EXPECT_EQ(real(GP0), 1.0);
    EXPECT_EQ(real(GP1), 2.0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(InterpreterTest, ReleasingStringsAndLists) {
    // The second DEL GFN and the DEL IGN meet registers that hold nothing, which is allowed. After
    // a release the register is null, so a repeated DEL cannot free the same object twice.
    run({"GFN 'g'", "LPT 1,2", "DEL GFN;", "DEL LPT;", "DEL GFN;", "DEL IGN;"});
    EXPECT_EQ(vm.getS(GFN), nullptr);
    EXPECT_EQ(vm.getLP(LPT), nullptr);
    EXPECT_TRUE(qz_test::begins_with(run_error({"DEL MIO;"}), "cannot release memory of unknown type"));
    run({"DEL MPT;", "DEL GPT;", "DEL DPT;", "DEL PPT;"});
}

// IDX tells DEL how the graph is stored, so an unknown width must be refused before anything is
// released, with the pointer left in GPT. With GPT empty the width does not matter, and the same
// line passes.
TEST_F(InterpreterTest, ReleasingAGraphNeedsAKnownIndexWidth) {
    hold_graph();
    EXPECT_EQ(run_error({"IDX 7", "DEL GPT;"}), "unsupported storage type");
    EXPECT_EQ(vm.getP(GPT), &fake_graph);
    vm.set(GPT, static_cast<void*>(nullptr));
    run({"IDX 7", "DEL GPT;"});
}

// Each row sets only the objects its flags name, runs one line and compares the start of the
// message. Several rows also fix the order of the checks: with nothing loaded, MODEL and INFER
// complain about the graph first, and with only a graph, MODEL asks for data and INFER for a
// model. A line may assign registers before its operation, as in MFN '' LDX MPT;.
TEST_F(InterpreterTest, GuardsOfModelGraphAndDataOperations) {
    struct GuardCase {
        bool model, graph, data;
        std::string line;
        std::string message;
    };
    const GuardCase cases[] = {
        {false, false, false, "ESTIMATE;", "no model loaded"},
        {true, true, false, "STATS;", "no data loaded"},
        {false, true, true, "STATS;", "no model loaded"},
        {true, false, true, "STATS;", "no graph loaded"},
        {false, false, false, "MODEL;", "no graph loaded"},
        {false, true, false, "MODEL;", "no data loaded"},
        {false, false, false, "INFER;", "no graph loaded"},
        {false, true, false, "INFER;", "no model loaded"},
        {false, false, true, "PREDICT;", "no model loaded"},
        {true, false, false, "SCORE;", "no data loaded"},
        {false, false, false, "SAMPLE;", "no model loaded"},
        {false, false, false, "STGRAPH;", "no graph loaded"},
        {false, false, false, "BOLTZMANNTREE;", "no graph loaded"},
        {false, false, false, "JUNCTIONTREE;", "no graph loaded"},
        {false, false, false, "FLATGRAPH;", "no graph loaded"},
        {false, true, false, "INITLATENT;", "no data loaded"},
        {true, false, false, "CLOSEDFORM;", "no graph loaded"},
        {false, true, false, "CLOSEDFORM;", "no model loaded"},
        {false, false, false, "INITGAUSS;", "no model loaded"},
        {false, false, false, "INITZERO;", "no model loaded"},
        {false, false, false, "STW GP0 GP1;", "no model loaded"},
        {false, true, false, "GNX GP0 GP1;", "no model loaded"},
        {true, false, false, "GSX GP0 GP1;", "no graph loaded"},
        {false, true, false, "GNN GP0 GP1;", "no model loaded"},
        {false, false, false, "TRANSLATE GP0 GP1 GP2;", "no graph loaded"},
        {false, true, false, "EDG GP0;", "no model loaded"},
        {true, false, false, "EDG GP0;", "no graph loaded"},
        {false, true, false, "PSI GP0 GP1;", "no model loaded"},
        {true, true, false, "LDD GPS MIO MIL;", "no data loaded"},
        {true, true, false, "HIDE MIO;", "no data loaded"},
        {false, false, false, "LDX MPT;", "9 requires a loaded model"},
        {false, false, false, "MFN '' LDX MPT;", "9 requires a loaded model"},
        {false, false, false, "MFN 'no such file' LDX MPT;", "file no such file does not exist"},
        {false, false, false, "LDX GPT;", "9 requires an adjacency matrix file"},
        {false, false, false, "GFN 'nofile' LDX GPT;", "file nofile does not exist"},
        {false, false, false, "LDX DPT;", "9 requires a data filename"},
        {false, false, false, "DFN 'nofile' LDX DPT;", "file nofile does not exist"},
        {false, false, false, "LDX MIO;", "cannot load unknown data"},
        {false, false, false, "STORE MPT;", "no model loaded"},
        {true, false, false, "STORE MPT;", "no model filename provided"},
        {false, false, false, "FMT FG GFN 'g' STORE GPT;", "model or graph missing"},
        {true, false, false, "GFN 'g' STORE GPT;", "graph of graphfile missing"},
        {true, true, false, "STORE GPT;", "graph of graphfile missing"},
        {false, true, false, "GFN 'g' STORE GPT;", "model or graph missing"},
        {false, false, false, "STORE DPT;", "no data loaded"},
        {false, false, true, "STORE DPT;", "no data filename provided"},
        {false, false, false, "STORE MIO;", "cannot store"},
    };
    for (const auto& c : cases) {
        vm.reset();
        if (c.model) hold_model();
        if (c.graph) hold_graph();
        if (c.data) hold_data();
        EXPECT_TRUE(qz_test::begins_with(run_error({c.line}), c.message)) << c.line;
        TearDown();
    }
}

// The template argument names the exception type expected here. The messages start with the number
// of the operation, such as 23 for LDW. EDP and EAP are never set in this test, so the last three
// rows fail for want of both addresses.
TEST_F(InterpreterTest, AccessGuardsThrowOutOfRange) {
    const std::pair<std::string, std::string> cases[] = {
        {"LDW GP0 GP1;", "23 requires a loaded model"},
        {"LDE GP0 GP1;", "41 requires a loaded model"},
        {"LDP GP0 GP1;", "42 requires a previous call to infer"},
        {"CPY EDP EAP MIO;", "27 requires two data sets"},
        {"ACC EDP EAP MIO;", "11 requires test data and ground truth data"},
        {"RMSE EDP EAP MIO;", "53 requires test data and ground truth data"},
    };
    for (const auto& [line, message] : cases)
        EXPECT_TRUE(qz_test::begins_with(run_error<std::out_of_range>({line}), message)) << line;
}

TEST_F(InterpreterTest, ExistingFilesNeedOverwrite) {
    const std::string file = (std::filesystem::path(QZ_TEST_DATA_DIR) / "HouseVotes84.csv").string();
    hold_model();
    hold_graph();
    hold_data();
    EXPECT_TRUE(qz_test::begins_with(run_error({"MFN '" + file + "'", "STORE MPT;"}),
                                     "overwrite disabled but modelfile exists"));
    EXPECT_TRUE(qz_test::begins_with(run_error({"GFN '" + file + "'", "STORE GPT;"}),
                                     "overwrite disabled but graphfile exists"));
    EXPECT_TRUE(qz_test::begins_with(run_error({"DFN '" + file + "'", "STORE DPT;"}),
                                     "overwrite disabled but modelfile exists"));
}

// Loading under a pair that names no configuration is refused and keeps what the registers hold.
TEST_F(InterpreterTest, UnsupportedConfigurationIsRefused) {
    // MFN names a file that exists, so the load of the model cannot fail merely because the file
    // is missing.
    const std::string file = (std::filesystem::path(QZ_TEST_DATA_DIR) / "HouseVotes84.csv").string();
    hold_model();
    void* model = vm.getP(MPT);
    run({"idx_t UINT16 val_t UINT8", "MFN '" + file + "'", "GRA CHAIN"});
    EXPECT_THROW(run({"LDX MPT;"}), std::logic_error);
    EXPECT_THROW(run({"LDX GPT;"}), std::logic_error);
    // The refused loads must neither drop the old model nor leave anything in GPT.
    EXPECT_EQ(vm.getP(MPT), model);
    EXPECT_EQ(vm.getP(GPT), nullptr);
}

// A translation within the first edge needs no edge sizes.
TEST_F(InterpreterTest, TranslateWithinTheFirstEdgeNeedsNoEdgeSizes) {
    hold_model();
    hold_graph();
    run({"GP2 5", "TRANSLATE MIO GP1 GP2;"});
    EXPECT_EQ(vm.get(MIO), 5u);
}

} // namespace

namespace {

// A process-wide line budget stops a looping program with a clear error; without one (the
// default) the same program may run as long as it likes.
TEST_F(InterpreterTest, LineBudgetStopsALoopingProgram) {
    // The budget applies to the whole process, so the destructor lifts it even if an exception or
    // a failed check ends the test early. Otherwise later tests would run under the limit.
    struct BudgetReset {
        ~BudgetReset() { QZ::set_line_budget(0); }
    } reset;
    const std::vector<std::string> counting = {"GP0 0", "GP1 100", "HP9 2", "INC GP0;", "BLT GP0 GP1 HP9;"};
    QZ::set_line_budget(50);
    EXPECT_EQ(run_error<std::out_of_range>(counting), "the run has executed 50 lines, its line budget");
    EXPECT_EQ(vm.get(LNN), 4u); // the 51st line: three set-up lines, then lines 3 and 4 in turn
    // Zero means no limit. The program sets GP0 back to 0 itself, so the count left by the stopped
    // run does not matter.
    QZ::set_line_budget(0);
    run(counting);
    EXPECT_EQ(real(GP0), 100.0);
}

} // namespace
