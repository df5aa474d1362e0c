// Lowers the process-wide memory budget for one test and restores it afterwards.
#pragma once

#include <cstdint>

#include "qz/core/memory_budget.h"

namespace qz_test {

class BudgetGuard {
public:
    explicit BudgetGuard(std::uint64_t bytes) : saved_(QZ::memory_budget()) { QZ::set_memory_budget(bytes); }
    ~BudgetGuard() { QZ::set_memory_budget(saved_); }
    BudgetGuard(const BudgetGuard&) = delete;
    BudgetGuard& operator=(const BudgetGuard&) = delete;

private:
    std::uint64_t saved_;
};

} // namespace qz_test
