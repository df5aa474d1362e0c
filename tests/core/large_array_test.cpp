// The pool of freed large blocks: a kept block is handed to the next array of its size, expires after
// two idle seconds (by the pool's own timer when no call comes), goes when a context is reset or destroyed,
// and counts in the memory budget without ever
// causing a refusal. Under AddressSanitizer large arrays come from the heap, where it watches their bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../support/budget_guard.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "vm_wrapper.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A clock the test moves by hand; the pool's timer thread reads it too.
std::atomic<Clock::time_point> fake_now{Clock::time_point{} + std::chrono::hours(1)};
Clock::time_point read_fake() {
    return fake_now.load();
}
void advance(Clock::duration by) {
    fake_now.store(fake_now.load() + by);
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

// A working array's block is kept from a page on, whatever its size, and handed to the next array of its
// size; smaller arrays come from the heap, and an object's own arrays go back to the system at once.
TEST_F(LargeBlockPool, WorkingArraysFromAPageOnAreKeptObjectsArraysAreNot) {
    constexpr std::size_t KIB = 1024;
    const std::size_t sizes_kib[] = {2, 4, 12, 80, 512, 1536, 3072, 5120};
    for (const std::size_t kib : sizes_kib) {
        SCOPED_TRACE(kib);
        const std::size_t n = kib * KIB / sizeof(double);
        const bool kept = kib >= 4;
        const std::size_t block = kept ? QZ::large_block_bytes(kib * KIB) : 0;
        const double* first = nullptr;
        {
            QZ::LargeArray<double> a(n, 1.0);
            first = a.data();
        }
        EXPECT_EQ(QZ::kept_large_bytes(), block);
        EXPECT_EQ(QZ::memory_charged(), start + block);
        if (kept) {
            QZ::LargeArray<double> again(n);
            EXPECT_EQ(again.data(), first);
            EXPECT_EQ(QZ::kept_large_bytes(), 0u);
        }
        QZ::release_kept_large_blocks();
        { QZ::OwnedArray<double> own(n, 1.0); }
        EXPECT_EQ(QZ::kept_large_bytes(), 0u);
        EXPECT_EQ(QZ::memory_charged(), start);
    }
}

// release_now gives a working array's block back to the system, not to the pool, and only for the calling
// thread's release: the next working array freed is kept as before.
TEST_F(LargeBlockPool, ReleaseNowKeepsNothing) {
    const std::size_t n = 3 * QZ::DIRECT_BYTES / sizeof(double);
    QZ::LargeArray<double> a(n, 1.0), b(n, 2.0);
    QZ::release_now(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(QZ::kept_large_bytes(), 0u);
    EXPECT_EQ(QZ::memory_charged(), start);
    QZ::LargeArray<double>().swap(b);
    EXPECT_EQ(QZ::kept_large_bytes(), QZ::large_block_bytes(n * sizeof(double)));
}

TEST_F(LargeBlockPool, BlockIdleForTwoSecondsIsReleased) {
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    advance(QZ::RETAINED_FOR); // exactly two seconds idle: still kept
    QZ::give_large_block(QZ::take_large_block(2 * BYTES), 2 * BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 3 * BYTES);
    advance(std::chrono::milliseconds(1)); // the first block is now past its time, the second not
    QZ::give_large_block(QZ::take_large_block(4 * BYTES), 4 * BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 6 * BYTES);
    EXPECT_EQ(QZ::memory_charged(), start + 6 * BYTES);
}

// While a run is in progress a kept block waits RETAINED_IN_RUN for the next array of its size, however long
// the run's lines take; once the last run ends, its RETAINED_FOR counts from that end.
TEST_F(LargeBlockPool, BlocksWaitForTheNextLineWhileARunIsInProgress) {
    {
        const QZ::KeptBlocksRun outer;
        {
            const QZ::KeptBlocksRun inner; // runs of two contexts
            QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
        }
        advance(QZ::RETAINED_FOR + std::chrono::milliseconds(1));
        QZ::give_large_block(QZ::take_large_block(2 * BYTES), 2 * BYTES);
        EXPECT_EQ(QZ::kept_large_bytes(), 3 * BYTES); // a run is still in progress
        advance(QZ::RETAINED_IN_RUN - QZ::RETAINED_FOR);
        QZ::give_large_block(QZ::take_large_block(4 * BYTES), 4 * BYTES);
        EXPECT_EQ(QZ::kept_large_bytes(), 6 * BYTES); // the first block is past RETAINED_IN_RUN
    }
    // The runs have ended now: the blocks are idle from here, the newest as the oldest.
    advance(QZ::RETAINED_FOR);
    QZ::give_large_block(QZ::take_large_block(8 * BYTES), 8 * BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 14 * BYTES);
    advance(std::chrono::milliseconds(1));
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    EXPECT_EQ(QZ::kept_large_bytes(), 9 * BYTES);
    EXPECT_EQ(QZ::memory_charged(), start + 9 * BYTES);
}

// At most RETAINED_BLOCKS blocks are kept, each a mapping of its own: the oldest go first.
TEST_F(LargeBlockPool, KeepsAtMostItsCountOfBlocks) {
    constexpr std::size_t PAGE = QZ::POOLED_BYTES;
    std::vector<void*> blocks(QZ::RETAINED_BLOCKS + 2);
    for (void*& p : blocks) p = QZ::take_large_block(PAGE);
    for (void* p : blocks) QZ::give_large_block(p, PAGE);
    EXPECT_EQ(QZ::kept_large_blocks(), QZ::RETAINED_BLOCKS);
    EXPECT_EQ(QZ::kept_large_bytes(), QZ::RETAINED_BLOCKS * PAGE);
    EXPECT_EQ(QZ::memory_charged(), start + QZ::RETAINED_BLOCKS * PAGE);
    EXPECT_EQ(QZ::take_large_block(PAGE), blocks.back()); // the most recent first
    QZ::give_large_block(blocks.back(), PAGE);
}

TEST_F(LargeBlockPool, ResettingOrDestroyingAContextReleasesKeptBlocks) {
    void* ctx = create_ctx();
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    ASSERT_EQ(QZ::kept_large_bytes(), BYTES);
    EXPECT_TRUE(reset_ctx(ctx));
    EXPECT_EQ(QZ::kept_large_bytes(), 0u);
    EXPECT_EQ(QZ::memory_charged(), start);
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    ASSERT_EQ(QZ::kept_large_bytes(), BYTES);
    destroy_ctx(ctx);
    EXPECT_EQ(QZ::kept_large_bytes(), 0u);
    EXPECT_EQ(QZ::memory_charged(), start);
}

// Once idle past its time a block goes back although no call takes or gives another: the pool's timer
// releases it (woken here by the clock's change instead of waiting two real seconds).
TEST_F(LargeBlockPool, IdleBlocksGoBackWithoutAnotherCall) {
    QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
    QZ::give_large_block(QZ::take_large_block(2 * BYTES), 2 * BYTES);
    advance(QZ::RETAINED_FOR);
    QZ::detail::set_large_block_clock(read_fake);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(QZ::kept_large_bytes(), 3 * BYTES); // not yet past its time
    advance(std::chrono::milliseconds(1));
    QZ::detail::set_large_block_clock(read_fake);
    // Waits for the timer, at most ten seconds (a bound against a hang, not a measure).
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (QZ::kept_large_bytes() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// The byte after a large array's block, working or owned, lies in the heap's poisoned guard, so that an
// overflow is reported; a block mapped from the system would have none.
template <bool Keep>
void expect_guarded(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    QZ::LargeArrayAllocator<char, Keep> allocator;
    char* p = allocator.allocate(bytes);
    EXPECT_TRUE(__asan_address_is_poisoned(p + bytes));
    EXPECT_EQ(__asan_region_is_poisoned(p, bytes), nullptr);
    allocator.deallocate(p, bytes);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
#else
    (void)bytes;
#endif
}

TEST(LargeArrayBounds, LargeBlocksAreWatchedByAddressSanitizer) {
    if (!QZ::BLOCKS_FROM_HEAP) GTEST_SKIP() << "only AddressSanitizer watches the bounds";
    for (const std::size_t bytes : {QZ::DIRECT_BYTES + QZ::DIRECT_BYTES / 2 + 8, 2 * QZ::LARGE_ARRAY + 8}) {
        SCOPED_TRACE(bytes);
        expect_guarded<true>(bytes);
        expect_guarded<false>(bytes);
    }
}

} // namespace

// An object handed over for release is released by the library's own thread, without a further call; an
// object of a process whose timer cannot take it is released by the caller (not tested: it needs a failing
// pthread_create).
TEST(BackgroundRelease, TheLibrarysThreadReleasesTheObject) {
    struct Seen {
        std::atomic<bool> released{false};
        std::atomic<std::thread::id> by{};
    };
    static Seen seen;
    QZ::release_in_background(
        [](void* p) noexcept {
            auto* s = static_cast<Seen*>(p);
            s->by.store(std::this_thread::get_id());
            s->released.store(true);
        },
        &seen);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    while (!seen.released.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen.released.load());
    EXPECT_NE(seen.by.load(), std::this_thread::get_id());
}
