// The memory budget as a running total: charges add up across objects and threads, a refusal names
// the operation and counts nothing, and every released byte is given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../support/budget_guard.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"

namespace {

using QZ::MemoryCharge;

// The message of the std::out_of_range that f must throw (nothing else).
template <typename F>
std::string out_of_range_of(F f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    ADD_FAILURE() << "no std::out_of_range";
    return "";
}

TEST(MemoryBudget, ChargesAddUpAndRefuseWhatIsNotLeft) {
    const std::uint64_t start = QZ::memory_charged();
    qz_test::BudgetGuard budget(start + 1000);
    {
        MemoryCharge a("first", 600);
        EXPECT_EQ(QZ::memory_charged(), start + 600);
        EXPECT_EQ(QZ::memory_left(), 400u);
        // 400 more fit exactly; one byte more does not, though it alone is far under the budget.
        QZ::check_memory("second", 400);
        const std::string refusal = out_of_range_of([] { QZ::check_memory("second", 401); });
        EXPECT_EQ(refusal, "second: needs 401 bytes, which with the " + std::to_string(start + 600) +
                               " bytes already held is above the memory budget of " +
                               std::to_string(start + 1000) + " bytes");
        EXPECT_NE(out_of_range_of([] { MemoryCharge b("second", 401); }).find("second: needs 401 bytes"),
                  std::string::npos);
        EXPECT_EQ(QZ::memory_charged(), start + 600); // the refused charge counted nothing

        MemoryCharge b("second", 300);
        EXPECT_THROW(b.grow("growing", 101), std::out_of_range);
        EXPECT_EQ(b.bytes(), 300u);
        b.grow("growing", 100);
        EXPECT_EQ(QZ::memory_left(), 0u);

        // A moved charge is held once and released once.
        MemoryCharge c(std::move(b));
        EXPECT_EQ(b.bytes(), 0u);
        EXPECT_EQ(c.bytes(), 400u);
        c.shrink(150);
        EXPECT_EQ(QZ::memory_charged(), start + 850);
    }
    EXPECT_EQ(QZ::memory_charged(), start);
}

TEST(MemoryBudget, LoweredBelowWhatIsHeldRefusesEverything) {
    const std::uint64_t start = QZ::memory_charged();
    qz_test::BudgetGuard budget(start + 100);
    MemoryCharge a("held", 100);
    QZ::set_memory_budget(start + 50);
    EXPECT_EQ(QZ::memory_left(), 0u);
    EXPECT_THROW(QZ::check_memory("any", 1), std::out_of_range);
    QZ::check_memory("nothing", 0);
    a.reset();
    EXPECT_EQ(QZ::memory_charged(), start);
}

// A budget check that fails is asked once more after the kept memory is freed, even when there was none
// to free: the room another thread gave back meanwhile is taken, not refused.
TEST(MemoryBudget, FailedCheckIsAskedAgainWhenNothingKeptWasFreed) {
    QZ::release_kept_large_blocks(); // nothing is kept from here on
    const struct {
        const char* name;
        int fits_at; // the answer that is the first true one; 0 for none
        bool fits;
        int asked;
    } cases[] = {
        {"fits at once", 1, true, 1},
        {"room given back between the answers", 2, true, 2},
        {"never fits", 0, false, 2},
    };
    for (const auto& c : cases) {
        int asked = 0;
        EXPECT_EQ(QZ::detail::fits_or_release_kept([&] { return ++asked == c.fits_at; }), c.fits) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

// Threads that charge and release at once never hold more than the budget together, and leave the
// total where it was.
TEST(MemoryBudget, ThreadsShareOneTotal) {
    const std::uint64_t start = QZ::memory_charged();
    constexpr std::uint64_t UNIT = 1000, ROOM = 5;
    qz_test::BudgetGuard budget(start + ROOM * UNIT);
    std::atomic<int> held{0}, most{0}, granted{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                try {
                    MemoryCharge c("unit", UNIT);
                    const int now = ++held;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    ++granted;
                    --held;
                } catch (const std::out_of_range&) {
                    ++refused;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), static_cast<int>(ROOM));
    EXPECT_EQ(granted + refused, 8 * 2000);
    EXPECT_GT(granted.load(), 0);
    EXPECT_EQ(QZ::memory_charged(), start);
}

// Tables charged inside a scope go to its charge (the innermost one, on this thread only) and stay
// until that charge is released; outside any scope they are only checked against what is left.
TEST(MemoryBudget, TablesChargeIntoTheOpenScope) {
    const std::uint64_t start = QZ::memory_charged();
    qz_test::BudgetGuard budget(start + 1000);

    QZ::charge_tables("loose", 1000);
    EXPECT_EQ(QZ::memory_charged(), start);
    EXPECT_EQ(out_of_range_of([] { QZ::charge_tables("loose", 1001); }).rfind("loose: needs 1001 bytes", 0),
              0u);

    MemoryCharge outer, inner;
    {
        const QZ::TablesChargeScope a(outer);
        QZ::charge_tables("outer", 300);
        {
            const QZ::TablesChargeScope b(inner);
            QZ::charge_tables("inner", 200);
            // Another thread has no scope open: its tables are only checked.
            std::thread([] { QZ::charge_tables("elsewhere", 500); }).join();
            EXPECT_EQ(
                out_of_range_of([] { QZ::charge_tables("inner", 501); }).rfind("inner: needs 501 bytes", 0),
                0u);
        }
        QZ::charge_tables("outer", 100);
    }
    EXPECT_EQ(outer.bytes(), 400u);
    EXPECT_EQ(inner.bytes(), 200u);
    EXPECT_EQ(QZ::memory_charged(), start + 600);
    QZ::charge_tables("after", 400); // the scopes are closed: nothing more is charged
    EXPECT_EQ(QZ::memory_charged(), start + 600);
    outer.reset();
    inner.reset();
    EXPECT_EQ(QZ::memory_charged(), start);
}

TEST(MemoryBudget, CheckedArithmeticRefusesWhatDoesNotFit64Bits) {
    EXPECT_EQ(
        out_of_range_of([] { QZ::checked_mul(std::uint64_t(1) << 32, std::uint64_t(1) << 32, "cells"); }),
        "cells: size exceeds 64 bits");
    EXPECT_THROW(QZ::checked_add(~std::uint64_t(0), 1, "sum"), std::out_of_range);
    EXPECT_EQ(QZ::checked_add(2, 3, "sum"), 5u);
}

} // namespace
