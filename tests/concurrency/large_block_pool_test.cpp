// The pool of kept large blocks shared by threads: each block a thread takes is its own until it gives it
// back, so that what it wrote is still there, whichever thread last held the block; and a child of fork()
// uses the pool afresh.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "../support/budget_guard.h"
#include "../support/context.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"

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

// A chain of 3-state vertices through the junction tree, twice: its tables and weights are large enough to
// be kept.
void infer_twice() {
    qz_test::Context c;
    c.hold_chain<std::uint64_t, double>(std::vector<std::size_t>(25000, 3));
    c.run({"ALG JT", "INFER;", "INFER;"});
}

// A child of fork() runs and ends as its parent would, though the parent's pool held blocks and its timer
// was waiting for them when it forked; each child has ten seconds before its alarm ends it.
TEST(LargeBlockPool, ChildOfForkUsesThePoolAndExits) {
    if (!QZ::large_blocks_kept()) GTEST_SKIP() << "this build keeps no block";
    infer_twice();
    ASSERT_GT(QZ::kept_large_bytes(), 0u);
    for (int child = 0; child < 4; ++child) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);
            int code = 0;
            try {
                infer_twice();
                code = QZ::kept_large_bytes() > 0 ? 0 : 2;
            } catch (const std::exception&) {
                code = 3;
            }
            std::exit(code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status))
            << "child " << child << " ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "child " << child;
        }
    }
    QZ::release_kept_large_blocks();
}

} // namespace
