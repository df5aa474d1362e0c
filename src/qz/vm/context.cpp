// A context's life: construction, program text, runs, reset and destruction.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/large_array.h"
#include "qz/vm/vm.h"

namespace QZ {

vm_t::vm_t(void* _channel) : VARS(registerTable()), ALIAS{{DEV, {"DEVICE"}}} {
    channel = std::make_unique<Outlog>(_channel);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    random_engine = std::make_unique<std::mt19937>(static_cast<std::mt19937::result_type>(ns));
    init_kinds();
    init_storage();
    objects.on_let_go(
        [](void* vm, const void* p) noexcept { static_cast<vm_t*>(vm)->clear_registers_naming(p); }, this);
}

vm_t::~vm_t() {
    // A run in progress on another thread stops at its next check; the context is taken over only
    // once it has ended, and no run can start afterwards.
    stopRequest.store(true, std::memory_order_relaxed);
    {
        std::unique_lock<std::mutex> lock(hostLock);
        released.wait(lock, [this] { return !isRunning.load(std::memory_order_acquire); });
        isRunning.store(true, std::memory_order_relaxed);
    }
    std::unique_lock<ReaderGate> gate(releaseGate);
    objects.release_all();
    regs.stack.clear();
}

bool vm_t::claim() {
    std::lock_guard<std::mutex> lock(hostLock);
    bool idle = false;
    return isRunning.compare_exchange_strong(idle, true, std::memory_order_acq_rel);
}

void vm_t::release_claim() noexcept {
    std::lock_guard<std::mutex> lock(hostLock);
    isRunning.store(false, std::memory_order_release);
    released.notify_all();
}

bool vm_t::reset() {
    std::lock_guard<std::mutex> lock(hostLock);
    if (running()) return false;
    {
        // The registers hold their defaults before anything they named is freed; every object is
        // released as the type it was made with, whatever IDX and VAL said.
        std::unique_lock<ReaderGate> gate(releaseGate);
        init_storage();
        objects.release_all();
    }
    regs.stack.clear();
    channel->clearLog();
    return true;
}

bool vm_t::setCode(std::vector<std::string>* _c) {
    std::lock_guard<std::mutex> lock(hostLock);
    if (running()) return false;
    set(LNN, size_t{0});
    if (code.get() != _c) code.reset(_c);
    return true;
}

bool vm_t::setCodeLines(std::vector<std::string> lines) {
    std::lock_guard<std::mutex> lock(hostLock);
    if (running()) return false;
    set(LNN, size_t{0});
    if (code)
        code->swap(lines);
    else
        code = std::make_unique<std::vector<std::string>>(std::move(lines));
    return true;
}

bool vm_t::run() {
    if (!claim()) return false;
    ClaimGuard guard{*this};
    // Sets __run again unless another context's run is in progress (an interrupt stops them all).
    RunScope scope(&stopRequest);
    // Blocks this run gives back wait for the next line, however long this one takes.
    const KeptBlocksRun keeping;
    return parse(false);
}

void vm_t::keepMarginals(std::unique_ptr<double[]> P, size_t length, MemoryCharge charge) {
    double* p = P.release();
    objects.adopt_array(p, OwnedKind::MARGINALS, static_cast<IdxType>(get(IDX) & 0xFFu),
                        static_cast<ValType>(get(VAL) & 0xFFu), std::move(charge));
    marginals_array = p;
    marginals_length = length;
    setAddress(PPT, p);
}

} // namespace QZ
