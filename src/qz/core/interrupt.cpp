// Runs in progress in the process, and the stop request of the run on each thread.
#include "qz/core/interrupt.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace QZ {

namespace {

std::mutex runs_lock;
std::size_t runs_in_progress = 0;
// The runs in progress on the calling thread (a run may start another context's run from a hook).
thread_local std::size_t own_runs = 0;
thread_local const std::atomic<bool>* current_stop = nullptr;
thread_local bool flag_ignored = false;
thread_local bool line_flag = false;

// fork() copies the count with the runs of every thread of the parent in it, and the lock as another
// thread may hold it; the child has only the forking thread, and only its runs ever end there. The lock is
// held across fork, so that the count is whole; the child makes the lock anew and counts the forking
// thread's runs alone, so that its next run after an interrupt sets __run again. Registered when the
// library is loaded, so that it holds for every fork after that, whoever forks.
void lock_runs_for_fork() noexcept {
    runs_lock.lock();
}
void unlock_runs_after_fork() noexcept {
    runs_lock.unlock();
}
void recount_runs_in_child() noexcept {
    new (&runs_lock) std::mutex;
    runs_in_progress = own_runs;
}
[[maybe_unused]] const bool runs_recounted_at_fork =
    pthread_atfork(lock_runs_for_fork, unlock_runs_after_fork, recount_runs_in_child) == 0;

} // namespace

RunScope::RunScope(const std::atomic<bool>* stop) : previous_(current_stop) {
    {
        std::lock_guard<std::mutex> lock(runs_lock);
        if (runs_in_progress++ == 0) exchange_run_flag(true);
        ++own_runs;
    }
    current_stop = stop;
}

RunScope::~RunScope() {
    current_stop = previous_;
    std::lock_guard<std::mutex> lock(runs_lock);
    --runs_in_progress;
    --own_runs;
}

const std::atomic<bool>* current_stop_request() noexcept {
    return current_stop;
}

IgnoreRunFlag::IgnoreRunFlag() noexcept : previous_(flag_ignored) {
    flag_ignored = true;
}

IgnoreRunFlag::~IgnoreRunFlag() {
    flag_ignored = previous_;
}

bool run_flag_ignored() noexcept {
    return flag_ignored;
}

LineScope::LineScope() noexcept : previous_(line_flag) {
    line_flag = run_flag();
}

LineScope::~LineScope() {
    line_flag = previous_;
}

bool line_began_with_run_flag() noexcept {
    return line_flag;
}

} // namespace QZ
