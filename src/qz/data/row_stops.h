// The interrupt check of loops over a table's rows: once per block of rows worth about 2^20 cells of
// work, so that neither wide rows nor a long table of narrow (or empty) rows delay a stop.
#pragma once

#include <algorithm>
#include <cstdint>

#include "qz/core/interrupt.h"

namespace QZ {

class RowStops {
public:
    // cells_per_row: the work a row costs, in cells read or counted (0 counts as 1).
    explicit RowStops(std::uint64_t cells_per_row) noexcept
        : block_(std::max<std::uint64_t>(1, CELLS / std::max<std::uint64_t>(1, cells_per_row))),
          left_(block_) {}

    // Throws Interrupted at the end of a block once a stop is requested.
    void after_row() {
        if (--left_ != 0) return;
        left_ = block_;
        throw_if_stopped(check_);
    }

private:
    static constexpr std::uint64_t CELLS = std::uint64_t(1) << 20;
    const StopCheck check_;
    std::uint64_t block_, left_;
};

} // namespace QZ
