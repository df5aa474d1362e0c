// The partition tables at every element width: whole small tables, picked rows, the checksums of
// the 8-bit tables, and the brute-force properties of every table with n <= 10.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "comb_support.h"
#include "qz/comb/table_access.h"

using namespace comb_test;

namespace {

// Carries no state of its own; it exists so that each test body below is instantiated once per
// element width, with TypeParam as that width.
template <typename T>
class PartitionTableTest : public ::testing::Test {};
TYPED_TEST_SUITE(PartitionTableTest, Widths);

// One complete table as text for parse_rows, each row giving the block number of every item. Rows
// are separated by ';' with none after the last, because parse_rows opens a new row at each ';'
// and a trailing one would add an empty row.
struct WholeTable {
    std::size_t n, k;
    const char* rows;
};

// Row order counts, since the tables are compared as a whole. No n exceeds 5, so every width can
// hold these tables and the test needs no limit on n.
const WholeTable WHOLE_TABLES[] = {
    {3, 2, "1 1 2; 1 2 1; 1 2 2"},
    {4, 2, "1 1 1 2; 1 1 2 1; 1 1 2 2; 1 2 2 2; 1 2 2 1; 1 2 1 1; 1 2 1 2"},
    {4, 3, "1 1 2 3; 1 2 1 3; 1 2 3 2; 1 2 3 3; 1 2 3 1; 1 2 2 3"},
    {5, 2,
     "1 1 1 1 2; 1 1 1 2 1; 1 1 1 2 2; 1 1 2 2 2; 1 1 2 2 1; 1 1 2 1 1; 1 1 2 1 2; 1 2 2 1 2; "
     "1 2 2 1 1; 1 2 2 2 1; 1 2 2 2 2; 1 2 1 2 2; 1 2 1 2 1; 1 2 1 1 1; 1 2 1 1 2"},
    {5, 3,
     "1 1 1 2 3; 1 1 2 1 3; 1 1 2 3 1; 1 1 2 3 3; 1 1 2 3 2; 1 1 2 2 3; 1 2 2 2 3; 1 2 2 3 2; "
     "1 2 2 3 3; 1 2 2 3 1; 1 2 2 1 3; 1 2 3 1 1; 1 2 3 1 3; 1 2 3 1 2; 1 2 3 3 2; 1 2 3 3 3; "
     "1 2 3 3 1; 1 2 3 2 1; 1 2 3 2 3; 1 2 3 2 2; 1 2 1 2 3; 1 2 1 3 1; 1 2 1 3 3; 1 2 1 3 2; 1 2 1 1 3"},
    {5, 4,
     "1 1 2 3 4; 1 2 1 3 4; 1 2 3 2 4; 1 2 3 3 4; 1 2 3 4 1; 1 2 3 4 4; 1 2 3 4 3; 1 2 3 4 2; "
     "1 2 3 1 4; 1 2 2 3 4"},
};

// One row of a table by its zero-based index i, so the last row of (n, k) has i = S(n, k) - 1: for
// (8, 4), S is 1701 and the last row is 1700.
struct PickedRow {
    std::size_t n, k, i;
    const char* row;
};

// Rows by index, among them the first, second and last rows for n = 8 and 10 and further last rows.
const PickedRow PICKED_ROWS[] = {
    {6, 3, 2, "1 1 1 2 3 1"},
    {6, 3, 3, "1 1 1 2 3 3"},
    {6, 3, 45, "1 2 3 2 2 3"},
    {6, 3, 88, "1 2 1 2 3 2"},
    {6, 4, 17, "1 2 2 3 1 4"},
    {6, 4, 18, "1 2 2 1 3 4"},
    {6, 2, 30, "1 2 1 1 1 2"},
    {6, 5, 0, "1 1 2 3 4 5"},
    {6, 5, 1, "1 2 1 3 4 5"},
    {6, 5, 14, "1 2 2 3 4 5"},
    {7, 3, 300, "1 2 1 2 1 1 3"},
    {8, 4, 2, "1 1 1 1 2 3 1 4"},
    {8, 4, 3, "1 1 1 1 2 3 4 1"},
    {8, 4, 100, "1 1 2 2 3 4 2 2"},
    {8, 4, 850, "1 2 3 3 3 2 4 3"},
    {8, 4, 1000, "1 2 3 4 1 1 2 1"},
    {8, 4, 1699, "1 2 1 2 2 3 2 4"},
    {8, 6, 265, "1 2 1 1 3 4 5 6"},
    {8, 1, 0, "1 1 1 1 1 1 1 1"},
    {8, 2, 0, "1 1 1 1 1 1 1 2"},
    {8, 2, 1, "1 1 1 1 1 1 2 1"},
    {8, 2, 126, "1 2 1 1 1 1 1 2"},
    {8, 3, 0, "1 1 1 1 1 1 2 3"},
    {8, 3, 1, "1 1 1 1 1 2 1 3"},
    {8, 3, 965, "1 2 1 2 1 2 2 3"},
    {8, 4, 0, "1 1 1 1 1 2 3 4"},
    {8, 4, 1, "1 1 1 1 2 1 3 4"},
    {8, 4, 1700, "1 2 1 2 2 1 3 4"},
    {8, 5, 0, "1 1 1 1 2 3 4 5"},
    {8, 5, 1, "1 1 1 2 1 3 4 5"},
    {8, 5, 1049, "1 2 1 2 1 3 4 5"},
    {8, 6, 0, "1 1 1 2 3 4 5 6"},
    {8, 6, 1, "1 1 2 1 3 4 5 6"},
    {8, 7, 0, "1 1 2 3 4 5 6 7"},
    {8, 7, 1, "1 2 1 3 4 5 6 7"},
    {8, 7, 27, "1 2 2 3 4 5 6 7"},
    {8, 8, 0, "1 2 3 4 5 6 7 8"},
    {9, 3, 3024, "1 2 1 2 1 2 1 1 3"},
    {9, 5, 6950, "1 2 1 2 2 2 3 4 5"},
    {10, 1, 0, "1 1 1 1 1 1 1 1 1 1"},
    {10, 2, 0, "1 1 1 1 1 1 1 1 1 2"},
    {10, 2, 1, "1 1 1 1 1 1 1 1 2 1"},
    {10, 2, 510, "1 2 1 1 1 1 1 1 1 2"},
    {10, 3, 0, "1 1 1 1 1 1 1 1 2 3"},
    {10, 3, 1, "1 1 1 1 1 1 1 2 1 3"},
    {10, 3, 9329, "1 2 1 2 1 2 1 2 2 3"},
    {10, 4, 0, "1 1 1 1 1 1 1 2 3 4"},
    {10, 4, 1, "1 1 1 1 1 1 2 1 3 4"},
    {10, 4, 34104, "1 2 1 2 2 2 2 1 3 4"},
    {10, 5, 0, "1 1 1 1 1 1 2 3 4 5"},
    {10, 5, 1, "1 1 1 1 1 2 1 3 4 5"},
    {10, 5, 2, "1 1 1 1 1 2 3 1 4 5"},
    {10, 5, 3, "1 1 1 1 1 2 3 4 1 5"},
    {10, 5, 100, "1 1 1 1 2 3 4 1 3 5"},
    {10, 5, 1000, "1 1 1 2 1 3 4 5 1 4"},
    {10, 5, 21262, "1 2 3 4 1 2 3 2 3 5"},
    {10, 5, 42523, "1 2 1 2 2 1 3 2 4 5"},
    {10, 5, 42524, "1 2 1 2 2 1 2 3 4 5"},
    {10, 6, 0, "1 1 1 1 1 2 3 4 5 6"},
    {10, 6, 1, "1 1 1 1 2 1 3 4 5 6"},
    {10, 6, 22826, "1 2 1 2 2 2 3 4 5 6"},
    {10, 7, 0, "1 1 1 1 2 3 4 5 6 7"},
    {10, 7, 1, "1 1 1 2 1 3 4 5 6 7"},
    {10, 7, 5879, "1 2 1 2 1 3 4 5 6 7"},
    {10, 8, 0, "1 1 1 2 3 4 5 6 7 8"},
    {10, 8, 1, "1 1 2 1 3 4 5 6 7 8"},
    {10, 8, 749, "1 2 1 1 3 4 5 6 7 8"},
    {10, 9, 0, "1 1 2 3 4 5 6 7 8 9"},
    {10, 9, 1, "1 2 1 3 4 5 6 7 8 9"},
    {10, 9, 44, "1 2 2 3 4 5 6 7 8 9"},
    {10, 10, 0, "1 2 3 4 5 6 7 8 9 10"},
};

// The checksum covers n * S(n, k) bytes: table (3, 2) is hashed as the nine bytes 1 1 2 1 2 1 1 2
// 2.
struct Checksum {
    std::size_t n, k;
    std::uint32_t crc;
};

// CRC-32 of each table with one byte per value, rows in order.
const Checksum CHECKSUMS[] = {
    {3, 2, 0x7e9d9f63}, {4, 2, 0xe63cfc3a}, {4, 3, 0xbaa4d600}, {5, 2, 0x869ee8dc}, {5, 3, 0x66e0e5c4},
    {5, 4, 0x33c193a9}, {6, 2, 0xf7c1e58b}, {6, 3, 0xa8dd33c7}, {6, 4, 0x74ff3969}, {6, 5, 0x1ebe9424},
    {7, 2, 0xdc125ed3}, {7, 3, 0xa99cc011}, {7, 4, 0x363011e0}, {7, 5, 0x0555a315}, {7, 6, 0x709267ae},
    {8, 2, 0xa0eebe44}, {8, 3, 0xacc51218}, {8, 4, 0xc30b7124}, {8, 5, 0x9140afc2}, {8, 6, 0x451a2994},
    {8, 7, 0xd35439c1},
};

} // namespace

TYPED_TEST(PartitionTableTest, WholeSmallTables) {
    for (const auto& c : WHOLE_TABLES) {
        const Table expected = parse_rows(c.rows);
        // The listing's length is also the number of rows requested below, so a listing cut short
        // would still match the start of the table. Comparing with S(n, k) rules that out; for (5,
        // 3) it is 3 * 6 + 7 = 25.
        ASSERT_EQ(expected.size(), stirling(c.n, c.k));
        EXPECT_EQ(partition_table<TypeParam>(c.n, c.k, expected.size()), expected)
            << "(" << c.n << ", " << c.k << ")";
    }
}

TYPED_TEST(PartitionTableTest, PickedRows) {
    for (const auto& c : PICKED_ROWS) {
        // The 8-bit tables stop at 8 items, so the rows with n = 9 and 10 are checked only at the
        // wider widths.
        if (c.n > max_items<TypeParam>()) continue;
        EXPECT_EQ(partition_row<TypeParam>(c.n, c.k, c.i), parse_rows(c.row)[0])
            << "(" << c.n << ", " << c.k << ") row " << c.i;
    }
}

// The 8-bit tables taken as byte strings; the wider tables narrowed to one byte per value.
TYPED_TEST(PartitionTableTest, ChecksumsOfWholeTables) {
    for (const auto& c : CHECKSUMS) {
        std::vector<unsigned char> bytes;
        // Narrowing loses nothing in a correct table: its values run from 1 to k, and k is at most
        // 7 here. One checksum therefore serves all four widths.
        for (std::size_t i = 0; i < stirling(c.n, c.k); ++i)
            for (unsigned v : partition_row<TypeParam>(c.n, c.k, i))
                bytes.push_back(static_cast<unsigned char>(v));
        EXPECT_EQ(crc32(bytes), c.crc) << "(" << c.n << ", " << c.k << ")";
    }
}

TYPED_TEST(PartitionTableTest, SingleRowTablesUpToTwelveItems) {
    for (std::size_t n = 1; n <= 12 && n <= max_items<TypeParam>(); ++n) {
        // With k = 1 all items share one block, and with k = n each has its own, so both tables
        // have a single row: for n = 3, 1 1 1 and 1 2 3.
        Row ones(n, 1), ascending;
        for (unsigned v = 1; v <= n; ++v) ascending.push_back(v);
        EXPECT_EQ(partition_row<TypeParam>(n, 1, 0), ones) << "n = " << n;
        EXPECT_EQ(partition_row<TypeParam>(n, n, 0), ascending) << "n = " << n;
        // Index 1 is the first one past the end of a single-row table, so this pins the bounds
        // check at its exact edge.
        EXPECT_THROW(QZ::getUnorderedkPartition<TypeParam>(n, 1, 1), std::out_of_range);
        EXPECT_THROW(QZ::getUnorderedkPartition<TypeParam>(n, n, 1), std::out_of_range);
    }
}

// Every table with n <= 10: S(n, k) distinct restricted growth strings with maximum k, consecutive
// rows one or two items apart, row 0 and row 1 of the stated form, the same rows at every width.
TYPED_TEST(PartitionTableTest, EveryTableUpToTenItemsHoldsEachPartitionOnce) {
    for (std::size_t n = 1; n <= 10 && n <= max_items<TypeParam>(); ++n) {
        for (std::size_t k = 1; k <= n; ++k) {
            // Streamed rather than "(" + text: g++ 12 reports a false overflow for inserting in front.
            SCOPED_TRACE(::testing::Message() << "(" << n << ", " << k << ")");
            // There are exactly S(n, k) restricted growth strings of length n with maximum k. That
            // many valid rows without a repeat must therefore include each partition once.
            const Table t = partition_table<TypeParam>(n, k, stirling(n, k));
            // A fatal failure in this helper returns only from the helper, so the checks below
            // still run. They can read t[0] because S(n, k) is at least 1 for 1 <= k <= n.
            expect_partition_table(t, static_cast<unsigned>(k));
            // Row 0 keeps the first n - k + 1 items in block 1 and then opens one block per item:
            // 1 1 1 2 3 for (5, 3).
            Row first(n - k + 1, 1);
            for (unsigned b = 2; b <= k; ++b) first.push_back(b);
            EXPECT_EQ(t[0], first);
            // Tables with k = 1 or k = n have no row 1, so t[1] would be out of range. Otherwise
            // row 1 is row 0 with the first 2 moved one place forward: 1 1 2 1 3 for (5, 3).
            if (k >= 2 && k < n) {
                Row second(n - k, 1);
                second.push_back(2);
                second.push_back(1);
                for (unsigned b = 3; b <= k; ++b) second.push_back(b);
                EXPECT_EQ(t[1], second);
            }
            // Rows are widened to unsigned when copied out, so tables of different element types
            // compare directly. The 16-bit table is the common reference; at that width itself the
            // comparison merely reads the same rows again.
            EXPECT_EQ(t, partition_table<unsigned short>(n, k, stirling(n, k)));
        }
    }
}

// Compares addresses, not contents: a repeated request must return the same storage, and rows must
// lie back to back with n elements each. Row 349 is the last of the 350 rows of (7, 4), so it
// starts 349 * 7 = 2443 elements after row 0, whatever the element width.
TYPED_TEST(PartitionTableTest, RequestsShareOneTable) {
    const TypeParam* a = QZ::getUnorderedkPartition<TypeParam>(7, 4, 0);
    EXPECT_EQ(QZ::getUnorderedkPartition<TypeParam>(7, 4, 0), a);
    EXPECT_EQ(QZ::getUnorderedkPartition<TypeParam>(7, 4, 349), a + 349 * 7);
}
