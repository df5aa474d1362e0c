// Growth of a vector charged to the memory budget before it allocates, counted as the blocks its allocator
// holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "qz/core/allocation_cost.h"
#include "qz/core/checked_size.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"

namespace QZ {

namespace detail {
template <typename A>
inline constexpr bool MAPS_LARGE_BLOCKS = false;
template <typename T, bool Keep>
inline constexpr bool MAPS_LARGE_BLOCKS<LargeArrayAllocator<T, Keep>> = true;
} // namespace detail

// What the allocator A holds for a buffer of `bytes`: a block of the heap, or, for the large arrays'
// allocator from its PAGED_FROM on, a block of whole pages. A size no mapping can have answers the
// largest count, which no budget grants.
template <typename A>
std::uint64_t allocation_bytes(std::uint64_t bytes) noexcept {
    if constexpr (detail::MAPS_LARGE_BLOCKS<A>) {
        if (!BLOCKS_FROM_HEAP && bytes >= A::PAGED_FROM) {
            if (bytes > std::numeric_limits<std::size_t>::max() - HUGE_PAGE)
                return std::numeric_limits<std::uint64_t>::max();
            return large_block_bytes(static_cast<std::size_t>(bytes));
        }
    }
    return heap_block_bytes(bytes);
}

// What the allocator holds for the buffer of v.
template <typename T, typename A>
std::uint64_t vector_block_bytes(const std::vector<T, A>& v) noexcept {
    return allocation_bytes<A>(v.capacity() * sizeof(T));
}

// Makes room in v for at least `count` elements, growing its capacity geometrically (to `least` at
// first). The new buffer is charged to `charge` before it is allocated, so that the old and the new one
// count together while the elements are copied, and the old one's bytes are released once it is gone;
// past the budget std::out_of_range names `what` and v does not change.
template <typename T, typename A>
void reserve_charged(std::vector<T, A>& v, std::size_t count, MemoryCharge& charge, const char* what,
                     std::size_t least = 4) {
    if (count <= v.capacity()) return;
    const std::size_t capacity = std::max({count, 2 * v.capacity(), least});
    const std::uint64_t old_bytes = vector_block_bytes(v);
    const std::uint64_t new_bytes = allocation_bytes<A>(checked_mul(capacity, sizeof(T), what));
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
