// Message texts of the memory, line and table budgets: work refused before it allocates or runs past its
// share.
#pragma once

#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

inline std::string size_exceeds_64_bits(const std::string& what) {
    return what + ": size exceeds 64 bits";
}

inline std::string above_memory_budget(const std::string& what, std::uint64_t bytes, std::uint64_t budget) {
    return what + ": needs " + detail::num(bytes) + " bytes, above the memory budget of " +
           detail::num(budget) + " bytes";
}

// The refusal when other objects already hold part of the budget.
inline std::string above_memory_left(const std::string& what, std::uint64_t bytes, std::uint64_t held,
                                     std::uint64_t budget) {
    return what + ": needs " + detail::num(bytes) + " bytes, which with the " + detail::num(held) +
           " bytes already held is above the memory budget of " + detail::num(budget) + " bytes";
}

inline std::string above_table_budget(const std::string& table, std::uint64_t bytes, std::uint64_t held,
                                      std::uint64_t budget) {
    return table + ": needs " + detail::num(bytes) + " bytes, which with the " + detail::num(held) +
           " bytes of the tables already built is above the memory budget of " + detail::num(budget) +
           " bytes";
}

inline std::string line_budget_spent(std::uint64_t lines_run) {
    return "the run has executed " + detail::num(lines_run) + " lines, its line budget";
}

} // namespace QZ::msg
