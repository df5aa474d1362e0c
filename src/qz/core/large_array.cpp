// The blocks of large arrays kept for reuse.
#include "qz/core/large_array.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace QZ {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    void* p;
    std::size_t bytes;
    Clock::time_point since;
};

struct Pool {
    std::mutex lock;
    std::vector<Kept> blocks; // oldest first
    std::size_t bytes = 0;
};

Pool& pool() {
    static Pool* p = new Pool; // never destroyed: arrays may be freed during static destruction
    return *p;
}

void release(void* p) noexcept {
    ::operator delete(p, std::align_val_t(HUGE_PAGE));
}

// Drops, oldest first, the blocks kept too long and those beyond the byte limit; returns them to release
// outside the lock. The room for them in `out` is made before the pool changes, so that a failure leaves
// the pool and `out` as they were and nothing after it can throw.
void expire(Pool& k, Clock::time_point now, std::size_t room, std::vector<Kept>& out) {
    out.reserve(out.size() + k.blocks.size());
    std::size_t i = 0;
    while (i < k.blocks.size() && (now - k.blocks[i].since > RETAINED_FOR || k.bytes + room > RETAINED_BYTES)) {
        k.bytes -= k.blocks[i].bytes;
        out.push_back(k.blocks[i]);
        ++i;
    }
    k.blocks.erase(k.blocks.begin(), k.blocks.begin() + static_cast<std::ptrdiff_t>(i));
}

// Sanitizer builds release every block at once, so that a use after release is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool KEEP = false;
#else
constexpr bool KEEP = true;
#endif

} // namespace

void* take_large_block(std::size_t bytes) {
    if constexpr (KEEP) {
        std::vector<Kept> dropped;
        void* found = nullptr;
        {
            Pool& k = pool();
            std::lock_guard<std::mutex> hold(k.lock);
            expire(k, Clock::now(), 0, dropped);
            // The most recently kept block of this size: the likeliest still in the caches.
            for (std::size_t i = k.blocks.size(); i-- > 0;) {
                if (k.blocks[i].bytes != bytes) continue;
                found = k.blocks[i].p;
                k.bytes -= bytes;
                k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        for (const Kept& b : dropped) release(b.p);
        if (found != nullptr) return found;
    }
    void* p = ::operator new(bytes, std::align_val_t(HUGE_PAGE));
    advise_huge_pages(p, bytes);
    return p;
}

void give_large_block(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
    if (!KEEP || bytes > RETAINED_BYTES) {
        release(p);
        return;
    }
    std::vector<Kept> dropped;
    try {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        const Clock::time_point now = Clock::now();
        expire(k, now, bytes, dropped);
        k.blocks.push_back(Kept{p, bytes, now});
        k.bytes += bytes;
        p = nullptr;
    } catch (...) {
        // No room to note the block: release it (expire changed the pool completely or not at all).
    }
    for (const Kept& b : dropped) release(b.p);
    if (p != nullptr) release(p);
}

void release_kept_large_blocks() noexcept {
    std::vector<Kept> dropped;
    {
        Pool& k = pool();
        std::lock_guard<std::mutex> hold(k.lock);
        dropped.swap(k.blocks);
        k.bytes = 0;
    }
    for (const Kept& b : dropped) release(b.p);
}

} // namespace QZ
