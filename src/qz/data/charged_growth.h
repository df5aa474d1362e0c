// Growth of a std::vector charged to the memory budget before it allocates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qz/core/memory_budget.h"

namespace QZ {

// What the allocator holds for the buffer of v.
template <typename T>
std::uint64_t vector_heap_bytes(const std::vector<T>& v) noexcept {
    return heap_block_bytes(v.capacity() * sizeof(T));
}

// Makes room in v for at least `count` elements, growing its capacity geometrically (to `least` at
// first). The new buffer is charged to `charge` before it is allocated and the old one's bytes
// released once it is gone; past the budget std::out_of_range names `what` and v does not change.
template <typename T>
void reserve_charged(std::vector<T>& v, std::size_t count, MemoryCharge& charge, const char* what,
                     std::size_t least = 4) {
    if (count <= v.capacity()) return;
    const std::size_t capacity = std::max({count, 2 * v.capacity(), least});
    const std::uint64_t old_bytes = vector_heap_bytes(v);
    const std::uint64_t new_bytes = heap_block_bytes(checked_mul(capacity, sizeof(T), what));
    charge.grow(what, new_bytes);
    try {
        v.reserve(capacity);
    } catch (...) {
        charge.shrink(new_bytes);
        throw;
    }
    charge.shrink(old_bytes);
}

} // namespace QZ
