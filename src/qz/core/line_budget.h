// The process-wide line budget: the most program lines one run may execute, for hosts and fuzz
// targets that run programs they cannot trust to end (a program can loop). 0 means no limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qz/core/messages/budget.h"

namespace QZ {

namespace detail {

inline std::atomic<std::uint64_t>& line_budget_cell() {
    static std::atomic<std::uint64_t> cell{0};
    return cell;
}

} // namespace detail

// The budget in lines per run (default 0: no limit).
inline std::uint64_t line_budget() {
    return detail::line_budget_cell().load(std::memory_order_relaxed);
}

// Sets the budget for every context of the process.
inline void set_line_budget(std::uint64_t lines) {
    detail::line_budget_cell().store(lines, std::memory_order_relaxed);
}

// Refuses, with std::out_of_range, the line after `lines_run` lines when a budget is set and spent.
inline void check_line_budget(std::uint64_t lines_run) {
    const std::uint64_t budget = line_budget();
    if (budget != 0 && lines_run >= budget) throw std::out_of_range(msg::line_budget_spent(lines_run));
}

} // namespace QZ
