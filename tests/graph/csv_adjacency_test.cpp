// CSV adjacency matrix input: rows, separators, cell reading, refusals and the graph built from it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/csv_adjacency.h"
#include "qz/graph/graph.h"

using namespace qz_test;

namespace {

// The tests feed small CSV matrices to QZ::adjFromCSV and compare the vertex count, the edge count
// and every cell of the matrix it hands back. Accepted input goes through read, which takes
// ownership of the array, and then through cells, which widens it to 64 bits so that one table of
// expected values serves each index type. Tests of refusals that examine the message or the
// outputs call adjFromCSV directly, because they must see the exception and the output arguments
// after it. The typed tests run once per index type, while the plain ones at the end fix the width
// to reach its limits.
template <typename idx_t>
struct Adjacency {
    std::unique_ptr<idx_t[]> A;
    std::uint64_t n = 0, m = 0;
};

// The reader returns a bare array, which is adopted right after the call. A refusal passes through
// as the exception, before r exists.
template <typename idx_t>
Adjacency<idx_t> read(const std::string& text, char sep = ',') {
    std::istringstream in(text);
    idx_t* A = nullptr;
    idx_t n = 0, m = 0;
    QZ::adjFromCSV<idx_t>(in, A, n, m, sep);
    Adjacency<idx_t> r;
    r.A.reset(A);
    r.n = n;
    r.m = m;
    return r;
}

// The size a.n * a.n is computed in 64 bits: 16 vertices give 256 cells, a number that 8-bit
// arithmetic would wrap to 0.
template <typename idx_t>
std::vector<std::uint64_t> cells(const Adjacency<idx_t>& a) {
    return std::vector<std::uint64_t>(a.A.get(), a.A.get() + a.n * a.n);
}

} // namespace

template <typename idx_t>
class CsvAdjacencyTest : public ::testing::Test {};
TYPED_TEST_SUITE(CsvAdjacencyTest, IndexTypes);

TYPED_TEST(CsvAdjacencyTest, OnlyTheUpperTriangleMakesEdges) {
    using idx_t = TypeParam;
    // The path 0-1-2 as a full symmetric matrix, the form expected back even where the text fills
    // only one triangle.
    const std::vector<std::uint64_t> path = {0, 1, 0, 1, 0, 1, 0, 1, 0};
    struct Case {
        std::string text;
        std::uint64_t n, m;
        std::vector<std::uint64_t> matrix;
    };
    // The column count of the first row fixes n, and rows missing below it count as zeros:
    // "0,1,1," has a fourth, empty cell, so n = 4, with edges {0, 1} and {0, 2}. The returned
    // matrix is normalised, with nonzero cells above the diagonal stored as 1 and mirrored below
    // it. In "1, 1" the 1 on the diagonal is dropped.
    const std::vector<Case> cases = {
        {"0,1,0\n1,0,1\n0,1,0\n", 3, 2, path},
        {"0,0,0\n1,0,0\n0,1,0\n", 3, 0, std::vector<std::uint64_t>(9, 0)}, // lower triangle only
        {"0,1,0\n0,0,1\n0,0,0", 3, 2, path},                               // upper triangle only
        {"0,2,0\n0,0,9\n0,0,0\n", 3, 2, path},                             // any nonzero number
        {"\n\n0,1,0\n\n1,0,1\n0,1,0\n\n\n", 3, 2, path},                   // empty lines
        {"0,1,1,\n", 4, 2, {0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"1, 1\n0,+0\n", 2, 1, {0, 1, 1, 0}}, // leading blank and sign
        {"0, \n0,\r\n", 2, 0, {0, 0, 0, 0}},  // blanks alone read as 0, a line end's CR is a blank
        {"0,-3\n0,00\n", 2, 1, {0, 1, 1, 0}}, // a negated number is not 0
        {"0,99999999999999999999999\n0,00000000000000000000000\n", 2, 1, {0, 1, 1, 0}}, // overflow is not 0
        {"", 0, 0, {}},
        {"\n\n\n", 0, 0, {}},
    };
    for (const Case& c : cases) {
        const auto a = read<idx_t>(c.text);
        EXPECT_EQ(a.n, c.n) << c.text;
        EXPECT_EQ(a.m, c.m) << c.text;
        EXPECT_EQ(cells(a), c.matrix) << c.text;
    }
}

TYPED_TEST(CsvAdjacencyTest, SeparatorSplitsCells) {
    using idx_t = TypeParam;
    const auto semi = read<idx_t>("0;1\n1;0\n", ';');
    EXPECT_EQ(semi.n, 2u);
    EXPECT_EQ(semi.m, 1u);
    // Read with another separator, a cell is no whole number: refused, not one column without edges.
    std::istringstream in("\n0;1\n1;0\n");
    idx_t* A = nullptr;
    idx_t n = 0, m = 0;
    try {
        QZ::adjFromCSV<idx_t>(in, A, n, m, ',');
        ADD_FAILURE() << "accepted a matrix of another separator";
        delete[] A;
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(),
                     "wrong adjancency format: field 1 of line 2, '0;1', is not a whole number (cells "
                     "are separated by SEP ',')");
    }
}

TYPED_TEST(CsvAdjacencyTest, RowsOfAnotherShapeAreRefused) {
    using idx_t = TypeParam;
    // The order of the checks shows in the messages. Rows are first compared by length in
    // characters, a CR included, so the last row of the second case is one short without its CR.
    // Only rows of equal length are compared by cells: "10,1" and "1,1," both have 4 characters
    // but 2 and 3 cells. The cases about a cell's content keep both rows equally long, so that
    // nothing else can refuse them.
    const std::pair<std::string, std::string> cases[] = {
        {"0,1\n0,10\n", "line 2 has 4 characters where the first row has 3"},
        {"0,1\r\n1,0\r\n0,0", "line 3 has 3 characters where the first row has 4"},
        {"0,1\n\n0,1,\n", "line 3 has 4 characters where the first row has 3"},
        {"0,,\n0,0,0\n", "line 2 has 5 characters where the first row has 3"},
        {"0,1\n,,\n", "line 2 has 2 characters where the first row has 3"},
        {"10,1\n1,1,\n", "line 2 has 3 cells where the first row has 2"},
        {"0,x1\n0, 0\n", "field 2 of line 1, 'x1', is not a whole number (cells are separated by SEP ',')"},
        {"0,1\n1,x\n", "field 2 of line 2, 'x', is not a whole number (cells are separated by SEP ',')"},
        {"0,1 1\n1,0 0\n",
         "field 2 of line 1, '1 1', is not a whole number (cells are separated by SEP ',')"},
        {"0,-\n1,0\n", "field 2 of line 1, '-', is not a whole number (cells are separated by SEP ',')"},
    };
    for (const auto& [text, fault] : cases) {
        std::istringstream in(text);
        idx_t* A = nullptr;
        // 77 is a marker that fits every index width. Finding it again after the exception shows
        // that a refused matrix leaves m unwritten.
        idx_t n = 0, m = 77;
        try {
            QZ::adjFromCSV<idx_t>(in, A, n, m, ',');
            ADD_FAILURE() << "accepted " << text;
            delete[] A;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "wrong adjancency format: " + fault);
            // A null pointer after a refusal means the caller has nothing to free.
            EXPECT_EQ(A, nullptr);
            EXPECT_EQ(m, 77u);
        }
    }
}

TYPED_TEST(CsvAdjacencyTest, LongRowsAreComparedInFull) {
    using idx_t = TypeParam;
    // Each row has 1 + 299 + 2 = 302 characters, more than 8 bits can count, so a length kept in
    // idx_t would wrap. Blanks after the digit belong to the cell, which still reads as 0.
    const std::string row = "0" + std::string(299, ' ') + ",1";
    const auto a = read<idx_t>(row + "\n" + row + "\n");
    EXPECT_EQ(a.n, 2u);
    EXPECT_EQ(a.m, 1u);
}

TYPED_TEST(CsvAdjacencyTest, FileBuildsAGraphNumberedByRow) {
    using idx_t = TypeParam;
    const std::string path = temp_path("adj.csv");
    {
        // The inner scope closes the stream, so the rows are flushed to disk before the reader
        // opens the file.
        std::ofstream out(path);
        out << "0,1,1,0\n1,0,0,1\n1,0,0,1\n0,1,1,0\n";
    }
    idx_t* A = nullptr;
    idx_t n = 0, m = 0;
    QZ::adjFromCSV<idx_t>(path, A, n, m, ',');
    // Declared before g, so the matrix is released only after the graph built from it is gone.
    std::unique_ptr<idx_t[]> own(A);
    QZ::Graph<idx_t> g(A, n, m);
    // Edges are numbered row by row through the upper triangle: row 0 gives edges 0 and 1, row 1
    // gives edge 2 and row 2 gives edge 3.
    EXPECT_EQ(edge_list(g), (std::vector<Edge>{{0, 1}, {0, 2}, {1, 3}, {2, 3}}));
    std::remove(path.c_str());
    // The file has just been removed. A path that cannot be read raises the same exception type as
    // malformed text.
    EXPECT_THROW(QZ::adjFromCSV<idx_t>(path, A, n, m, ','), std::out_of_range);
}

// One row is enough to make 16 columns, and vertex 0 is joined to the 15 others. The 256 cells are
// one more than an 8-bit value can express, so the reader must size and index the matrix in a
// wider type.
TEST(CsvAdjacency, SixteenColumnsWithEightBitIndices) {
    std::string row = "0";
    for (int j = 1; j < 16; ++j) row += ",1";
    const auto a = read<std::uint8_t>(row + "\n");
    EXPECT_EQ(a.n, 16u);
    EXPECT_EQ(a.m, 15u);
    EXPECT_EQ(cells(a).size(), 256u);
    // Row 15, column 0 is index 240. The text has no such row, so the 1 there is the mirror of the
    // last cell in row 0.
    EXPECT_EQ(a.A[15 * 16], 1);
}

TEST(CsvAdjacency, MatricesBeyondTheIndexRangeAreRefused) {
    // 256 columns cannot be numbered with 8-bit indices; a full 17 x 17 matrix has 136 > 128 edges.
    std::string wide = "0";
    for (int j = 1; j < 256; ++j) wide += ",0";
    std::istringstream in(wide + "\n");
    std::uint8_t* A = nullptr;
    std::uint8_t n = 0, m = 0;
    EXPECT_THROW(QZ::adjFromCSV<std::uint8_t>(in, A, n, m, ','), std::out_of_range);
    std::string full;
    for (int i = 0; i < 17; ++i) {
        std::string row;
        for (int j = 0; j < 17; ++j) row += j == 0 ? "1" : ",1";
        full += row + "\n";
    }
    std::istringstream in2(full);
    EXPECT_THROW(QZ::adjFromCSV<std::uint8_t>(in2, A, n, m, ','), std::out_of_range);
    // The same text is accepted with 16-bit indices, so it was the index width that refused it and
    // not its form.
    EXPECT_EQ(read<std::uint16_t>(full).m, 136u);
}

// The refusal names the edge limit (it once read "0 vertices and 129 edges" for 20 vertices).
TEST(CsvAdjacency, EdgeRefusalNamesTheLimit) {
    // A full 20 x 20 matrix has 20 · 19 / 2 = 190 edges, the ones on the diagonal not counted. The
    // message gives the limit of 128, whose 256 list positions are exactly what 8 bits can number.
    std::string full;
    for (int i = 0; i < 20; ++i) {
        std::string row;
        for (int j = 0; j < 20; ++j) row += j == 0 ? "1" : ",1";
        full += row + "\n";
    }
    std::istringstream in(full);
    std::uint8_t* A = nullptr;
    std::uint8_t n = 0, m = 0;
    try {
        QZ::adjFromCSV<std::uint8_t>(in, A, n, m, ',');
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "adjacency matrix: more than 128 edges, the most that 8-bit indices "
                                         "allow (the edge lists hold 2m positions): select idx_t UINT16 or "
                                         "wider");
    }
}
