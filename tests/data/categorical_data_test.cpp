// The data table itself: cell access and its tests, names, added columns, rows and CSV output.
#include "qz/data/categorical_dummy_data.h"
#include "qz/data/categorical_numpy_data.h"
#include "test_util.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using QZ::CategoricalData;
using qz_test::csv;
using qz_test::slurp;
using qz_test::TempFile;

// A missing cell holds the code 65535, the value MIS_VAL reads back as. Its text is the table's
// own missing character, which is why the second table, read with '#', prints "#" and not "?".
TEST(CategoricalData, MissingCellReadsAsMissingCodeAndString) {
    auto t = csv("a,b\n?,c\n");
    EXPECT_EQ(t->get(1, 0), 65535u);
    EXPECT_EQ(t->getString(1, 0), "?");
    EXPECT_EQ(csv("a,b\n#,c\n", false, '#')->getString(1, 0), "#");
}

// The custom text belongs to one cell: it is appended to the category name after a space, and the
// neighbour in the same row still prints plain "b".
TEST(CategoricalData, CustomStringFollowsCategoryNameAndIsStored) {
    auto t = csv("a,b\n?,c\n");
    t->setCustomString("x", 0, 0);
    t->setCustomString("y", 0, 0); // replaces the earlier text
    EXPECT_EQ(t->getString(0, 0), "a y");
    EXPECT_EQ(t->getString(0, 1), "b");
    TempFile f("custom.csv");
    t->store(f.path);
    EXPECT_EQ(slurp(f.path), "a y,b\n?,c\n");
}

TEST(CategoricalData, StoreWritesReadColumnsWithHeaderAndNeverAddedColumns) {
    auto t = csv("p,q,r\nx,y,z\nx,?,w\n", true);
    // Two columns are added before storing, so the table has five while the file must still show
    // only the three that were read.
    t->addColumns(2, 3);
    TempFile f("store.csv");
    t->store(f.path);
    EXPECT_EQ(slurp(f.path), "p,q,r\nx,y,z\nx,?,w\n");
    auto plain = csv("a,b\n?,c\n");
    plain->store(f.path); // truncates the earlier content
    EXPECT_EQ(slurp(f.path), "a,b\n?,c\n");
}

TEST(CategoricalData, StoreRefusesAFileItCannotWrite) {
    auto t = csv("a,b\n");
    const std::string bad = "/nonexistent-dir/out.csv";
    EXPECT_THROW_MSG(t->store(bad), std::logic_error, "can not write data file " + bad);
    // On Linux /dev/full opens normally and fails only when data is written, so this covers a
    // failed write where the path above covers a failed open.
    EXPECT_THROW_MSG(t->store("/dev/full"), std::logic_error, "can not write data file /dev/full");
}

TEST(CategoricalData, AddColumnsAppendsMissingCellsWithLatentCategories) {
    auto t = csv("a,b\nc,d\n");
    t->addColumns(1, 3);
    ASSERT_EQ(t->columns(), 3u);
    for (size_t row = 0; row < 2; ++row) EXPECT_EQ(t->get(row, 2), 65535u);
    EXPECT_EQ(t->categories(2), 3u);
    // The arguments are code, row, column, then ignore, whereas get takes row, column: this writes
    // code 2 into row 1 of the added column 2, which getString names "h2".
    t->set(2, 1, 2, false);
    EXPECT_EQ(t->getString(1, 2), "h2");
    EXPECT_EQ(t->get(1, 0), 1u); // read cells untouched
    t->addColumns(1, 2);         // earlier added cells keep their values
    // The row has grown from three cells to four, so the code set earlier must survive the change
    // of width while the new column 3 starts out missing.
    EXPECT_EQ(t->get(1, 2), 2u);
    EXPECT_EQ(t->get(1, 3), 65535u);
}

TEST(CategoricalData, AddColumnsOfNoneChangesNothing) {
    auto t = csv("a,b\nc,d\n");
    // Zero columns is a valid request even with a category count given; neither the width nor the
    // cells may change.
    t->addColumns(0, 4);
    EXPECT_EQ(t->columns(), 2u);
    EXPECT_EQ(t->get(1, 1), 1u);
}

TEST(CategoricalData, AddColumnsRefusesMoreCategoriesThanCodesHold) {
    auto t = csv("a\n");
    // 65536 categories would need the codes 0 to 65535, and 65535 already means missing. The
    // refusal must also leave the column count as it was.
    EXPECT_THROW(t->addColumns(1, 65536), std::out_of_range);
    EXPECT_EQ(t->columns(), 1u);
}

TEST(CategoricalData, ColumnNames) {
    auto plain = csv("a,b\n");
    plain->addColumns(1, 2);
    // The caller owns the returned vector, so a unique_ptr takes it, and the later reset frees
    // this one before holding the next.
    std::unique_ptr<std::vector<std::string>> names(plain->columnNames());
    EXPECT_EQ(*names, (std::vector<std::string>{"X0", "X1", "H2"}));

    auto named = csv("u,v\na,b\n", true);
    named->addColumns(2, 2);
    names.reset(named->columnNames());
    // With a header the added columns are numbered from 1, so H2 is column 3 here; without one the
    // number was the column index, giving H2 for column 2.
    EXPECT_EQ(*names, (std::vector<std::string>{"u", "v", "H1", "H2"}));
}

TEST(CategoricalData, SharedCategoriesServeEveryReadColumn) {
    auto t = csv("x,y\ny,x\n", false, '?', true);
    EXPECT_EQ(t->categoryNames(0), t->categoryNames(1));
    EXPECT_EQ(t->categoryNames(1).strings(), (std::vector<std::string>{"x", "y"}));
    // Code 0 means "x" in column 1 too, although that column's first cell is "y": a code has the
    // same meaning across the read columns.
    EXPECT_EQ(t->categoryName(1, 0), "x");
}

// With shared categories an added column still has its own latent categories.
TEST(CategoricalData, AddedColumnOfSharedTableHasItsOwnCategories) {
    auto t = csv("x,y\ny,x\n", false, '?', true);
    t->addColumns(1, 3);
    EXPECT_EQ(t->categories(0), 2u);
    EXPECT_EQ(t->categories(2), 3u);
    // Code 2 is valid only against the added column's three categories; tested against the shared
    // list of two it would be refused.
    t->set(2, 0, 2, false);
    EXPECT_EQ(t->getString(0, 2), "h2");
    t->trimCategories(2, 2);
    EXPECT_EQ(t->categoryNames(2).strings(), (std::vector<std::string>{"h0", "h1"}));
    EXPECT_EQ(t->categories(0), 2u);
}

TEST(CategoricalData, TrimCategoriesCutsAnAddedColumn) {
    auto t = csv("a\n");
    t->addColumns(1, 5);
    t->trimCategories(1, 2);
    EXPECT_EQ(t->categories(1), 2u);
    EXPECT_EQ(t->categoryNames(1).strings(), (std::vector<std::string>{"h0", "h1"}));
    // After the cut from five categories to two only the codes 0 and 1 remain, so code 2, valid
    // before, is now refused.
    EXPECT_THROW(t->set(2, 0, 1, false), std::out_of_range);
    t->trimCategories(1, 3); // growing names the new category as addColumns does
    EXPECT_EQ(t->categoryName(1, 2), "h2");
    // Column 0 was read and column 2 lies past the end (n is 1, H is 1). Both fail the same
    // combined condition, hence the same message.
    EXPECT_THROW_MSG(t->trimCategories(0, 2), std::out_of_range, "col>=n && col<n+H && added[col]");
    EXPECT_THROW_MSG(t->trimCategories(2, 2), std::out_of_range, "col>=n && col<n+H && added[col]");
}

TEST(CategoricalData, SetTestsColumnRowAndCode) {
    auto t = csv("a,b\nc,d\n");
    // MIS_VAL is accepted without ignore although it is no category code; the condition lists it
    // separately.
    t->set(CategoricalData::MIS_VAL, 0, 0, false);
    EXPECT_EQ(t->get(0, 0), 65535u);
    t->set(1, 0, 0, false);
    EXPECT_EQ(t->get(0, 0), 1u);
    EXPECT_THROW_MSG(t->set(2, 0, 0, false), std::out_of_range, "ignore || v<categories(col) || v==MIS_VAL");
    EXPECT_THROW_MSG(t->set(0, 0, 2, false), std::out_of_range, "ignore || col<n+H");
    // Column 0 has two categories, yet 7 is stored as given, so a caller passing ignore answers
    // for the code itself.
    t->set(7, 0, 0, true); // ignore waives the code test
    EXPECT_EQ(t->get(0, 0), 7u);
    t->set(0, 0, 2, true); // and a column outside the table writes nothing
    t->set(0, 0, 99, true);
    EXPECT_EQ(t->get(0, 1), 0u);
    // A row outside the table is refused in every case, before anything is written.
    EXPECT_THROW_MSG(t->set(0, 2, 0, false), std::out_of_range, "row<N");
    EXPECT_THROW_MSG(t->set(0, 2, 0, true), std::out_of_range, "row<N");
}

TEST(CategoricalData, AddressTestsReportTheirCondition) {
    auto t = csv("a,b\nc,d\n");
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // The calls are wrapped in lambdas so that each runs inside the loop's check. The bad index is
    // 2 throughout, the first one past the two columns, two rows or two categories.
    const std::vector<Case> cases = {
        {[&] { t->get(0, 2); }, "col<n+H && row<N"},
        {[&] { t->get(2, 0); }, "col<n+H && row<N"},
        {[&] { t->getString(2, 0); }, "col<n+H && row<N"},
        {[&] { t->setColumn(2, 0); }, "c<n+H"},
        {[&] { t->categoryNames(2); }, "c<n+H"},
        {[&] { t->columnName(2); }, "c<n+H"},
        {[&] { t->categoryName(2, 0); }, "c<n+H"},
        {[&] { t->categoryName(0, 2); }, "x<categories(c)"},
        {[&] { t->categories(2); }, "col<n+H"},
    };
    for (const Case& c : cases) EXPECT_THROW_MSG(c.call(), std::out_of_range, c.message);
    auto shared = csv("a,b\n", false, '?', true);
    // With shared categories the condition names column 0 whichever column is asked for: column 1
    // is tested against the one list {a, b}, where index 2 is the first past the end.
    EXPECT_THROW_MSG(shared->categoryName(1, 2), std::out_of_range, "x<categories(0)");
}

TEST(CategoricalData, SetColumnWritesEveryRowWithoutTest) {
    auto t = csv("a,b\nc,d\ne,f\n");
    // The column comes first here and the code second, the reverse of set. Column 0 must stay
    // untouched, so its last cell still reads 2, the code of "e".
    t->setColumn(1, CategoricalData::MIS_VAL);
    for (size_t row = 0; row < 3; ++row) EXPECT_EQ(t->get(row, 1), 65535u);
    EXPECT_EQ(t->get(2, 0), 2u);
}

TEST(CategoricalData, AddRowFillsMissingAddedCellsAndRefusesShortRows) {
    auto t = csv("a,b\nc,d\n");
    t->addColumns(2, 3);
    // A row needs at least the n = 2 read values; further values fill the added columns from the
    // left and the rest become missing. Two values leave columns 2 and 3 missing, three leave only
    // column 3.
    std::vector<unsigned short> x{1, 0};
    t->addRow(x);
    ASSERT_EQ(t->rows(), 3u);
    EXPECT_EQ(t->get(2, 0), 1u);
    EXPECT_EQ(t->get(2, 2), 65535u);
    EXPECT_EQ(t->get(2, 3), 65535u);
    std::vector<unsigned short> y{0, 1, 2};
    t->addRow(y);
    EXPECT_EQ(t->get(3, 2), 2u);
    EXPECT_EQ(t->get(3, 3), 65535u);
    EXPECT_EQ(t->get(1, 1), 1u);
    std::vector<unsigned short> shortRow{0};
    EXPECT_THROW_MSG(t->addRow(shortRow), std::out_of_range, "x.size()>=n");
    // The refused short row must not be counted: two rows read plus two added make four.
    EXPECT_EQ(t->rows(), 4u);
}

TEST(CategoricalData, AddRowToHostBufferLeavesTheHostBufferAlone) {
    std::vector<unsigned short> host{0, 1, 1, 0};
    QZ::CategoricalNumPyData t(false, nullptr);
    t.read(host.data(), 2, 2);
    std::vector<unsigned short> x{1, 1};
    t.addRow(x);
    // Cell (0, 1) changes from 1 to 0 after the row was added. The host buffer must still hold its
    // old values, so by then the table writes to memory of its own.
    t.set(0, 0, 1, false);
    EXPECT_EQ(host, (std::vector<unsigned short>{0, 1, 1, 0}));
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.get(0, 1), 0u);
    EXPECT_EQ(t.get(2, 1), 1u);
}

TEST(CategoricalData, ManyAddedRowsKeepEveryCell) {
    std::vector<std::string> names{"a", "b", "c"};
    std::vector<std::vector<std::string>*> lists{&names, &names};
    QZ::CategoricalDummyData t(false, '?', false, &lists, 2);
    // The table starts without rows and grows one at a time. The columns repeat after three and
    // two rows, so a cell shifted by a row or swapped between columns while growing would show up.
    for (unsigned short i = 0; i < 1000; ++i) {
        std::vector<unsigned short> x{static_cast<unsigned short>(i % 3), static_cast<unsigned short>(i % 2)};
        t.addRow(x);
    }
    ASSERT_EQ(t.rows(), 1000u);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(t.get(i, 0), i % 3);
        ASSERT_EQ(t.get(i, 1), i % 2);
    }
    // Row 5 holds 5 % 3 = 2 in column 0, the third name in the list.
    EXPECT_EQ(t.getString(5, 0), "c");
}
