// A context's life: construction, program text, runs, reset and destruction.
#include <chrono>

#include "qz/vm/vm.h"

namespace QZ {

namespace {

// Clears the running flag when a run ends, normally or by an exception.
struct RunGuard {
    std::atomic<bool>& running;
    ~RunGuard() { running = false; }
};

} // namespace

vm_t::vm_t(void* _channel) : VARS(registerTable()), ALIAS{{DEV, {"DEVICE"}}} {
    channel = std::make_unique<Outlog>(_channel);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    random_engine = std::make_unique<std::mt19937>(static_cast<std::mt19937::result_type>(ns));
    init_storage();
}

vm_t::~vm_t() {
    objects.release_all();
    regs.stack.clear();
}

bool vm_t::reset() {
    if (isRunning) return false;
    // Every object is released as the type it was made with, whatever IDX and VAL say now.
    objects.release_all();
    regs.stack.clear();
    init_storage();
    channel->clearLog();
    return true;
}

void vm_t::setCode(std::vector<std::string>* _c) {
    if (isRunning) return;
    set(LNN, size_t{0});
    if (code.get() != _c) code.reset(_c);
}

bool vm_t::run() {
    if (isRunning) return false;
    std::lock_guard<std::mutex> lock(runningLock);
    isRunning = true;
    RunGuard guard{isRunning};
    // An interrupt stops the run it was delivered in, not every later one.
    __run = true;
    return parse(false);
}

void vm_t::keepMarginals(std::unique_ptr<double[]> P, size_t length) {
    marginals_array = P.get();
    marginals_length = length;
    set(PPT, static_cast<void*>(P.release()));
}

} // namespace QZ
