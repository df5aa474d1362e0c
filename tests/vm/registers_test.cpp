// Register file: table, defaults, typed setters with their side effects, host access by name.
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <omp.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qz/vm/vm.h"

namespace {

using QZ::vm_t;

// Checks a context's registers through two routes: typed `get`/`set` calls, which take a register
// number and may clamp, seed or open a log, and by-name host calls, which move a cell's raw 64
// bits. Most tests write through one route and read through the other, so a difference between the
// two shows up. The fixture builds a new context per test, and the random tests compare it with a
// second one given the same seed. The log tests add a temporary directory and need the file name
// set before the switch. This constant is what a by-name read returns when no register matches.
constexpr size_t ALL_ONES = ~size_t{0};

class Registers : public ::testing::Test {
protected:
    // Declared before `vm`, which is given its address, so the stream is built first and destroyed
    // last.
    std::ostringstream out;
    vm_t vm{&out};
};

TEST_F(Registers, TableHasOneRowPerRegister) {
    ASSERT_EQ(vm.VARS.size(), 110u);
    std::set<std::string> names;
    std::set<QZ::VarType> numbers;
    for (const auto& [name, v, kind] : vm.VARS) {
        names.insert(name);
        numbers.insert(v);
        // Numbers need not be contiguous, only below the slot count.
        EXPECT_LT(v, vm_t::REGISTER_SLOTS);
    }
    // With 110 rows, a set of 110 names means no duplicates; the same goes for the numbers.
    EXPECT_EQ(names.size(), 110u);
    EXPECT_EQ(numbers.size(), 110u);
    EXPECT_EQ(numbers.count(QZ::LAY), 0u);
    // No register name is a prefix of another: the parser matches names as prefixes.
    for (const auto& a : names)
        for (const auto& b : names)
            if (a != b) {
                // `rfind(a, 0)` looks only at position 0, so it returns 0 exactly when `b` starts
                // with `a`.
                EXPECT_NE(b.rfind(a, 0), 0u) << a << " is a prefix of " << b;
            }
}

struct Default {
    const char* name;
    // The cell's whole content as an integer: a double appears as its bit pattern and a char as
    // its code, so 1.0 is 0x3FF0000000000000 and ',' is 44.
    size_t raw;
};

TEST_F(Registers, FreshContextHoldsTheDefaults) {
    const Default defaults[] = {
        {"MIO", 1000},
        {"MIL", 1000},
        {"IDX", 3},
        {"VAL", 5},
        {"KXX", 4},
        {"DEG", 8},
        {"TXX", 1},
        {"GNU", 10},
        {"GBR", 10},
        {"GRE", 10},
        {"LSN", 2},
        {"DBG", 1},
        {"HED", 1},
        {"INI", 1},
        {"TREE", 0},
        {"SEP", 44},
        {"MIS", 63},
        {"EPL", 0x3EB0C6F7A0B5ED8Dull},
        {"EPO", 0x3EB0C6F7A0B5ED8Dull},
        {"PAM", 0x3FB999999999999Aull},
        {"SDE", 0x3FF0000000000000ull},
        {"MVA", 255},
        {"ONE", 1},
        {"LNN", 0},
        {"NXX", 0},
        {"MFN", 0},
        {"LFN", 0},
        {"MPT", 0},
        {"GPT", 0},
        {"LOG", 0},
        {"SEED", 0},
        {"RND", 0},
        {"OMP", static_cast<size_t>(omp_get_max_threads())},
    };
    for (const auto& d : defaults) EXPECT_EQ(vm.getRegValByName(d.name), d.raw) << d.name;
    // The typed getters read the same cells as the table above: the bits 0x3EB0C6F7A0B5ED8D come
    // back as 1e-6 and 63 as '?'.
    EXPECT_DOUBLE_EQ(vm.getR(QZ::EPL), 1e-6);
    EXPECT_TRUE(vm.getB(QZ::HED));
    EXPECT_EQ(vm.getC(QZ::MIS), '?');
    EXPECT_EQ(vm.getS(QZ::MFN), nullptr);
}

TEST_F(Registers, NamesMatchWholeAndCaseSensitive) {
    // Near misses matter here: "MI" is a shortened MIO, "MIOX" a lengthened one, and LAY has a
    // number but no table row.
    for (const char* name : {"mio", "MI", "MIOX", "DEVICE", "", "LAY", "UNKNOWN", "TRE", "NNN"})
        EXPECT_EQ(vm.getRegValByName(name), ALL_ONES) << name;
    EXPECT_EQ(vm.getRegValByName("DEV"), 0u);
}

TEST_F(Registers, HostWriteToUnknownNameChangesNothing) {
    std::vector<size_t> before;
    for (const auto& [name, v, k] : vm.VARS) before.push_back(vm.getRegValByName(name));
    // The call returns true even for an unknown name, so the result can't show whether anything
    // was written. Hence the comparison of every register with the snapshot.
    EXPECT_TRUE(vm.setRegValByName("mio", 5));
    EXPECT_TRUE(vm.setRegValByName("DEVICE", 5));
    size_t i = 0;
    for (const auto& [name, v, k] : vm.VARS) EXPECT_EQ(vm.getRegValByName(name), before[i++]) << name;
}

TEST_F(Registers, NumbersWithoutARegisterAreRefused) {
    // By number a missing register throws, unlike the by-name read, which returns a marker value.
    for (QZ::VarType v : {QZ::LAY, QZ::UNKNOWN}) {
        EXPECT_THROW(vm.get(v), std::out_of_range);
        EXPECT_THROW(vm.getR(v), std::out_of_range);
        EXPECT_THROW(vm.getB(v), std::out_of_range);
        EXPECT_THROW(vm.getP(v), std::out_of_range);
        EXPECT_THROW(vm.set(v, size_t{1}), std::out_of_range);
    }
}

TEST_F(Registers, PelIsClampedByTheRealSetterOnly) {
    const std::pair<double, double> cases[] = {{1.5, 1.0}, {-2.0, 0.0}, {0.25, 0.25}, {1.0, 1.0}, {0.0, 0.0}};
    for (auto [in, stored] : cases) {
        vm.set(QZ::PEL, in);
        EXPECT_EQ(vm.getR(QZ::PEL), stored) << in;
    }
    // NaN passes through the clamp unchanged. It needs `isnan` because NaN never compares equal to
    // itself.
    vm.set(QZ::PEL, std::nan(""));
    EXPECT_TRUE(std::isnan(vm.getR(QZ::PEL)));
    vm.set(QZ::LAM, 1.5);
    EXPECT_EQ(vm.getR(QZ::LAM), 1.5);
    // The host write stores the bits of 2.0 directly, so a value above 1 can be in the cell
    // despite the clamp.
    EXPECT_TRUE(vm.setRegValByName("PEL", std::bit_cast<size_t>(2.0)));
    EXPECT_EQ(vm.getR(QZ::PEL), 2.0);
}

TEST_F(Registers, ComputedRegisters) {
    // The write is accepted without error, yet both routes still read 1.
    vm.set(QZ::ONE, size_t{7});
    EXPECT_EQ(vm.get(QZ::ONE), 1u);
    EXPECT_EQ(vm.getRegValByName("ONE"), 1u);
    // Without a graph or a model container the counts read their cells.
    for (QZ::VarType v : {QZ::GVX, QZ::GEX, QZ::DIM}) {
        EXPECT_EQ(vm.get(v), 0u);
        vm.set(v, size_t{12});
        EXPECT_EQ(vm.get(v), 12u);
    }
    // By name RND and UNI give their cells, not draws.
    EXPECT_EQ(vm.getRegValByName("RND"), 0u);
    vm.set(QZ::UNI, 0.5);
    EXPECT_EQ(vm.getRegValByName("UNI"), std::bit_cast<size_t>(0.5));
}

TEST_F(Registers, RandomDrawsComeFromTheSeededEngine) {
    std::ostringstream out2;
    vm_t other(&out2);
    EXPECT_TRUE(vm.setRegValByName("SEED", 42));
    EXPECT_TRUE(other.setRegValByName("SEED", 42));
    EXPECT_EQ(vm.get(QZ::SEED), 42u);
    // Both contexts must draw in the same order, since one extra read on either side would put
    // their engines out of step.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(vm.getR(QZ::RND), other.getR(QZ::RND));
        EXPECT_EQ(vm.getR(QZ::UNI), other.getR(QZ::UNI));
    }
    // Reading RND advances the engine, so two reads in a row give different values.
    const double a = vm.getR(QZ::RND), b = vm.getR(QZ::RND);
    EXPECT_NE(a, b);
    const double u = vm.getR(QZ::UNI);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST_F(Registers, NormalDrawsScaleWithSde) {
    std::ostringstream out2;
    vm_t other(&out2);
    vm.set(QZ::SEED, size_t{7});
    other.set(QZ::SEED, size_t{7});
    other.set(QZ::SDE, 2.0);
    const double unit = vm.getR(QZ::RND);
    // Exact equality works because doubling a double only changes its exponent.
    EXPECT_EQ(other.getR(QZ::RND), 2.0 * unit);
    // A standard deviation of 0 or below is not a precondition failure.
    vm.set(QZ::SDE, 0.0);
    EXPECT_EQ(vm.getR(QZ::RND), 0.0);
    // Earlier reads have moved the engine on, so it is seeded again to get back the draw that gave
    // `unit`.
    vm.set(QZ::SEED, size_t{7});
    vm.set(QZ::SDE, -2.0);
    EXPECT_EQ(vm.getR(QZ::RND), -2.0 * unit);
}

TEST_F(Registers, SeedKeepsItsLow32BitsForTheEngine) {
    std::ostringstream out2;
    vm_t other(&out2);
    // 2^32 + 5 has 5 in its low 32 bits, so the draws match seed 5 while the register keeps the
    // full value.
    vm.set(QZ::SEED, (size_t{1} << 32) + 5);
    other.set(QZ::SEED, size_t{5});
    EXPECT_EQ(vm.get(QZ::SEED), (size_t{1} << 32) + 5);
    EXPECT_EQ(vm.getR(QZ::UNI), other.getR(QZ::UNI));
}

TEST_F(Registers, OmpSetsTheRuntimeDefaultAndSurvivesReset) {
    const int saved = omp_get_max_threads();
    EXPECT_TRUE(vm.setRegValByName("OMP", 3));
    EXPECT_EQ(omp_get_max_threads(), 3);
    EXPECT_TRUE(vm.reset());
    EXPECT_EQ(vm.get(QZ::OMP), 3u);
    // The thread count lives in the OpenMP runtime, not in the context, so a new fixture would not
    // undo the change for later tests.
    omp_set_num_threads(saved);
}

TEST_F(Registers, CharRegistersAreSignExtended) {
    // Where char is signed, 0xE9 is -23, and widening fills the upper bytes with ones. ';' is
    // positive and stays 59.
    vm.set(QZ::SEP, static_cast<char>(0xE9));
    EXPECT_EQ(vm.getRegValByName("SEP"), 0xFFFFFFFFFFFFFFE9ull);
    EXPECT_EQ(vm.getC(QZ::SEP), static_cast<char>(0xE9));
    vm.set(QZ::SEP, ';');
    EXPECT_EQ(vm.getRegValByName("SEP"), static_cast<size_t>(';'));
}

TEST_F(Registers, BoolReadsTheLowestByte) {
    // 0x100 is nonzero but its lowest byte is 0, so it reads as false; 0x101 reads as true.
    vm.setRegValByName("PPX", 0x100);
    EXPECT_FALSE(vm.getB(QZ::PPX));
    vm.setRegValByName("PPX", 0x101);
    EXPECT_TRUE(vm.getB(QZ::PPX));
}

TEST_F(Registers, StringRegistersGiveTheStringsAddress) {
    auto* s = new std::string("data.csv");
    vm.set(QZ::DFN, s);
    EXPECT_EQ(vm.getS(QZ::DFN), s);
    EXPECT_EQ(vm.getRegValByName("DFN"), reinterpret_cast<size_t>(s));
}

TEST_F(Registers, ConvertList) {
    // The element type is spelled out because it can't be deduced from `nullptr`.
    EXPECT_EQ(vm.convertList<size_t>(nullptr), "");
    std::vector<size_t> l{3, 4, 5};
    EXPECT_EQ(vm.convertList(&l), "3,4,5");
    std::vector<size_t> empty;
    EXPECT_EQ(vm.convertList(&empty), "");
}

// The log switch: a program's assignment opens and closes the log, a host write only sets the cell.
class LogSwitch : public Registers {
protected:
    // The test name in the path keeps the tests of one run out of each other's files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("qz_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Returns the whole file, or an empty string if it can't be opened.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(LogSwitch, OnWithoutFileNameIsRefused) {
    try {
        vm.set(QZ::LOG, true);
        // Reached only if the assignment did not throw.
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("no logfile specified", 0), 0u) << e.what();
    }
    EXPECT_FALSE(vm.getB(QZ::LOG));
    EXPECT_NO_THROW(vm.set(QZ::LOG, false));
    EXPECT_FALSE(vm.getB(QZ::LOG));
}

TEST_F(LogSwitch, ExistingFileNeedsOverwrite) {
    const auto file = dir / "run.log";
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the log is tried.
    std::ofstream(file) << "old\n";
    vm.set(QZ::LFN, new std::string(file.string()));
    try {
        vm.set(QZ::LOG, true);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "logfile exists but overwrite is disabled");
    }
    EXPECT_FALSE(vm.getB(QZ::LOG));
    EXPECT_FALSE(vm.out().logging());

    vm.set(QZ::OVW, true);
    vm.set(QZ::LOG, true);
    EXPECT_TRUE(vm.getB(QZ::LOG));
    vm.out() << "new" << std::endl;
    vm.set(QZ::LOG, false);
    EXPECT_FALSE(vm.out().logging());
    const std::string text = read(file);
    // Overwrite permits use of an existing file but does not truncate it: the old line stays first
    // and the new text follows.
    EXPECT_EQ(text.rfind("old\n", 0), 0u);
    EXPECT_NE(text.find(" new\n"), std::string::npos);
}

TEST_F(LogSwitch, FileThatCannotBeOpenedIsReported) {
    // The "missing" directory is never created, so opening the file fails.
    const std::string name = (dir / "missing" / "run.log").string();
    vm.set(QZ::LFN, new std::string(name));
    try {
        vm.set(QZ::LOG, true);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
    EXPECT_FALSE(vm.getB(QZ::LOG));
    EXPECT_FALSE(vm.out().logging());
}

TEST_F(LogSwitch, HostWriteSetsTheCellOnly) {
    vm.set(QZ::LFN, new std::string((dir / "host.log").string()));
    EXPECT_TRUE(vm.setRegValByName("LOG", 1));
    EXPECT_EQ(vm.getRegValByName("LOG"), 1u);
    EXPECT_FALSE(vm.out().logging());
    EXPECT_FALSE(std::filesystem::exists(dir / "host.log"));
}

TEST_F(LogSwitch, ResetKeepsTheLogOpen) {
    const auto file = dir / "kept.log";
    vm.set(QZ::LFN, new std::string(file.string()));
    vm.set(QZ::LOG, true);
    EXPECT_TRUE(vm.reset());
    // Reset clears the switch and the file name, but the open log goes on receiving output.
    EXPECT_FALSE(vm.getB(QZ::LOG));
    EXPECT_EQ(vm.getS(QZ::LFN), nullptr);
    vm.out() << "after" << std::endl;
    // The log is still open here; `std::endl` flushed the line, so it can already be read.
    EXPECT_NE(read(file).find(" after\n"), std::string::npos);
}

} // namespace
