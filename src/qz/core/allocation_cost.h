// What the allocator takes for the library's small objects (glibc's malloc): the one cost model that every
// charge of names, lists and map entries uses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QZ {

// What the allocator takes for a block of `bytes`: a chunk with an 8-byte header, rounded up to 16 bytes,
// at least 32 (glibc's malloc). Small objects that the library holds by the hundred are charged so.
inline constexpr std::uint64_t heap_block_bytes(std::uint64_t bytes) noexcept {
    if (bytes == 0) return 0;
    const std::uint64_t chunk = (bytes + 8 + 15) & ~std::uint64_t{15};
    return chunk < 32 ? 32 : chunk;
}

// The block a std::string of `length` characters takes besides itself: none while they fit its own
// buffer of 15.
inline constexpr std::uint64_t string_heap_bytes(std::uint64_t length) noexcept {
    return length > 15 ? heap_block_bytes(length + 1) : 0;
}

// A node of a std::map or std::set holding `Value`: three links, the colour and the value.
template <typename Value>
inline constexpr std::uint64_t tree_node_bytes() noexcept {
    return heap_block_bytes(4 * sizeof(void*) + sizeof(Value));
}

// A node of a std::unordered_map holding `Value`: the link to the next node, the value and the cached hash.
template <typename Value>
inline constexpr std::uint64_t hash_node_bytes() noexcept {
    return heap_block_bytes(sizeof(void*) + sizeof(Value) + sizeof(std::size_t));
}

} // namespace QZ
