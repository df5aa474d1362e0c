// LDX on DPT: the four sources, the registers it writes, the state names and latent columns a held
// model gives the table, and what a failed load leaves.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ops_fixture.h"

namespace {

using namespace ops_test;
using namespace QZ;

class DataLoadingTest : public OpsTest {};

TEST_F(DataLoadingTest, CsvFileSetsRowsAndFileSize) {
    run({"DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;"});
    ASSERT_NE(data(), nullptr);
    EXPECT_EQ(vm.get(NNN), 4u);
    EXPECT_EQ(real(RES), 30.0);
    EXPECT_EQ(data()->columns(), 3u);
    EXPECT_EQ(data()->getString(1, 0), "1");
    const std::unique_ptr<std::vector<std::string>> names(data()->columnNames());
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DataLoadingTest, HeaderMissingCharacterAndSharedStatesReachTheReader) {
    run({"DFN '" + file("nohead.csv", "x,*\ny,x\n") + "'", "HED 0", "MIS '*'", "YYC 1", "LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 2u);
    EXPECT_EQ(data()->get(0, 1), CategoricalData::MIS_VAL);
    // One list for all columns: x and y in order of appearance.
    EXPECT_EQ(data()->categories(0), 2u);
    EXPECT_EQ(data()->get(1, 1), 0u);
}

TEST_F(DataLoadingTest, SeparatorRegisterPlaysNoPart) {
    run({"SEP ';'", "DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;"});
    EXPECT_EQ(data()->columns(), 3u);
}

TEST_F(DataLoadingTest, CsvTextFromTheHost) {
    std::string text = ABC;
    vm.set(EDP, static_cast<void*>(&text));
    run({"LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 4u);
    EXPECT_EQ(real(RES), 30.0);
    EXPECT_EQ(data()->columns(), 3u);
    // The text was copied: the host may change its string.
    text = "z";
    EXPECT_EQ(data()->getString(0, 1), "1");
}

// Host text and files read CRLF and lone CR line ends as LF: the table of abc.csv, no name with a CR.
TEST_F(DataLoadingTest, CrLfAndCrEndLinesOfHostTextAndFiles) {
    // States in order of first appearance, as the LF text gives them.
    const std::vector<std::string> names[] = {{"0", "1"}, {"1", "0"}, {"0", "1"}};
    for (const char* end : {"\r\n", "\r"}) {
        std::string text;
        for (char c : ABC) text += c == '\n' ? std::string(end) : std::string(1, c);
        for (const bool host : {true, false}) {
            SCOPED_TRACE(std::string(host ? "host text" : "file") + (end[1] ? " CRLF" : " CR"));
            vm.set(EDP, host ? static_cast<void*>(&text) : nullptr);
            run({"DEL DPT;", "NXX 0", "DFN '" + file("abc_ends.csv", text) + "'", "LDX DPT;"});
            EXPECT_EQ(vm.get(NNN), 4u);
            ASSERT_EQ(data()->columns(), 3u);
            for (size_t c = 0; c < 3; ++c) EXPECT_EQ(data()->categoryNames(c).strings(), names[c]);
        }
    }
}

TEST_F(DataLoadingTest, EdpWinsOverADataFileName) {
    std::string text = "p\n1\n";
    vm.set(EDP, static_cast<void*>(&text));
    run({"DFN '" + (dir / "absent.bin").string() + "'", "LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 1u);
    EXPECT_EQ(real(RES), 4.0);
}

TEST_F(DataLoadingTest, HostBufferColumnsFollowTheByteCount) {
    std::uint16_t codes[12] = {0, 1, 2, 1, 1, 0, 0, 0, CategoricalData::MIS_VAL, 1, 0, 2};
    vm.set(EDP, static_cast<void*>(codes));
    const std::pair<size_t, size_t> cases[] = {{24, 3}, {16, 2}, {0, 0}};
    for (const auto& [bytes, columns] : cases) {
        run({"GP0 7.5", "MOV RES GP0;", "NXX 4", "GPX " + std::to_string(bytes), "LDX DPT;"});
        EXPECT_EQ(vm.get(NNN), 4u) << bytes;
        EXPECT_EQ(data()->columns(), columns) << bytes;
        EXPECT_EQ(real(RES), 7.5) << "a host buffer leaves RES";
    }
    // A byte count that is no whole number of columns of 4 rows (odd, or a count of codes) is refused and
    // leaves the table before it.
    const void* before = vm.getP(DPT);
    for (const size_t bytes : {25, 7, 12}) {
        EXPECT_TRUE(qz_test::begins_with(run_error({"NXX 4", "GPX " + std::to_string(bytes), "LDX DPT;"}),
                                         "GPX holds " + std::to_string(bytes)));
        EXPECT_EQ(vm.getP(DPT), before);
    }
    // The table reads the host's buffer in place.
    EXPECT_EQ(data()->columns(), 0u);
    run({"GPX 24", "LDX DPT;"});
    EXPECT_EQ(data()->get(2, 2), CategoricalData::MIS_VAL);
    codes[11] = 1;
    EXPECT_EQ(data()->get(3, 2), 1u);
}

TEST_F(DataLoadingTest, TextAfterAnEarlierLoadNeedsNxxCleared) {
    std::string text = ABC;
    vm.set(EDP, static_cast<void*>(&text));
    // NXX still counts earlier rows: the text is taken for a host buffer of no columns.
    run({"NXX 100", "GPX 0", "LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 100u);
    EXPECT_EQ(data()->columns(), 0u);
    run({"NXX 0", "LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 4u);
    EXPECT_EQ(data()->columns(), 3u);
}

TEST_F(DataLoadingTest, BinaryFileIsRecognisedByItsMagic) {
    const std::string bytes = binary_file(BINARY_MAGIC, 2, 3, 4, {0, 1, 2, 3, 2, 1});
    run({"DFN '" + file("d.bin", bytes) + "'", "LDX DPT;"});
    EXPECT_EQ(vm.get(NNN), 2u);
    EXPECT_EQ(data()->columns(), 3u);
    EXPECT_EQ(data()->getString(1, 0), "3");
    EXPECT_EQ(real(RES), static_cast<double>(bytes.size()));
}

TEST_F(DataLoadingTest, AnythingElseIsReadAsCsv) {
    // A different byte in the magic, and a file shorter than eight bytes.
    std::string near = binary_file(0x2300246e69627a72ULL, 1, 1, 1, {0});
    near.resize(8);
    near += "\n";
    const std::pair<std::string, size_t> cases[] = {{near, 0}, {"q\nz\n", 1}};
    for (const auto& [bytes, rows] : cases) {
        run({"DFN '" + file("d.csv", bytes) + "'", "LDX DPT;"});
        EXPECT_EQ(vm.get(NNN), rows);
        EXPECT_EQ(real(RES), static_cast<double>(bytes.size()));
    }
}

TEST_F(DataLoadingTest, AFailedReadChangesNoRegister) {
    run({"DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;"});
    CategoricalData* first = data();
    const size_t owned = vm.owned().size();
    EXPECT_NE(run_fails({"DFN '" + file("bad.csv", "a,b\n1,2\n3\n") + "'", "LDX DPT;"}), "");
    EXPECT_EQ(data(), first);
    EXPECT_EQ(vm.get(NNN), 4u);
    EXPECT_EQ(real(RES), 30.0);
    EXPECT_EQ(vm.owned().size(), owned);
}

TEST_F(DataLoadingTest, AReplacedTableStaysWithTheContext) {
    const std::string path = file("abc.csv", ABC);
    run({"DFN '" + path + "'", "LDX DPT;"});
    CategoricalData* first = data();
    run({"LDX DPT;"});
    EXPECT_NE(data(), first);
    // Both tables are the context's; the reset releases them (the sanitizer build checks it).
    ASSERT_NE(vm.owned().find(first), nullptr);
    EXPECT_EQ(vm.owned().find(first)->kind, OwnedKind::DATA);
    EXPECT_NE(vm.owned().find(data()), nullptr);
    EXPECT_TRUE(vm.reset());
    EXPECT_EQ(vm.owned().size(), 0u);
}

// A model over 5 binary columns, then data loaded while it is held.
class HeldModelDataTest : public OpsTest {
protected:
    std::string five;
    void SetUp() override {
        OpsTest::SetUp();
        five = file("five.csv", "a,b,c,d,e\n0,1,0,1,0\n1,0,1,0,1\n1,1,1,1,1\n");
        run({"idx_t UINT16 val_t FLT64", "DFN '" + five + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;",
             "MODEL;"});
    }
};

TEST_F(HeldModelDataTest, TableTakesTheModelsStateNames) {
    // "1" is the first state seen in column a here, but the model's names code it as 1.
    run({"DFN '" + file("other.csv", "a,b,c,d,e\n1,1,1,1,1\n0,x,0,0,0\n") + "'", "LDX DPT;"});
    EXPECT_EQ(data()->get(0, 0), 1u);
    EXPECT_EQ(data()->get(1, 0), 0u);
    // A name the model does not know is read as missing.
    EXPECT_EQ(data()->get(1, 1), CategoricalData::MIS_VAL);
}

TEST_F(HeldModelDataTest, ModelWithoutNameListsGivesNumberedNames) {
    auto* io = model<std::uint16_t, double>();
    // Vertices with the same names share a list: each is deleted once.
    std::set<std::vector<std::string>*> lists(io->Ynames->begin(), io->Ynames->end());
    for (auto* names : lists) delete names;
    delete io->Ynames;
    io->Ynames = nullptr;
    run({"DFN '" + file("y.csv", "a,b,c,d,e\nY1,Y0,Y1,Y0,Y2\n") + "'", "LDX DPT;"});
    EXPECT_EQ(data()->get(0, 0), 1u);
    EXPECT_EQ(data()->get(0, 1), 0u);
    EXPECT_EQ(data()->get(0, 4), CategoricalData::MIS_VAL) << "vertex 4 has two states";
}

TEST_F(HeldModelDataTest, RbmAppendsLatentColumnsOfTheFirstLayersStateCount) {
    run({"GRA RBM", "LPT 3,4,2", "LDX DPT;"});
    ASSERT_EQ(data()->columns(), 9u);
    for (size_t r = 0; r < data()->rows(); ++r)
        for (size_t c = 5; c < 9; ++c) EXPECT_EQ(data()->get(r, c), CategoricalData::MIS_VAL);
    EXPECT_EQ(data()->columnName(5), "H1");
}

TEST_F(HeldModelDataTest, BinaryFileIgnoresTheNamesButGetsLatentColumns) {
    run({"DFN '" + file("d.bin", binary_file(BINARY_MAGIC, 1, 5, 3, {2, 2, 2, 2, 2})) + "'", "GRA DBT",
         "LPT 0,2,1", "LDX DPT;"});
    EXPECT_EQ(data()->get(0, 0), 2u) << "state 2 exists only in the file's own categories";
    ASSERT_EQ(data()->columns(), 7u);
    EXPECT_EQ(data()->categories(5), 2u);
    EXPECT_EQ(data()->categoryNames(6).strings(), (std::vector<std::string>{"h0", "h1"}));
}

TEST_F(HeldModelDataTest, OtherKindsAndHostBuffersAppendNothing) {
    run({"LPT 3,4,2", "LDX DPT;"});
    EXPECT_EQ(data()->columns(), 5u);
    std::uint16_t codes[5] = {1, 0, 1, 0, 1};
    vm.set(EDP, static_cast<void*>(codes));
    run({"GRA RBM", "NXX 1", "GPX 10", "LDX DPT;"});
    EXPECT_EQ(data()->columns(), 5u);
}

TEST_F(HeldModelDataTest, LayerListIsChecked) {
    EXPECT_EQ(run_error<std::out_of_range>({"GRA RBM", "LDX DPT;"}),
              "latent columns require the layer sizes in LPT");
    EXPECT_EQ(run_error<std::out_of_range>({"LPT 5,1,1", "LDX DPT;"}),
              "the first layer entry 5 is not a vertex of the model's 5 vertices");
    EXPECT_EQ(vm.get(NNN), 3u);
}

TEST_F(HeldModelDataTest, ModelWhoseGraphWasReleasedIsNotUsed) {
    run({"DEL GPT;"});
    EXPECT_EQ(run_error({"LDX DPT;"}), "no graph loaded");
}

} // namespace
