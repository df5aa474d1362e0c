// The blocks of large arrays kept for reuse.
#include "qz/core/large_array.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "qz/core/memory_budget.h"

namespace QZ {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    void* p;
    std::size_t bytes;
    Clock::time_point since;
};

// The pool's blocks and their bytes, charged in the memory budget's running total, the runs in progress and
// the end of the last one, and the timer that releases the blocks once idle (see idle_timer).
// An object handed to release_in_background (release_object(p)), or a kept block given up by
// release_kept_large_blocks_in_background (release(p, bytes)). Neither counts in the memory budget any more:
// its owner is gone, and the timer releases it at once.
struct Later {
    void (*release_object)(void*) noexcept;
    void* p;
    std::size_t bytes;
};

struct Pool {
    std::mutex lock;
    std::vector<Kept> blocks; // oldest first
    std::vector<Later> later; // objects for the timer to release at once
    std::size_t bytes = 0;
    std::size_t runs = 0;
    Clock::time_point last_run_end{};
    std::condition_variable wake; // a block kept into an empty pool, an object to release, a run's end, a new
                                  // clock, the timer's stop
    bool timer_running = false;
    bool timer_stop = false;
    pid_t timer_pid = 0; // the process the timer runs in: a child of fork() has none
    pthread_t timer{};
};

std::atomic<detail::LargeBlockClock> clock_source{nullptr};

// Whether the calling thread's given blocks are kept (see detail::KeepingOff).
thread_local bool keeping = true;

Clock::time_point now() {
    const detail::LargeBlockClock f = clock_source.load(std::memory_order_relaxed);
    return f == nullptr ? Clock::now() : f();
}

Pool& pool();

// fork() copies the pool into a child that has only the forking thread: the lock and the condition variable
// as other threads left them (the parent's timer registered as a waiter) would block the child's first
// wake-up for ever. The lock is held across fork, so that the child's copy of the kept blocks is whole; the
// child then makes the lock and the condition variable anew and has no timer until it keeps a block.
void before_fork() noexcept {
    pool().lock.lock();
}
void after_fork_in_parent() noexcept {
    pool().lock.unlock();
}
// The runs in progress on the calling thread: in a child of fork() only the forking thread's runs ever end.
thread_local std::size_t pool_runs_here = 0;

// The runs of the parent's other threads never end in the child: only the forking thread's runs are still
// in progress there.
void after_fork_in_child() noexcept {
    Pool& k = pool();
    new (&k.lock) std::mutex;
    new (&k.wake) std::condition_variable;
    k.timer_running = false;
    k.timer = pthread_t{};
    k.runs = pool_runs_here;
}

// Made in static storage, not on the heap, where a block made late would pin the memory below it; never
// destroyed: arrays may be freed during static destruction.
Pool& pool() {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* p = [] {
        Pool* made = new (storage) Pool;
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return made;
    }();
    return *p;
}

// The pool and the memory budget's cell are made when the library is loaded, not at their first use: a child
// of fork() forked while another thread of the parent was making one would wait for that thread for ever.
[[maybe_unused]] const bool made_at_load = (pool(), memory_budget(), true);

// A block below DIRECT_BYTES comes from the heap, where the host's allocator may have the memory an earlier
// operation freed already faulted in; a larger one is a mapping of its own. Either is kept for reuse once
// given back, so that the host's allocator never sees the heap's blocks freed and trims or unmaps them.
void* new_block(std::size_t bytes) {
    if (bytes < DIRECT_BYTES) return ::operator new(bytes);
    return map_large_block(bytes);
}

void release(void* p, std::size_t bytes) noexcept {
    if (bytes < DIRECT_BYTES)
        ::operator delete(p);
    else
        unmap_block(p, bytes);
}

// When a block kept since `since` is due to go back: RETAINED_IN_RUN after it, and with no run in progress
// RETAINED_FOR after the later of it and the last run's end. Both grow with `since`, so the oldest block
// is always the first due.
Clock::time_point due(const Pool& k, Clock::time_point since) {
    const Clock::time_point in_any_case = since + RETAINED_IN_RUN;
    if (k.runs > 0) return in_any_case;
    return std::min(in_any_case, std::max(since, k.last_run_end) + RETAINED_FOR);
}

// Drops, oldest first, the blocks past their time and those beyond the limits with `room` bytes (a block
// about to be kept, none for 0) added; returns them to release outside the lock. The room for them in
// `out` is made before the pool changes, so that a failure leaves the pool and `out` as they were and
// nothing after it can throw.
void expire(Pool& k, Clock::time_point t, std::size_t room, std::vector<Kept>& out) {
    const std::size_t added = room > 0 ? 1 : 0;
    std::size_t count = 0;
    for (std::size_t left = k.bytes; count < k.blocks.size(); ++count) {
        if (t <= due(k, k.blocks[count].since) && left + room <= RETAINED_BYTES &&
            k.blocks.size() - count + added <= RETAINED_BLOCKS)
            break;
        left -= k.blocks[count].bytes;
    }
    if (count == 0) return;
    out.reserve(out.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        k.bytes -= k.blocks[i].bytes;
        QZ::detail::uncharge(k.blocks[i].bytes);
        out.push_back(k.blocks[i]);
    }
    k.blocks.erase(k.blocks.begin(), k.blocks.begin() + static_cast<std::ptrdiff_t>(count));
}

// The timer: a thread that sleeps while the pool is empty and otherwise until its oldest block's time is up,
// then releases what has expired, so that a host that makes no further call gets the memory back within
// RETAINED_FOR of its last run. It runs with every signal blocked (the host's signals go to the host's
// threads) and is joined when the process exits (the library, which defines unique symbols, stays loaded
// until then).
void release(const Later& l) noexcept {
    if (l.release_object != nullptr)
        l.release_object(l.p);
    else
        release(l.p, l.bytes);
}

// Releases what waits in `later`, outside the lock (called and left with it held).
void release_later(Pool& k, std::unique_lock<std::mutex>& hold) noexcept {
    while (!k.later.empty()) {
        std::vector<Later> taken;
        taken.swap(k.later);
        hold.unlock();
        for (const Later& l : taken) release(l);
        hold.lock();
    }
}

void* idle_timer(void* arg) {
    Pool& k = *static_cast<Pool*>(arg);
    std::vector<Kept> dropped;
    std::unique_lock<std::mutex> hold(k.lock);
    while (!k.timer_stop) {
        if (!k.later.empty()) {
            release_later(k, hold);
            continue;
        }
        if (k.blocks.empty()) {
            k.wake.wait(hold);
            continue;
        }
        const Clock::time_point t = now();
        const Clock::time_point at = due(k, k.blocks.front().since);
        if (t <= at) {
            k.wake.wait_for(hold, at - t + std::chrono::milliseconds(1));
            continue;
        }
        try {
            expire(k, t, 0, dropped);
        } catch (...) {
            // No room to list them: they stay until the next call that expires blocks.
            k.wake.wait_for(hold, RETAINED_FOR);
            continue;
        }
        hold.unlock();
        for (const Kept& b : dropped) release(b.p, b.bytes);
        dropped.clear();
        hold.lock();
    }
    return nullptr;
}

// Stops and joins the timer when the library's statics are destroyed, at the process's exit, and releases
// the objects still handed to it (a child of fork() may hold some from its parent and have no timer).
struct TimerStop {
    ~TimerStop() {
        Pool& k = pool();
        bool joins = false;
        {
            std::lock_guard<std::mutex> hold(k.lock);
            joins = k.timer_running && k.timer_pid == getpid();
            k.timer_stop = true;
        }
        if (joins) {
            k.wake.notify_all();
            pthread_join(k.timer, nullptr);
        }
        std::unique_lock<std::mutex> hold(k.lock);
        k.timer_running = false;
        release_later(k, hold);
    }
};

// Starts the timer unless it runs in this process (called with the pool locked). Without a timer (the
// thread cannot be made) blocks still expire at the next call that takes or gives one.
void start_timer(Pool& k) noexcept {
    const pid_t self = getpid();
    if ((k.timer_running && k.timer_pid == self) || k.timer_stop) return;
    static TimerStop stop_at_exit;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const bool made = pthread_create(&k.timer, nullptr, idle_timer, &k) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    k.timer_running = made;
    k.timer_pid = self;
}

// Mapped with `align` to spare, then the parts before the aligned start and after the block unmapped.
void* map_block(std::size_t bytes, std::size_t align) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
    const std::size_t slack = align > page ? align : 0;
    if (bytes > std::size_t(-1) - slack) throw std::bad_alloc();
    void* got = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(got);
    const std::uintptr_t start = slack == 0 ? at : (at + align - 1) & ~(std::uintptr_t(align) - 1);
    if (start > at) munmap(got, start - at);
    if (at + slack > start) munmap(reinterpret_cast<void*>(start + bytes), at + slack - start);
    return reinterpret_cast<void*>(start);
}

// The AddressSanitizer build takes no block from here; a use of a block after its release would go
// unseen in a kept one, so none is kept there.
constexpr bool KEEP = !BLOCKS_FROM_HEAP;

} // namespace

void* take_large_block(std::size_t bytes) {
    if constexpr (KEEP) {
        std::vector<Kept> dropped;
        void* found = nullptr;
        {
            Pool& k = pool();
            std::lock_guard<std::mutex> hold(k.lock);
            expire(k, now(), 0, dropped);
            // The most recently kept block of this size: the likeliest still in the caches.
            for (std::size_t i = k.blocks.size(); i-- > 0;) {
                if (k.blocks[i].bytes != bytes) continue;
                found = k.blocks[i].p;
                k.bytes -= bytes;
                QZ::detail::uncharge(bytes);
                k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        for (const Kept& b : dropped) release(b.p, b.bytes);
        if (found != nullptr) return found;
    }
    return new_block(bytes);
}

void* map_large_block(std::size_t bytes) {
    if (bytes < LARGE_ARRAY) return map_block(bytes, 1);
    void* p = map_block(bytes, HUGE_PAGE);
    advise_huge_pages(p, bytes);
    return p;
}

void unmap_block(void* p, std::size_t bytes) noexcept {
    if (p != nullptr) munmap(p, bytes);
}

void give_large_block(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (!KEEP || !keeping || bytes > RETAINED_BYTES) {
        release(p, bytes);
        return;
    }
    std::vector<Kept> dropped;
    try {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        const Clock::time_point t = now();
        expire(k, t, bytes, dropped);
        // Kept only while the running total has room for it; the entry is made before the charge.
        k.blocks.reserve(k.blocks.size() + 1);
        if (QZ::detail::try_charge(bytes)) {
            k.blocks.push_back(Kept{p, bytes, t});
            k.bytes += bytes;
            p = nullptr;
            start_timer(k);
            if (k.blocks.size() == 1) k.wake.notify_all();
        }
    } catch (...) {
        // No room to note the block: release it (expire either changed the pool completely or not at all).
    }
    for (const Kept& b : dropped) release(b.p, b.bytes);
    if (p != nullptr) release(p, bytes);
}

void release_in_background(void (*release)(void*) noexcept, void* object) noexcept {
    {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        if (!k.timer_stop) {
            start_timer(k);
            if (k.timer_running && k.timer_pid == getpid()) {
                try {
                    k.later.push_back(Later{release, object, 0});
                    k.wake.notify_all();
                    return;
                } catch (...) {
                    // No room to list it: released here.
                }
            }
        }
    }
    release(object);
}

void release_kept_large_blocks() noexcept {
    std::vector<Kept> dropped;
    {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        dropped.swap(k.blocks);
        QZ::detail::uncharge(k.bytes);
        k.bytes = 0;
    }
    for (const Kept& b : dropped) release(b.p, b.bytes);
}

void release_kept_large_blocks_in_background() noexcept {
    std::vector<Kept> dropped;
    {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        if (!k.timer_stop && !k.blocks.empty()) {
            start_timer(k);
            if (k.timer_running && k.timer_pid == getpid()) {
                try {
                    k.later.reserve(k.later.size() + k.blocks.size());
                    for (const Kept& b : k.blocks) k.later.push_back(Later{nullptr, b.p, b.bytes});
                    k.blocks.clear();
                    QZ::detail::uncharge(k.bytes);
                    k.bytes = 0;
                    k.wake.notify_all();
                    return;
                } catch (...) {
                    // No room to list them: released here.
                }
            }
        }
        dropped.swap(k.blocks);
        QZ::detail::uncharge(k.bytes);
        k.bytes = 0;
    }
    for (const Kept& b : dropped) release(b.p, b.bytes);
}

std::size_t kept_large_bytes() noexcept {
    Pool& k = pool();
    std::lock_guard<std::mutex> hold(k.lock);
    return k.bytes;
}

std::size_t kept_large_blocks() noexcept {
    Pool& k = pool();
    std::lock_guard<std::mutex> hold(k.lock);
    return k.blocks.size();
}

bool large_blocks_kept() noexcept {
    return KEEP;
}

KeptBlocksRun::KeptBlocksRun() noexcept {
    Pool& k = pool();
    std::lock_guard<std::mutex> hold(k.lock);
    ++k.runs;
    ++pool_runs_here;
}

// The last run's end starts the blocks' idle time: the timer is woken to wait for the new time.
KeptBlocksRun::~KeptBlocksRun() {
    Pool& k = pool();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        if (pool_runs_here > 0) --pool_runs_here;
        if (k.runs == 0 || --k.runs > 0) return;
        k.last_run_end = now();
    }
    k.wake.notify_all();
}

detail::KeepingOff::KeepingOff() noexcept : was_(keeping) {
    keeping = false;
}

detail::KeepingOff::~KeepingOff() {
    keeping = was_;
}

void detail::set_large_block_clock(LargeBlockClock f) noexcept {
    Pool& k = pool();
    {
        std::lock_guard<std::mutex> hold(k.lock);
        clock_source.store(f, std::memory_order_relaxed);
    }
    k.wake.notify_all();
}

bool detail::fits_with_kept_released(bool (*fits)(void*), void* arg) noexcept {
    std::vector<Kept> dropped;
    bool fit = false;
    {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        dropped.swap(k.blocks);
        QZ::detail::uncharge(k.bytes);
        k.bytes = 0;
        fit = fits(arg);
    }
    for (const Kept& b : dropped) release(b.p, b.bytes);
    return fit;
}

} // namespace QZ
