// Arrays that an operation builds, fills and drops every time it runs, from a page to hundreds of
// megabytes: kept for the next array of their size, backed by huge pages where the kernel offers them on
// request, and left unset until their owner fills them.
//
// A working array of POOLED_BYTES or more takes a block of whole pages: below DIRECT_BYTES from the heap,
// where the memory an earlier operation freed may be faulted in already, from DIRECT_BYTES on mapped from the
// system. Its freed block is kept (at most RETAINED_BYTES and RETAINED_BLOCKS in all, counted in the memory
// budget) and handed to the next array of the same size, so that an operation made again finds its memory
// faulted in, at every size, whatever the host's allocator would have done with the block freed (trimmed or
// unmapped it). A zeroed array of POOLED_BYTES or more, and an object's own array of DIRECT_BYTES or more,
// is a mapping of its own, unmapped at once when freed. Mapped blocks never come from the process's heap:
// once idle they go back to the system, whichever thread made them, and the heap's own thresholds stay as
// the host's allocator set them. A kept block goes back to the system once it has
// been idle for RETAINED_FOR with no run in progress (idle from the later of its release and the end of the
// last run, so that the blocks one line gives back wait for the next line however long either takes), and in
// any case once idle for RETAINED_IN_RUN: at the next block taken or given, or by the pool's timer thread
// when the host makes no further call; reset_ctx and destroy_ctx give back every kept block. A child of
// fork() keeps the parent's kept blocks and makes its own lock, condition variable and timer.
//
// A fresh array is faulted in page by page on its first write; with 4 KiB pages that costs more than the
// writes themselves (and far more under virtualisation). With 2 MiB pages it is 512 times fewer faults, and
// whichever threads write first fault their part in parallel.
//
// Under AddressSanitizer every block comes from the heap instead, where the sanitizer watches its bounds
// and its release.
#pragma once

#include <sys/mman.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace QZ {

// Size of a huge page, and the size from which an array asks for them.
inline constexpr std::size_t HUGE_PAGE = std::size_t(2) << 20;
inline constexpr std::size_t LARGE_ARRAY = 2 * HUGE_PAGE;
// The size from which a block is mapped from the system directly.
inline constexpr std::size_t DIRECT_BYTES = std::size_t(1) << 20;
// The size from which a working array's block is kept for reuse, and a zeroed array mapped: a page. A
// smaller working array comes from the heap, where it has at most a page to fault in again.
inline constexpr std::size_t POOLED_BYTES = std::size_t(4) << 10;

// Whether blocks come from the heap at every size: AddressSanitizer watches only the heap's blocks.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool BLOCKS_FROM_HEAP = true;
#else
inline constexpr bool BLOCKS_FROM_HEAP = false;
#endif

// The bytes of the block that holds an array of `bytes` (POOLED_BYTES or more): whole pages of the
// system, whole huge pages from LARGE_ARRAY on; std::bad_alloc past the address space.
inline std::size_t large_block_bytes(std::size_t bytes) {
    constexpr std::size_t PAGE = 4096;
    const std::size_t page = bytes < LARGE_ARRAY ? PAGE : HUGE_PAGE;
    if (bytes > std::size_t(-1) - page) throw std::bad_alloc();
    return (bytes + page - 1) & ~(page - 1);
}

// A new mapping of `bytes` (from large_block_bytes), or std::bad_alloc; from LARGE_ARRAY on aligned to a huge
// page and advised to take huge pages (advise_huge_pages). Its pages read as zero until written.
void* map_large_block(std::size_t bytes);
// Unmaps a block from map_large_block, of the same size.
void unmap_block(void* p, std::size_t bytes) noexcept;

// Asks the kernel to back the huge-page-aligned interior of [p, p + bytes) with huge pages before it is first
// written; does nothing for a range that holds no whole huge page. Only a hint (a refusal only costs speed):
// the memory stays what it was.
inline void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (p == nullptr) return;
    const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t hi = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(HUGE_PAGE - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Freed blocks kept for reuse, in bytes and in blocks (each a mapping of its own), and how long one is kept
// without being reused: idle with no run in progress, and idle in any case.
inline constexpr std::size_t RETAINED_BYTES = std::size_t(1) << 30;
inline constexpr std::size_t RETAINED_BLOCKS = 1024;
inline constexpr std::chrono::milliseconds RETAINED_FOR{2000};
inline constexpr std::chrono::milliseconds RETAINED_IN_RUN{30000};

// A block of `bytes` (from large_block_bytes): a kept block of that size, else a new one, below DIRECT_BYTES
// from the heap, from DIRECT_BYTES on from map_large_block. Its contents are unspecified.
void* take_large_block(std::size_t bytes);
// Gives back a block from take_large_block: kept for reuse, or released (to the heap, or unmapped).
void give_large_block(void* p, std::size_t bytes) noexcept;
// Has the pool's timer thread call release(object) at once, so that the calling thread need not wait for
// it: a structure of millions of heap nodes takes tens of milliseconds to free, which a line stopped on
// request or a context being destroyed should not spend. The object no longer counts in the memory budget
// (its owner has given its bytes back). Where the timer cannot run, or the object cannot be listed, the
// calling thread releases it. Objects still waiting when the process exits are released then.
void release_in_background(void (*release)(void*) noexcept, void* object) noexcept;
// Releases every kept block (a context's end, so that a host that is done with it gets its memory back).
void release_kept_large_blocks() noexcept;
// As release_kept_large_blocks, by the pool's timer thread at once (the calling thread releases them where
// the timer cannot run): unmapping a gigabyte takes tens of milliseconds that destroy_ctx need not wait for.
void release_kept_large_blocks_in_background() noexcept;
// The bytes of the blocks kept now. They count in the memory budget's running total while kept: a block
// that would take the total past the budget is released instead, and a refusal at the budget releases
// every kept block first (detail::fits_with_kept_released), so keeping never makes an operation fail.
std::size_t kept_large_bytes() noexcept;
// The number of blocks kept now.
std::size_t kept_large_blocks() noexcept;
// Whether given blocks are kept at all (the AddressSanitizer build takes every block from the heap).
bool large_blocks_kept() noexcept;

// Marks a run of a context for as long as it lives: while any run is in progress no kept block expires
// before RETAINED_IN_RUN, and once the last run ends the blocks' RETAINED_FOR counts from its end.
class KeptBlocksRun {
public:
    KeptBlocksRun() noexcept;
    ~KeptBlocksRun();
    KeptBlocksRun(const KeptBlocksRun&) = delete;
    KeptBlocksRun& operator=(const KeptBlocksRun&) = delete;
};

namespace detail {
// While one lives, blocks the calling thread gives back are released at once instead of kept.
class KeepingOff {
public:
    KeepingOff() noexcept;
    ~KeepingOff();
    KeepingOff(const KeepingOff&) = delete;
    KeepingOff& operator=(const KeepingOff&) = delete;

private:
    bool was_;
};
// The clock the pool reads to date and expire its blocks: steady_clock::now unless a test sets another
// (null restores it).
using LargeBlockClock = std::chrono::steady_clock::time_point (*)();
void set_large_block_clock(LargeBlockClock now) noexcept;
} // namespace detail

// Whether an array of `bytes` from new_zeroed_array is a fresh mapping, whose untouched pages take no memory.
inline constexpr bool zeroed_array_mapped(std::size_t bytes) noexcept {
    return !BLOCKS_FROM_HEAP && bytes >= POOLED_BYTES;
}

// Arrays that must read as zero but that many engines never write (an engine's accumulators): from
// POOLED_BYTES on, a fresh mapping, whose untouched pages read as zero and take no memory; smaller ones
// from the heap, cleared. std::bad_alloc when the array cannot be made.
template <typename T>
T* new_zeroed_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_default_constructible_v<T>);
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (!zeroed_array_mapped(bytes)) return new T[n]();
    return static_cast<T*>(map_large_block(large_block_bytes(bytes)));
}
// Releases an array of n from new_zeroed_array (null does nothing).
template <typename T>
void free_zeroed_array(T* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    const std::size_t bytes = n * sizeof(T);
    if (!zeroed_array_mapped(bytes))
        delete[] p;
    else
        unmap_block(p, large_block_bytes(bytes));
}

// A working array of n entries, left unset: from POOLED_BYTES on a block kept from an earlier array of its
// size where there is one (take_large_block), else fresh; an engine's tables that a host sees as raw
// pointers. Release with give_working_array(p, n).
template <typename T>
T* new_working_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_default_constructible_v<T>);
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (BLOCKS_FROM_HEAP || bytes < POOLED_BYTES) return new T[n];
    return static_cast<T*>(take_large_block(large_block_bytes(bytes)));
}
template <typename T>
void give_working_array(T* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    const std::size_t bytes = n * sizeof(T);
    if (BLOCKS_FROM_HEAP || bytes < POOLED_BYTES)
        delete[] p;
    else
        give_large_block(p, large_block_bytes(bytes));
}

// Allocator of large arrays: from PAGED_FROM on, blocks of whole pages (large_block_bytes), kept for reuse
// from POOLED_BYTES on when `Keep` is set (take_large_block: arrays an operation makes every time it runs),
// mapped directly and unmapped at once from DIRECT_BYTES on otherwise (an object's own arrays). Elements made
// without a value are default-initialised: a trivial one is left unset (resize(n) does not write it), so that
// the owner's own, possibly parallel, fill is its first touch.
template <typename T, bool Keep = true>
class LargeArrayAllocator {
public:
    using value_type = T;
    static constexpr std::size_t PAGED_FROM = Keep ? POOLED_BYTES : DIRECT_BYTES;
    template <typename U>
    struct rebind {
        using other = LargeArrayAllocator<U, Keep>;
    };

    LargeArrayAllocator() = default;
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U, Keep>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (BLOCKS_FROM_HEAP || bytes < PAGED_FROM) return static_cast<T*>(::operator new(bytes));
        if constexpr (Keep) return static_cast<T*>(take_large_block(large_block_bytes(bytes)));
        return static_cast<T*>(map_large_block(large_block_bytes(bytes)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (BLOCKS_FROM_HEAP || bytes < PAGED_FROM)
            ::operator delete(p);
        else if (Keep)
            give_large_block(p, large_block_bytes(bytes));
        else
            unmap_block(p, large_block_bytes(bytes));
    }

    // Default-initialises: a trivial element keeps whatever the memory holds.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }

    template <typename U>
    bool operator==(const LargeArrayAllocator<U, Keep>&) const noexcept {
        return true;
    }
};

// A vector whose resize(n) leaves the new entries unset (assign and resize(n, x) still fill).
template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

// Empties a and gives its block back to the system at once, not to the kept blocks: for an array whose owner
// is done with it while the operation still runs, so that it does not count in the rest of the operation.
template <typename T>
void release_now(LargeArray<T>& a) noexcept {
    const detail::KeepingOff off;
    LargeArray<T>().swap(a);
}

// Empties a and gives its block back: kept for the next array of its size when `keep`, otherwise to the
// system at once (release_now).
template <typename T>
void give_back(LargeArray<T>& a, bool keep) noexcept {
    if (keep)
        LargeArray<T>().swap(a);
    else
        release_now(a);
}

// The same for an object's own arrays: their large blocks go back to the system as soon as they are freed.
template <typename T>
using OwnedArray = std::vector<T, LargeArrayAllocator<T, false>>;

} // namespace QZ
