// The process-wide interrupt flag and the checks that long work makes against it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <vector>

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

// While alive, marks a line of a program run on the calling thread, noting whether __run was set when it
// began: a clear flag met later in the line is then a stop of this line, not one left by an earlier line.
class LineScope {
public:
    LineScope() noexcept;
    ~LineScope();
    LineScope(const LineScope&) = delete;
    LineScope& operator=(const LineScope&) = delete;

private:
    bool previous_;
};
// Whether __run was set when the line running on the calling thread began; false outside a line.
bool line_began_with_run_flag() noexcept;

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

// Passes over vertices, edges or array entries check once per STOP_STRIDE items, at the end of each whole
// stride: a pass shorter than a stride never checks, and no item pays for a check.
inline constexpr std::size_t STOP_STRIDE = std::size_t(1) << 12;

// Throws Interrupted after item i (counted from 0) of a pass when it ends a stride and a stop is requested.
inline void check_stride(const StopCheck& check, std::size_t i) {
    if (((i + 1) & (STOP_STRIDE - 1)) == 0) throw_if_stopped(check);
}

// Calls body(i) for every i in [0, count) in order, checking for a stop between whole strides (and throwing
// Interrupted once one is requested): the loop over a stride pays nothing for the check.
template <typename Body>
void for_each_or_stop(std::size_t count, const StopCheck& check, Body&& body) {
    for (std::size_t lo = 0; lo < count; lo += STOP_STRIDE) {
        if (lo > 0) throw_if_stopped(check);
        const std::size_t hi = std::min(count, lo + STOP_STRIDE);
        for (std::size_t i = lo; i < hi; ++i) body(i);
    }
}

// Entries an array fill or copy writes between two checks: a fresh array of hundreds of megabytes takes
// a good part of a second to fault in, so such arrays are filled piece by piece.
inline constexpr std::size_t STOP_FILL = std::size_t(1) << 18;

// Sets count entries from `first` to `value`, piece by piece, throwing Interrupted between pieces once a
// stop is requested.
template <typename T>
void fill_or_stop(T* first, std::size_t count, const T& value, const StopCheck& check) {
    for (std::size_t at = 0; at < count; at += STOP_FILL) {
        if (at > 0) throw_if_stopped(check);
        std::fill(first + at, first + std::min(count, at + STOP_FILL), value);
    }
}

// Makes v hold count copies of value, as v.assign(count, value), piece by piece, throwing Interrupted between
// pieces once a stop is requested (v then holds fewer).
template <typename T, typename A>
void assign_or_stop(std::vector<T, A>& v, std::size_t count, const T& value, const StopCheck& check) {
    v.clear();
    v.reserve(count);
    while (v.size() < count) {
        if (!v.empty()) throw_if_stopped(check);
        v.insert(v.end(), std::min(STOP_FILL, count - v.size()), value);
    }
}

// Makes v a copy of the count entries from `from`, as v.assign(from, from + count), piece by piece, throwing
// Interrupted between pieces once a stop is requested (v then holds fewer).
template <typename T, typename A>
void assign_copy_or_stop(std::vector<T, A>& v, const T* from, std::size_t count, const StopCheck& check) {
    v.clear();
    v.reserve(count);
    while (v.size() < count) {
        if (!v.empty()) throw_if_stopped(check);
        const std::size_t at = v.size();
        v.insert(v.end(), from + at, from + at + std::min(STOP_FILL, count - at));
    }
}

// Copies count entries from `from` to `to` (converting them as std::copy does), piece by piece, throwing
// Interrupted between pieces once a stop is requested.
template <typename S, typename T>
void copy_or_stop(const S* from, std::size_t count, T* to, const StopCheck& check) {
    for (std::size_t at = 0; at < count; at += STOP_FILL) {
        if (at > 0) throw_if_stopped(check);
        std::copy(from + at, from + std::min(count, at + STOP_FILL), to + at);
    }
}

} // namespace QZ
