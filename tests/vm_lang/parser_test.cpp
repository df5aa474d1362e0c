// The parser: tokens, assignments, selectors, the program counter and the trace.
#include <bit>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../support/engine_words.h"
#include "qz/core/words.h"
#include "vm_fixture.h"

namespace {

using namespace QZ;

struct CellCase {
    std::vector<std::string> program;
    VarType reg;
    std::size_t expected;
};

class ParserTest : public VmTest {};

TEST_F(ParserTest, TokensAndAssignmentsSetRegisters) {
    const std::size_t ALL = std::numeric_limits<std::size_t>::max();
    const CellCase cases[] = {
        {{"GP2 3", "GP1 2", "ADDGP2GP1;"}, GP2, std::bit_cast<std::size_t>(5.0)},
        {{"MIO10"}, MIO, 10},
        {{"INC MIL ;"}, MIL, 1001},
        {{"INC KXX INC DEG;"}, KXX, 4},
        {{"INC KXX INC DEG;"}, DEG, 9},
        {{"MIO 10; # note"}, MIO, 10},
        {{"# MIO 10"}, MIO, 1000},
        {{""}, MIO, 1000},
        {{"MIO -1"}, MIO, ALL},
        {{"MIO 5\r"}, MIO, 5},
        {{"MIO 5", "INC MIO;\r"}, MIO, 6},
        {{"HED FALSE"}, HED, 0},
        {{"HED 0", "HED 1"}, HED, 1},
        {{"HED false", "HED TRUE"}, HED, 1},
        {{"HED true", "HED 0\r"}, HED, 0},
        {{"MIO +7"}, MIO, 7},
        {{"SEP ';'"}, SEP, ';'},
        {{"EPL 0.5"}, EPL, std::bit_cast<std::size_t>(0.5)},
        {{"EPL -inf"}, EPL, std::bit_cast<std::size_t>(-std::numeric_limits<double>::infinity())},
        {{"PEL 1.5"}, PEL, std::bit_cast<std::size_t>(1.0)},
        {{"GRA 12;"}, GRA, 12},
        {{"GRA CLIQUES"}, GRA, 12},
        {{"GRA ST"}, GRA, 11},
        {{"GRA STAR"}, GRA, 3},
        {{"GRA 3;", "GRA ;"}, GRA, 0},
        {{"GRA 1"}, GRA, 1},
        {{"GRA 1 ;"}, GRA, 1},
        {{"GRA 2; # note"}, GRA, 2},
        {{"REP 3;"}, REP, 3},
        {{"REP ISING"}, REP, 12},
        {{"FMT FG"}, FMT, 2},
        {{"ALG SQM"}, INF, 2},
        {{"ALG 2;"}, INF, 2},
        {{"ALG PL1"}, OPT, 5},
        {{"ALG 5;"}, OPT, 5},
        {{"ALG 7;"}, OPT, 7},
        {{"ALG SQM", "ALG 7;"}, INF, 2},
        {{"ALG 4;"}, INF, 0},
        {{"idx_t UINT16 val_t FLTMPREC"}, IDX, 1},
        {{"idx_t UINT16 val_t FLTMPREC"}, VAL, 6},
        {{"IDX 256"}, IDX, 256},
        // An assignment written between an operation and its ";" happens before it runs.
        {{"DBG 0 INC DBG MIO 50;"}, DBG, 1},
        {{"INC MIO GRA 1;"}, MIO, 1001},
        {{"INC MIO GRA 1;"}, GRA, 1},
    };
    for (const auto& c : cases) {
        vm.reset();
        run(c.program);
        EXPECT_EQ(vm.get(c.reg), c.expected) << c.program.back();
    }
}

// ALG written as a number selects the word whose code it is, whichever table holds it; the other
// register keeps its value.
TEST_F(ParserTest, AlgNumbersAreTheWordTablesCodes) {
    for (const auto& [word, code] : words::ENGINE) {
        vm.reset();
        run({"ALG GD", "ALG " + std::to_string(code) + ";"});
        EXPECT_EQ(vm.get(INF), static_cast<std::size_t>(code)) << word;
        EXPECT_EQ(vm.get(OPT), static_cast<std::size_t>(codes::GD)) << word;
    }
    for (const auto& [word, code] : words::OPTIMIZER) {
        vm.reset();
        run({"ALG JT", "ALG " + std::to_string(code) + ";"});
        EXPECT_EQ(vm.get(OPT), static_cast<std::size_t>(code)) << word;
        EXPECT_EQ(vm.get(INF), static_cast<std::size_t>(codes::JT)) << word;
    }
}

TEST_F(ParserTest, QuotedAndUnquotedStrings) {
    const std::pair<const char*, const char*> cases[] = {
        {"DFN 'my data.csv'", "my data.csv"},
        {"DFN \"a;b'", "a;b"},
        {"DFN ''", ""},
    };
    for (const auto& [line, expected] : cases) {
        run({line});
        EXPECT_EQ(text(DFN), expected) << line;
    }
}

TEST_F(ParserTest, ListRegisters) {
    run({"LPT 10,20,5", "IGN 10,20,"});
    EXPECT_EQ(*vm.getLP(LPT), (std::vector<std::size_t>{10, 20, 5}));
    EXPECT_EQ(*vm.getLP(IGN), (std::vector<std::size_t>{10, 20}));
}

struct ErrorCase {
    std::vector<std::string> program;
    std::string message;
};

TEST_F(ParserTest, SyntaxErrors) {
    const ErrorCase cases[] = {
        {{"ECHO GP0"}, "unexpected end of line"},
        {{" # note"}, "unknown syntax error"},
        {{"MIO 10 # note"}, "unknown syntax error"},
        {{"mio 10"}, "unknown syntax error"},
        {{"MIO"}, "unknown syntax error"},
        {{"MIO  \t"}, "unknown syntax error"},
        {{"\r"}, "unknown syntax error"},
        {{"GRA CHAIN\r"}, "unknown syntax error"},
        {{"DFN 'a'\r"}, "unknown syntax error"},
        {{"GRA STARS"}, "unknown syntax error"},
        // A text without quotes would lose its first and last characters.
        {{"DFN data.csv"}, "register DFN takes a text in quotes, as in DFN 'text'"},
        {{"MFN m"}, "register MFN takes a text in quotes, as in MFN 'text'"},
        {{"GFN g.adj;"}, "register GFN takes a text in quotes, as in GFN 'text'"},
        // An unclosed quote would lose the text's last character.
        {{"DFN 'abc"}, "register DFN takes a text in quotes, as in DFN 'text'"},
        {{"DFN '"}, "register DFN takes a text in quotes, as in DFN 'text'"},
        {{"GRA"}, "cannot set graph"},
        {{"GRA  "}, "cannot set graph"},
        {{"FMT"}, "cannot set graph format"},
        {{"REP"}, "cannot set rep"},
        {{"ALG"}, "cannot set ALG"},
        {{"idx_t"}, "cannot set idx_t"},
        {{"val_t "}, "cannot set val_t"},
        {{"GRA FOO;"}, "parser error"},
        {{"GRA 13;"}, "parser error"},
        {{"ALG " + std::to_string(qz_test::unknown_engine_code()) + ";"}, "parser error"},
        {{"ADD GP0 FOO;"}, "cannot parse argument of op 14"},
        {{"ADD GP0;"}, "cannot parse argument of op 14"},
        {{"DEL"}, "cannot parse argument of op 8"},
        {{"LOG true"}, "no logfile specified"},
    };
    // The message begins with the plain text callers match; what follows names the fault.
    for (const auto& c : cases) {
        vm.reset();
        EXPECT_TRUE(qz_test::begins_with(run_error(c.program), c.message)) << c.program.back();
        EXPECT_EQ(out.str(), "") << c.program.back();
    }
}

TEST_F(ParserTest, ConversionErrorsAreTheStandardOnes) {
    EXPECT_THROW(run({"MIO x"}), std::invalid_argument);
    EXPECT_THROW(run({"MIO 99999999999999999999999"}), std::out_of_range);
    EXPECT_THROW(run({"SEP x"}), std::out_of_range);
    EXPECT_THROW(run({"LPT 10,,5"}), std::invalid_argument);
    EXPECT_THROW(run({"EPL e"}), std::invalid_argument);
    // The name matches before its alias: DEVICE reads as DEV followed by the value ICE.
    EXPECT_THROW(run({"DEVICE 7"}), std::invalid_argument);
}

// A register's text is read whole: the conversion errors keep their types but name the register, the
// text and what the register takes, not the C++ conversion function.
TEST_F(ParserTest, ConversionErrorsNameTheRegisterAndTheText) {
    const std::string digits = ": a whole number is written in decimal digits only";
    const std::string real = ": a real number is written alone, as in 0.5, 1e-8 or inf";
    const std::string hexadecimal = ": a real number is written in decimal, not in hexadecimal";
    const std::string words = "takes true, TRUE, 1, false, FALSE or 0, not ";
    const std::string quoted_char = "takes a character in quotes, as in SEP ',', not ";
    const struct {
        std::string line;
        std::string message;
        bool out_of_range;
    } cases[] = {
        {"MIO x", "register MIO takes a number, not 'x'" + digits, false},
        {"MIO 1e3", "register MIO takes a number, not '1e3'" + digits, false},
        {"MIO 12abc", "register MIO takes a number, not '12abc'" + digits, false},
        {"MIO 2.7", "register MIO takes a number, not '2.7'" + digits, false},
        {"MIO -", "register MIO takes a number, not '-'" + digits, false},
        {"EAP 0x", "register EAP takes an address, not '0x'" + digits, false},
        {"EPL e", "register EPL takes a number, not 'e'" + real, false},
        {"EPL 0.5x", "register EPL takes a number, not '0.5x'" + real, false},
        {"EPL nan", "register EPL takes a number, not 'nan': NaN is no value a register takes", false},
        {"EPL -NAN", "register EPL takes a number, not '-NAN': NaN is no value a register takes", false},
        {"TREE True", "register TREE " + words + "'True'", false},
        {"TREE 2", "register TREE " + words + "'2'", false},
        {"HED yes", "register HED " + words + "'yes'", false},
        {"LPT 10,,5", "register LPT takes a list of numbers, not '10,,5'" + digits, false},
        {"LPT 36,2.5", "register LPT takes a list of numbers, not '36,2.5'" + digits, false},
        {"MIO 99999999999999999999999", "register MIO: '99999999999999999999999' is out of range", true},
        {"EPL 1e999", "register EPL: '1e999' is out of range", true},
        {"EPL 1e-400", "register EPL: '1e-400' is out of range", true},
        {"EPL 0x1p-1074", "register EPL takes a number, not '0x1p-1074'" + hexadecimal, false},
        {"EPL -0X1.8P1", "register EPL takes a number, not '-0X1.8P1'" + hexadecimal, false},
        {"EPL +0x0", "register EPL takes a number, not '+0x0'" + hexadecimal, false},
        {"SEP x", "register SEP " + quoted_char + "'x'", true},
        {"SEP xy", "register SEP " + quoted_char + "'xy'", true},
        {"SEP 'ab'", "register SEP " + quoted_char + "'ab' of 2 characters", true},
        {"SEP ''", "register SEP " + quoted_char + "'' of 0 characters", true},
    };
    for (const auto& c : cases) {
        vm.reset();
        try {
            run({"MIO 7 EPL 0.25 TREE 1 SEP ';' LPT 1", c.line});
            ADD_FAILURE() << c.line << " was not refused";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.out_of_range) << c.line;
            EXPECT_EQ(std::string(e.what()), c.message) << c.line;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.out_of_range) << c.line;
            EXPECT_EQ(std::string(e.what()), c.message) << c.line;
        }
        // The refused value changed nothing.
        EXPECT_EQ(vm.get(MIO), 7u) << c.line;
        EXPECT_EQ(vm.getR(EPL), 0.25) << c.line;
        EXPECT_TRUE(vm.getB(TRE)) << c.line;
        EXPECT_EQ(vm.getC(SEP), ';') << c.line;
        EXPECT_EQ(*vm.getLP(LPT), std::vector<std::size_t>{1}) << c.line;
    }
}

// Decimal subnormals are taken as the nearest double, although the C library flags the inexact ones
// with a range error.
TEST_F(ParserTest, RealRegistersTakeDecimalSubnormals) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1e-310", 1e-310},
        {"-2.5e-320", -2.5e-320},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"2.2250738585072009e-308", 2.2250738585072009e-308}, // the largest subnormal
        {"0e-400", 0.0},
    };
    for (const auto& c : cases) {
        run({std::string("STP ") + c.text});
        EXPECT_EQ(real(STP), c.value) << c.text;
    }
}

TEST_F(ParserTest, WhatPrecedesTheFailingTokenStaysDone) {
    EXPECT_TRUE(qz_test::begins_with(run_error({"MIO 10 # note"}), "unknown syntax error"));
    EXPECT_EQ(vm.get(MIO), 10u);
    EXPECT_TRUE(qz_test::begins_with(run_error({"MIL 7 GRA FOO;"}), "parser error"));
    EXPECT_EQ(vm.get(MIL), 7u);
    // A refused text leaves the register's text as it was.
    EXPECT_EQ(run_error({"DFN 'a.csv'", "DFN b.csv"}),
              "register DFN takes a text in quotes, as in DFN 'text'");
    EXPECT_EQ(text(DFN), "a.csv");
}

TEST_F(ParserTest, JumpsFollowTheProgramCounter) {
    // A jump to 0 goes on with the line at index 1.
    vm.set(GP5, 3.0);
    run({"INC GP0;", "INC GP1;", "BLT GP1 GP5 GP3;"});
    EXPECT_EQ(real(GP0), 1.0);
    EXPECT_EQ(real(GP1), 3.0);
    EXPECT_EQ(vm.get(LNN), 0u);

    // A jump at or past the last line ends the run after the current line.
    vm.reset();
    vm.set(GP4, 2.0);
    run({"BRA GP4;", "INC GP0;", "INC GP1;"});
    EXPECT_EQ(real(GP0), 0.0);
    EXPECT_EQ(real(GP1), 0.0);
    EXPECT_EQ(vm.get(LNN), 0u);

    // Any write of LNN is a jump; 2^64 - 1 wraps to line 0.
    vm.reset();
    vm.set(GP4, -1.0);
    vm.set(GP5, 3.0);
    run({"INC GP0;", "BLT GP0 GP5 GP4;", "MOV LNN GP5;", "INC GP1;"});
    EXPECT_EQ(real(GP0), 3.0);
    EXPECT_EQ(real(GP1), 0.0);
}

TEST_F(ParserTest, FailedRunKeepsTheFailingLineAndResumesThere) {
    EXPECT_TRUE(
        qz_test::begins_with(run_error({"INC GP0;", "INC GP1;", "ECHO GP0"}), "unexpected end of line"));
    EXPECT_EQ(vm.get(LNN), 2u);
    EXPECT_EQ(real(GP0), 1.0);
    EXPECT_THROW(vm.run(), std::logic_error);
    EXPECT_EQ(real(GP0), 1.0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ParserTest, RunStartsWithNoOperationPending) {
    // The failed line leaves INC GP0 recorded; the next run's ";" must not execute it.
    EXPECT_TRUE(qz_test::begins_with(run_error({"INC GP0"}), "unexpected end of line"));
    run({";"});
    EXPECT_EQ(real(GP0), 0.0);
    EXPECT_EQ(vm.get(LNN), 0u);
}

TEST_F(ParserTest, TraceReportsEveryAssignmentSelectorAndOperand) {
    // An operation keyword traces its first operand before it runs; one without operands traces
    // the register of the previous line's last assignment again.
    // A host address (written by the host: a program cannot make one) is traced as a pointer.
    vm.set(EDP, reinterpret_cast<void*>(0xff));
    run({"DBG 3", "# comment", "GRA CHAIN", "MIO 500", "INC MIO;", "GP1 2", "SET;", "GPS 'ab'", "GP0 0.5;",
         "PUSH EDP;"});
    EXPECT_EQ(out.str(), "1\tR25\t3\n"
                         "3\tR43\t1\n"
                         "4\tR06\t500\n"
                         "5\tR06\t500\n"
                         "6\tR49\t2\n"
                         "7\tR49\t2\n"
                         "8\tR63\tab\n"
                         "9\tR48\t0.5\n"
                         "10\tR104\t0xff\n");
}

TEST_F(ParserTest, NoTraceBelowDebugLevelThree) {
    run({"DBG 2", "MIO 500", "INC MIO;"});
    EXPECT_EQ(out.str(), "");
}

} // namespace
