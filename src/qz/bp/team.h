// Team sizing and waiting for the parallel sweeps of belief propagation.
//
// A sweep ends in barriers, so a thread pays only when its share of a sweep outlasts a barrier, and a team
// larger than the cores actually free loses badly: a thread that the scheduler parks stalls every barrier for
// a time slice while the others wait. The team of a run is therefore the smallest of the runtime's limit
// (OMP_NUM_THREADS, the OMP register), the threads the sweep's work pays for, and the cores free right now.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QZ {

// Cores this process may run on (its affinity mask) less the runnable threads of other processes, at least 1.
// Sampled from /proc at most every 50 ms; between samples the last answer is returned.
int free_cores();

// Makes free_cores() answer n (clamped to the affinity mask) instead of looking at the machine; 0 looks
// again. For tests that must exercise real teams on a busy machine.
void assume_free_cores(int n);

// Size of a team for a sweep of `work` units (weights read plus message entries written plus belief entries),
// given the runtime's limit: min(limit, work / WORK_PER_THREAD, free_cores()), at least 1.
int bp_team_size(std::size_t work, int limit);

// Work units of a sweep below which a second thread does not pay for its two barriers per sweep (measured
// with bench_bp's BM_loopy_grid_team on an idle machine; see the benchmark's notes).
inline constexpr std::size_t WORK_PER_THREAD = 4096;

// A barrier for a fixed team whose waiting threads spin briefly, then sleep in the kernel, so a wait on a
// busy machine gives the core back instead of burning it.
class YieldingBarrier {
public:
    explicit YieldingBarrier(unsigned team) : n(team) {}
    // Sets the team size; only while no thread waits.
    void reset(unsigned team) { n = team; }
    void arrive_and_wait();

private:
    alignas(64) std::atomic<std::uint32_t> count{0};
    alignas(64) std::atomic<std::uint32_t> generation{0};
    unsigned n;
};

} // namespace QZ
