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

// Exhaustive inference sums floating-point masses in a double per weight and integer masses in 128 bits:
// that array counts in the budget while it lives, refused beyond it before the walk, and given back after.
TEST(EngineBudget, ExhaustiveSumsAreCharged) {
    const auto g = chain<std::uint32_t>(2);
    const std::uint32_t Y[] = {100, 100};
    std::mt19937 rng(1);
    TableEngine<std::uint32_t, float> flt(&g, Y, &rng, nullptr);
    TableEngine<std::uint32_t, std::uint32_t> integer(&g, Y, &rng, nullptr);
    const std::uint64_t start = QZ::memory_charged();
    for (const std::uint64_t per_weight : {8, 16}) {
        auto infer = [&] { per_weight == 16 ? integer.infer_slow(0) : flt.infer_slow(0); };
        const std::uint64_t needed = 10000 * per_weight;
        {
            BudgetGuard budget(start + needed - 1);
            try {
                infer();
                ADD_FAILURE() << per_weight << " bytes a weight accepted";
            } catch (const std::out_of_range& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind("exhaustive inference: needs " + std::to_string(needed) + " bytes", 0),
                          0u)
                    << what;
            }
        }
        BudgetGuard budget(start + needed);
        infer();
        EXPECT_EQ(QZ::memory_charged(), start);
    }
}
