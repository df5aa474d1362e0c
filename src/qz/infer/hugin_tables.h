// The tables that Hugin propagation works on: every node's table of the junction tree in one array, at the
// layout's offsets (junction_layout.h), what the passes keep per node, edge and separator, and the rows they
// work in. The log passes (hugin_log.h), the probability passes (hugin_probability.h), the shifted start
// (hugin_shifted.h) and the read-out (hugin_readout.h) each take these tables with the layout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "qz/core/large_array.h"
#include "qz/infer/hugin_bounds.h"
#include "qz/num/block_math.h"

namespace QZ {

template <typename val_t>
struct HuginTables {
    // Largest number of entries whose exponentials or logarithms are taken in one block.
    static constexpr std::size_t BLOCK = 512;

    LargeArray<val_t> M;              // every node's table, in node order
    LargeArray<char> in_probability;  // per node: its table still holds probabilities (see to_logs)
    LargeArray<val_t> node_top;       // per node: the shift that takes its largest entry to 0
    LargeArray<val_t> edge_top;       // per edge: its largest finite weight (0 for none) on the probability
                                      // path, what the log tables take off its weights on the others
    LargeArray<val_t> sep_scale;      // per separator: the largest entry of its collect message
    LargeArray<ExponentRange> bounds; // per node: its positive entries' range on a bounded shifted path
    LargeArray<val_t> row_max, row_sum, row_log; // one separator's rows, written before read
    LargeArray<val_t> row_one;                   // 1 in every entry: the probability path's separators
    std::vector<val_t> block_x, block_y;         // one block's exponents or logarithms and their results
    // Exponentials of a message's source on the log path, sized at its first message (the budget holds it
    // from the start).
    LargeArray<val_t> source_exp;

    // Turns the table of node C (size entries from offset) into logarithms if it still holds probabilities.
    void to_logs(std::size_t C, std::size_t offset, std::size_t size) {
        if (C >= in_probability.size() || !in_probability[C]) return;
        val_t* T = M.data() + offset;
        val_t x[BLOCK];
        for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
            const std::size_t L = std::min(BLOCK, size - i0);
            std::copy(T + i0, T + i0 + L, x);
            log_values(x, T + i0, L);
        }
        in_probability[C] = 0;
    }
};

namespace detail {

// Tables below this many entries are scanned inline: on a chain's cliques and separators the call through
// the vector kernels' clone dispatch and the combine of their eight maxima cost more than the scan.
inline constexpr std::size_t INLINE_SCAN = 16;

// The largest of a[0 .. n), -inf for none; NaN entries are passed over.
template <typename val_t>
val_t largest_entry(const val_t* a, std::size_t n) {
    if constexpr (std::is_same_v<val_t, double>)
        if (n >= INLINE_SCAN) return largest_value(a, n);
    val_t mx = -std::numeric_limits<val_t>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] > mx) mx = a[i];
    return mx;
}

} // namespace detail

} // namespace QZ
