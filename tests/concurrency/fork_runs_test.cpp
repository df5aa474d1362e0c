// A child of fork() forked while other threads of the parent work in the library: while they start, run
// and end runs, the child starts with no run in progress and the library's locks free, so that an interrupt
// it takes is cleared by its next run, which runs to its end (only the C interface is used, as a host
// would); while one builds a table, the child builds its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qz/comb/table_access.h"
#include "vm_wrapper.h"

namespace {

// Sets the program of ctx to `lines`.
bool set_code(void* ctx, std::vector<std::string> lines) {
    std::vector<char*> text;
    for (std::string& line : lines) text.push_back(line.data());
    return ctx_set_code(ctx, text.data(), text.size());
}

// How a child ended, as its exit code.
enum ChildEnd { RAN_TO_THE_END = 0, STOPPED = 2, FAILED = 3, WRONG_LNZ = 4 };

// In the child: takes a SIGINT through ctrlchandler, then runs the junction tree on a chain
// of three binary vertices with the zero weights MODEL starts from, observing nothing, whose LNZ is
// ln 8. The junction tree checks the flag, so a run that does not set it again is stopped.
ChildEnd interrupt_then_infer() {
    std::signal(SIGINT, ctrlchandler);
    std::raise(SIGINT);
    void* ctx = create_ctx();
    if (ctx == nullptr) return FAILED;
    set_code(ctx, {std::string("DFN '") + QZ_TEST_DATA_DIR + "/four_rows.csv'", "LDX DPT;", "GRA CHAIN",
                   "LDX GPT;", "MODEL;", "DEL DPT;", "ALG JT", "INFER;"});
    char message[256] = "";
    const int ran = try_run_ctx(ctx, message, sizeof message);
    double lnz = 0;
    const std::size_t bits = ctx_read_reg(ctx, "LNZ");
    std::memcpy(&lnz, &bits, sizeof lnz);
    destroy_ctx(ctx);
    if (ran != 1) return std::strstr(message, "stopped by an interrupt") != nullptr ? STOPPED : FAILED;
    return std::fabs(lnz - std::log(8.0L)) <= 4e-16 * lnz ? RAN_TO_THE_END : WRONG_LNZ;
}

// Children forked one after another while one context of the parent runs throughout (an endless loop that
// destroy_ctx stops) and two threads start and end runs as fast as they can, so that most forks meet
// runs starting or ending. Each child has ten seconds before its alarm ends it.
TEST(ForkDuringRuns, ChildClearsItsInterruptAndRunsToTheEnd) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with threads";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator does not free its locks in a child of fork(): a child "
                    "forked while another thread allocates waits on them for ever";
#endif
    void* endless = create_ctx();
    ASSERT_NE(endless, nullptr);
    // Line 1 jumps back to line 0 for ever (GP0 0 < GP1 1), and the run goes on with line 1.
    ASSERT_TRUE(set_code(endless, {"# spin", "BLT GP0 GP1 GP2;"}));
    ctx_write_reg(endless, "GP1", 0x3FF0000000000000u); // 1.0
    std::thread spinner([endless] { try_run_ctx(endless, nullptr, 0); });

    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 2; ++t)
        churn.emplace_back([&done] {
            void* ctx = create_ctx();
            while (!done.load(std::memory_order_relaxed)) try_run_ctx(ctx, nullptr, 0);
            destroy_ctx(ctx);
        });

    constexpr int CHILDREN = 24;
    int ran = 0, stopped = 0, failed = 0, killed = 0;
    for (int child = 0; child < CHILDREN; ++child) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);
            _exit(interrupt_then_infer());
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
            ++killed;
            ADD_FAILURE() << "child " << child << " ended by signal " << WTERMSIG(status)
                          << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
        } else if (WEXITSTATUS(status) == RAN_TO_THE_END) {
            ++ran;
        } else if (WEXITSTATUS(status) == STOPPED) {
            ++stopped;
        } else {
            ++failed;
        }
    }
    done = true;
    for (std::thread& t : churn) t.join();
    destroy_ctx(endless); // stops the endless run before its next line
    spinner.join();
    EXPECT_EQ(ran, CHILDREN) << stopped << " stopped by the interrupt for good, " << failed
                             << " failed otherwise, " << killed << " killed";
}

// A child forked while another thread builds the permutation table of 10 items (3.6 million rows, a good
// part of a second) asks for rows of it: it must build its own table, not wait for a build that never ends
// there. The rows are checked against permutation_row, which computes each from a formula. Rows of 10
// items are asked for nowhere else in this process, so the build starts here.
TEST(ForkDuringRuns, ChildBuildsATableAnotherThreadWasBuilding) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a process with threads";
#endif
    constexpr std::size_t N = 10, ROWS = 3628800;
    std::atomic<bool> started{false}, built{false};
    std::thread builder([&] {
        started = true;
        QZ::getPermutation<unsigned char>(N, 0);
        built = true;
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::fflush(nullptr);
    const bool built_before_fork = built;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        int wrong = 0;
        unsigned char expected[N];
        for (std::size_t i = 0; i < ROWS; i += 9973) {
            const unsigned char* row = QZ::getPermutation<unsigned char>(N, i);
            QZ::permutation_row<unsigned char>(N, i, expected);
            wrong += std::memcmp(row, expected, N) != 0;
        }
        _exit(wrong == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    builder.join();
    EXPECT_FALSE(built_before_fork) << "the table was built before the fork: nothing was tested";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status)
                                   << (WTERMSIG(status) == SIGALRM ? " (it hung)" : "");
    EXPECT_EQ(WEXITSTATUS(status), 0) << "(4: rows other than the formula's)";
}

} // namespace
