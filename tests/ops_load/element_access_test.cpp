// DIM, GNX, GSX, GNN, TRANSLATE on the held model, and LDD, HIDE, CPY and STORE on data tables:
// their values and the refusal of indexes beyond their object.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "ops_fixture.h"

namespace {

using namespace ops_test;
using namespace QZ;

// Both tests run under each configuration in EVERY_CONFIG; words() goes in ahead of the lines that
// load a table and model, so counts and refusals must come out the same for each.
class ElementAccessTest : public WordsOpsTest {};
INSTANTIATE_TEST_SUITE_P(EveryConfig, ElementAccessTest, EVERY_CONFIG, qz_test::config_name);

// Chain over the states 2, 3, 2: edge blocks of 6 and 6 weights.
TEST_P(ElementAccessTest, SizesOfTheModel) {
    this->run({this->words(), "DFN '" + this->file("s.csv", "a,b,c\n0,0,0\n1,1,1\n0,2,0\n") + "'", "LDX DPT;",
               "GRA CHAIN", "LDX GPT;", "MODEL;"});
    EXPECT_EQ(this->vm.get(DIM), 12u);
    // MIO 1 serves as an edge for GNX and as a vertex for GSX and GNN: edge 1 has 3 * 2 = 6
    // weights, vertex 1 has 3 states and two neighbours. GP0 1.9 must be cut to edge 1, since
    // rounding up to 2 would be refused.
    this->run({"MIO 1", "GNX MIL MIO;", "GSX COL MIO;", "GNN RNU MIO;", "GP0 1.9", "GNX GP1 GP0;"});
    EXPECT_EQ(this->vm.get(MIL), 6u);
    EXPECT_EQ(this->vm.get(COL), 3u);
    EXPECT_EQ(this->vm.get(RNU), 2u);
    EXPECT_EQ(this->real(GP1), 6.0) << "a REAL target takes the count as a double";
    this->run({"MIO 0", "GNN RNU MIO;"});
    EXPECT_EQ(this->vm.get(RNU), 1u);

    // TRANSLATE: the state plus the joint states of the edges before.
    const std::tuple<int, int, size_t> cases[] = {{0, 3, 3}, {1, 3, 9}, {2, 0, 12}};
    // With 6 weights per edge, edge 1 and state 3 give 6 + 3 = 9. Edge 2 does not exist, yet it is
    // accepted as the end position: both blocks are summed, giving 12, the value of DIM.
    for (const auto& [edge, state, index] : cases) {
        this->run({"MIO " + std::to_string(edge), "MIL " + std::to_string(state), "TRANSLATE RNU MIO MIL;"});
        EXPECT_EQ(this->vm.get(RNU), index) << edge;
    }
}

TEST_P(ElementAccessTest, IndexesBeyondTheModelAreRefused) {
    this->chain_model(this->words());
    // RNU gets a known value first, so the check at the end shows that no refused operation wrote
    // to its target.
    this->run({"MIL 7", "MOV RNU MIL;"});
    // 258 is 256 + 2, so an index cut to eight bits would be reported as edge 2; the message has
    // to name 258. TRANSLATE with MIO 3 names edge 2 because that is the first missing edge among
    // those it sums.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"MIO 2", "GNX RNU MIO;"}, "edge 2 is not below the edge count 2"},
        {{"MIO 258", "GNX RNU MIO;"}, "edge 258 is not below the edge count 2"},
        {{"MIO 3", "GNN RNU MIO;"}, "vertex 3 is not below the vertex count 3"},
        {{"MIO 3", "MIL 0", "TRANSLATE RNU MIO MIL;"}, "edge 2 is not below the edge count 2"},
        {{"MIO 2", "EDG MIO;"}, "edge 2 is not below the edge count 2"},
    };
    for (const auto& [program, message] : cases)
        EXPECT_EQ(this->template run_error<std::out_of_range>(program), message);
    EXPECT_NE(this->template run_error<std::out_of_range>({"MIO 3", "GSX RNU MIO;"}), "");
    EXPECT_EQ(this->vm.get(RNU), 7u);
}

// Starts each test from the table of abc.csv, 4 rows by 3 columns, with no model held.
class DataTableTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        run({"DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;"});
    }
};

TEST_F(DataTableTest, LoadCellAsText) {
    // The first index is the row and the second the column. The operand is GP0, but the text of
    // the cell is read back from GPS.
    run({"MIO 1", "MIL 2", "LDD GP0 MIO MIL;"});
    EXPECT_EQ(text(GPS), "0");
    // A row or a column beyond the table leaves GPS as it was, so a program can scan columns.
    run({"MIO 4", "MIL 0", "LDD GP0 MIO MIL;"});
    EXPECT_EQ(text(GPS), "0");
    for (const char* column : {"MIL 3", "MIL 4", "MIL 1000000000000"}) {
        run({"MIO 0", column, "LDD GP0 MIO MIL;"});
        EXPECT_EQ(text(GPS), "0") << column;
    }
}

TEST_F(DataTableTest, HideMarksAColumnMissing) {
    // HIDE takes a column, so MIO is the second index in the LDD that follows.
    run({"MIO 1", "HIDE MIO;", "MIL 1", "LDD GP0 MIL MIO;"});
    EXPECT_EQ(text(GPS), "?");
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(data()->get(r, 1), CategoricalData::MIS_VAL);
    EXPECT_EQ(data()->get(0, 0), 0u);
    EXPECT_EQ(run_error<std::out_of_range>({"MIO 3", "HIDE MIO;"}),
              "column 3 is not below the column count 3: HIDE takes 0 to 2 here");
}

TEST_F(DataTableTest, HideShiftsColumnsPastTheHiddenLayers) {
    // The layers are 3 visible, 4 hidden and 2 output units. HIDE 3 is past the visible ones, so
    // it skips the hidden units and marks column 3 + 4 = 7; HIDE 2 is visible and stays column 2.
    run({"DFN '" + file("nine.csv", "a,b,c,d,e,f,g,h,i\n0,0,0,0,0,0,0,0,0\n") + "'", "LDX DPT;", "GRA RBM",
         "LPT 3,4,2", "MIO 3", "HIDE MIO;", "MIO 2", "HIDE MIO;"});
    for (size_t c = 0; c < 9; ++c)
        EXPECT_EQ(data()->get(0, c) == CategoricalData::MIS_VAL, c == 7 || c == 2) << c;
    // Visible columns 0 to 2, output columns 3 and 4 (table columns 7 and 8).
    EXPECT_EQ(
        run_error<std::out_of_range>({"MIO 5", "HIDE MIO;"}),
        "column 9 is not below the column count 9: under GRA RBM, HIDE 5 is read past the 4 hidden units "
        "of LPT as column 9; HIDE takes 0 to 4 here");
}

TEST_F(DataTableTest, CopyColumnBetweenHostTextTables) {
    std::vector<std::string> a0{"a", "b"}, a1{"c", "d"}, b0{"x", "y"}, b1{"z", "w"}, shortRow{"q"};
    // Each inner vector is one column, and MIO picks the row: CPY writes row 1 of the second
    // operand over row 1 of the first, in both columns.
    std::vector<std::vector<std::string>*> target{&a0, &a1}, source{&b0, &b1};
    vm.set(HPT, static_cast<void*>(&target));
    vm.set(EIP, static_cast<void*>(&source));
    run({"MIO 1", "CPY HPT EIP MIO;"});
    EXPECT_EQ(a0, (std::vector<std::string>{"a", "y"}));
    EXPECT_EQ(a1, (std::vector<std::string>{"c", "w"}));
    // A missing cell or row in either table is refused before anything is copied.
    b0 = {"x", "v"};
    // Only the second column lacks row 1. b0 now ends in "v" while a0 ends in "y", so a copy that
    // began before the check would show in b0.
    b1 = shortRow;
    EXPECT_NE(run_error<std::out_of_range>({"MIO 1", "CPY EIP HPT MIO;"}), "");
    EXPECT_EQ(b0, (std::vector<std::string>{"x", "v"}));
    // The source now has one column against the target's two; a0 would begin with "x" if its cell
    // had been copied before the refusal.
    source.pop_back();
    EXPECT_NE(run_error<std::out_of_range>({"MIO 0", "CPY HPT EIP MIO;"}), "");
    EXPECT_EQ(a0, (std::vector<std::string>{"a", "y"}));
    EXPECT_TRUE(qz_test::begins_with(run_error<std::out_of_range>({"CPY HPT CBO MIO;"}),
                                     "27 requires two data sets"));
}

TEST_F(DataTableTest, StoreWritesTheTableAsCsv) {
    const std::string path = (dir / "out.csv").string();
    run({"MIO 0", "HIDE MIO;", "DFN '" + path + "'", "STORE DPT;"});
    std::ifstream in(path);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "a,b,c\n?,1,0\n?,1,0\n?,0,1\n?,0,1\n");
    // DFN still names the file just written, and OVW has not been set.
    EXPECT_TRUE(qz_test::begins_with(run_error({"STORE DPT;"}), "overwrite disabled but modelfile exists"));
    // DFN names both the file LDX reads and the one STORE writes, so it is set twice. The reload
    // brings back column a, which HIDE had masked in the old table.
    run({"OVW 1", "DEL DPT;", "DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;", "DFN '" + path + "'",
         "STORE DPT;"});
    std::ifstream again(path);
    std::stringstream rewritten;
    rewritten << again.rdbuf();
    EXPECT_EQ(rewritten.str(), ABC);
}

} // namespace
