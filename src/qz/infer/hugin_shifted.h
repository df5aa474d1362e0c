// The start of the shifted path of Hugin propagation: each log table that the max-product passes calibrated
// (hugin_log.h), shifted on the way to a largest entry of 0 and turned into probabilities with one
// exponential per entry, for the sum-product passes in probabilities (hugin_probability.h) to
// run on instead of the log passes' one exponential per entry and message. The max-product distribute pass
// turns each table as soon as it is calibrated, while it is still in the cache.
//
// An entry t of a table bounds the probability of every joint state it holds by e^(t + L), L the logarithm of
// the number of joint states; the passes move an entry against its table's largest by at most a factor e^L,
// and a table's largest lies within e^(-L) and e^L. So an entry with t + L below the logarithm of the
// smallest normal value is taken as 0, one with t - 2L above it stays normal throughout; an entry between the
// two (or 2L past the range) leaves the model to the log path.
//
// Past that, on a large model, no bound holds a priori (an entry may move by the number of joint states of
// all other vertices), so the range is checked as the passes go: nothing but -inf is taken as 0, an entry
// whose exponential would not be normal leaves the model to the log path, and the probability passes keep
// each table's range (hugin_bounds.h), starting from the one its exponentials have here.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "qz/infer/exp_log.h"
#include "qz/infer/hugin_bounds.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/num/block_math.h"

namespace QZ {

// The bounds above for L = log_states: a shifted entry below `cut` is taken as 0, one at `keep` or above
// stays normal. When the largest entry, 0, could not stay, the range is `bounded` instead: only -inf is cut,
// and an entry below `keep`, just above the logarithm of the smallest normal value, cannot stay.
template <typename val_t>
struct ShiftedRange {
    val_t cut, keep;
    bool bounded = false;

    explicit ShiftedRange(double log_states) {
        const double low = std::log(double(std::numeric_limits<val_t>::min()));
        cut = static_cast<val_t>(low - log_states - 1);
        keep = static_cast<val_t>(low + 2 * log_states + 1);
        if (keep < 0) return;
        bounded = true;
        cut = std::numeric_limits<val_t>::lowest();
        keep = static_cast<val_t>(low + 1);
    }
};

// Shifts node C's calibrated max-product table to a largest entry of 0, keeping the shift in node_top, and
// turns it into probabilities; on a bounded range keeps the range of its entries in bounds. False when it has
// no possible entry or an entry between the bounds (the table is then untouched).
template <typename idx_t, typename val_t>
bool shift_to_probabilities(const JunctionLayout<idx_t>& layout, HuginTables<val_t>& tables, std::size_t C,
                            const ShiftedRange<val_t>& range) {
    val_t* T = tables.M.data() + layout.table_offset(C);
    const std::size_t size = layout.table_size(C);
    const val_t top = detail::largest_entry(static_cast<const val_t*>(T), size);
    if (!std::isfinite(top)) return false;
    if constexpr (std::is_same_v<val_t, double>) {
        if (size < detail::INLINE_SCAN) {
            for (std::size_t i = 0; i < size; ++i) {
                const val_t t = T[i] - top;
                if (t >= range.cut && t < range.keep) return false;
            }
        } else if (any_shifted_between(T, size, top, range.cut, range.keep)) {
            return false;
        }
        tables.node_top[C] = top;
        exp_shifted_or_zero(T, size, top, range.cut);
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            const val_t t = T[i] - top;
            if (t >= range.cut && t < range.keep) return false;
        }
        tables.node_top[C] = top;
        for (std::size_t i = 0; i < size; ++i) {
            const val_t t = T[i] - top;
            T[i] = t < range.cut ? val_t(0) : QZ::exp<val_t>(t);
        }
    }
    // Every entry is now 0 or normal and at most about 1.
    if (range.bounded) ExponentBounds<val_t>::row(T, size, tables.bounds[C]);
    return true;
}

} // namespace QZ
