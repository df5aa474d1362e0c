// Walks of a table over some vertices against a table over a subset of them (a junction-tree clique and one
// of its separators, an edge's weights, an observed vertex, or the vertices a node's marginals are read
// from, and those against each vertex and edge read).
//
// Both tables are mixed-radix, the smallest member least significant. Dropping the members with one state,
// the large table's members fall into alternating runs of shared members (a contiguous block in both tables)
// and members of its own (summed over or broadcast). The innermost three runs form the block
//   large[c + (j * y + k) * a + i]  <->  small[s + j * a + i],   i < a, k < y, j < b
// (a, b: the shared runs, either possibly empty; y: the own run between them), and a mixed-radix counter
// over the remaining runs gives each block's bases c and s. A grid's clique and separator are one block.
#pragma once

#include <cstddef>
#include <vector>

namespace QZ {

// One outer run: its number of joint states and its place values in the large and the small table.
struct SubTableRun {
    std::size_t count;
    std::size_t large_stride;
    std::size_t small_stride;
};

// The innermost block (see above) and the outer runs from outer_begin to outer_end of a run list.
struct SubTableLayout {
    std::size_t a = 1, y = 1, b = 1;
    std::size_t outer_begin = 0, outer_end = 0;
};

// Appends to `runs` the outer runs of the large table over the members `large` (ascending, `count` of them)
// against the small table over those of them for which in_small(i) holds, and answers the layout. Y gives
// every member's number of states; a member without states leaves the large table without entries, which
// for_each_sub_block then visits none of.
template <typename idx_t, typename InSmall, typename Runs>
SubTableLayout sub_table_layout(const idx_t* Y, const idx_t* large, std::size_t count, InSmall&& in_small,
                                Runs& runs) {
    // The merged runs, innermost first, go to the end of `runs`; a shared run has a small place value, an own
    // run none. The innermost three that form the block are then taken out again.
    const std::size_t first = runs.size();
    std::size_t large_place = 1, small_place = 1;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t y = Y[large[i]];
        if (y == 1) continue;
        const bool in = in_small(i);
        if (runs.size() > first && (runs.back().small_stride != 0) == in) {
            runs.back().count *= y;
        } else {
            runs.push_back({y, large_place, in ? small_place : 0});
        }
        large_place *= y;
        if (in) small_place *= y;
    }
    SubTableLayout L;
    std::size_t r = first;
    auto take = [&](bool shared, std::size_t& to) {
        if (r < runs.size() && (runs[r].small_stride != 0) == shared) to = runs[r++].count;
    };
    take(true, L.a);
    take(false, L.y);
    take(true, L.b);
    runs.erase(runs.begin() + std::ptrdiff_t(first), runs.begin() + std::ptrdiff_t(r));
    L.outer_begin = first;
    L.outer_end = runs.size();
    return L;
}

// Calls block(c, s) for the base of every block of the layout, the outer runs' counter counting up with the
// first run fastest. digit holds room for one digit per outer run.
template <typename Block>
void for_each_sub_block(const SubTableLayout& L, const SubTableRun* runs, std::size_t* digit, Block&& block) {
    const SubTableRun* first = runs + L.outer_begin;
    const std::size_t depth = L.outer_end - L.outer_begin;
    for (std::size_t k = 0; k < depth; ++k) {
        if (first[k].count == 0) return; // a member without states: no entry at all
        digit[k] = 0;
    }
    std::size_t c = 0, s = 0;
    while (true) {
        block(c, s);
        std::size_t k = 0;
        for (; k < depth; ++k) {
            c += first[k].large_stride;
            s += first[k].small_stride;
            if (++digit[k] < first[k].count) break;
            c -= digit[k] * first[k].large_stride;
            s -= digit[k] * first[k].small_stride;
            digit[k] = 0;
        }
        if (k == depth) return;
    }
}

// small[s] = op(small[s], large[c]) for every entry c of the large table and its entry s of the small, in
// increasing c for each s.
template <typename val_t, typename Op>
void reduce_into_sub(const SubTableLayout& L, const SubTableRun* runs, std::size_t* digit,
                     const val_t* __restrict large, val_t* __restrict small, Op op) {
    const std::size_t a = L.a, y = L.y, b = L.b;
    for_each_sub_block(L, runs, digit, [&](std::size_t c, std::size_t s) {
        const val_t* src = large + c;
        val_t* dst = small + s;
        if (a == 1) {
            for (std::size_t j = 0; j < b; ++j) {
                val_t acc = dst[j];
                for (std::size_t k = 0; k < y; ++k) acc = op(acc, src[j * y + k]);
                dst[j] = acc;
            }
            return;
        }
        for (std::size_t j = 0; j < b; ++j)
            for (std::size_t k = 0; k < y; ++k) {
                const val_t* in = src + (j * y + k) * a;
                val_t* out = dst + j * a;
                for (std::size_t i = 0; i < a; ++i) out[i] = op(out[i], in[i]);
            }
    });
}

// small[s] += the sum of large over the entries at s (small must start at 0 where it is to be the sum).
template <typename val_t>
void sum_into_sub(const SubTableLayout& L, const SubTableRun* runs, std::size_t* digit,
                  const val_t* __restrict large, val_t* __restrict small) {
    reduce_into_sub(L, runs, digit, large, small, [](val_t acc, val_t v) { return acc + v; });
}

// small[s] = the largest of small[s] and the entries of large at s; NaN entries are passed over.
template <typename val_t>
void max_into_sub(const SubTableLayout& L, const SubTableRun* runs, std::size_t* digit,
                  const val_t* __restrict large, val_t* __restrict small) {
    reduce_into_sub(L, runs, digit, large, small, [](val_t acc, val_t v) { return v > acc ? v : acc; });
}

// op(large[c], small[s]) for every entry c of the large table and its entry s of the small.
template <typename val_t, typename Op>
void apply_sub(const SubTableLayout& L, const SubTableRun* runs, std::size_t* digit, val_t* __restrict large,
               const val_t* __restrict small, Op op) {
    const std::size_t a = L.a, y = L.y, b = L.b;
    for_each_sub_block(L, runs, digit, [&](std::size_t c, std::size_t s) {
        val_t* dst = large + c;
        const val_t* src = small + s;
        if (a == 1) {
            for (std::size_t j = 0; j < b; ++j) {
                const val_t v = src[j];
                for (std::size_t k = 0; k < y; ++k) op(dst[j * y + k], v);
            }
            return;
        }
        for (std::size_t j = 0; j < b; ++j)
            for (std::size_t k = 0; k < y; ++k) {
                val_t* out = dst + (j * y + k) * a;
                const val_t* in = src + j * a;
                for (std::size_t i = 0; i < a; ++i) op(out[i], in[i]);
            }
    });
}

} // namespace QZ
