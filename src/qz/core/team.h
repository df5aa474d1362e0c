// Team sizing and waiting for parallel work: the sweeps of belief propagation and the set-up around them.
//
// A sweep ends in barriers, so a thread pays only when its share of a sweep outlasts a barrier, and a team
// larger than the cores actually free loses badly: a thread that the scheduler parks stalls every barrier for
// a time slice while the others wait. The team of a run is therefore the smallest of the runtime's limit
// (team_limit(): OMP_NUM_THREADS, the OMP register), the threads the sweep's work pays for, and the cores
// free right now.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qz/core/interrupt.h"

namespace QZ {

// Cores this process may run on (its affinity mask) less the runnable threads of other processes, at least 1.
// Sampled from /proc at most every 50 ms; between samples the last answer is returned.
int free_cores();

// Makes free_cores() answer n (clamped to the affinity mask) instead of looking at the machine; 0 looks
// again. For tests that must exercise real teams on a busy machine.
void assume_free_cores(int n);

// The process-wide upper bound of every team, which the OMP register sets from any thread: n threads, at
// least 1. Until it is first set, the runtime's default for the calling thread (OMP_NUM_THREADS).
void set_team_limit(int n) noexcept;
int team_limit() noexcept;

// Whether this process is a child of fork() made after the library was loaded (or a child of such a child).
bool in_forked_child() noexcept;

// Size of a team for a sweep of `work` units (weights read plus message entries written plus belief entries),
// given the runtime's limit: min(limit, work / WORK_PER_THREAD, free_cores()), at least 1; always 1 in a
// child of fork(), whose OpenMP runtime cannot form a larger team once the parent's have run. Every team the
// library forms is sized here, so a child runs each on its calling thread, with the same results. A thread
// that loses its core during a run leaves that run (see PhaseRun); the next run reads the machine afresh, so
// a daemon that took a core for a moment does not shrink later teams.
int bp_team_size(std::size_t work, int limit);

// Work units of a sweep below which a second thread does not pay for its two barriers per sweep (measured
// with bench_bp's BM_loopy_grid_forced on small grids, one thread against two, on an idle machine).
inline constexpr std::size_t WORK_PER_THREAD = 4096;

// Times the calling thread was taken off its core against its will so far (0 where unknown).
long involuntary_switches();

// Work of one phase of a parallel run: `items` items in chunks of `chunk`; kind PhaseRun::END ends the run.
struct Phase {
    unsigned kind = 0;
    std::size_t items = 0;
    std::size_t chunk = 1;
};

// A parallel run as a sequence of phases whose threads need not all take part: every phase is cut into
// chunks, any thread claims any chunk (first from its own share, then from the others'), and a phase ends
// when its last chunk is done, not when every thread has arrived. A thread that the scheduler parks or wakes
// late therefore holds up the others only while it holds a chunk, and on a busy machine the calling thread
// alone can finish a run. Threads that find nothing to claim spin briefly, then sleep until the next phase.
//
// The thread that completes a phase calls `next(kind)` for the following one; it sees every write of the
// phase's chunks, and everything it writes is seen by the chunks of the next phase.
class PhaseRun {
public:
    static constexpr unsigned END = ~0u;

    // `shares`: the team size the run was formed for (the chunks of a phase are split into that many shares).
    explicit PhaseRun(unsigned shares) : cursor_(std::max(shares, 1u)) {}

    // Publishes the first phase (before the team starts; calls next() itself past phases without items).
    template <class Next>
    void start(Phase first, Next&& next) {
        publish(0, first, next);
    }

    // Runs on every thread of the team until the run ends or the thread leaves it. work(kind, lo, hi, tid)
    // does items lo..hi-1.
    template <class Work, class Next>
    void run(unsigned tid, Work&& work, Next&& next);

    // Threads that left the run because the machine took their core away.
    unsigned left() const { return left_.load(std::memory_order_relaxed); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned KINDS = 8;
    // Longer than any pause of a running thread but a time slice of the scheduler.
    static constexpr Clock::duration PREEMPTED = std::chrono::microseconds(250);

    struct alignas(64) Cursor {
        std::atomic<std::uint64_t> word{0}; // (phase << 32) | next chunk of the share
    };
    template <class Next>
    void publish(std::uint32_t seq, Phase p, Next&& next);
    std::size_t share_begin(std::size_t r, std::size_t chunks) const { return r * chunks / cursor_.size(); }

    std::vector<Cursor> cursor_;
    alignas(64) std::atomic<std::uint32_t> done_{0};
    std::atomic<unsigned> left_{0};
    alignas(64) std::atomic<std::uint32_t> seq_{0};
    // Descriptors of the current and the previous phase, by the parity of the phase number.
    std::atomic<unsigned> kind_[2] = {0, 0};
    std::atomic<std::size_t> items_[2] = {0, 0}, chunk_[2] = {1, 1}, chunks_[2] = {0, 0};
};

template <class Next>
void PhaseRun::publish(std::uint32_t seq, Phase p, Next&& next) {
    // A phase without items is complete at once.
    while (p.kind != END && p.items == 0) p = next(p.kind);
    const std::size_t chunk = std::max<std::size_t>(p.chunk, 1);
    const std::size_t chunks = p.kind == END ? 0 : (p.items + chunk - 1) / chunk;
    const unsigned slot = seq & 1;
    // Released so that a thread reading a later phase's descriptor also sees the cursors of every earlier
    // one, and its claim for a stale phase fails.
    items_[slot].store(p.items, std::memory_order_release);
    chunk_[slot].store(chunk, std::memory_order_release);
    chunks_[slot].store(chunks, std::memory_order_release);
    kind_[slot].store(p.kind, std::memory_order_release);
    for (std::size_t r = 0; r < cursor_.size(); ++r)
        cursor_[r].word.store((std::uint64_t(seq) << 32) | share_begin(r, chunks), std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    seq_.store(seq, std::memory_order_release);
    seq_.notify_all();
}

template <class Work, class Next>
void PhaseRun::run(unsigned tid, Work&& work, Next&& next) {
    const std::size_t shares = cursor_.size();
    const std::size_t home = tid % shares;
    Clock::duration quickest[KINDS];
    for (auto& q : quickest) q = Clock::duration::max();
    long switches = tid != 0 ? involuntary_switches() : 0;
    for (;;) {
        const std::uint32_t seq = seq_.load(std::memory_order_acquire);
        const unsigned slot = seq & 1;
        const unsigned kind = kind_[slot].load(std::memory_order_acquire);
        if (kind == END) return;
        const std::size_t chunks = chunks_[slot].load(std::memory_order_acquire);
        // Claim a chunk of this phase: own share first, then the others in turn.
        std::size_t got = chunks;
        bool stale = false;
        for (std::size_t k = 0; k < shares && got == chunks && !stale; ++k) {
            const std::size_t r = (home + k) % shares;
            const std::size_t end = share_begin(r + 1, chunks);
            std::uint64_t w = cursor_[r].word.load(std::memory_order_relaxed);
            for (;;) {
                if ((w >> 32) != seq) {
                    stale = true; // the phase moved on meanwhile
                    break;
                }
                if ((w & 0xffffffffu) >= end) break;
                if (cursor_[r].word.compare_exchange_weak(w, w + 1, std::memory_order_relaxed)) {
                    got = w & 0xffffffffu;
                    break;
                }
            }
        }
        if (stale) continue;
        if (got == chunks) {
            // Nothing left to claim: wait for the next phase, spinning briefly, then asleep.
            for (int i = 0; i < 4000 && seq_.load(std::memory_order_acquire) == seq; ++i) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            while (seq_.load(std::memory_order_acquire) == seq) seq_.wait(seq, std::memory_order_acquire);
            // Only a switch while holding a chunk tells of a lost core; one while waiting (a daemon taking
            // an idle core for a moment) must not count against the next chunk.
            if (tid != 0) switches = involuntary_switches();
            continue;
        }
        // The claim succeeded while the phase was current, so its descriptor still holds.
        const std::size_t chunk = chunk_[slot].load(std::memory_order_acquire);
        const std::size_t items = items_[slot].load(std::memory_order_acquire);
        const std::size_t lo = got * chunk;
        const auto t0 = Clock::now();
        work(kind, lo, std::min(items, lo + chunk), tid);
        const Clock::duration took = Clock::now() - t0;
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) publish(seq + 1, next(kind), next);
        // A chunk that took far longer than the thread's quickest of the same kind, while the scheduler took
        // the thread off its core, held up the phase: the thread leaves the run (the calling thread, number
        // 0, always stays), so the team shrinks to the cores it actually gets.
        Clock::duration& best = quickest[kind % KINDS];
        if (tid != 0 && best != Clock::duration::max() && took > 2 * best + PREEMPTED) {
            const long now = involuntary_switches();
            if (now > switches) {
                left_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            switches = now;
        }
        if (took < best) best = took;
    }
}

// Team for `work` units of parallel work outside the sweeps (filling and copying the arrays of an engine):
// the sweeps' rule under the process's limit (the OMP register).
inline int work_team_size(std::size_t work) {
    return bp_team_size(work, team_limit());
}

// Calls work(lo, hi) for the items lo..hi-1 of 0..items-1, in chunks of `chunk` that a team of up to `team`
// threads claims as in PhaseRun (so a thread that loses its core holds up only its chunk); with a team of one
// or a single chunk, on the calling thread alone. Every item is done exactly once.
template <class Work>
void parallel_chunks(std::size_t items, std::size_t chunk, int team, Work&& work) {
    if (items == 0) return;
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t chunks = (items + chunk - 1) / chunk;
    if (team <= 1 || chunks <= 1) {
        work(std::size_t(0), items);
        return;
    }
    const int nt = static_cast<int>(std::min<std::size_t>(std::size_t(team), chunks));
    auto next = [](unsigned) { return Phase{PhaseRun::END, 0, 1}; };
    PhaseRun run(static_cast<unsigned>(nt));
    run.start(Phase{0, items, chunk}, next);
    // Code built without OpenMP (a host's own engine, say) runs the team's chunks on the calling thread.
#ifdef _OPENMP
#pragma omp parallel num_threads(nt)
#endif
    run.run(
        static_cast<unsigned>(omp_get_thread_num()),
        [&](unsigned, std::size_t lo, std::size_t hi, unsigned) { work(lo, hi); }, next);
}

// The stop of a pass that a team shares (see core/interrupt.h): each thread tests it after every item, and it
// asks for a stop once per STOP_STRIDE items; once one thread has seen a stop, every thread's next test at a
// stride's end answers true, and the thread leaves its chunk. Made on the run's thread; end() throws
// Interrupted after the team has ended, since no exception may cross the team's threads. A pass of one
// stride or less never asks.
class TeamStop {
public:
    // True when item i (counted from 0) ends a stride and a stop was requested.
    bool after(std::size_t i) noexcept { return ((i + 1) & (STOP_STRIDE - 1)) == 0 && now(); }
    // True when a stop was requested, asked now: for passes that keep their own cadence.
    bool now() noexcept {
        if (!stopped_.load(std::memory_order_relaxed) && check_.stop())
            stopped_.store(true, std::memory_order_relaxed);
        return stopped_.load(std::memory_order_relaxed);
    }
    // Throws Interrupted when some thread left the pass.
    void end() const {
        if (stopped_.load(std::memory_order_relaxed)) throw Interrupted();
    }

private:
    const StopCheck check_;
    std::atomic<bool> stopped_{false};
};

// parallel_chunks for a pass that stops on request: work(lo, hi, stop) does items lo..hi-1 and leaves its
// chunk once stop.after(i) answers true for an item i it did; every chunk but the first asks for a stop
// before it begins, and is skipped after one (a team of one walks the chunks in order). Throws Interrupted
// once the team has ended when any thread saw a stop.
template <class Work>
void parallel_chunks_or_stop(std::size_t items, std::size_t chunk, int team, Work&& work) {
    TeamStop stop;
    const auto chunk_work = [&](std::size_t lo, std::size_t hi) {
        if (lo > 0 && stop.now()) return; // a chunk begun after a stop
        work(lo, hi, stop);
    };
    chunk = std::max<std::size_t>(chunk, 1);
    if (team <= 1) {
        for (std::size_t lo = 0; lo < items && !(lo > 0 && stop.now()); lo += chunk)
            work(lo, std::min(items, lo + chunk), stop);
    } else {
        parallel_chunks(items, chunk, team, chunk_work);
    }
    stop.end();
}

// Chunk size for `items` items shared by a team: about eight chunks per thread, so that threads that run
// late or slow are made up for by the others, and none below `least` items.
inline std::size_t team_chunk(std::size_t items, int team, std::size_t least) {
    return std::max(least, items / (8 * std::size_t(std::max(team, 1))));
}

// parallel_chunks with team_chunk's chunks, for a team sized for `items` items of `unit` work units each.
template <class Work>
void parallel_items(std::size_t items, std::size_t unit, std::size_t least, Work&& work) {
    const int team = work_team_size(items * unit);
    parallel_chunks(items, team_chunk(items, team, least), team, static_cast<Work&&>(work));
}

} // namespace QZ
