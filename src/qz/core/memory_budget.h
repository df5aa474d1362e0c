// The process-wide memory budget: a running total of the bytes the library's objects hold, refused
// past the budget. The checked 64-bit arithmetic that sizes such objects before anything is allocated
// (core/checked_size.h) and what the allocator takes for them (core/allocation_cost.h) come with it.
//
// A long-lived object (a data table, a graph, a model, a junction tree, a string in a register) holds a
// MemoryCharge for the bytes its buffers take, from before they are allocated until it is destroyed.
// An engine's tables are charged through charge_tables into the MemoryCharge of the operation that
// builds the engine (a TablesChargeScope open while it is built), and held until the operation ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "qz/core/allocation_cost.h"
#include "qz/core/checked_size.h"
#include "qz/core/messages/budget.h"

namespace QZ {

namespace detail {

// Half the physical memory, or 2^62 bytes where the system does not tell.
inline std::uint64_t default_memory_budget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 62;
    return static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(page_size);
}

inline std::atomic<std::uint64_t>& memory_budget_cell() {
    static std::atomic<std::uint64_t> cell{default_memory_budget()};
    return cell;
}

inline std::atomic<std::uint64_t>& memory_charged_cell() {
    static std::atomic<std::uint64_t> cell{0};
    return cell;
}

} // namespace detail

// The budget in bytes (default: half the physical memory).
inline std::uint64_t memory_budget() {
    return detail::memory_budget_cell().load(std::memory_order_relaxed);
}

// Sets the budget for the whole process (tests, fuzz targets and hosts lower it). Bytes already
// held stay held; a budget below them refuses every new charge until they are released.
inline void set_memory_budget(std::uint64_t bytes) {
    detail::memory_budget_cell().store(bytes, std::memory_order_relaxed);
}

// The bytes every object of the process holds now.
inline std::uint64_t memory_charged() {
    return detail::memory_charged_cell().load(std::memory_order_relaxed);
}

// What is left of the budget (0 when the budget was lowered below what is held).
inline std::uint64_t memory_left() {
    const std::uint64_t budget = memory_budget(), held = memory_charged();
    return held >= budget ? 0 : budget - held;
}

namespace detail {

inline std::string memory_refusal(const char* what, std::uint64_t bytes, std::uint64_t held,
                                  std::uint64_t budget) {
    return held == 0 ? msg::above_memory_budget(what, bytes, budget)
                     : msg::above_memory_left(what, bytes, held, budget);
}

// Adds bytes to the running total, or answers false (nothing added) when the total would pass the budget.
inline bool try_charge(std::uint64_t bytes) noexcept {
    auto& cell = memory_charged_cell();
    std::uint64_t held = cell.load(std::memory_order_relaxed);
    for (;;) {
        std::uint64_t total = 0;
        if (__builtin_add_overflow(held, bytes, &total) || total > memory_budget()) return false;
        if (cell.compare_exchange_weak(held, total, std::memory_order_relaxed)) return true;
    }
}

// Takes bytes off the running total: memory charged earlier has been freed.
inline void uncharge(std::uint64_t bytes) noexcept {
    memory_charged_cell().fetch_sub(bytes, std::memory_order_relaxed);
}

// Frees every block kept for reuse and answers fits(arg), asked while the pool can keep no other block (it
// is locked), so that a block given back meanwhile cannot take the room the release made. `fits` must not
// take or give a kept block (core/large_array.cpp).
bool fits_with_kept_released(bool (*fits)(void*), void* arg) noexcept;

// Answers whether `fits` holds, asking it again once the memory kept for reuse is freed, so that kept
// memory never causes a refusal. It is asked again even when nothing was kept: another thread may have
// given memory back, or taken the kept block, since the first answer.
template <typename Fits>
inline bool fits_or_release_kept(Fits&& fits) noexcept {
    if (fits()) return true;
    return fits_with_kept_released(
        [](void* f) { return (*static_cast<std::remove_reference_t<Fits>*>(f))(); }, &fits);
}

// As try_charge, the kept memory freed first where that makes room.
inline bool try_charge_releasing_kept(std::uint64_t bytes) noexcept {
    return fits_or_release_kept([bytes] { return try_charge(bytes); });
}

// As try_charge_releasing_kept, but past the budget std::out_of_range naming `what` with the bytes asked,
// held and allowed.
inline void charge_or_throw(const char* what, std::uint64_t bytes) {
    if (try_charge_releasing_kept(bytes)) return;
    throw std::out_of_range(memory_refusal(what, bytes, memory_charged(), memory_budget()));
}

} // namespace detail

// Refuses, with std::out_of_range naming the operation and the byte counts, `bytes` more than what is
// left of the budget. Call it with the total of one object before allocating any of it; it charges
// nothing (a long-lived object takes a MemoryCharge instead).
inline void check_memory(const char* what, std::uint64_t bytes) {
    if (detail::fits_or_release_kept([bytes] { return bytes <= memory_left(); })) return;
    throw std::out_of_range(detail::memory_refusal(what, bytes, memory_charged(), memory_budget()));
}

// Bytes counted in the running total from the moment they are granted until the charge is destroyed
// or reset. Granting (or growing) past the budget throws std::out_of_range naming the operation and
// counts nothing more. Move-only.
class MemoryCharge {
public:
    MemoryCharge() = default;
    MemoryCharge(const char* what, std::uint64_t bytes) { grow(what, bytes); }

    MemoryCharge(MemoryCharge&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    MemoryCharge& operator=(MemoryCharge&& other) noexcept {
        if (this != &other) {
            reset();
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;
    ~MemoryCharge() { reset(); }

    // Charges `more` bytes besides those held (an object that grows).
    void grow(const char* what, std::uint64_t more) {
        if (more == 0) return;
        detail::charge_or_throw(what, more);
        bytes_ += more;
    }
    // As grow, but answers false (nothing charged) past the budget.
    bool try_grow(std::uint64_t more) noexcept {
        if (!detail::try_charge_releasing_kept(more)) return false;
        bytes_ += more;
        return true;
    }
    // Releases `fewer` bytes (at most those held) of an object that shrank.
    void shrink(std::uint64_t fewer) noexcept {
        if (fewer > bytes_) fewer = bytes_;
        detail::uncharge(fewer);
        bytes_ -= fewer;
    }
    // Stops holding the bytes without releasing them: the caller answers for them from now on.
    std::uint64_t hand_over() noexcept { return std::exchange(bytes_, 0); }
    // Takes over the bytes of another charge.
    void absorb(MemoryCharge&& other) noexcept { bytes_ += std::exchange(other.bytes_, 0); }
    // Moves `some` bytes (at most those held) into a new charge; the running total does not change.
    MemoryCharge split(std::uint64_t some) noexcept {
        if (some > bytes_) some = bytes_;
        bytes_ -= some;
        MemoryCharge part;
        part.bytes_ = some;
        return part;
    }
    // Releases every byte held.
    void reset() noexcept { shrink(bytes_); }

    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
};

// While it lives, routes the charge_tables calls of the calling thread into `into` (the innermost
// scope wins): the owner of an engine opens one while the engine is built, so that the engine's tables
// count, in `into`, for as long as the owner keeps them. Scopes nest and close in reverse order.
class TablesChargeScope {
public:
    explicit TablesChargeScope(MemoryCharge& into) noexcept : into_(&into), outer_(innermost()) {
        innermost() = this;
    }
    ~TablesChargeScope() { innermost() = outer_; }
    TablesChargeScope(const TablesChargeScope&) = delete;
    TablesChargeScope& operator=(const TablesChargeScope&) = delete;

    // Charges `bytes` to the charge of the innermost scope open on the calling thread; with none open,
    // only checks them against what is left (check_memory). Throws std::out_of_range naming `what`.
    static void charge(const char* what, std::uint64_t bytes) {
        if (TablesChargeScope* scope = innermost())
            scope->into_->grow(what, bytes);
        else
            check_memory(what, bytes);
    }

private:
    static TablesChargeScope*& innermost() noexcept {
        thread_local TablesChargeScope* scope = nullptr;
        return scope;
    }

    MemoryCharge* into_;
    TablesChargeScope* outer_;
};

// The tables an engine allocates once, when it is built, for as long as it lives: charged to the
// operation that builds it (TablesChargeScope), or checked against what is left where none is open.
inline void charge_tables(const char* what, std::uint64_t bytes) {
    TablesChargeScope::charge(what, bytes);
}

} // namespace QZ
