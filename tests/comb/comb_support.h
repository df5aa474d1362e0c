// Helpers of the table tests: the four element widths, rows copied out of a table, the common
// CRC-32 and a brute-force check of partition rows.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "qz/comb/table_access.h"

namespace comb_test {

using Widths = ::testing::Types<unsigned char, unsigned short, unsigned int, unsigned long>;

using Row = std::vector<unsigned>;
using Table = std::vector<Row>;

// The largest n of a partition table with elements of type T.
template <typename T>
constexpr std::size_t max_items() {
    return sizeof(T) == 1 ? 8 : 15;
}

inline Row row_of(const auto* p, std::size_t n) {
    return Row(p, p + n);
}

template <typename T>
Row partition_row(std::size_t n, std::size_t k, std::size_t i) {
    return row_of(QZ::getUnorderedkPartition<T>(n, k, i), n);
}

template <typename T>
Table partition_table(std::size_t n, std::size_t k, std::size_t rows) {
    Table t;
    for (std::size_t i = 0; i < rows; ++i) t.push_back(partition_row<T>(n, k, i));
    return t;
}

template <typename T>
Row permutation_row(std::size_t n, std::size_t i) {
    return row_of(QZ::getPermutation<T>(n, i), n);
}

// S(n, k) by the recurrence S(n, k) = k S(n-1, k) + S(n-1, k-1).
inline std::uint64_t stirling(std::size_t n, std::size_t k) {
    std::vector<std::vector<std::uint64_t>> s(n + 1, std::vector<std::uint64_t>(n + 1, 0));
    s[0][0] = 1;
    for (std::size_t m = 1; m <= n; ++m)
        for (std::size_t b = 1; b <= m; ++b) s[m][b] = b * s[m - 1][b] + s[m - 1][b - 1];
    return k <= n ? s[n][k] : 0;
}

inline std::uint64_t factorial(std::size_t n) {
    return n <= 1 ? 1 : n * factorial(n - 1);
}

// CRC-32/ISO-HDLC (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF).
inline std::uint32_t crc32(const std::vector<unsigned char>& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// A restricted growth string with maximum k: starts at 1, never exceeds the running maximum plus
// one, and reaches k.
inline bool is_rgs_with_max(const Row& r, unsigned k) {
    unsigned max = 0;
    for (unsigned v : r) {
        if (v < 1 || v > max + 1) return false;
        if (v > max) max = v;
    }
    return max == k;
}

inline std::size_t differing(const Row& a, const Row& b) {
    std::size_t d = 0;
    for (std::size_t e = 0; e < a.size(); ++e) d += a[e] != b[e];
    return d;
}

// Every row a restricted growth string with maximum k, no row twice, consecutive rows differing
// in one or two items; the caller checks the count.
inline void expect_partition_table(const Table& t, unsigned k) {
    std::set<Row> seen;
    for (std::size_t r = 0; r < t.size(); ++r) {
        ASSERT_TRUE(is_rgs_with_max(t[r], k)) << "row " << r;
        ASSERT_TRUE(seen.insert(t[r]).second) << "row " << r << " repeats an earlier row";
        if (r > 0) {
            const std::size_t d = differing(t[r - 1], t[r]);
            ASSERT_TRUE(d == 1 || d == 2)
                << "rows " << r - 1 << " and " << r << " differ in " << d << " items";
        }
    }
}

// Parses "1 1 2; 1 2 1" into rows.
inline Table parse_rows(const char* text) {
    Table t(1);
    unsigned v = 0;
    bool in_number = false;
    for (const char* c = text;; ++c) {
        if (*c >= '0' && *c <= '9') {
            v = v * 10 + static_cast<unsigned>(*c - '0');
            in_number = true;
            continue;
        }
        if (in_number) t.back().push_back(v);
        v = 0;
        in_number = false;
        if (*c == ';') t.emplace_back();
        if (*c == '\0') break;
    }
    return t;
}

} // namespace comb_test
