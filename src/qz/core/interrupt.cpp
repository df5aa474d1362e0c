// Runs in progress in the process, and the stop request of the run on each thread.
#include "qz/core/interrupt.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace QZ {

namespace {

std::mutex runs_lock;
std::size_t runs_in_progress = 0;
thread_local const std::atomic<bool>* current_stop = nullptr;
thread_local bool flag_ignored = false;

} // namespace

RunScope::RunScope(const std::atomic<bool>* stop) : previous_(current_stop) {
    {
        std::lock_guard<std::mutex> lock(runs_lock);
        if (runs_in_progress++ == 0) exchange_run_flag(true);
    }
    current_stop = stop;
}

RunScope::~RunScope() {
    current_stop = previous_;
    std::lock_guard<std::mutex> lock(runs_lock);
    --runs_in_progress;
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

} // namespace QZ
