// The language reference in docs/reference.md against the library's own tables (every operation
// keyword with its operand count, every register with its kind, every selector word), and its
// statements that a reader is most likely to get wrong against what the library does.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../support/budget_guard.h"
#include "../support/context.h"
#include "qz/core/large_array.h"
#include "qz/opt/opt_state.h"
#include "qz/vm/vm.h"
#include "vm_wrapper.h"

namespace {

using QZ::vm_t;

std::string reference_text() {
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/docs/reference.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text from the heading `from` to the heading `to` (or the end).
std::string section(const std::string& doc, const std::string& from, const std::string& to) {
    const std::size_t a = doc.find("\n" + from + "\n");
    if (a == std::string::npos) return "";
    const std::size_t b = doc.find("\n" + to + "\n", a);
    return doc.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The table row that documents `name`: the line that starts with "| `name` |", or "" when none.
std::string row_of(const std::string& doc, const std::string& name) {
    const std::string start = "| `" + name + "` |";
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// The cell after the name in a table row, blanks trimmed.
std::string second_cell(const std::string& row) {
    const std::size_t a = row.find('|', 1);
    const std::size_t b = row.find('|', a + 1);
    std::string cell = row.substr(a + 1, b - a - 1);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    return cell;
}

class Reference : public ::testing::Test {
protected:
    std::ostringstream out;
    vm_t vm{&out};
    std::string doc = reference_text();
    std::string operations = section(doc, "## Operations", "## Registers");
    std::string registers = section(doc, "## Registers", "## Worked examples");
};

TEST_F(Reference, DocumentsEveryKeywordWithItsOperandCount) {
    ASSERT_FALSE(doc.empty()) << "docs/reference.md is missing";
    std::size_t keywords = 0;
    for (unsigned n = 0; n <= 3; ++n)
        for (const auto& [word, op] : vm_t::operation_keywords(n)) {
            ++keywords;
            const std::string row = row_of(operations, word);
            ASSERT_FALSE(row.empty()) << word << " has no row in the reference";
            EXPECT_EQ(second_cell(row).substr(0, 1), std::to_string(n)) << word << ": " << row;
        }
    EXPECT_EQ(keywords, 63u);
}

TEST_F(Reference, DocumentsEveryRegisterWithItsKind) {
    const char* const KINDS[] = {"integer", "real", "string", "bool", "pointer", "char"};
    ASSERT_EQ(vm.VARS.size(), 110u);
    for (const auto& [name, v, kind] : vm.VARS) {
        const std::string row = row_of(registers, name);
        ASSERT_FALSE(row.empty()) << name << " has no row in the reference";
        EXPECT_EQ(second_cell(row), KINDS[kind]) << name << ": " << row;
    }
}

TEST_F(Reference, NamesEverySelectorWord) {
    std::vector<std::string> words;
    for (const auto& [w, c] : vm.IdxL) words.push_back(w);
    for (const auto& [w, c] : vm.ValL) words.push_back(w);
    for (const auto& [w, c] : vm.InfL) words.push_back(w);
    for (const auto& [w, c] : vm.OptL) words.push_back(w);
    for (const auto& [w, c] : vm.RepL) words.push_back(w);
    for (const auto& [w, c] : vm.FmtL) words.push_back(w);
    for (const auto& [w, c] : vm.GraL) words.push_back(w);
    for (const auto& w : words) EXPECT_NE(doc.find("`" + w + "`"), std::string::npos) << w;
}

class ReferenceClaims : public ::testing::Test, public qz_test::Context {
protected:
    static std::string data(const std::string& name) { return std::string(QZ_TEST_DATA_DIR) + "/" + name; }
    std::size_t gra(const std::string& word) const {
        for (const auto& [w, code] : vm.GraL)
            if (w == word) return static_cast<std::size_t>(code);
        return static_cast<std::size_t>(-1);
    }
};

// A selector takes the first word of its list that the text begins with and reads on right after
// it; keywords and register names are read the same way.
TEST_F(ReferenceClaims, WordsAreTheFirstOfTheListTheTextBeginsWith) {
    run({"GRA STAR;"});
    EXPECT_EQ(vm.get(QZ::GRA), gra("STAR"));
    run({"GRA 1;"});
    EXPECT_EQ(vm.get(QZ::GRA), gra("CHAIN"));
    // STAR is selected, then the S that follows is no register.
    EXPECT_TRUE(qz_test::begins_with(run_error({"GRA STARS"}), "unknown syntax error"));
    EXPECT_EQ(vm.get(QZ::GRA), gra("STAR"));
    // STA does not begin with STAR; it begins with ST, the list's later word.
    EXPECT_TRUE(qz_test::begins_with(run_error({"GRA STA"}), "unknown syntax error"));
    EXPECT_EQ(vm.get(QZ::GRA), gra("ST"));
    EXPECT_TRUE(qz_test::begins_with(run_error({"GRA XYZ"}), "parser error"));
    // MIOX is MIO followed by the value X; NECHOGP0 is NECHO with the operand GP0.
    EXPECT_EQ(
        run_error<std::invalid_argument>({"MIOX 5"}),
        "register MIO takes a number, not 'X': a whole number is written in decimal digits only ('MIOX' is "
        "read as the register MIO and its value: no name is that word)");
    out.str("");
    run({"GP0 2.5", "NECHOGP0;"});
    EXPECT_EQ(out.str(), "2.5\n");
}

// Integer registers print the low 32 bits of their cell, in ECHO, NECHO, SECHO and CONCAT.
TEST_F(ReferenceClaims, IntegersPrintTheLowThirtyTwoBitsOfTheCell) {
    run({"MIO 4294967301", "NECHO MIO;", "ECHO MIO;", "PUSH MIO;", "SECHO;", "GPS 'x'", "CONCAT GPS MIO;"});
    EXPECT_EQ(vm.get(QZ::MIO), 4294967301u);
    EXPECT_EQ(out.str(), "5\n55,\n");
    EXPECT_EQ(text(QZ::GPS), "x5");
}

// HPT keeps the table DPT holds; DPT takes it back once empty, which only releasing another table
// makes it: releasing the kept table itself leaves HPT nothing to give back.
TEST_F(ReferenceClaims, HptKeepsATableThatDptTakesBackWhenEmpty) {
    vm.set(QZ::DFN, new std::string(data("HouseVotes84.csv")));
    run({"LDX DPT;", "MOV HPT DPT;"});
    void* const votes = vm.getP(QZ::DPT);
    EXPECT_EQ(vm.getP(QZ::HPT), votes);
    EXPECT_NE(run_error({"MOV DPT HPT;"}).find("register DPT holds an object of the context"),
              std::string::npos);
    run({"DEL DFN;"});
    vm.set(QZ::DFN, new std::string(data("four_rows.csv")));
    run({"LDX DPT;", "DEL DPT;", "MOV DPT HPT;"});
    EXPECT_EQ(vm.getP(QZ::DPT), votes);
    EXPECT_EQ(vm.get(QZ::NNN), 4u);
    // Releasing the kept table through DPT: HPT no longer holds a table for ACC or for DPT.
    run({"DEL DPT;", "GP0 0"});
    EXPECT_NE(run_error<std::out_of_range>({"ACC HPT HPT GP0;"}).find("requires test data and ground truth"),
              std::string::npos);
    EXPECT_NE(run_error({"MOV DPT HPT;"}).find("register DPT holds nothing"), std::string::npos);
}

// LDX DPT writes the size of the file it read, in bytes, to RES, or the length of the host's CSV
// text; a host buffer of codes leaves RES as it was.
TEST_F(ReferenceClaims, LoadingATableWritesTheBytesReadToRes) {
    vm.set(QZ::DFN, new std::string(data("Soybean.csv")));
    run({"LDX DPT;"});
    EXPECT_EQ(real(QZ::RES), static_cast<double>(std::filesystem::file_size(data("Soybean.csv"))));
    std::string text = "a,b\n0,1\n1,1\n";
    // With NXX 0 (it holds the rows just read) EDP is the address of CSV text.
    vm.set(QZ::NNN, std::size_t{0});
    vm.set(QZ::EDP, static_cast<void*>(&text));
    run({"LDX DPT;"});
    EXPECT_EQ(real(QZ::RES), static_cast<double>(text.size()));
    unsigned short codes[4] = {0, 1, 1, 0};
    vm.set(QZ::EDP, static_cast<void*>(codes));
    vm.set(QZ::NNN, std::size_t{2});
    vm.set(QZ::GPX, sizeof codes);
    run({"LDX DPT;"});
    EXPECT_EQ(real(QZ::RES), static_cast<double>(text.size()));
    vm.set(QZ::EDP, static_cast<void*>(nullptr));
}

// A line is not all-or-nothing: what its tokens did before the failing one stays, and its operation
// does not run.
TEST_F(ReferenceClaims, ARefusedLineKeepsTheAssignmentsBeforeItsFault) {
    run({"MIO 7"});
    EXPECT_TRUE(qz_test::begins_with(run_error<std::invalid_argument>({"MIO 9 MIL 'x'"}), "register MIL"));
    EXPECT_EQ(vm.get(QZ::MIO), 9u);
    EXPECT_EQ(vm.get(QZ::MIL), 1000u);
    EXPECT_TRUE(qz_test::begins_with(run_error<std::invalid_argument>({"INC GP0 MIL 'x';"}), "register MIL"));
    EXPECT_EQ(real(QZ::GP0), 0.0);
}

// Until SEED is written a context's engine is seeded from the clock while SEED reads 0; writing it
// makes the draws repeat.
TEST_F(ReferenceClaims, SeedReadsZeroWhileTheDrawsFollowTheClock) {
    std::ostringstream other_out;
    QZ::vm_t other{static_cast<std::ostream*>(&other_out)};
    EXPECT_EQ(vm.get(QZ::SEED), 0u);
    EXPECT_EQ(other.get(QZ::SEED), 0u);
    EXPECT_NE(vm.getR(QZ::UNI), other.getR(QZ::UNI));
    vm.set(QZ::SEED, std::size_t{3});
    other.set(QZ::SEED, std::size_t{3});
    EXPECT_EQ(vm.getR(QZ::UNI), other.getR(QZ::UNI));
}

// ctx_set_code starts the next run at the first line, wherever the last one stopped.
TEST_F(ReferenceClaims, SettingTheCodeSetsLnnToZero) {
    EXPECT_TRUE(qz_test::begins_with(run_error({"INC GP0;", "INFER;"}), "no graph loaded"));
    EXPECT_EQ(vm.get(QZ::LNN), 1u);
    char line[] = "INC GP1;";
    char* code[] = {line};
    ASSERT_TRUE(ctx_set_code(&vm, code, 1));
    EXPECT_EQ(vm.get(QZ::LNN), 0u);
}

// STORE GPT exports the graph of the model in MPT: a graph alone is not enough.
TEST_F(ReferenceClaims, StoringAGraphNeedsAModel) {
    vm.set(QZ::DFN, new std::string(data("four_rows.csv")));
    run({"LDX DPT;", "GRA CHAIN", "LDX GPT;", "GFN 'unwritten.adj'"});
    EXPECT_TRUE(qz_test::begins_with(run_error({"STORE GPT;"}), "model or graph missing"));
}

// CLOSEDFORM on the chain a - b - c over four rows (a, b, c): (0,0,0), (0,1,1), (1,1,1), (1,1,0).
// Frequencies p = count / 4, a zero count taken as 1/40. Edge (a, b) comes first, so its weights are
// log p_ab; edge (b, c) adds log p_c to log(p_bc / (p_b p_c)).
TEST_F(ReferenceClaims, ClosedFormWeightsFollowTheFormula) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qz_closed_form_" + std::to_string(::getpid()) + ".csv");
    std::ofstream(file) << "a,b,c\n0,0,0\n0,1,1\n1,1,1\n1,1,0\n";
    vm.set(QZ::DFN, new std::string(file.string()));
    run({"LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "CLOSEDFORM;"});
    std::filesystem::remove(file);
    const double expected[8] = {
        // (a, b): (0,0) 1/4, (0,1) 1/4, (1,0) never seen, (1,1) 2/4
        std::log(0.25), std::log(0.25), std::log(1.0 / 40), std::log(0.5),
        // (b, c) with p_b = (1/4, 3/4), p_c = (1/2, 1/2): (0,0) 1/4, (0,1) never seen, (1,0) 1/4, (1,1) 2/4
        std::log(0.25 / (0.25 * 0.5)) + std::log(0.5), std::log((1.0 / 40) / (0.25 * 0.5)) + std::log(0.5),
        std::log(0.25 / (0.75 * 0.5)) + std::log(0.5), std::log(0.5 / (0.75 * 0.5)) + std::log(0.5)};
    for (int i = 0; i < 8; ++i) {
        vm.set(QZ::GP1, static_cast<double>(i));
        run({"LDW GP0 GP1;"});
        EXPECT_NEAR(real(QZ::GP0), expected[i], 1e-12) << i;
    }
    // The pair (b, c) = (0, 1), never seen: log 0.1.
    EXPECT_NEAR(expected[5], std::log(0.1), 1e-12);
}

// The progress callback in CBP hears from PREDICT, SCORE and SAMPLE and from MODEL's structure
// learning, never from INFER.
std::set<std::string> phases_heard;
void hear_phase(std::size_t, std::size_t, const char* phase) {
    phases_heard.insert(phase);
}

TEST_F(ReferenceClaims, ProgressComesFromRowLoopsAndModelNotFromInfer) {
    phases_heard.clear();
    vm.set(QZ::DFN, new std::string(data("HouseVotes84.csv")));
    vm.set(QZ::CBP, reinterpret_cast<void*>(&hear_phase));
    run({"SEED 1", "LDX DPT;", "GRA CHAIN", "LDX GPT;"});
    EXPECT_TRUE(phases_heard.empty());
    for (const char* line : {"MODEL;", "CLOSEDFORM;", "INFER;", "SCORE;", "PREDICT;", "SAMPLE;"}) {
        const std::set<std::string> before = phases_heard;
        run({line});
        const std::string keyword = std::string(line).substr(0, std::string(line).size() - 1);
        const bool heard = phases_heard.size() > before.size();
        EXPECT_EQ(heard, keyword != "MODEL" && keyword != "CLOSEDFORM" && keyword != "INFER") << line;
    }
    EXPECT_EQ(phases_heard, (std::set<std::string>{"SCORE", "PREDICT", "SAMPLE"}));
    run({"DEL MPT;", "DEL GPT;", "DEL DPT;", "LDX DPT;", "GRA CHOWLIU", "LDX GPT;", "MODEL;"});
    EXPECT_EQ(phases_heard.count("CHOWLIU"), 1u);
    vm.set(QZ::CBP, static_cast<void*>(nullptr));
}

// MODEL reports structure learning under the phase words the reference lists for ELEMGM and CLIQUES.
TEST_F(ReferenceClaims, StructureLearningReportsTheListedPhases) {
    vm.set(QZ::DFN, new std::string(data("HouseVotes84.csv")));
    vm.set(QZ::CBP, reinterpret_cast<void*>(&hear_phase));
    run({"SEED 1", "LDX DPT;"});
    phases_heard.clear();
    run({"GRA ELEMGM", "PEL 0.25", "LDX GPT;", "MODEL;"});
    EXPECT_EQ(phases_heard, (std::set<std::string>{"ELEMGM S ", "ELEMGM E "}));
    phases_heard.clear();
    run({"DEL MPT;", "GRA CLIQUES", "KXX 3", "PEL 0", "LDX GPT;", "MODEL;"});
    EXPECT_EQ(phases_heard,
              (std::set<std::string>{"ENTROPY", "MUTUAL INFORMATION", "SORT", "SELECTING CLIQUES"}));
    vm.set(QZ::CBP, static_cast<void*>(nullptr));
}

// The CSV rules of "File formats", on the host's text: the separator is always ',', nothing is quoted
// or trimmed, a field that begins with MIS is missing, LF, CR and CRLF end lines and empty lines are
// skipped, the header is read only with HED true.
TEST_F(ReferenceClaims, CsvTextFollowsTheListedRules) {
    struct CsvCase {
        std::string text;
        std::vector<std::string> settings;
        std::size_t rows, columns, row, column;
        std::string cell;
    };
    const CsvCase cases[] = {
        {"a;b\nx;y\n", {"SEP ';'"}, 1, 1, 0, 0, "x;y"}, {"a,b\n\"x\",y\n", {}, 1, 2, 0, 0, "\"x\""},
        {"a,b\n x,y \n", {}, 1, 2, 0, 1, "y "},         {"a,b\n?z,y\n", {}, 1, 2, 0, 0, "?"},
        {"a,b\n!z,y\n", {"MIS '!'"}, 1, 2, 0, 0, "!"},  {"a,b\rx,y\r\nz,w\n", {}, 2, 2, 1, 1, "w"},
        {"a,b\n\nx,y\n\n\nz,w", {}, 2, 2, 1, 0, "z"},   {"a,b\nx,y\n", {"HED false"}, 2, 2, 0, 0, "a"},
    };
    for (const CsvCase& c : cases) {
        vm.reset();
        std::string text = c.text;
        vm.set(QZ::EDP, static_cast<void*>(&text));
        std::vector<std::string> program = c.settings;
        program.insert(program.end(), {"LDX DPT;", "GP1 " + std::to_string(c.row),
                                       "GP2 " + std::to_string(c.column), "LDD GP0 GP1 GP2;"});
        run(program);
        const auto* table = static_cast<const QZ::CategoricalData*>(vm.getP(QZ::DPT));
        EXPECT_EQ(vm.get(QZ::NNN), c.rows) << c.text;
        EXPECT_EQ(table->columns(), c.columns) << c.text;
        EXPECT_EQ(this->text(QZ::GPS), c.cell) << c.text;
        vm.set(QZ::EDP, static_cast<void*>(nullptr));
    }
}

// LDX DPT writes the rows it read into NXX, and a non-zero NXX makes EDP a buffer of codes: the
// host's CSV text loads again once NXX is 0.
TEST_F(ReferenceClaims, HostTextLoadsAgainAfterNxxIsZero) {
    std::string text = "a,b\nx,y\nz,y\nx,w\n";
    vm.set(QZ::EDP, static_cast<void*>(&text));
    run({"LDX DPT;"});
    EXPECT_EQ(vm.get(QZ::NNN), 3u);
    run({"DEL DPT;", "NXX 0", "LDX DPT;"});
    EXPECT_EQ(vm.get(QZ::NNN), 3u);
    EXPECT_EQ(static_cast<const QZ::CategoricalData*>(vm.getP(QZ::DPT))->columns(), 2u);
    vm.set(QZ::EDP, static_cast<void*>(nullptr));
}

// A binary data file written byte by byte as the reference lays it out: the magic, three 64-bit
// little-endian counts, one byte per cell row by row; states named by their numbers.
TEST_F(ReferenceClaims, BinaryDataFileHasTheDocumentedLayout) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qz_reference_" + std::to_string(::getpid()) + ".bin");
    const auto write = [&](std::uint64_t rows, std::uint64_t columns, std::uint64_t states,
                           const std::string& cells) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write("qzbin$\0#", 8);
        for (const std::uint64_t count : {rows, columns, states})
            for (int byte = 0; byte < 8; ++byte) file.put(static_cast<char>((count >> (8 * byte)) & 0xFF));
        file << cells;
    };
    vm.set(QZ::DFN, new std::string(path.string()));
    write(2, 3, 4, std::string("\0\3\1\2\2\0", 6));
    // Neither HED nor MIS is read: no header line is taken from the cells, and no cell is missing.
    run({"HED true", "MIS '0'", "LDX DPT;", "GP0 0", "GP1 1", "LDD GP0 GP0 GP1;"});
    EXPECT_EQ(vm.get(QZ::NNN), 2u);
    EXPECT_EQ(static_cast<const QZ::CategoricalData*>(vm.getP(QZ::DPT))->columns(), 3u);
    EXPECT_EQ(text(QZ::GPS), "3");
    run({"GP0 1", "GP1 2", "LDD GP0 GP0 GP1;"});
    EXPECT_EQ(text(QZ::GPS), "0");
    // A byte at or above the state count, and a file shorter than its counts, are refused naming the file.
    write(2, 3, 3, std::string("\0\3\1\2\2\0", 6));
    EXPECT_NE(run_error({"LDX DPT;"}).find(path.string()), std::string::npos);
    write(2, 3, 4, std::string("\0\3\1", 3));
    EXPECT_NE(run_error({"LDX DPT;"}).find(path.string()), std::string::npos);
    std::filesystem::remove(path);
}

// A stored model read back byte by byte in the layout the reference gives: counts as idx_t, values as
// val_t, names ended by NUL, the lists LPT and IGN as text behind a 64-bit length.
TEST_F(ReferenceClaims, ModelFileHasTheDocumentedLayout) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qz_reference_" + std::to_string(::getpid()) + ".model");
    std::filesystem::remove(path);
    vm.set(QZ::DFN, new std::string(data("four_rows.csv")));
    vm.set(QZ::MFN, new std::string(path.string()));
    run({"LDX DPT;", "GRA CHAIN", "LDX GPT;", "IGN 3,5", "MODEL;", "GP0 0", "GP1 1.5", "STW GP0 GP1;",
         "STORE MPT;"});
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Loading the model leaves IGN as it was: nothing reads the stored list back.
    run({"IGN 7", "DEL MPT;", "DEL GPT;", "LDX MPT;"});
    ASSERT_NE(vm.getLP(QZ::IGN), nullptr);
    EXPECT_EQ(*vm.getLP(QZ::IGN), std::vector<std::size_t>{7});
    EXPECT_EQ(vm.get(QZ::DIM), 8u);
    std::filesystem::remove(path);
    std::size_t at = 0;
    const auto count = [&] {
        std::uint64_t x = 0;
        std::memcpy(&x, bytes.data() + at, 8);
        at += 8;
        return x;
    };
    const auto name = [&] {
        const std::size_t end = bytes.find('\0', at);
        const std::string s = bytes.substr(at, end - at);
        at = end + 1;
        return s;
    };
    ASSERT_GT(bytes.size(), 200u);
    // The graph: 3 vertices, 2 edges, (0, 1) and (1, 2); its kind.
    for (const std::uint64_t expected : {3u, 2u, 0u, 1u, 1u, 2u}) EXPECT_EQ(count(), expected);
    EXPECT_EQ(count(), gra("CHAIN"));
    // LPT (none) and IGN as text behind their lengths.
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(bytes.substr(at, 3), "3,5");
    at += 3;
    // TXX, REP, NXX, K.
    for (const std::uint64_t expected : {1u, 0u, 4u, 0u}) EXPECT_EQ(count(), expected);
    // Per vertex: its state count, its name and its state names in order of first appearance.
    const std::vector<std::vector<std::string>> records = {{"a", "0", "1"}, {"b", "1", "0"}, {"c", "0", "1"}};
    for (const auto& record : records) {
        EXPECT_EQ(count(), 2u);
        for (const std::string& text : record) EXPECT_EQ(name(), text);
    }
    // DIM, the statistics, the weights: the file ends there.
    EXPECT_EQ(count(), 8u);
    ASSERT_EQ(bytes.size(), at + 2 * 8 * sizeof(double));
    double first_weight = 0;
    std::memcpy(&first_weight, bytes.data() + at + 8 * sizeof(double), sizeof first_weight);
    EXPECT_EQ(first_weight, 1.5);
}

// While the log is open each piece of output is appended behind the milliseconds since the context was
// made and a blank; ECHO ends no line.
TEST_F(ReferenceClaims, LogFileWritesEachOutputBehindItsMilliseconds) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qz_reference_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    vm.set(QZ::LFN, new std::string(path.string()));
    run({"LOG true", "GP0 3", "NECHO GP0;", "ECHO GP0;", "NECHO GP0;", "LOG false", "NECHO GP0;"});
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+ 3"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("[0-9]+ 3[0-9]+ 3"))) << lines[1];
    // An existing log file is opened again only with OVW true, and then appended to.
    EXPECT_FALSE(run_error({"LOG true"}).empty());
    run({"OVW true", "LOG true", "NECHO GP0;", "LOG false"});
    std::ifstream again(path);
    std::size_t count = 0;
    for (std::string line; std::getline(again, line);) ++count;
    EXPECT_EQ(count, 3u);
    std::filesystem::remove(path);
}

// DBG 3 traces each assignment as output: on the context's stream and, while the log is open, in
// the log file behind its milliseconds.
TEST_F(ReferenceClaims, TracesGoToTheLogFileLikeAnyOutput) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qz_trace_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    vm.set(QZ::LFN, new std::string(path.string()));
    run({"LOG true", "DBG 3", "MIO 500", "DBG 1", "LOG false", "DBG 3", "MIO 7", "DBG 1"});
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]+ 2\tR25\t3"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("[0-9]+ 3\tR06\t500"))) << lines[1];
    EXPECT_EQ(out.str(), "2\tR25\t3\n3\tR06\t500\n6\tR25\t3\n7\tR06\t7\n");
}

// GRA CHOWLIU learns its tree in MODEL, over the graph LDX GPT builds first (every pair of columns).
TEST_F(ReferenceClaims, ChowLiuNeedsAGraphBeforeModel) {
    vm.set(QZ::DFN, new std::string(data("HouseVotes84.csv")));
    run({"LDX DPT;"});
    for (const char* word : {"GRA CLIQUES", "GRA ELEMGM", "GRA CHOWLIU"})
        EXPECT_EQ(run_error({word, "MODEL;"}), "no graph loaded") << word;
    run({"LDX GPT;"});
    EXPECT_EQ(vm.getRegValByName("GEX"), 17u * 16u / 2u);
    run({"MODEL;"});
    EXPECT_EQ(vm.getRegValByName("GEX"), 16u);
}

// CHOWLIU learns over whatever graph GPT holds: over the 4 x 4 grid it keeps a spanning tree of the
// grid's 16 vertices, every edge a grid edge.
TEST_F(ReferenceClaims, ChowLiuLearnsOverASparserGraph) {
    vm.set(QZ::DFN, new std::string(data("HouseVotes84.csv")));
    run({"LDX DPT;", "GRA GRID", "LDX GPT;", "MODEL;"});
    const auto edges = [&] {
        std::set<std::pair<double, double>> ends;
        for (std::size_t e = 0; e < vm.getRegValByName("GEX"); ++e) {
            vm.set(QZ::GP0, static_cast<double>(e));
            run({"EDG GP0;"});
            ends.insert(std::minmax(real(QZ::HP0), real(QZ::HP1)));
        }
        return ends;
    };
    const std::set<std::pair<double, double>> grid = edges();
    ASSERT_EQ(grid.size(), 24u);
    run({"DEL MPT;", "GRA CHOWLIU", "MODEL;"});
    const std::set<std::pair<double, double>> tree = edges();
    EXPECT_EQ(tree.size(), 15u);
    for (const auto& e : tree) EXPECT_EQ(grid.count(e), 1u) << e.first << "-" << e.second;
}

// A chain a - b - c with 2, 3 and 2 states and distinct weights; joint states enumerated.
class ChainClaims : public ReferenceClaims {
protected:
    const std::vector<size_t> Y{2, 3, 2};
    QZ::IO<std::uint64_t, double>* io = nullptr;
    void SetUp() override {
        io = hold_chain<std::uint64_t, double>(Y);
        for (size_t i = 0; i < io->dim; ++i) io->w[i] = 0.3 * std::sin(1.7 * double(i) + 0.4);
    }
    // The weight of edge e's block entry for the state pair (x of its first end, y of its second):
    // blocks in edge order, entry x * Y[second end] + y.
    double weight(size_t e, size_t x, size_t y) const {
        return io->w[(e == 0 ? 0 : Y[0] * Y[1]) + x * Y[e + 1] + y];
    }
    double log_potential(size_t a, size_t b, size_t c) const { return weight(0, a, b) + weight(1, b, c); }
    // Vertex marginals of a, b, c after INFER: the entries of PPT after the DIM edge entries.
    std::vector<double> vertex_marginals() const {
        const double* p = static_cast<const double*>(vm.getP(QZ::PPT));
        return std::vector<double>(p + io->dim, p + io->dim + 7);
    }
};

// PPT holds doubles whatever val_t is: DIM edge entries, then each vertex's marginals.
TEST_F(ReferenceClaims, MarginalsAreDoublesInEveryConfiguration) {
    auto* io = hold_chain<std::uint16_t, float>({2, 3});
    for (std::uint16_t i = 0; i < io->dim; ++i) io->w[i] = 0.25f * i;
    run({"INFER;"});
    const double* p = static_cast<const double*>(vm.getP(QZ::PPT));
    double edge = 0;
    for (int k = 0; k < 6; ++k) edge += p[k];
    EXPECT_NEAR(edge, 1.0, 1e-6);
    EXPECT_NEAR(p[6] + p[7], 1.0, 1e-6);
    EXPECT_NEAR(p[8] + p[9] + p[10], 1.0, 1e-6);
    // Vertex 0's marginal of state 1: the edge entries 3, 4, 5 (state pairs (1, y)).
    EXPECT_NEAR(p[7], p[3] + p[4] + p[5], 1e-6);
}

// Edge (s, t), the ends EDG gives, holds the weight of the state pair (x, y) at entry x * Y[t] + y.
TEST_F(ChainClaims, EdgeBlocksHoldTheSecondEndsStateFastest) {
    run({"GP0 1", "EDG GP0;", "GP1 5", "TRANSLATE GP2 GP0 GP1;"});
    EXPECT_EQ(real(QZ::HP0), 1.0);
    EXPECT_EQ(real(QZ::HP1), 2.0);
    EXPECT_EQ(real(QZ::GP2), 11.0);
    double Z = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t b = 0; b < 3; ++b)
            for (size_t a = 0; a < 2; ++a) {
                const size_t joint = a + 2 * b + 6 * c; // vertex 0 least significant
                vm.set(QZ::GP0, static_cast<double>(joint));
                run({"PSI GP1 GP0;"});
                EXPECT_NEAR(real(QZ::GP1), log_potential(a, b, c), 1e-12) << a << b << c;
                Z += std::exp(log_potential(a, b, c));
            }
    // The exhaustive marginals of edge (b, c) follow the same layout.
    run({"SLW true", "INFER;"});
    const double* p = static_cast<const double*>(vm.getP(QZ::PPT));
    for (size_t b = 0; b < 3; ++b)
        for (size_t c = 0; c < 2; ++c) {
            double mass = 0;
            for (size_t a = 0; a < 2; ++a) mass += std::exp(log_potential(a, b, c));
            EXPECT_NEAR(p[6 + b * 2 + c], mass / Z, 1e-12);
        }
}

// With vertex a observed, exact inference conditions everything on it; loopy belief propagation
// takes the observation only into the messages a sends, so a's marginal and LNZ stay unconditional.
TEST_F(ChainClaims, LoopyPropagationTakesAnObservationOnlyIntoItsMessages) {
    hold_table("a,b,c\n1,?,?\n", {{"0", "1"}, {"0", "1", "2"}, {"0", "1"}});
    double Z = 0, Z1 = 0;
    std::vector<double> all(7, 0.0), given(7, 0.0);
    for (size_t a = 0; a < 2; ++a)
        for (size_t b = 0; b < 3; ++b)
            for (size_t c = 0; c < 2; ++c) {
                const double m = std::exp(log_potential(a, b, c));
                Z += m;
                for (size_t i : {a, 2 + b, 5 + c}) all[i] += m;
                if (a != 1) continue;
                Z1 += m;
                for (size_t i : {a, 2 + b, 5 + c}) given[i] += m;
            }
    for (double& x : all) x /= Z;
    for (double& x : given) x /= Z1;

    run({"SLW true", "INFER;"});
    EXPECT_NEAR(real(QZ::LNZ), std::log(Z1), 1e-12);
    for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(vertex_marginals()[i], given[i], 1e-12) << i;

    run({"SLW false", "INFER;"});
    EXPECT_GT(std::abs(real(QZ::LNZ) - std::log(Z1)), 1e-3);
    const std::vector<double> loopy = vertex_marginals();
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(loopy[i], all[i], 1e-6) << i;
    for (size_t i = 2; i < 7; ++i) EXPECT_NEAR(loopy[i], given[i], 1e-6) << i;
}

// A table of `columns` binary columns and eight rows, as CSV text.
std::string binary_table(std::size_t columns) {
    std::string text;
    for (std::size_t c = 0; c < columns; ++c) text += (c ? ",v" : "v") + std::to_string(c);
    text += "\n";
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < columns; ++c) text += (c ? "," : "") + std::to_string((r >> (c % 3)) & 1);
        text += "\n";
    }
    return text;
}

// The structure learners start from the complete graph, charged 4 index entries per pair of
// columns and an index entry and a 64-bit count per column: the difference between two widths
// is exact.
TEST_F(ReferenceClaims, LearnersChargeTheCompleteGraphPerPairOfColumns) {
    struct Width {
        const char* idx;
        std::uint64_t entry_bytes;
    };
    for (const Width w : {Width{"UINT64", 8}, Width{"UINT32", 4}}) {
        std::uint64_t graph_bytes[2] = {0, 0};
        const std::uint64_t columns[2] = {30, 70};
        for (int i = 0; i < 2; ++i) {
            vm.reset();
            std::string text = binary_table(columns[i]);
            vm.set(QZ::EDP, static_cast<void*>(&text));
            run({std::string("idx_t ") + w.idx, "LDX DPT;", "GRA CHOWLIU"});
            const std::uint64_t before = QZ::memory_charged();
            run({"LDX GPT;"});
            graph_bytes[i] = QZ::memory_charged() - before;
            vm.set(QZ::EDP, static_cast<void*>(nullptr));
        }
        const std::uint64_t pairs = 70 * 69 / 2 - 30 * 29 / 2;
        EXPECT_EQ(graph_bytes[1] - graph_bytes[0], 4 * w.entry_bytes * pairs + (w.entry_bytes + 8) * 40)
            << w.idx;
    }
}

// The smallest budget above what is held under which MODEL learns a Chow-Liu tree over `columns`
// binary columns, to 64 bytes.
std::uint64_t smallest_budget_for_chow_liu(qz_test::Context& c, std::size_t columns) {
    // Arrays kept for reuse count in the total but are released before any refusal: none is kept while
    // the room is measured.
    QZ::release_kept_large_blocks();
    const std::uint64_t held = QZ::memory_charged();
    std::uint64_t low = 0, high = std::uint64_t{1} << 28;
    while (high - low > 64) {
        const std::uint64_t mid = low + (high - low) / 2;
        std::string text = binary_table(columns);
        c.vm.set(QZ::EDP, static_cast<void*>(&text));
        bool fits = true;
        {
            const qz_test::BudgetGuard budget(held + mid);
            try {
                c.run({"LDX DPT;", "GRA CHOWLIU", "LDX GPT;", "MODEL;"});
            } catch (const std::exception&) {
                fits = false;
            }
        }
        c.vm.reset();
        QZ::release_kept_large_blocks();
        (fits ? high : low) = mid;
    }
    return high;
}

// MODEL's peak under GRA CHOWLIU is about 150 bytes per pair of binary columns: the quadratic term of
// the peak through three widths.
TEST_F(ReferenceClaims, ChowLiuPeaksAtAboutOneHundredFiftyBytesPerPair) {
    const double w[3] = {40, 80, 160};
    double peak[3];
    for (int i = 0; i < 3; ++i)
        peak[i] = static_cast<double>(smallest_budget_for_chow_liu(*this, static_cast<std::size_t>(w[i])));
    // peak = a w(w - 1)/2 + b w + c: the divided differences of the three points give a / 2.
    const double d01 = (peak[1] - peak[0]) / (w[1] - w[0]), d12 = (peak[2] - peak[1]) / (w[2] - w[1]);
    const double per_pair = 2 * (d12 - d01) / (w[2] - w[0]);
    EXPECT_GT(per_pair, 140);
    EXPECT_LT(per_pair, 160);
    // 2000 columns: about 300 MB; 15,000 columns: about 16 GiB.
    EXPECT_NEAR(per_pair * 2000 * 1999 / 2 / 1e6, 300, 20);
    EXPECT_NEAR(per_pair * 15000 * 14999 / 2 / double(std::uint64_t{1} << 30), 16, 1);
}

// What the optimizer hooks heard: CBU's calls, and through CBO the step size of every step.
int update_calls = 0;
std::vector<double> steps_taken;
void count_update(void*) {
    ++update_calls;
}
void record_step(void* state) {
    steps_taken.push_back(static_cast<const QZ::OptState<std::uint64_t, double>*>(state)->stp);
}

// CBU hears the start and every step, FL1's steps twice; a step's size is max(smallest step, STP /
// sqrt(iter)), the smallest step min(STP, 1 / (1.001 L)) with L twice the edge count.
TEST_F(ReferenceClaims, OptimizerHooksHearTheDocumentedCallsAndSteps) {
    vm.set(QZ::DFN, new std::string(data("four_rows.csv")));
    run({"LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;"});
    vm.set(QZ::CBU, reinterpret_cast<void*>(&count_update));
    vm.set(QZ::CBO, reinterpret_cast<void*>(&record_step));
    // The chain's 2 edges give L = 4: the fourth step is 0.5 / 2 = 0.25, the fifth the smallest step.
    const std::vector<double> steps = {0.5, 0.5 / std::sqrt(2.0), 0.5 / std::sqrt(3.0), 0.25, 1 / 4.004};
    const struct {
        const char* alg;
        int update_calls;
    } cases[] = {{"GD", 1 + 5}, {"PL1", 1 + 5}, {"FL1", 1 + 2 * 5}};
    for (const auto& c : cases) {
        update_calls = 0;
        steps_taken.clear();
        run({std::string("ALG ") + c.alg, "STP 0.5", "EPO 0", "MIO 5", "RST true", "ESTIMATE;"});
        EXPECT_EQ(update_calls, c.update_calls) << c.alg;
        ASSERT_EQ(steps_taken.size(), steps.size()) << c.alg;
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_NEAR(steps_taken[i], steps[i], 1e-15) << c.alg << i;
    }
    vm.set(QZ::CBU, static_cast<void*>(nullptr));
    vm.set(QZ::CBO, static_cast<void*>(nullptr));
}

// MEMCOPY writes its value as one val_t of the configuration at element Y of the host's array, and
// nothing around it.
TEST_F(ReferenceClaims, MemcopyWritesOneValueOfTheValueType) {
    const struct {
        const char* idx;
        const char* val;
        std::size_t bytes;
        bool integer;
    } cases[] = {{"UINT64", "FLT64", 8, false}, {"UINT32", "FLT32", 4, false}, {"UINT16", "UINT16", 2, true}};
    for (const auto& c : cases) {
        unsigned char buffer[32];
        std::memset(buffer, 0xAA, sizeof buffer);
        vm.set(QZ::HPT, static_cast<void*>(buffer));
        run({std::string("idx_t ") + c.idx, std::string("val_t ") + c.val, "GP0 2", "GP1 6.5",
             "MEMCOPY HPT GP0 GP1;"});
        for (std::size_t b = 0; b < sizeof buffer; ++b) {
            const bool written_byte = b >= 2 * c.bytes && b < 3 * c.bytes;
            EXPECT_TRUE(written_byte || buffer[b] == 0xAA) << c.val << " byte " << b;
        }
        double written = 0;
        if (c.integer) {
            std::uint16_t x = 0;
            std::memcpy(&x, buffer + 2 * c.bytes, 2);
            written = x;
        } else if (c.bytes == 4) {
            float x = 0;
            std::memcpy(&x, buffer + 2 * c.bytes, 4);
            written = x;
        } else {
            std::memcpy(&written, buffer + 2 * c.bytes, 8);
        }
        EXPECT_EQ(written, c.integer ? 6.0 : 6.5) << c.val;
    }
    vm.set(QZ::HPT, static_cast<void*>(nullptr));
    EXPECT_EQ(run_error({"GP0 0", "MEMCOPY HPT GP0 GP0;"}),
              "MEMCOPY requires a buffer address in its target register");
}

// CPY copies column Z of every row between host text tables; under GRA RBM, Z is shifted past the
// hidden layers as HIDE shifts it.
TEST_F(ReferenceClaims, CpyShiftsTheColumnPastHiddenLayersUnderRbm) {
    std::vector<std::string> to(9), from(9);
    for (std::size_t c = 0; c < 9; ++c) from[c] = "s" + std::to_string(c);
    std::vector<std::vector<std::string>*> target{&to}, source{&from};
    vm.set(QZ::HPT, static_cast<void*>(&target));
    vm.set(QZ::EIP, static_cast<void*>(&source));
    // LPT 3,4,2: columns 0 to 2 visible, then past 4 hidden ones.
    run({"GP0 2", "CPY HPT EIP GP0;", "GRA RBM", "LPT 3,4,2", "CPY HPT EIP GP0;", "GP0 3",
         "CPY HPT EIP GP0;"});
    EXPECT_EQ(to, (std::vector<std::string>{"", "", "s2", "", "", "", "", "s7", ""}));
    vm.set(QZ::HPT, static_cast<void*>(nullptr));
    vm.set(QZ::EIP, static_cast<void*>(nullptr));
}

} // namespace
