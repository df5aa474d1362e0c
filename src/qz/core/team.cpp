// Team sizing from the free cores, and the yielding barrier of the sweeps.
#include "qz/core/team.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace QZ {

namespace {

// Runnable threads of the whole system (fourth field of /proc/loadavg, "running/total"), or -1.
long runnable_threads() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return -1;
    double a = 0, b = 0, c = 0;
    long running = -1, total = 0;
    if (std::fscanf(f, "%lf %lf %lf %ld/%ld", &a, &b, &c, &running, &total) != 5) running = -1;
    std::fclose(f);
    return running;
}

// Runnable threads of this process (state R in /proc/self/task/*/stat), at least 1: the caller.
long own_runnable_threads() {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return 1;
    long own = 0;
    char path[96];
    char buf[256];
    while (const dirent* ent = readdir(d)) {
        if (ent->d_name[0] == '.') continue;
        std::snprintf(path, sizeof path, "/proc/self/task/%.32s/stat", ent->d_name);
        std::FILE* f = std::fopen(path, "r");
        if (f == nullptr) continue;
        const std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[got] = '\0';
        // The state follows the command name, which is in parentheses and may itself hold spaces.
        const char* p = std::strrchr(buf, ')');
        if (p != nullptr && p[1] == ' ' && p[2] == 'R') ++own;
    }
    closedir(d);
    return std::max(own, 1L);
}

int affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

std::atomic<int> cached_free{0};
std::atomic<int> assumed_free{0};
std::atomic<std::int64_t> sampled_at{0};

} // namespace

int free_cores() {
    using Clock = std::chrono::steady_clock;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    if (const int a = assumed_free.load(std::memory_order_relaxed); a > 0)
        return std::min(a, affinity_cores());
    const int last = cached_free.load(std::memory_order_relaxed);
    if (last > 0 && now - sampled_at.load(std::memory_order_relaxed) < 50) return last;
    const int cores = affinity_cores();
    const long running = runnable_threads();
    int free = cores;
    if (running >= 0) {
        const long others = std::max(0L, running - own_runnable_threads());
        free = static_cast<int>(std::clamp<long>(cores - others, 1, cores));
    }
    cached_free.store(free, std::memory_order_relaxed);
    sampled_at.store(now, std::memory_order_relaxed);
    return free;
}

long involuntary_switches() {
#ifdef RUSAGE_THREAD
    rusage u{};
    if (getrusage(RUSAGE_THREAD, &u) == 0) return u.ru_nivcsw;
#endif
    return 0;
}

void assume_free_cores(int n) {
    assumed_free.store(std::max(n, 0), std::memory_order_relaxed);
}

namespace {
// 0 until the OMP register is first written.
std::atomic<int> process_team_limit{0};
} // namespace

void set_team_limit(int n) noexcept {
    process_team_limit.store(std::max(n, 1), std::memory_order_relaxed);
}

int team_limit() noexcept {
    const int n = process_team_limit.load(std::memory_order_relaxed);
    return n > 0 ? n : omp_get_max_threads();
}

namespace {
// Set in a child of fork(). The OpenMP runtime's threads do not survive fork, but its records of them do: a
// team of more than one thread that the child forms waits for the parent's threads for ever. A team of one
// runs on the calling thread and asks nothing of them. Registered when the library is loaded, so that it
// holds for every fork after that, whoever forks.
std::atomic<bool> forked{false};
void note_forked_child() noexcept {
    forked.store(true, std::memory_order_relaxed);
}
[[maybe_unused]] const bool fork_noted = pthread_atfork(nullptr, nullptr, note_forked_child) == 0;
} // namespace

bool in_forked_child() noexcept {
    return forked.load(std::memory_order_relaxed);
}

int bp_team_size(std::size_t work, int limit) {
    if (in_forked_child()) return 1;
    const std::size_t useful = std::max<std::size_t>(1, work / WORK_PER_THREAD);
    const std::size_t cap = static_cast<std::size_t>(std::max(1, limit));
    const int want = static_cast<int>(std::min(cap, useful));
    if (want == 1) return 1; // no need to look at the machine
    return std::min(want, free_cores());
}

} // namespace QZ
