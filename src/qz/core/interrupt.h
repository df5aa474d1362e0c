// The process-wide interrupt flag and the checks that long work makes against it.
#pragma once

#include <atomic>
#include <stdexcept>

#include "qz/core/messages/interpreter.h"

// True while long work may go on; ctrlchandler (or the host) clears it. A run that starts while no
// other run of any context is in progress sets it again. Every access in the library is atomic.
extern "C" volatile bool __run;

namespace QZ {

// The flag, read and written as one atomic object: the runs of every context and the signal handler
// share it. Relaxed: the flag orders nothing else.
inline bool run_flag() noexcept {
    return __atomic_load_n(&__run, __ATOMIC_RELAXED);
}
// Stores v and answers what the flag held (lock-free, so a signal handler may call it).
inline bool exchange_run_flag(bool v) noexcept {
    return __atomic_exchange_n(&__run, v, __ATOMIC_RELAXED);
}

// Marks a run of a context on the calling thread for as long as it lives: `stop` is the context's own
// stop request (set when the context is destroyed during the run). The first run to start while no run
// is in progress in the process sets __run again, so an interrupt stops every run in progress and is
// never undone by another context starting a run.
class RunScope {
public:
    explicit RunScope(const std::atomic<bool>* stop);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// The stop request of the run on the calling thread, or null outside a run.
const std::atomic<bool>* current_stop_request() noexcept;

// While alive, work that starts on the calling thread ignores a clear __run (a context's stop request
// still stops it): for the one row that prediction and scoring complete when the flag was already clear.
class IgnoreRunFlag {
public:
    IgnoreRunFlag() noexcept;
    ~IgnoreRunFlag();
    IgnoreRunFlag(const IgnoreRunFlag&) = delete;
    IgnoreRunFlag& operator=(const IgnoreRunFlag&) = delete;

private:
    bool previous_;
};
bool run_flag_ignored() noexcept;

// What long work checks once per block, sweep or row: true once __run is clear or the context of the
// run is being destroyed. Made on the run's thread, it may be tested by any thread of a team.
class StopCheck {
public:
    StopCheck() noexcept : own_(current_stop_request()), flag_(!run_flag_ignored()) {}
    bool stop() const noexcept {
        return (flag_ && !run_flag()) || (own_ != nullptr && own_->load(std::memory_order_relaxed));
    }

private:
    const std::atomic<bool>* own_;
    bool flag_;
};

// Thrown by work that stopped on request; the line that ran it fails and writes nothing.
class Interrupted : public std::logic_error {
public:
    Interrupted() : std::logic_error(msg::STOPPED_BY_AN_INTERRUPT) {}
};

inline void throw_if_stopped(const StopCheck& check) {
    if (check.stop()) throw Interrupted();
}

} // namespace QZ
