// Message texts of enumeration and its tables: permutation and partition tables and the walk over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

// These fixed texts are inline constexpr arrays, so every source that includes the header shares
// one object per text and nothing is constructed at start-up.
inline constexpr char PID_BELOW_N[] = "pid<N";
inline constexpr char PID_IS_N[] = "pid==N";
inline constexpr char LARGEST_ACTIVE_POSITIVE[] = "largest_active>0";

// The range 1 to 13 is spelled in the text and not passed in, so the text holds only while the
// callers' limit is 13.
inline std::string no_permutation_table(const std::string& what, std::uint64_t n) {
    return what + ": no permutation table for n = " + detail::num(n) + " (1 <= n <= 13)";
}

// The index is printed as it comes, without adding 1: row 6 of the 6 rows for n = 3 is refused,
// which reads rightly when rows count from 0.
inline std::string permutation_row_beyond(const std::string& what, std::uint64_t i, std::uint64_t rows,
                                          std::uint64_t n) {
    return what + ": row " + detail::num(i) + " is beyond the " + detail::num(rows) +
           " rows of the permutation table for n = " + detail::num(n);
}

inline std::string no_partition_table(std::uint64_t n, std::uint64_t k) {
    return "getUnorderedkPartition: no partition table for n = " + detail::num(n) +
           ", k = " + detail::num(k) + " (1 <= k <= n <= 15)";
}

// The limit comes in as an argument, since it goes with the element width that is also passed.
inline std::string partition_items_beyond(std::size_t bits, std::uint64_t most, std::uint64_t n) {
    return "getUnorderedkPartition: partition tables with " + std::to_string(bits) +
           "-bit elements hold at most " + detail::num(most) + " items, not " + detail::num(n);
}

inline std::string partition_row_beyond(std::uint64_t i, std::uint64_t rows, std::uint64_t n,
                                        std::uint64_t k) {
    return "getUnorderedkPartition: row " + detail::num(i) + " is beyond the " + detail::num(rows) +
           " rows of the partition table (" + detail::num(n) + ", " + detail::num(k) + ")";
}

} // namespace QZ::msg
