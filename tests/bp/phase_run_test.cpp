// Phases of claimable chunks: every item of every phase is done exactly once and before the next phase
// starts, whatever the team, the chunk size, and threads that start late or leave early.
#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "qz/core/team.h"

namespace {

struct Case {
    int team;
    std::size_t items;
    std::size_t chunk;
    bool late_thread; // thread 1 sleeps before it joins
};

class PhaseRunTest : public ::testing::TestWithParam<Case> {};

// Five phases over the same items; phase k adds k + 1 to every item and checks that the previous phase left
// exactly the sum of 1..k there, so a chunk done twice, skipped, or run before its phase's predecessor
// ended shows up.
TEST_P(PhaseRunTest, EveryItemOncePerPhaseInOrder) {
    const Case c = GetParam();
    const unsigned PHASES = 5;
    std::vector<std::atomic<long>> value(c.items);
    for (auto& v : value) v = 0;
    std::atomic<long> wrong{0};
    std::vector<unsigned> completed;
    QZ::PhaseRun run(static_cast<unsigned>(c.team));
    auto next = [&](unsigned kind) -> QZ::Phase {
        completed.push_back(kind);
        if (kind + 1 == PHASES) return QZ::Phase{QZ::PhaseRun::END, 0, 1};
        return QZ::Phase{kind + 1, c.items, c.chunk};
    };
    auto work = [&](unsigned kind, std::size_t lo, std::size_t hi, unsigned) {
        for (std::size_t i = lo; i < hi; ++i) {
            const long before = long(kind) * (long(kind) + 1) / 2;
            if (value[i].fetch_add(kind + 1) != before) ++wrong;
        }
    };
    run.start(QZ::Phase{0, c.items, c.chunk}, next);
#pragma omp parallel num_threads(c.team)
    {
        const unsigned tid = static_cast<unsigned>(omp_get_thread_num());
        if (c.late_thread && tid == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run.run(tid, work, next);
    }
    EXPECT_EQ(wrong.load(), 0);
    const long total = long(PHASES) * (PHASES + 1) / 2;
    for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(value[i].load(), total) << "item " << i;
    if (c.items == 0) {
        // Phases without items complete at once, each still reported in order.
        EXPECT_EQ(completed.size(), std::size_t(PHASES));
    } else {
        ASSERT_EQ(completed.size(), std::size_t(PHASES));
    }
    for (unsigned k = 0; k < completed.size(); ++k) EXPECT_EQ(completed[k], k);
}

INSTANTIATE_TEST_SUITE_P(Teams, PhaseRunTest,
                         ::testing::Values(Case{1, 1000, 7, false}, Case{2, 1000, 7, false},
                                           Case{4, 1000, 1, false}, Case{8, 1000, 64, false},
                                           Case{8, 3, 1, false}, Case{3, 1, 100, false}, Case{4, 0, 1, false},
                                           Case{4, 5000, 10, true}, Case{2, 100, 1, true}));

// A run whose threads never arrive is finished by the calling thread alone.
TEST(PhaseRun, CallingThreadAloneFinishes) {
    QZ::PhaseRun run(8);
    std::vector<int> seen(300, 0);
    auto next = [&](unsigned kind) -> QZ::Phase {
        return kind == 0 ? QZ::Phase{1, seen.size(), 4} : QZ::Phase{QZ::PhaseRun::END, 0, 1};
    };
    run.start(QZ::Phase{0, seen.size(), 4}, next);
    run.run(
        0,
        [&](unsigned, std::size_t lo, std::size_t hi, unsigned) {
            for (std::size_t i = lo; i < hi; ++i) ++seen[i];
        },
        next);
    for (const int s : seen) EXPECT_EQ(s, 2);
    EXPECT_EQ(run.left(), 0u);
}

// The team is the least of the runtime's limit, the threads the work pays for and the free cores (here an
// assumed machine, clamped to the cores the test may run on: two on a small CI machine).
TEST(TeamSize, LeastOfLimitWorkAndFreeCores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int cores = CPU_COUNT(&set);
    const std::size_t huge = std::size_t(1) << 30;
    struct Case {
        int assumed;
        std::size_t work;
        int limit;
        int team;
    };
    const Case cases[] = {
        {8, huge, 8, std::min(8, cores)},
        {8, huge, 3, std::min(3, cores)},
        {2, huge, 8, std::min(2, cores)},
        {8, 3 * QZ::WORK_PER_THREAD, 8, std::min(3, cores)},
        {8, QZ::WORK_PER_THREAD - 1, 8, 1}, // too little work for a second thread
        {8, huge, 0, 1},                    // a limit below one still runs
    };
    for (const Case& c : cases) {
        QZ::assume_free_cores(c.assumed);
        EXPECT_EQ(QZ::bp_team_size(c.work, c.limit), c.team) << c.assumed << " " << c.work << " " << c.limit;
    }
    QZ::assume_free_cores(0);
    // The real machine: never more than the limit, never below one.
    EXPECT_GE(QZ::bp_team_size(huge, 8), 1);
    EXPECT_LE(QZ::bp_team_size(huge, 8), std::min(8, cores));
}

} // namespace
