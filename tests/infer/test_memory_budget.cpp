// The engine base refuses, before allocating, tables above the process-wide memory budget.
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "../support/budget_guard.h"
#include "test_support.h"

using namespace qz_test;

TEST(EngineBudget, TablesAboveTheBudgetAreRefused) {
    // Two vertices of 60000 states: 3.6e9 weights, each with its marginal, sample and edge entry, and the
    // joint state count 1875^2 2^10, whose 12 one bits take a 48-byte set node each.
    const auto g = chain<std::uint64_t>(2);
    const std::uint64_t Y[] = {60000, 60000};
    std::mt19937 rng(1);
    BudgetGuard budget(1 << 20);
    try {
        TableEngine<std::uint64_t, double> engine(&g, Y, &rng, nullptr);
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        const std::string what = e.what();
        EXPECT_EQ(what, "inference engine: needs " +
                            std::to_string(3600000000ULL * 32 + 2 * 8 + 8 + 12 * 48) +
                            " bytes, above the memory budget of 1048576 bytes");
    }
}
