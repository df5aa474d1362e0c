// The start of the shifted path of Hugin propagation: each log table that the max-product passes calibrated
// (hugin_log.h), shifted on the way to a largest entry of 0 and turned into probabilities with one
// exponential per entry, for the sum-product passes in probabilities (hugin_probability.h, with DIVIDE) to
// run on instead of the log passes' one exponential per entry and message. The max-product distribute pass
// turns each table as soon as it is calibrated, while it is still in the cache.
//
// An entry t of a table bounds the probability of every joint state it holds by e^(t + L), L the logarithm of
// the number of joint states; the passes move an entry against its table's largest by at most a factor e^L,
// and a table's largest lies within e^(-L) and e^L. So an entry with t + L below the logarithm of the
// smallest normal value is taken as 0, one with t - 2L above it stays normal throughout; an entry between the
// two (or 2L past the range) leaves the model to the log path.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "qz/infer/exp_log.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/num/block_math.h"

namespace QZ {

// The bounds above for L = log_states: a shifted entry below `cut` is taken as 0, one at `keep` or above
// stays normal.
template <typename val_t>
struct ShiftedRange {
    val_t cut, keep;

    explicit ShiftedRange(double log_states) {
        const double low = std::log(double(std::numeric_limits<val_t>::min()));
        cut = static_cast<val_t>(low - log_states - 1);
        keep = static_cast<val_t>(low + 2 * log_states + 1);
    }
    // Whether an entry can stay at all: the largest, 0, must.
    bool usable() const { return keep < 0; }
};

// Shifts node C's calibrated max-product table to a largest entry of 0, keeping the shift in node_top, and
// turns it into probabilities. False, with the table untouched, when it has no possible entry or an entry
// between the bounds.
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
    return true;
}

} // namespace QZ
