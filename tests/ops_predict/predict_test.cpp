// PREDICT: decoding of missing cells, probability texts, progress calls, interruption, and the
// stored weights left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../support/budget_guard.h"
#include "model_fixture.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"

namespace {

using namespace qz_test;

const std::vector<std::vector<std::string>> NO_YES{{"no", "yes"}, {"no", "yes"}};

class PredictEveryConfig : public WordsModelTest {};
INSTANTIATE_TEST_SUITE_P(EveryConfig, PredictEveryConfig, EVERY_CONFIG, config_name);

// Zero weights make both states equally likely: the tie goes to the later state.
TEST_P(PredictEveryConfig, TieBetweenNoAndYesPredictsYesWithEvenProbabilities) {
    hold_chain_in(GetParam(), {2, 2}, {}, NO_YES);
    hold_table("a,b\nno,?\n", NO_YES);
    run({"PPX 1", "PREDICT;"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"no,yes [no:0.5;yes:0.5]"}));
}

TEST_P(PredictEveryConfig, StoredWeightsAreUnchanged) {
    hold_chain_in(GetParam(), {2, 3}, {1, 0, 2, 3, 0, 1});
    const std::vector<double> before = weights_in(GetParam());
    ASSERT_EQ(before, (std::vector<double>{1, 0, 2, 3, 0, 1}));
    hold_table("a,b\n0,?\n?,1\n?,?\n", BINARY);
    run({"PREDICT;"});
    EXPECT_EQ(weights_in(GetParam()), before);
}

class PredictTest : public ::testing::Test, public ModelContext {};

// A strong coupling between equal states decides the missing cell from the known one.
TEST_F(PredictTest, MissingCellFollowsTheCoupling) {
    hold_chain<std::uint32_t, double>({2, 2}, {5, 0, 0, 5});
    hold_table("a,b\n0,?\n1,?\n?,0\n?,1\n", BINARY);
    run({"PREDICT;"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"0,0", "1,1", "0,0", "1,1"}));
}

TEST_F(PredictTest, TextsLabelStatesByIndexWithoutNamesAlsoForEightBitIndexes) {
    hold_chain<std::uint8_t, double>({3, 2}, {0, 0, 0, 0, 0, 0});
    hold_table("a,b\n?,1\n", {{"0", "1", "2"}, {"0", "1"}});
    run({"PPX 1", "PREDICT;"});
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(table()->getString(0, 0), "2 [0:0.3333333333333333;1:0.3333333333333333;2:0.3333333333333333]");
}

TEST_F(PredictTest, KnownCellsAndOutOfRangeCodesGetNoText) {
    // Column b has three categories, vertex b two states: code 2 is no state of it.
    hold_chain<std::uint16_t, float>({2, 2}, {0, 3, 0, 0});
    hold_table("a,b\n0,1\n0,2\n", {{"0", "1"}, {"0", "1", "2"}});
    run({"PPX 1", "PREDICT;"});
    // Row 0 is written back as it was; in row 1 the code 2 is replaced by the decoded state 1.
    EXPECT_EQ(rows(), (std::vector<std::string>{"0,1", "0,1"}));
}

// In 8-bit values code 256 would wrap onto state 0; it names no state and is decoded instead.
TEST_F(PredictTest, CodesBeyondTheValueTypeAreNotNarrowedOntoAState) {
    hold_chain<std::uint8_t, std::uint8_t>({2, 2}, {6, 0, 0, 6});
    std::vector<std::string> many;
    // Appended: "c" in front of the number makes g++ 12 report a false overflow.
    for (int k = 0; k < 257; ++k) many.push_back(std::string(1, 'c').append(std::to_string(k)));
    hold_table("a,b\nc256,c1\n", {many, {"c0", "c1"}});
    run({"PREDICT;"});
    EXPECT_EQ(table()->get(0, 0), 1u);
}

TEST_F(PredictTest, WithoutPpxNoTextIsAttached) {
    hold_chain<std::uint32_t, double>({2, 2}, {}, NO_YES);
    hold_table("a,b\nno,?\n", NO_YES);
    run({"PREDICT;"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"no,yes"}));
}

TEST_F(PredictTest, ASecondPredictionChangesNothing) {
    hold_chain<std::uint32_t, double>({2, 2}, {0, 1, 2, 0});
    hold_table("a,b\n?,0\n1,?\n", BINARY);
    run({"PPX 1", "PREDICT;"});
    const std::vector<std::string> first = rows();
    run({"PREDICT;"});
    EXPECT_EQ(rows(), first);
}

TEST_F(PredictTest, ProgressIsReportedBeforeTheFirstAndAfterEveryRow) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table("a,b\n0,?\n?,1\n?,?\n", BINARY);
    record_progress_calls();
    run({"PREDICT;"});
    EXPECT_EQ(
        progress_calls(),
        (std::vector<Call>{{0, 3, "PREDICT"}, {1, 3, "PREDICT"}, {2, 3, "PREDICT"}, {3, 3, "PREDICT"}}));
}

TEST_F(PredictTest, EmptyTableOnlyReportsTheStart) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table("a,b\n", BINARY);
    record_progress_calls();
    run({"PREDICT;"});
    EXPECT_EQ(progress_calls(), (std::vector<Call>{{0, 0, "PREDICT"}}));
}

// A stop requested during PREDICT, before its first row, leaves every row as it was; a PREDICT that begins
// with the stop already requested (by an earlier line) still completes its first row.
TEST_F(PredictTest, InterruptedPredictionStopsAfterTheFirstRow) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table("a,b\n0,?\n?,1\n?,?\n", BINARY);
    RestoreRunFlag restore;
    interrupt_at_first_progress_call();
    run({"PREDICT;"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"0,?", "?,1", "?,?"}));
    run({"PREDICT;", "PREDICT;"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"0,1", "?,1", "?,?"}));
    EXPECT_EQ(
        progress_calls(),
        (std::vector<Call>{{0, 3, "PREDICT"}, {0, 3, "PREDICT"}, {0, 3, "PREDICT"}, {1, 3, "PREDICT"}}));
}

TEST_F(PredictTest, TableWiderThanTheModelIsRefused) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table("a,b,c\n0,?,1\n", {{"0", "1"}, {"0", "1"}, {"0", "1"}});
    EXPECT_THROW(run({"PREDICT;"}), std::logic_error);
    EXPECT_EQ(rows(), (std::vector<std::string>{"0,?,1"}));
}

// Column j stands for vertex j: a table of fewer columns than the model has vertices is refused as SCORE
// and SAMPLE refuse it, table unchanged, unless the vertices left out are hidden units at the end of a
// latent model's vertex order, as its layer list says (GRA RBM with an empty last layer, or DBT: visible,
// hidden clique and separator units, outputs), which the prediction then leaves unobserved. The columns the
// table read must hold every other unit, also when LDX DPT appended the hidden columns.
TEST_F(PredictTest, NarrowerTableIsRefusedUnlessItLeavesOutOnlyTrailingHiddenUnits) {
    struct Case {
        std::size_t kind;
        const char* layers; // the container's layer list
        const char* csv;    // the table as read
        std::size_t hidden; // columns appended after reading, as LDX DPT appends hidden ones
        bool predicted;
    };
    const Case cases[] = {
        {QZ::codes::CHAIN, "", "a,b\n1,?\n", 0, false},
        {QZ::codes::RBM, "2,1,0", "a,b\n1,?\n", 0, true},
        {QZ::codes::DBT, "2,1,0,0", "a,b\n1,?\n", 0, true},
        {QZ::codes::RBM, "2,1,0", "a,b\n1,?\n", 1, true},
        // A visible column left out, its place taken by a hidden one.
        {QZ::codes::RBM, "2,1,0", "a\n1\n", 0, false},
        {QZ::codes::RBM, "2,1,0", "a\n1\n", 1, false},
        {QZ::codes::DBT, "2,1,0,0", "a\n1\n", 1, false},
        // The last layer holds visible units (outputs); no layer list, or one of another vertex count.
        {QZ::codes::RBM, "2,1", "a,b\n1,?\n", 0, false},
        {QZ::codes::RBM, "", "a,b\n1,?\n", 0, false},
        {QZ::codes::DBT, "2,2,0,0", "a,b\n1,?\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.layers + " " + c.csv + " +" + std::to_string(c.hidden));
        vm.reset();
        auto* io = hold_chain<std::uint32_t, double>({2, 2, 2}, {4, 0, 0, 4, 0, 0, 0, 0});
        io->gtype = static_cast<std::uint32_t>(c.kind);
        io->llist = c.layers;
        const std::string csv = c.csv;
        const std::size_t read = csv.find(',') < csv.find('\n') ? 2 : 1;
        hold_table(csv, {BINARY.begin(), BINARY.begin() + read});
        table()->addColumns(c.hidden, 2);
        const std::vector<std::string> before = rows();
        if (c.predicted) {
            run({"PREDICT;"});
            EXPECT_EQ(table()->getString(0, 1), "1");
        } else {
            // The columns LDX DPT appended are named in the refusal, with the count the file should hold.
            std::string refusal = "the data table has " + std::to_string(read + c.hidden) +
                                  " columns but the model has 3 vertices";
            if (c.hidden > 0)
                refusal += ": LDX DPT read " + std::to_string(read) + (read == 1 ? " column" : " columns") +
                           " and appended " + std::to_string(c.hidden) +
                           " for the model's hidden units, so the file should hold " +
                           std::to_string(3 - c.hidden);
            EXPECT_EQ(run_error({"PREDICT;"}), refusal);
            EXPECT_EQ(rows(), before);
        }
    }
}

// The House votes under a layered model (17 visible columns, 2 hidden units) and under a deep Boltzmann tree
// over their chain (17 visible units, 31 hidden): the votes without their first column, which LDX DPT
// completes with the hidden columns, would be read one vertex off and are refused, the table as read; the
// whole table is predicted.
TEST_F(PredictTest, HouseVotesWithoutAVisibleColumnAreRefusedUnderLatentModels) {
    const std::string full = std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv";
    const std::filesystem::path cut = std::filesystem::temp_directory_path() / "qz_predict_votes_cut.csv";
    {
        std::ifstream in(full);
        std::ofstream out(cut);
        for (std::string line; std::getline(in, line);) out << line.substr(line.find(',') + 1) << '\n';
    }
    const std::pair<std::vector<std::string>, std::string> models[] = {
        {{"GRA RBM", "LPT 17,2,0", "LSN 2", "LDX GPT;"},
         "the data table has 18 columns but the model has 19 vertices: LDX DPT read 16 columns and appended "
         "2 "
         "for the model's hidden units, so the file should hold 17"},
        {{"GRA CHAIN", "LDX GPT;", "BOLTZMANNTREE;", "LSN 9"},
         "the data table has 47 columns but the model has 48 vertices: LDX DPT read 16 columns and appended "
         "31 "
         "for the model's hidden units, so the file should hold 17"},
    };
    for (const auto& [graph, refusal] : models) {
        SCOPED_TRACE(graph.front());
        vm.reset();
        run({"DFN '" + full + "'", "LDX DPT;"});
        run(graph);
        run({"INITLATENT;", "MODEL;", "DFN '" + cut.string() + "'", "LDX DPT;"});
        const std::vector<std::string> before = rows();
        EXPECT_EQ(run_error({"PREDICT;"}), refusal);
        EXPECT_EQ(rows(), before);
        run({"DFN '" + full + "'", "LDX DPT;", "PREDICT;"});
    }
    std::filesystem::remove(cut);
}

TEST_F(PredictTest, ShortStateNameListIsRefusedAndWeightsAreRestored) {
    auto* io = hold_chain<std::uint32_t, double>({2, 2}, {1, 2, 3, 4}, {{"no", "yes"}, {"no"}});
    hold_table("a,b\n0,?\n", BINARY);
    EXPECT_THROW(run({"PPX 1", "PREDICT;"}), std::out_of_range);
    EXPECT_EQ(std::vector<double>(io->w, io->w + 4), (std::vector<double>{1, 2, 3, 4}));
}

// The probability texts of a column of 2000 named states count in the table's charge. Texts that cannot
// fit what is left of the budget are refused before the first row, the table unchanged; with room, each
// text is charged at least its length until the table is released.
TEST_F(PredictTest, ProbabilityTextsAreChargedAndRefusedBeforeAnyRowAboveTheBudget) {
    constexpr size_t STATES = 2000, ROWS = 100;
    std::vector<std::string> names;
    for (size_t k = 0; k < STATES; ++k) names.push_back(std::string("category").append(std::to_string(k)));
    hold_chain<std::uint32_t, double>({STATES, 2}, {}, {names, {"0", "1"}});
    std::string csv = "a,b\n";
    for (size_t i = 0; i < ROWS; ++i) csv += "?,1\n";
    // An engine's arrays are kept for the next engine once it ends: they count until released.
    QZ::release_kept_large_blocks();
    const std::uint64_t without_table = QZ::memory_charged();
    hold_table(csv, {names, {"0", "1"}});
    const std::uint64_t before = QZ::memory_charged();
    const std::vector<std::string> unchanged = rows();
    {
        // Room for the engine, not for 100 texts of about 30 KB each.
        const BudgetGuard budget(before + (2u << 20));
        EXPECT_THROW(run({"PPX 1", "PREDICT;"}), std::out_of_range);
        EXPECT_EQ(rows(), unchanged);
        EXPECT_EQ(QZ::memory_charged() - QZ::kept_large_bytes(), before);
    }
    {
        const BudgetGuard budget(before + (64u << 20));
        run({"PPX 1", "PREDICT;"});
    }
    std::uint64_t text_chars = 0;
    for (size_t i = 0; i < ROWS; ++i) {
        const std::string cell = table()->getString(i, 0);
        ASSERT_EQ(cell.find(" [category0:"), cell.find(' ')) << cell;
        text_chars += cell.size() - cell.find(' ') - 1;
    }
    EXPECT_GT(text_chars, ROWS * STATES * 10);
    EXPECT_GE(QZ::memory_charged(), before + text_chars);
    run({"DEL DPT;"});
    EXPECT_EQ(QZ::memory_charged() - QZ::kept_large_bytes(), without_table);
}

TEST_F(PredictTest, RequiresModelAndData) {
    hold_table("a\n0\n");
    EXPECT_THROW(run({"PREDICT;"}), std::logic_error);
}

} // namespace

namespace {

using namespace qz_test;

// The whole road: a model built on the table, zero weights, and the missing cell predicted.
TEST(PredictProgram, ZeroWeightsPredictTheLaterStateWithEvenProbabilities) {
    ModelContext c;
    c.hold_table("a,b\nno,no\nyes,yes\nno,?\n");
    c.run({"GRA CHAIN", "LDX GPT;", "MODEL;", "INITZERO;", "PPX 1", "PREDICT;"});
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"no,no", "yes,yes", "no,yes [no:0.5;yes:0.5]"}));
}

} // namespace

namespace {

using namespace qz_test;

// The junction-tree engine conditions on each row's known cells: with the weights (0, ln 3, 0, 0), b is 1
// with probability 3/4 beside a = 0 and 1/2 beside a = 1 (2/3 without evidence).
TEST(PredictJunctionTree, ConditionsOnEachRow) {
    ModelContext c;
    c.hold_chain<std::uint32_t, double>({2, 2}, {0, std::log(3.0), 0, 0});
    c.hold_table("a,b\n0,?\n1,?\n", BINARY);
    c.run({"ALG JT", "PPX 1", "PREDICT;"});
    EXPECT_EQ(c.rows(), (std::vector<std::string>{"0,1 [0:0.25;1:0.75]", "1,1 [0:0.5;1:0.5]"}));
}

} // namespace

namespace {

using namespace qz_test;

// Probability texts at weights whose exponentials leave the value type's range: two columns coupled by W
// on equal states, both cells missing, give each state 1/2 with either engine.
TEST(PredictHugeWeights, TextsGiveTheExactMarginals) {
    const std::vector<std::string> expected{"1 [0:0.5;1:0.5],1 [0:0.5;1:0.5]"};
    for (const char* engine : {"ALG LBP", "ALG JT"}) {
        for (const double W : {800.0, 1e30, 1e300, -1e300}) {
            ModelContext c;
            c.hold_chain<std::uint32_t, double>({2, 2}, {W, 0, 0, W});
            c.hold_table("a,b\n?,?\n", BINARY);
            c.run({engine, "PPX 1", "PREDICT;"});
            EXPECT_EQ(c.rows(), expected) << engine << ", W " << W;
        }
        for (const double W : {100.0, 1e30, -1e30}) {
            ModelContext c;
            c.hold_chain<std::uint32_t, float>({2, 2}, {W, 0, 0, W});
            c.hold_table("a,b\n?,?\n", BINARY);
            c.run({engine, "PPX 1", "PREDICT;"});
            EXPECT_EQ(c.rows(), expected) << engine << ", float, W " << W;
        }
    }
}

} // namespace

namespace {

using namespace qz_test;

// Ties reached in different numbers of ways at weights whose sums dwarf ln 2: a chain a - b - c of 3, 2 and
// 2 states with W on (a, b) = (0, 0), (1, 0) and (2, 1), -W on the rest and 0 on (b, c); beside c = 1, b is
// 0 with probability 2/3 and a is uniform (each a's b follows it).
TEST(PredictHugeWeights, TextsKeepTieCounts) {
    const std::vector<std::vector<std::string>> names{{"0", "1", "2"}, {"0", "1"}, {"0", "1"}};
    for (const double W : {0x1p100, 1e15, 1e300}) {
        ModelContext c;
        c.hold_chain<std::uint32_t, double>({3, 2, 2}, {W, -W, W, -W, -W, W, 0, 0, 0, 0});
        c.hold_table("a,b,c\n0,?,1\n?,?,1\n", names);
        c.run({"ALG JT", "PPX 1", "PREDICT;"});
        EXPECT_EQ(c.rows(), (std::vector<std::string>{
                                "0,0 [0:1;1:0],1",
                                "2 [0:0.3333333333333333;1:0.3333333333333333;2:0.3333333333333333],0 "
                                "[0:0.6666666666666666;1:0.3333333333333333],1"}))
            << "W " << W;
    }
}

} // namespace
