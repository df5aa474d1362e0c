// ACC and RMSE on data tables and model containers built in C++.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "dispatch_fixture.h"
#include "qz/data/categorical_dummy_data.h"

namespace {

using namespace QZ;

// Two binary columns, each value twice.
const char* const BINARY = "a,b\n0,0\n0,1\n1,0\n1,1\n";

// Checks ACC and RMSE on tables small enough to work out by hand. A test usually holds the ground
// truth first, keeps it with MOV HPT DPT, then holds the predictions, which take over DPT; COL
// picks the column to compare. The figure lands in RES and, for ACC, the confusion counts in GPS.
// Registers and tables carry over between runs within a test, so the order of calls matters.
class EvaluationTest : public DispatchTest {};

TEST_F(EvaluationTest, TableAgainstItselfHitsEveryRow) {
    hold_chain<std::uint64_t, double>({2, 2});
    hold_table(BINARY);
    run({"MOV HPT DPT;", "COL 0", "ACC HPT DPT COL;"});
    EXPECT_EQ(real(RES), 1.0);
    EXPECT_EQ(text(GPS), "t/p,0,1\n0,2,0\n1,0,2\n");
}

TEST_F(EvaluationTest, ConfusionCountsTruthRowsAgainstPredictedColumns) {
    hold_chain<std::uint16_t, float>({3, 2});
    hold_table("a\n0\n1\n2\n2\nx\n");
    // The old text in GPS shows that ACC replaces it rather than appending to it.
    run({"GPS 'old'", "MOV HPT DPT;"});
    CategoricalData* predicted = hold_table("a\n0\n2\n2\n1\nx\n");
    // Probabilities after a blank are not part of the compared text.
    predicted->setCustomString("[0:0.1;1:0.2;2:0.7]", 1, 0);
    run({"COL 0", "ACC HPT DPT COL;"});
    EXPECT_DOUBLE_EQ(real(RES), 3.0 / 5.0); // "x" matches but fills no cell
    // The pairs (truth, predicted) are 0/0, 1/2, 2/2, 2/1 and x/x: three of five match, yet the
    // cells add up to four.
    EXPECT_EQ(text(GPS), "t/p,0,1,2\n0,1,0,0\n1,0,0,1\n2,0,1,1\n");
}

TEST_F(EvaluationTest, TablesWithoutRowsGiveNanAndZeroCounts) {
    hold_chain<std::uint8_t, std::uint8_t>({2, 2});
    ops::hold_data(vm, new CategoricalDummyData(true, '?', false, nullptr, 2), vm.get(IDX) & 0xFFu,
                   vm.get(VAL) & 0xFFu);
    run({"MOV HPT DPT;", "COL 1", "ACC HPT DPT COL;"});
    EXPECT_TRUE(std::isnan(real(RES)));
    // With no rows to supply labels, the two states come from the model.
    EXPECT_EQ(text(GPS), "t/p,0,1\n0,0,0\n1,0,0\n");
}

TEST_F(EvaluationTest, LayeredGraphsSkipTheHiddenColumns) {
    // Layers 1, 2, 1: column 1 of the program is column 3 of the tables and vertex 3 of the model.
    hold_chain<std::uint32_t, double>({2, 2, 2, 3});
    hold_table("a,h1,h2,c\n0,0,0,0\n0,0,0,2\n");
    // Column 1 lies past the first layer, so the two hidden columns are added: 1 + 2 = 3. Reading
    // h1 instead would count two hits for state 0 in a two-state table.
    run({"GRA RBM", "LPT 1,2,1", "MOV HPT DPT;", "COL 1", "ACC HPT DPT COL;"});
    EXPECT_EQ(text(GPS), "t/p,0,1,2\n0,1,0,0\n1,0,0,0\n2,0,0,1\n");
    EXPECT_TRUE(qz_test::begins_with(run_error<std::out_of_range>({"DEL LPT;", "ACC HPT DPT COL;"}),
                                     "RBM requires layer definition"));
    EXPECT_TRUE(qz_test::begins_with(run_error<std::out_of_range>({"RMSE HPT DPT COL;"}),
                                     "RBM requires layer definition"));
}

TEST_F(EvaluationTest, RefusalsWriteNothing) {
    hold_chain<std::uint64_t, float>({2, 2});
    hold_table(BINARY);
    run({"MOV HPT DPT;", "RES 7"});
    hold_table("a,b\n0,0\n");
    struct Case {
        std::string line;
        std::string message;
        bool out_of_range;
    };
    // The order matters: DEL MPT has no message because it is a step, not a refusal, and the case
    // after it needs the model gone. Comparing HPT with itself makes the row counts agree, so the
    // column check is reached.
    const Case cases[] = {
        {"ACC HPT DPT COL;", "ground truth and test data count do not match", true},
        {"RMSE HPT DPT COL;", "ground truth and test data count do not match", true},
        {"COL 2 ACC HPT HPT COL;", "column 2 beyond the data", true},
        {"COL 2 RMSE HPT HPT COL;", "column 2 beyond the data", true},
        {"ACC HPT GPT COL;", "11 requires test data and ground truth data", true},
        {"RMSE MPT HPT COL;", "53 requires test data and ground truth data", true},
        {"DEL MPT;", "", false},
        {"ACC HPT HPT COL;", "no model loaded", false},
    };
    for (const Case& c : cases) {
        if (c.message.empty()) {
            run({c.line});
            continue;
        }
        // COL 0 runs first so that a COL 2 from an earlier case does not linger; a case that sets
        // COL itself still overrides it.
        const std::string message = c.out_of_range ? run_error<std::out_of_range>({"COL 0", c.line})
                                                   : run_error<std::logic_error>({"COL 0", c.line});
        EXPECT_TRUE(qz_test::begins_with(message, c.message)) << c.line;
        EXPECT_EQ(real(RES), 7.0) << c.line;
        EXPECT_EQ(text(GPS), "<none>") << c.line;
    }
}

TEST_F(EvaluationTest, ColumnBeyondTheModelIsRefused) {
    hold_chain<std::uint8_t, float>({2, 2});
    // The table does have a column 2, so the refusal comes from the model's two vertices and not
    // from the data.
    hold_table("a,b,c\n0,0,0\n");
    EXPECT_EQ(run_error<std::out_of_range>({"COL 2", "ACC DPT DPT COL;"}),
              "vertex 2 is beyond the model's 2 vertices");
}

TEST_F(EvaluationTest, ReleasedTableIsNoLongerAccepted) {
    hold_chain<std::uint64_t, double>({2, 2});
    hold_table(BINARY);
    CategoricalData* first = hold_table(BINARY);
    run({"MOV HPT DPT;"});
    // This table takes over DPT, leaving HPT as the register that loses its table when `first` is
    // released.
    hold_table(BINARY);
    // Releasing the first table clears HPT, which held its address.
    ASSERT_TRUE(vm.owned().release(first));
    EXPECT_EQ(vm.getP(HPT), nullptr);
    EXPECT_EQ(
        run_error<std::out_of_range>({"COL 0", "ACC HPT DPT COL;"}),
        "11 requires test data and ground truth data: ACC X Y Z compares column Z of the table in Y with "
        "the ground truth in X (MOV HPT DPT keeps a table), and HPT holds none");
    EXPECT_TRUE(qz_test::begins_with(run_error<std::out_of_range>({"COL 0", "RMSE DPT HPT COL;"}),
                                     "53 requires test data and ground truth data: RMSE X Y Z"));
}

TEST_F(EvaluationTest, RmseOfNumericTables) {
    hold_table("x\n1.5\n2\n-3\n");
    run({"MOV HPT DPT;", "COL 0", "RMSE HPT DPT COL;"});
    EXPECT_EQ(real(RES), 0.0); // no model needed
    hold_table("x\n2.5\n4\n-3\n");
    run({"RMSE HPT DPT COL;"});
    // The differences are 1, 2 and 0, so the squares sum to 5 over three rows. COL is still 0 from
    // the earlier run.
    EXPECT_DOUBLE_EQ(real(RES), std::sqrt((1.0 + 4.0) / 3.0));
}

TEST_F(EvaluationTest, RmseReadsTheNumberBeforeAnAnnotation) {
    hold_table("x\n1\n2\n");
    run({"MOV HPT DPT;"});
    CategoricalData* predicted = hold_table("x\n1\n4\n");
    predicted->setCustomString("[a:1]", 1, 0);
    run({"COL 0", "RMSE HPT DPT COL;"});
    EXPECT_DOUBLE_EQ(real(RES), std::sqrt(4.0 / 2.0));
}

TEST_F(EvaluationTest, RmseOfATextCellFailsWithoutWriting) {
    for (const char* csv : {"x\n1\nyes\n", "x\n1\n?\n"}) {
        vm.reset();
        hold_table("x\n1\n2\n");
        run({"MOV HPT DPT;", "RES 7"});
        hold_table(csv);
        EXPECT_THROW(run({"COL 0", "RMSE HPT DPT COL;"}), std::invalid_argument) << csv;
        // Row 0 is numeric in both tables, so the failure comes after a usable row and RES must
        // still keep its 7.
        EXPECT_EQ(real(RES), 7.0);
    }
    // The message names the cell and its text.
    vm.reset();
    hold_table("x\n1\n2\n");
    run({"MOV HPT DPT;"});
    hold_table("x\n1\nyes\n");
    // EXPECT_THROW would check the type but not give access to the message, hence the explicit try
    // block.
    try {
        run({"COL 0", "RMSE HPT DPT COL;"});
        ADD_FAILURE() << "RMSE of a text cell was not refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "RMSE: the cell in row 1, column 0 is not a number: 'yes'");
    }
}

} // namespace
