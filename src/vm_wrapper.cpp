// C entry points of the library, the interrupt handler and vm_wrapper.
#include "vm_wrapper.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include "entry_guard.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/messages/interpreter.h"
#include "qz/vm/vm.h"

// True at load; cleared by ctrlchandler. The library reads and writes it only atomically (see
// qz/core/interrupt.h).
extern "C" {
volatile bool __run = true;
}

namespace {

QZ::vm_t* as_vm(void* ctx) {
    return static_cast<QZ::vm_t*>(ctx);
}

// Copies text into message, cut to size - 1 bytes and terminated; nothing without a buffer.
void copy_message(const char* text, char* message, size_t size) noexcept {
    if (message == nullptr || size == 0) return;
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(message, text, n);
    message[n] = '\0';
}

constexpr size_t NO_REGISTER = ~size_t{0};

} // namespace

extern "C" {

void* create_ctx(void) {
    return QZ::guarded<void*>(nullptr, [] { return new QZ::vm_t(&std::cout); });
}

bool ctx_set_code(void* ctx, char** code, size_t n) {
    if (ctx == nullptr || (code == nullptr && n > 0)) return false;
    return QZ::guarded(false, [&] {
        if (std::find(code, code + n, nullptr) != code + n) return false;
        QZ::vm_t* vm = as_vm(ctx);
        if (vm->running()) return false;
        return vm->setCodeLines(std::vector<std::string>(code, code + n));
    });
}

bool run_ctx(void* ctx) {
    if (ctx == nullptr) return false;
    return as_vm(ctx)->run();
}

int try_run_ctx(void* ctx, char* message, size_t size) {
    if (ctx == nullptr) {
        copy_message(QZ::msg::NO_CONTEXT, message, size);
        return -1;
    }
    try {
        return as_vm(ctx)->run() ? 1 : 0;
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        throw; // a cancelled thread must go on unwinding
#endif
    } catch (const std::exception& e) {
        copy_message(e.what(), message, size);
    } catch (...) {
        copy_message(QZ::msg::UNKNOWN_EXCEPTION, message, size);
    }
    return -1;
}

bool reset_ctx(void* ctx) {
    if (ctx == nullptr) return false;
    return QZ::guarded(false, [&] {
        if (!as_vm(ctx)->reset()) return false;
        // A host that starts over is done with the memory kept for reuse, as at destroy_ctx.
        QZ::release_kept_large_blocks();
        return true;
    });
}

size_t ctx_read_reg(void* ctx, const char* r) {
    if (ctx == nullptr || r == nullptr) return NO_REGISTER;
    return QZ::guarded(NO_REGISTER, [&] { return as_vm(ctx)->getRegValByName(r); });
}

bool ctx_write_reg(void* ctx, const char* r, size_t val) {
    if (ctx == nullptr || r == nullptr) return false;
    return QZ::guarded(false, [&] { return as_vm(ctx)->setRegValByName(r, val); });
}

void destroy_ctx(void* ctx) {
    delete as_vm(ctx);
    QZ::release_kept_large_blocks_in_background();
}

size_t version(void) {
    return 1;
}

} // extern "C"

void ctrlchandler(int) {
    // One atomic step, so a second signal is told from the first whatever the runs do meanwhile.
    if (!QZ::exchange_run_flag(false)) std::abort();
}

vm_wrapper::vm_wrapper() : vm(new QZ::vm_t(&std::cout)) {}

vm_wrapper::~vm_wrapper() {
    delete vm;
}

void vm_wrapper::setCode(std::vector<std::string>* L) {
    vm->setCode(L);
}

void vm_wrapper::run() {
    vm->run();
}
