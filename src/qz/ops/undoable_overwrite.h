// Overwriting an array in place, stride by stride, so that a stop requested meanwhile leaves it as it was
// without a second array of it: INITGAUSS draws a model's weights this way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"

namespace QZ::ops {

namespace detail {

// Whether every bit of a[0 .. n) is zero (a +0 that reads as zero, unlike -0, is restored by a clear).
template <typename T>
bool all_bits_zero(const T* a, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(a);
    unsigned char any = 0;
    for (std::size_t i = 0; i < n * sizeof(T); ++i) any |= bytes[i];
    return any == 0;
}

} // namespace detail

// Writes a[i] = next() for i = 0 .. n-1 in order, checking `stop` (anything with a bool stop() const, such as
// StopCheck) before each STOP_STRIDE entries but the first. Before a stride is written, its old entries are
// copied aside unless all their bits are zero (a model's weights after MODEL need no copy), into an array
// at their own places whose untouched pages take no memory (from a page on), charged to the memory budget
// stride by stride. On a stop the written strides are restored and false is answered; true once every entry
// is written. Where the copy does not fit the budget, its strides are released and the rest is written to the
// end unchecked.
template <typename T, typename Next, typename Stop>
bool overwrite_undoably(T* a, std::size_t n, Next&& next, const Stop& stop) {
    static_assert(std::is_arithmetic_v<T>, "a cleared entry must read as T{}");
    const std::size_t strides = (n + STOP_STRIDE - 1) / STOP_STRIDE;
    // A copy of a page or more is a fresh mapping, charged as its strides are written; a smaller one is
    // cleared when made, and charged whole.
    const std::uint64_t whole = std::uint64_t(n) * sizeof(T);
    const bool mapped = zeroed_array_mapped(n * sizeof(T));
    auto drop = [n](T* p) { free_zeroed_array(p, n); };
    std::unique_ptr<T[], decltype(drop)> copy(nullptr, drop);
    std::vector<char> copied;
    MemoryCharge charge;
    bool undoable = true;
    // Copies stride [lo, hi) aside; false where the copy does not fit.
    const auto save = [&](std::size_t s, std::size_t lo, std::size_t hi) {
        try {
            if (!copy) {
                if (!mapped && !charge.try_grow(whole)) return false;
                copied.assign(strides, 0);
                copy.reset(new_zeroed_array<T>(n));
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (mapped && !charge.try_grow(std::uint64_t(hi - lo) * sizeof(T))) return false;
        std::copy(a + lo, a + hi, copy.get() + lo);
        copied[s] = 1;
        return true;
    };
    for (std::size_t s = 0; s < strides; ++s) {
        const std::size_t lo = s * STOP_STRIDE, hi = std::min(n, lo + STOP_STRIDE);
        if (undoable && s > 0 && stop.stop()) {
            for (std::size_t r = 0; r < s; ++r) {
                const std::size_t rlo = r * STOP_STRIDE, rhi = rlo + STOP_STRIDE;
                if (copy && copied[r])
                    std::copy(copy.get() + rlo, copy.get() + rhi, a + rlo);
                else
                    std::fill(a + rlo, a + rhi, T{});
            }
            return false;
        }
        if (undoable && !detail::all_bits_zero(a + lo, hi - lo) && !save(s, lo, hi)) {
            undoable = false;
            copy.reset();
            charge.reset();
        }
        for (std::size_t i = lo; i < hi; ++i) a[i] = next();
    }
    return true;
}

} // namespace QZ::ops
