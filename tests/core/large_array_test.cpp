// The pool of freed large blocks: a kept block is handed to the next array of its size, expires after
// two idle seconds, goes when a context is destroyed, and counts in the memory budget without ever
// causing a refusal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "../support/budget_guard.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "vm_wrapper.h"

namespace {

using Clock = std::chrono::steady_clock;

// A clock the test moves by hand.
Clock::time_point fake_now = Clock::time_point{} + std::chrono::hours(1);
Clock::time_point read_fake() {
    return fake_now;
}

class LargeBlockPool : public ::testing::Test {
protected:
    static constexpr std::size_t BYTES = QZ::LARGE_ARRAY;

    void SetUp() override {
        if (!QZ::large_blocks_kept()) GTEST_SKIP() << "this build releases every block at once";
        QZ::release_kept_large_blocks();
        QZ::detail::set_large_block_clock(read_fake);
        start = QZ::memory_charged();
    }
    void TearDown() override {
        QZ::release_kept_large_blocks();
        QZ::detail::set_large_block_clock(nullptr);
    }

    std::uint64_t start = 0;
};

TEST_F(LargeBlockPool, KeptBlockIsReusedForItsSize) {
    void* p = QZ::take_large_block(BYTES);
    std::memset(p, 7, BYTES);
    QZ::give_large_block(p, BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), BYTES);
    EXPECT_EQ(QZ::memory_charged(), start + BYTES);

    // Another size finds nothing; the same size gets the kept block back.
    void* other = QZ::take_large_block(2 * BYTES);
    EXPECT_NE(other, p);
    EXPECT_EQ(QZ::take_large_block(BYTES), p);
    EXPECT_EQ(QZ::kept_large_bytes(), 0u);
    EXPECT_EQ(QZ::memory_charged(), start);
    QZ::give_large_block(other, 2 * BYTES);
    QZ::give_large_block(p, BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 3 * BYTES);
}

TEST_F(LargeBlockPool, BlockIdleForTwoSecondsIsReleased) {
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    fake_now += QZ::RETAINED_FOR; // exactly two seconds idle: still kept
    QZ::give_large_block(QZ::take_large_block(2 * BYTES), 2 * BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 3 * BYTES);
    fake_now += std::chrono::milliseconds(1); // the first block is now past its time, the second not
    QZ::give_large_block(QZ::take_large_block(4 * BYTES), 4 * BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 6 * BYTES);
    EXPECT_EQ(QZ::memory_charged(), start + 6 * BYTES);
}

TEST_F(LargeBlockPool, DestroyingAContextReleasesKeptBlocks) {
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    ASSERT_EQ(QZ::kept_large_bytes(), BYTES);
    destroy_ctx(create_ctx());
    EXPECT_EQ(QZ::kept_large_bytes(), 0u);
    EXPECT_EQ(QZ::memory_charged(), start);
}

TEST_F(LargeBlockPool, KeptBlocksNeverCauseARefusal) {
    {
        // No room for it in the budget: the block is released rather than kept.
        qz_test::BudgetGuard budget(start + BYTES - 1);
        QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
        EXPECT_EQ(QZ::kept_large_bytes(), 0u);
        EXPECT_EQ(QZ::memory_charged(), start);
    }
    qz_test::BudgetGuard budget(start + 2 * BYTES);
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    ASSERT_EQ(QZ::kept_large_bytes(), BYTES);
    // Room for the new object exists only once the kept block goes: it goes, and the object fits.
    QZ::check_memory("object", 2 * BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 0u);
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    {
        QZ::MemoryCharge held("object", 2 * BYTES);
        EXPECT_EQ(QZ::kept_large_bytes(), 0u);
        EXPECT_EQ(QZ::memory_charged(), start + 2 * BYTES);
        // Past the budget even without kept blocks: refused as before.
        EXPECT_THROW(QZ::check_memory("more", 1), std::out_of_range);
    }
    EXPECT_EQ(QZ::memory_charged(), start);
}

} // namespace
