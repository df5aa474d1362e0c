// The pool of kept large blocks shared by threads: each block a thread takes is its own until it gives it
// back, so that what it wrote is still there, whichever thread last held the block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "qz/core/large_array.h"

namespace {

TEST(LargeBlockPool, ThreadsTakingAndGivingBlocksEachHoldTheirOwn) {
    if (!QZ::large_blocks_kept()) GTEST_SKIP() << "this build keeps no block";
    constexpr std::size_t KIB = 1024;
    const std::size_t sizes[] = {1536 * KIB, 3072 * KIB, 5120 * KIB};
    constexpr int THREADS = 4, ROUNDS = 24;
    std::vector<std::thread> threads;
    std::vector<int> wrong(THREADS, 0);
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                const std::size_t bytes = QZ::large_block_bytes(sizes[(t + r) % 3]);
                const auto tag = static_cast<unsigned char>(1 + t * ROUNDS + r);
                auto* a = static_cast<unsigned char*>(QZ::take_large_block(bytes));
                std::memset(a, tag, bytes);
                std::this_thread::yield();
                // One byte of every page: another thread's write would show in whole pages.
                for (std::size_t i = 0; i < bytes; i += 4096) wrong[t] += a[i] != tag;
                QZ::give_large_block(a, bytes);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    QZ::release_kept_large_blocks();
}

} // namespace
