// Random centre rows for the hidden units of a layered model: L units, H centres each, drawn from
// the rows 0..N-1 as consecutive random orderings of those rows.
#pragma once

#include "qz/core/interrupt.h"
#include "qz/core/messages/data.h"
#include "qz/data/uniform_draw.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace QZ {

// A new array of L*H row numbers (the caller releases it with delete[]): entry v*H + h is the
// h-th centre of unit v. The rows are taken from a pool that is refilled with 0..N-1 whenever it
// runs empty; each entry leaves the pool at a position drawn uniformly from the engine, or
// without a draw when the pool holds one row. With N = 0 nothing is drawn and every entry is 0. A stop
// requested meanwhile ends the drawing with Interrupted.
template <typename T>
T* randomCenters(const T& L, const T& H, const T& N, std::mt19937* random_engine) {
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(L), static_cast<std::uint64_t>(H), &count) ||
        count > std::numeric_limits<size_t>::max() / sizeof(T))
        throw std::out_of_range(msg::TOO_MANY_CENTRES);
    auto selected = std::make_unique<T[]>(static_cast<size_t>(count));
    if (N == 0) return selected.release();
    std::vector<T> pool;
    pool.reserve(static_cast<size_t>(N));
    // Each draw moves up to N rows of the pool: a stop request is checked every 2^22 of them or so.
    const StopCheck stop_check;
    std::uint64_t work = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        work += static_cast<std::uint64_t>(pool.size()) + 1;
        if (work >= (std::uint64_t{1} << 22)) {
            work = 0;
            throw_if_stopped(stop_check);
        }
        if (pool.empty())
            for (T row = 0; row < N; ++row) pool.push_back(row);
        size_t at = 0;
        if (pool.size() > 1) {
            std::uniform_int_distribution<uniform_draw_t<T>> pick(
                0, static_cast<uniform_draw_t<T>>(pool.size() - 1));
            at = static_cast<size_t>(pick(*random_engine));
        }
        selected[static_cast<size_t>(k)] = pool[at];
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return selected.release();
}

} // namespace QZ
