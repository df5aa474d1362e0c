// The process-wide memory budget: the most bytes one object sized by a program or a file may take,
// and the checked 64-bit arithmetic that sizes such objects before anything is allocated.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "qz/core/messages.h"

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

} // namespace detail

// The budget in bytes (default: half the physical memory).
inline std::uint64_t memory_budget() { return detail::memory_budget_cell().load(std::memory_order_relaxed); }

// Sets the budget for the whole process (tests, fuzz targets and hosts lower it).
inline void set_memory_budget(std::uint64_t bytes) {
    detail::memory_budget_cell().store(bytes, std::memory_order_relaxed);
}

// a + b, or std::out_of_range naming `what` when the sum does not fit 64 bits.
inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const char* what) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw std::out_of_range(msg::size_exceeds_64_bits(what));
    return r;
}

// a * b, or std::out_of_range naming `what` when the product does not fit 64 bits.
inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::out_of_range(msg::size_exceeds_64_bits(what));
    return r;
}

// Refuses, with std::out_of_range naming the operation and both byte counts, an object of `bytes`
// bytes above the budget. Call it with the total of one object before allocating any of it.
inline void check_memory(const char* what, std::uint64_t bytes) {
    const std::uint64_t budget = memory_budget();
    if (bytes > budget) throw std::out_of_range(msg::above_memory_budget(what, bytes, budget));
}

} // namespace QZ
