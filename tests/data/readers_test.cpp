// The readers: CSV text, the binary data file, the host buffer and the empty table.
#include "../support/budget_guard.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/interpreter.h"
#include "qz/data/categorical_binary_data.h"
#include "qz/data/categorical_dummy_data.h"
#include "qz/data/categorical_numpy_data.h"
#include "test_util.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using QZ::CategoricalData;
using qz_test::csv;
using qz_test::TempFile;

namespace {

std::vector<std::string> names_of(const CategoricalData& t, size_t col) {
    return t.categoryNames(col).strings();
}

// The bytes of a binary data file with the given header fields and cells.
std::string binary_file(std::uint64_t N, std::uint64_t n, std::uint64_t S,
                        const std::vector<unsigned char>& cells,
                        std::uint64_t magic = QZ::CategoricalBinaryData::MAGIC) {
    std::string bytes;
    for (std::uint64_t v : {magic, N, n, S})
        for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    bytes.append(cells.begin(), cells.end());
    return bytes;
}

std::unique_ptr<QZ::CategoricalBinaryData> binary(const std::string& bytes) {
    auto t = std::make_unique<QZ::CategoricalBinaryData>();
    std::istringstream in(bytes);
    t->read(in);
    return t;
}

} // namespace

TEST(CSVReader, HeaderLineNamesTheColumns) {
    auto t = csv("a,b\nx,y\nx,z\n", true);
    EXPECT_EQ(t->rows(), 2u);
    EXPECT_EQ(t->columns(), 2u);
    EXPECT_EQ(t->columnName(0), "a");
    EXPECT_EQ(t->columnName(1), "b");
    EXPECT_EQ(names_of(*t, 0), (std::vector<std::string>{"x"}));
    EXPECT_EQ(names_of(*t, 1), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(t->get(1, 1), 1u);
}

TEST(CSVReader, WithoutHeaderEveryLineIsARow) {
    auto t = csv("a,b\nx,y\nx,z\n");
    EXPECT_EQ(t->rows(), 3u);
    EXPECT_EQ(names_of(*t, 0), (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(names_of(*t, 1), (std::vector<std::string>{"b", "y", "z"}));
    EXPECT_EQ(t->get(2, 0), 1u);
    EXPECT_EQ(t->get(2, 1), 2u);
}

TEST(CSVReader, SharedCategoriesNumberNamesOverTheWholeTable) {
    auto t = csv("x,y\ny,x\n", false, '?', true);
    EXPECT_EQ(names_of(*t, 0), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(t->get(0, 1), 1u);
    EXPECT_EQ(t->get(1, 1), 0u);
}

TEST(CSVReader, FieldStartingWithMissingCharacterIsMissing) {
    auto t = csv("?,?abc,a\nb,c,d\n");
    EXPECT_EQ(t->get(0, 0), 65535u);
    EXPECT_EQ(t->get(0, 1), 65535u);
    EXPECT_EQ(t->categories(1), 1u);
}

TEST(CSVReader, LineEndings) {
    auto t = csv("a,b\n\nc,d"); // an empty line is skipped; the last line needs no line feed
    EXPECT_EQ(t->rows(), 2u);
    EXPECT_EQ(t->getString(1, 1), "d");
}

// LF, CRLF and a lone CR all end a line: a table read with any of them, or a mix, equals the table
// read from the same lines ended by LF, and no name keeps a CR.
TEST(CSVReader, CrLfAndLoneCrEndLinesLikeLf) {
    const std::string lf = "h,v,w\nx,y,n\nz,y,m\n\nx,q,n\n";
    const std::pair<const char*, std::string> cases[] = {
        {"CRLF", "h,v,w\r\nx,y,n\r\nz,y,m\r\n\r\nx,q,n\r\n"},
        {"CRLF but the last line unended", "h,v,w\r\nx,y,n\r\nz,y,m\r\n\r\nx,q,n"},
        {"CR", "h,v,w\rx,y,n\rz,y,m\r\rx,q,n\r"},
        {"CR but the last line unended", "h,v,w\rx,y,n\rz,y,m\r\rx,q,n"},
        {"mixed", "h,v,w\r\nx,y,n\rz,y,m\n\r\nx,q,n"},
        {"mixed, CR before CRLF as an empty line", "h,v,w\rx,y,n\r\r\nz,y,m\n\nx,q,n\r"},
    };
    for (bool header : {true, false}) {
        const auto want = csv(lf, header);
        ASSERT_EQ(want->rows(), header ? 3u : 4u);
        for (const auto& [label, text] : cases) {
            SCOPED_TRACE(std::string(label) + (header ? ", header" : ""));
            const auto got = csv(text, header);
            ASSERT_EQ(got->rows(), want->rows());
            ASSERT_EQ(got->columns(), want->columns());
            for (size_t c = 0; c < want->columns(); ++c) {
                EXPECT_EQ(got->columnName(c), want->columnName(c));
                EXPECT_EQ(names_of(*got, c), names_of(*want, c));
                for (size_t r = 0; r < want->rows(); ++r) EXPECT_EQ(got->get(r, c), want->get(r, c));
            }
        }
    }
    // A CRLF table whose last line is unended: two states per column, none with a CR.
    EXPECT_EQ(names_of(*csv(cases[1].second, true), 1), (std::vector<std::string>{"y", "q"}));
    EXPECT_EQ(names_of(*csv(cases[1].second, true), 2), (std::vector<std::string>{"n", "m"}));
}

TEST(CSVReader, LockedNamesMapUnknownNamesToMissing) {
    std::vector<std::string> col0{"a", "b"}, col1{"u", "v"};
    std::vector<std::vector<std::string>*> names{&col0, &col1};
    auto t = csv("b,u\nc,v\n", false, '?', false, &names);
    EXPECT_EQ(t->get(0, 0), 1u);
    EXPECT_EQ(t->get(1, 0), 65535u);
    EXPECT_EQ(t->get(1, 1), 1u);
    EXPECT_EQ(names_of(*t, 0), col0);
    // More fields than name lists is refused before a code is looked up.
    EXPECT_THROW_HAS(csv("a,u,x\n", false, '?', false, &names), std::logic_error, "3 fields but only 2");
}

TEST(CSVReader, HeaderOnlyInputKeepsTheNames) {
    auto t = csv("a,b,c\n", true);
    EXPECT_EQ(t->rows(), 0u);
    EXPECT_EQ(t->columns(), 0u);
    auto empty = csv("");
    EXPECT_EQ(empty->rows(), 0u);
}

// Field counts are checked row by row against the first data row; the refusal names the row and
// both counts.
TEST(CSVReader, RowsWithAnotherFieldCountAreRefused) {
    const struct {
        const char* text;
        const char* counts;
    } cases[] = {
        {"a,b\nc\n", "data row 2 has 1 field where the first has 2"},
        {"a,b\nc,d,e\n", "data row 2 has 3 fields where the first has 2"},
        {"a,b\nc,d\n\ne,f\ng\nh,i\n", "data row 4 has 1 field where the first has 2"},
        {"a\nb\nc,d\n", "data row 3 has 2 fields where the first has 1"},
        // Before the fix, rows of 3 + 1 fields passed the whole-table count 2 * 2.
        {"a,b,c\nd\n", "data row 2 has 1 field where the first has 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW_MSG(csv(c.text), std::logic_error,
                         std::string("i==n*N: ") + c.counts +
                             " (data rows count from 1, without the header line and blank lines)");
    }
}

TEST(CSVReader, EmptyFieldsAreRefused) {
    for (const char* text : {"a,,b\n", "a,b,\n", ",\n", "a,b\n,c\n"})
        EXPECT_THROW(csv(text), std::out_of_range) << text;
}

// A column whose cells are all missing is read with an empty category list (a model refuses it
// later as a vertex without states); the other columns keep theirs.
TEST(CSVReader, ColumnWithoutAnyObservedValueHasNoCategories) {
    struct Case {
        const char* text;
        bool header, shared;
        size_t empty_column;
        std::string name;
    };
    const std::vector<Case> cases = {{"a,?\nb,?\n", false, false, 1, "X1"},
                                     {"p,q\na,?\n", true, false, 1, "q"},
                                     {"?,?\n", false, true, 0, "X0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = csv(c.text, c.header, '?', c.shared);
        EXPECT_EQ(t->categories(c.empty_column), 0u);
        EXPECT_TRUE(names_of(*t, c.empty_column).empty());
        EXPECT_EQ(t->columnName(c.empty_column), c.name);
        EXPECT_EQ(t->get(0, c.empty_column), CategoricalData::MIS_VAL);
        EXPECT_EQ(t->getString(0, c.empty_column), "?");
    }
    EXPECT_EQ(csv("a,?\nb,?\n")->categories(0), 2u);
    EXPECT_EQ(csv("a,?\n?,b\n", false, '?', true)->categories(1), 2u); // shared: the table has categories
}

// Sizes announced by a file are refused above the memory budget before anything is allocated, and
// a wide binary file costs no category entry per column.
TEST(BinaryReader, SizesAreHeldToTheMemoryBudget) {
    {
        qz_test::BudgetGuard budget(4 << 20); // the columns' flags take 2 MB
        auto wide = binary(binary_file(0, std::uint64_t(1) << 24, 2, {}));
        EXPECT_EQ(wide->columns(), std::uint64_t(1) << 24);
        EXPECT_EQ(wide->categories((std::uint64_t(1) << 24) - 1), 2u);
    }
    qz_test::BudgetGuard budget(1000);
    std::vector<unsigned char> cells(600, 1);
    EXPECT_THROW_HAS(binary(binary_file(20, 30, 2, cells)), std::out_of_range, "binary data: needs ");
    EXPECT_THROW_HAS(binary(binary_file(20, 30, 2, cells)), std::out_of_range,
                     "above the memory budget of 1000 bytes");
    // Room for the text being read (3 KB), not for 1500 columns' category entries.
    qz_test::BudgetGuard wider(8000);
    std::string wide_row = "a";
    for (int c = 1; c < 1500; ++c) wide_row += ",a";
    EXPECT_THROW_HAS(csv(wide_row + "\n"), std::out_of_range, "data table columns: needs ");
}

// A table's codes count as the block their allocator holds: from 1 MiB on that is a mapping of whole pages,
// so one row past 1 MiB of codes costs a page of the system.
TEST(BinaryReader, CodesCountAsTheBlockTheyTake) {
    if (QZ::BLOCKS_FROM_HEAP) GTEST_SKIP() << "every block comes from the heap under AddressSanitizer";
    auto charged = [](std::uint64_t rows) {
        const std::string file = binary_file(rows, 1, 2, std::vector<unsigned char>(rows, 1));
        QZ::release_kept_large_blocks();
        const std::uint64_t before = QZ::memory_charged();
        const auto t = binary(file);
        EXPECT_EQ(t->rows(), rows);
        return QZ::memory_charged() - before;
    };
    const std::uint64_t mebibyte_of_codes = (std::uint64_t(1) << 20) / sizeof(std::uint16_t);
    EXPECT_EQ(charged(mebibyte_of_codes + 1) - charged(mebibyte_of_codes),
              static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
}

// A file is read in blocks of bounded size, each charged before it is allocated: a file of 3 MB whose
// codes and names take far less reads under a budget of 2 MiB.
TEST(CSVReader, AFileLargerThanTheBudgetIsReadInBlocks) {
    TempFile f("large.csv");
    std::string text;
    for (int i = 0; i < 80000; ++i)
        text += "a-category-name-longer-than-its-buffer-" + std::to_string(i % 7) + "," +
                std::to_string(i % 3) + "\n";
    f.write(text);
    ASSERT_GT(text.size(), 3u << 20);
    qz_test::BudgetGuard budget(2 << 20);
    QZ::CategoricalCSVData t(false, '?', false, nullptr);
    t.read(f.path);
    EXPECT_EQ(t.rows(), 80000u);
    EXPECT_EQ(t.categories(0), 7u);
    EXPECT_EQ(t.get(79999, 0), 79999u % 7);
    EXPECT_EQ(t.getString(79999, 1), "1");
}

// With a stop requested (the flag clear) a reading ends before its second block of 1 MiB with the
// interrupt, from a file (in the pass that counts its lines), a stream and a host's text; an input of one
// block still reads whole.
TEST(CSVReader, AStopEndsTheReadingBeforeItsSecondBlock) {
    std::string text = "a,b\nc,d\n";
    while (text.size() < (3u << 20)) text += text;
    TempFile f("stopped.csv");
    f.write(text);
    struct ClearFlag {
        ClearFlag() { QZ::exchange_run_flag(false); }
        ~ClearFlag() { QZ::exchange_run_flag(true); }
    } stop;
    const std::string stopped = QZ::msg::STOPPED_BY_AN_INTERRUPT;
    {
        QZ::CategoricalCSVData t(false, '?', false, nullptr);
        EXPECT_THROW_MSG(t.read(f.path), QZ::Interrupted, stopped);
    }
    {
        QZ::CategoricalCSVData t(false, '?', false, nullptr);
        std::istringstream in(text);
        EXPECT_THROW_MSG(t.read(in), QZ::Interrupted, stopped);
    }
    {
        QZ::CategoricalCSVData t(false, '?', false, nullptr);
        EXPECT_THROW_MSG(t.read_text(text), QZ::Interrupted, stopped);
    }
    const std::string one_block = text.substr(0, 1u << 19);
    TempFile small("small.csv");
    small.write(one_block);
    QZ::CategoricalCSVData from_file(false, '?', false, nullptr), from_text(false, '?', false, nullptr);
    from_file.read(small.path);
    from_text.read_text(one_block);
    EXPECT_EQ(from_file.rows(), (1u << 19) / 4);
    EXPECT_EQ(from_text.rows(), (1u << 19) / 4);
}

TEST(CSVReader, HeaderWithFewerNamesThanFieldsIsRefused) {
    EXPECT_THROW_HAS(csv("a\nx,y\n", true), std::logic_error, "header line has 1 fields");
}

TEST(CSVReader, ReadsANamedFileAndRefusesAMissingOne) {
    TempFile f("in.csv");
    f.write("a,b\nc,d\n");
    QZ::CategoricalCSVData t(false, '?', false, nullptr);
    t.read(f.path);
    EXPECT_EQ(t.rows(), 2u);
    QZ::CategoricalCSVData none(false, '?', false, nullptr);
    EXPECT_THROW_MSG(none.read("/nonexistent/data.csv"), std::logic_error,
                     "can not open data file /nonexistent/data.csv");
}

TEST(CSVReader, TooManyDistinctNamesAreRefused) {
    std::string text;
    for (int i = 0; i <= 65535; ++i) text += std::to_string(i) + "\n";
    EXPECT_THROW_MSG(csv(text), std::logic_error, "column X0 has more than 65535 categories");
    // A header's name is shown bounded, its control and other bytes escaped.
    const std::string name = "\x1b[31m\x07\xff" + std::string(100, 'n');
    EXPECT_THROW_MSG(csv(name + "\n" + text, true), std::logic_error,
                     "column \\x1b[31m\\x07\\xff" + std::string(53, 'n') +
                         "... has more than 65535 categories");
}

// The real data sets load with their shapes, names and missing cells, checked against an
// independent count of their text.
struct RealDataSet {
    const char* file;
    size_t rows, cols;
    const char* first_column;
};

class RealData : public ::testing::TestWithParam<RealDataSet> {};

TEST_P(RealData, LoadsWithItsMissingValues) {
    const RealDataSet& d = GetParam();
    const std::string path = std::string(QZ_TEST_DATA_DIR) + "/" + d.file;
    QZ::CategoricalCSVData t(true, '?', false, nullptr);
    t.read(path);
    ASSERT_EQ(t.rows(), d.rows);
    ASSERT_EQ(t.columns(), d.cols);
    EXPECT_EQ(t.columnName(0), d.first_column);

    std::istringstream text(qz_test::slurp(path));
    std::string line;
    std::getline(text, line);
    std::vector<std::map<std::string, size_t>> distinct(d.cols);
    size_t row = 0, missing_text = 0, missing_table = 0;
    while (std::getline(text, line)) {
        std::istringstream fields(line);
        std::string field;
        for (size_t col = 0; std::getline(fields, field, ','); ++col) {
            if (field == "?") {
                ++missing_text;
                continue;
            }
            distinct[col].emplace(field, distinct[col].size());
            ASSERT_EQ(t.getString(row, col), field);
        }
        ++row;
    }
    for (size_t r = 0; r < t.rows(); ++r)
        for (size_t c = 0; c < t.columns(); ++c) missing_table += t.get(r, c) == CategoricalData::MIS_VAL;
    EXPECT_GT(missing_text, 0u);
    EXPECT_EQ(missing_table, missing_text);
    for (size_t c = 0; c < d.cols; ++c) EXPECT_EQ(t.categories(c), distinct[c].size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealData,
                         ::testing::Values(RealDataSet{"HouseVotes84.csv", 435, 17, "Class"},
                                           RealDataSet{"Soybean.csv", 683, 36, "Class"},
                                           RealDataSet{"BreastCancer.csv", 699, 10, "Cl.thickness"}));

TEST(BinaryReader, ReadsRowsOfByteCodesWithNumberedStates) {
    auto t = binary(binary_file(2, 3, 4, {0, 1, 2, 3, 0, 1}));
    ASSERT_EQ(t->rows(), 2u);
    ASSERT_EQ(t->columns(), 3u);
    const size_t expect[2][3] = {{0, 1, 2}, {3, 0, 1}};
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(t->get(r, c), expect[r][c]);
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(names_of(*t, c), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(t->columnName(2), "X2");
}

TEST(BinaryReader, Byte255IsACodeNotAMissingCell) {
    auto t = binary(binary_file(1, 1, 256, {255}));
    EXPECT_EQ(t->get(0, 0), 255u);
    EXPECT_EQ(t->getString(0, 0), "255");
}

TEST(BinaryReader, RefusesMalformedFiles) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::string short_input = "binary data input is shorter than its header announces";
    const std::vector<Case> cases = {
        {"wrong magic", binary_file(1, 1, 2, {0}, 0x2300246e69627a72ULL), "magic == 0x2300246e69627a71"},
        {"no magic", "qzbin", "magic == 0x2300246e69627a71"},
        {"header cut", binary_file(1, 1, 2, {0}).substr(0, 20), short_input},
        {"cells cut", binary_file(2, 3, 4, {0, 1, 2, 3, 0}), short_input},
        {"cells overflow", binary_file(1ULL << 33, 1ULL << 33, 2, {0}),
         "binary data input announces more cells than fit in memory"},
        {"states too many", binary_file(1, 1, 70000, {0}),
         "binary data input announces more than 65535 states"},
        {"code above states", binary_file(2, 2, 3, {0, 1, 2, 3}),
         "code 3 in data row 2, column X1 of binary data input is not below its 3 states"},
        {"no states", binary_file(0, 2, 0, {}), "column X0 has no observed value"},
        // 45 bytes: 6.7e13 rows without a cell, and 13 bytes past the header.
        {"rows without columns", binary_file(67000000000000, 0, 2, std::vector<unsigned char>(13, 0)),
         "binary data input announces 67000000000000 rows but no columns"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW_MSG(binary(c.bytes), std::logic_error, c.message);
    }
}

TEST(BinaryReader, MessagesNameTheFile) {
    TempFile f("short.bin");
    f.write(binary_file(1000, 10, 4, {0, 1, 2}));
    QZ::CategoricalBinaryData t;
    EXPECT_THROW_MSG(t.read(f.path), std::logic_error,
                     "binary data file " + f.path + " is shorter than its header announces");
    f.write(binary_file(5, 0, 4, {}));
    QZ::CategoricalBinaryData empty_rows;
    EXPECT_THROW_MSG(empty_rows.read(f.path), std::logic_error,
                     "binary data file " + f.path + " announces 5 rows but no columns");
    f.write(binary_file(2, 1, 4, {3, 1}));
    QZ::CategoricalBinaryData ok;
    ok.read(f.path);
    EXPECT_EQ(ok.get(0, 0), 3u);
}

// A stream that cannot seek is read in chunks and still refused when it ends early.
TEST(BinaryReader, UnseekableStreamEndingEarlyIsRefused) {
    struct NoSeek : std::stringbuf {
        using std::stringbuf::stringbuf;
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return -1; }
    };
    std::vector<unsigned char> cells(200000, 1);
    NoSeek full(binary_file(1000, 200, 2, cells));
    std::istream in_full(&full);
    QZ::CategoricalBinaryData t;
    t.read(in_full);
    EXPECT_EQ(t.get(999, 199), 1u);
    cells.pop_back();
    NoSeek cut(binary_file(1000, 200, 2, cells));
    std::istream in_cut(&cut);
    QZ::CategoricalBinaryData u;
    EXPECT_THROW_MSG(u.read(in_cut), std::logic_error,
                     "binary data input is shorter than its header announces");
}

TEST(HostBufferReader, ColumnsNameCodesUpToTheirLargest) {
    std::vector<unsigned short> host{0, 65535, 2, 65535, 65535, 65535};
    QZ::CategoricalNumPyData t(false, nullptr);
    t.read(host.data(), 3, 2);
    EXPECT_EQ(names_of(t, 0), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(t.get(2, 0), 65535u);
    EXPECT_EQ(names_of(t, 1), (std::vector<std::string>{"0"}));
    // The table borrows the buffer: writes land in it.
    t.set(1, 2, 0, false);
    EXPECT_EQ(host[4], 1u);
}

TEST(HostBufferReader, SharedCategoriesReachTheLargestCodeOfTheBuffer) {
    std::vector<unsigned short> host{0, 3, 1, 0};
    QZ::CategoricalNumPyData t(true, nullptr);
    t.read(host.data(), 2, 2);
    EXPECT_EQ(t.categories(0), 4u);
    EXPECT_EQ(t.categories(1), 4u);
}

TEST(HostBufferReader, LockedCodesMustBeBelowTheNameCount) {
    std::vector<std::string> ab{"a", "b"};
    std::vector<std::vector<std::string>*> names{&ab, &ab};
    std::vector<unsigned short> good{1, 0, 65535, 1};
    QZ::CategoricalNumPyData t(false, &names);
    t.read(good.data(), 2, 2);
    EXPECT_EQ(t.getString(0, 0), "b");
    std::vector<unsigned short> bad{1, 0, 0, 2};
    QZ::CategoricalNumPyData u(false, &names);
    EXPECT_THROW_MSG(u.read(bad.data(), 2, 2), std::logic_error,
                     "code 2 in column X1 of the host buffer is not below its 2 categories");
    std::vector<unsigned short> wide{0, 0, 0};
    QZ::CategoricalNumPyData w(false, &names);
    EXPECT_THROW_HAS(w.read(wide.data(), 1, 3), std::logic_error, "3 columns but only 2");
}

TEST(EmptyTable, HasWidthButNoRowsAndCannotBeRead) {
    std::vector<std::string> names{"a", "b"};
    std::vector<std::vector<std::string>*> lists{&names, &names, &names};
    QZ::CategoricalDummyData t(false, '?', true, &lists, 3);
    EXPECT_EQ(t.rows(), 0u);
    EXPECT_EQ(t.columns(), 3u);
    EXPECT_EQ(t.columnName(2), "X2");
    std::istringstream in("a,b,a\n");
    EXPECT_THROW(t.read(in), std::logic_error);
    std::vector<unsigned short> x{1, 65535, 0};
    t.addRow(x);
    EXPECT_EQ(t.getString(0, 0), "b");
    EXPECT_EQ(t.getString(0, 1), "?");
    QZ::CategoricalDummyData headed(true, '?', false, nullptr, 2);
    EXPECT_EQ(headed.columnName(1), "X1");
}
