// What the concurrency tests share: a context holding a binary model over a generated graph with random
// weights, runs on another thread whose outcome is kept, and the interrupt a host's handler delivers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/context.h"
#include "qz/core/interrupt.h"
#include "qz/graph/generated.h"
#include "vm_wrapper.h"

namespace qz_test {

// Holds graph g (taken) in GPT and a model over it in MPT: binary vertices, weights drawn uniformly from
// [-1, 1] with a fixed seed, configuration (UINT64, FLT64).
inline void hold_binary_model(QZ::vm_t& vm, QZ::AbstractGraph<std::uint64_t>* g) {
    using idx_t = std::uint64_t;
    vm.set(QZ::IDX, static_cast<size_t>(QZ::idx_code<idx_t>()));
    vm.set(QZ::VAL, static_cast<size_t>(QZ::val_code<idx_t, double>()));
    QZ::ops::hold_graph<idx_t>(vm, g);
    auto* io = new QZ::IO<idx_t, double>();
    QZ::ops::hold_model<idx_t, double>(vm, io);
    io->G = g;
    const std::size_t n = g->vertices(), m = g->edges();
    io->Y = new idx_t[n];
    for (std::size_t v = 0; v < n; ++v) io->Y[v] = 2;
    io->dim = static_cast<idx_t>(4 * m);
    io->w = new double[4 * m];
    std::mt19937 random(7);
    std::uniform_real_distribution<double> weight(-1.0, 1.0);
    for (std::size_t i = 0; i < 4 * m; ++i) io->w[i] = weight(random);
}

// A run of the context's program on its own thread; the message of the exception it ended with, if any.
class BackgroundRun {
public:
    explicit BackgroundRun(QZ::vm_t& vm)
        : vm_(vm), thread_([this] {
              try {
                  answered_ = run_ctx(&vm_);
              } catch (const std::exception& e) {
                  error_ = e.what();
                  failed_ = true;
              }
              done_ = true;
          }) {}
    ~BackgroundRun() {
        if (thread_.joinable()) thread_.join();
    }

    // Waits until the run has claimed its context (or has already ended).
    void wait_started() const {
        while (!vm_.running() && !done_) std::this_thread::yield();
    }
    void join() { thread_.join(); }
    // Whether the run has ended (its outcome is read after join).
    bool done() const { return done_; }
    bool failed() const { return failed_; }
    bool answered() const { return answered_; }
    const std::string& error() const { return error_; }

private:
    QZ::vm_t& vm_;
    std::atomic<bool> done_{false};
    bool answered_ = false, failed_ = false;
    std::string error_;
    std::thread thread_;
};

// Delivers what a first SIGINT delivers to a host that installed ctrlchandler.
inline void interrupt() {
    ctrlchandler(SIGINT);
}

// Every test leaves the flag set, as a process without an interrupt has it.
class InterruptFlag : public ::testing::Test {
protected:
    void TearDown() override { QZ::exchange_run_flag(true); }
};

} // namespace qz_test
