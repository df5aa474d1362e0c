// The pool of kept large blocks shared by threads: each block a thread takes is its own until it gives it
// back, so that what it wrote is still there, whichever thread last held the block; blocks given back while
// another thread is refused for room never cause the refusal; and a child of fork() uses the pool afresh and
// runs its teams on one thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/budget_guard.h"
#include "../support/context.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/team.h"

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

// Room that exists once the kept blocks are released is granted although other threads keep blocks all the
// while: none of theirs may be kept between the release and the answer. The checks are asked while a block
// is kept, a thousand of them or for at most two seconds (a bound on the test, not a measure).
TEST(LargeBlockPool, BlocksKeptMeanwhileNeverCauseARefusal) {
    if (!QZ::large_blocks_kept()) GTEST_SKIP() << "this build keeps no block";
    QZ::release_kept_large_blocks();
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t BYTES = QZ::LARGE_ARRAY;
    const std::uint64_t start = QZ::memory_charged();
    // The room asked for fits only while no block is kept.
    qz_test::BudgetGuard budget(start + 2 * BYTES);
    std::atomic<bool> done{false};
    std::atomic<long> given{0};
    std::vector<std::thread> givers;
    for (int t = 0; t < 2; ++t)
        givers.emplace_back([&] {
            while (!done.load(std::memory_order_relaxed)) {
                QZ::give_large_block(QZ::take_large_block(BYTES), BYTES);
                ++given;
                // A few microseconds kept before it is taken again.
                const auto until = Clock::now() + std::chrono::microseconds(5);
                while (Clock::now() < until) {
                }
            }
        });
    while (given.load() == 0) std::this_thread::yield();
    int asked = 0, refused = 0;
    for (const auto end = Clock::now() + std::chrono::seconds(2); asked < 1000 && Clock::now() < end;) {
        if (QZ::memory_left() >= 2 * BYTES) continue;
        ++asked;
        try {
            QZ::check_memory("object", 2 * BYTES);
        } catch (const std::out_of_range&) {
            ++refused;
        }
    }
    done = true;
    for (std::thread& t : givers) t.join();
    EXPECT_EQ(refused, 0) << "of " << asked;
    QZ::release_kept_large_blocks();
    EXPECT_EQ(QZ::memory_charged(), start);
}

// A chain of 3-state vertices with zero weights, so that LNZ is exactly CHAIN ln 3, and enough of them that
// the junction tree's tables and weights are kept and a team of belief propagation pays for four threads.
constexpr std::size_t CHAIN = 25000;

// Runs `lines` on the chain; answers LNZ.
double infer_on_chain(const std::vector<std::string>& lines) {
    qz_test::Context c;
    c.hold_chain<std::uint64_t, double>(std::vector<std::size_t>(CHAIN, 3));
    c.run(lines);
    return c.real(QZ::LNZ);
}

// The junction tree twice, then the two schedules of belief propagation (exact on a chain); answers the LNZ
// of each, in that order.
std::vector<double> infer_each_way() {
    return {infer_on_chain({"ALG JT", "INFER;", "INFER;"}),
            infer_on_chain({"ALG LBP", "TREE true", "INFER;"}), infer_on_chain({"ALG LBP", "INFER;"})};
}

// Threads of this process.
int threads_now() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A child of fork() runs and ends as its parent would, though the parent's pool held blocks and its timer
// was waiting for them when it forked, and the parent's teams had four threads: the child's teams run on
// its one thread, with the same results. Each child has ten seconds before its alarm ends it.
TEST(LargeBlockPool, ChildOfForkUsesThePoolAndExits) {
    if (!QZ::large_blocks_kept()) GTEST_SKIP() << "this build keeps no block";
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with threads";
#endif
    const int limit = QZ::team_limit();
    QZ::assume_free_cores(4); // form the teams asked for even on a busy machine
    infer_on_chain({"OMP 4"});
    const std::vector<double> parent = infer_each_way();
    ASSERT_GT(QZ::kept_large_bytes(), 0u);
    // The calling thread, the pool's timer and at least one more thread of a team.
    ASSERT_GE(threads_now(), 3);
    const double exact = double(CHAIN) * std::log(3.0L);
    for (const double lnz : parent) EXPECT_NEAR(lnz, exact, 1e-11 * exact);
    for (int child = 0; child < 4; ++child) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);
            int code = 0;
            try {
                code = infer_each_way() != parent ? 4 : QZ::kept_large_bytes() > 0 ? 0 : 2;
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
            EXPECT_EQ(WEXITSTATUS(status), 0) << "child " << child << " (2: no block kept, 3: refused, 4: "
                                              << "another LNZ than the parent's)";
        }
    }
    infer_on_chain({"OMP " + std::to_string(limit)});
    QZ::assume_free_cores(0);
    QZ::release_kept_large_blocks();
}

} // namespace
