// Overwriting in place with an undo (INITGAUSS's draws): a stop at any stride leaves the array bit for bit
// as it was, whether its strides were zeros (restored by a clear) or held values (restored from the copy
// aside); without a stop, or where the copy does not fit the memory budget, every entry is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "../support/budget_guard.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/ops/undoable_overwrite.h"

namespace {

constexpr std::size_t STRIDE = QZ::STOP_STRIDE;

// Answers stop at its `at`-th question (never for 0).
struct StopAt {
    std::size_t at;
    mutable std::size_t asked = 0;
    bool stop() const { return ++asked == at; }
};

// n entries, stride by stride: zeros, values (one a NaN), zeros but for a -0, zeros, ...
template <typename T>
std::vector<T> mixed(std::size_t n) {
    std::vector<T> a(n, T{});
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = i / STRIDE;
        if (s % 4 == 1) a[i] = static_cast<T>(i % 7) - T(3);
    }
    if (n > STRIDE + 5) a[STRIDE + 5] = std::numeric_limits<T>::quiet_NaN();
    if (n > 2 * STRIDE + 9) a[2 * STRIDE + 9] = -T(0);
    return a;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename T>
void check_overwrite(std::size_t n) {
    const std::uint64_t start = QZ::memory_charged();
    const std::size_t strides = (n + STRIDE - 1) / STRIDE;
    const struct {
        const char* name;
        std::vector<T> before;
        std::size_t stop_at;
    } cases[] = {
        {"zeros, stopped at the first check", std::vector<T>(n, T{}), 1},
        {"zeros, stopped at the last check", std::vector<T>(n, T{}), strides - 1},
        {"mixed, stopped at the first check", mixed<T>(n), 1},
        {"mixed, stopped in the middle", mixed<T>(n), strides / 2 + 1},
        {"mixed, stopped at the last check", mixed<T>(n), strides - 1},
        {"mixed, never stopped", mixed<T>(n), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<T> a = c.before;
        T next = 0;
        const bool done = QZ::ops::overwrite_undoably(
            a.data(), n, [&next] { return next += T(1); }, StopAt{c.stop_at});
        EXPECT_EQ(done, c.stop_at == 0);
        if (done) {
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], T(i + 1)) << i;
        } else {
            EXPECT_TRUE(same_bits(a, c.before));
        }
        EXPECT_EQ(QZ::memory_charged(), start);
    }
}

TEST(UndoableOverwrite, AStopLeavesTheArrayAsItWas) {
    // A copy from the heap, and one mapped (1 MiB and more) and charged as it fills.
    check_overwrite<double>(3 * STRIDE + STRIDE / 2);
    check_overwrite<double>(40 * STRIDE + 100);
    check_overwrite<float>(5 * STRIDE + 3);
}

// Where the copy aside does not fit the budget (whole, or from some stride on), the rest is written to the
// end and a later stop is not heard.
TEST(UndoableOverwrite, WithoutRoomForTheCopyEveryEntryIsWritten) {
    for (const std::size_t n : {3 * STRIDE + 11, 40 * STRIDE + 100}) {
        for (const std::size_t room_strides : {0, 2}) {
            SCOPED_TRACE(n);
            SCOPED_TRACE(room_strides);
            QZ::release_kept_large_blocks(); // kept blocks would make room when released
            const std::uint64_t start = QZ::memory_charged();
            std::vector<double> a(n, 1.5);
            double next = 0;
            bool done = false;
            {
                qz_test::BudgetGuard budget(start + room_strides * STRIDE * sizeof(double));
                done = QZ::ops::overwrite_undoably(
                    a.data(), n, [&next] { return next += 1; }, StopAt{4});
            }
            EXPECT_TRUE(done);
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(a[i], double(i + 1)) << i;
            EXPECT_EQ(QZ::memory_charged(), start);
        }
    }
}

} // namespace
