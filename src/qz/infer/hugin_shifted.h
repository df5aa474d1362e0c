// The start of the shifted path of Hugin propagation: the log tables that the max-product passes calibrated
// (hugin_log.h), each shifted on the way to a largest entry of 0, turned into probabilities with one
// exponential per entry, for the sum-product passes in probabilities (hugin_probability.h, with DIVIDE) to
// run on instead of the log passes' one exponential per entry and message.
//
// An entry t of a table bounds the probability of every joint state it holds by e^(t + L), L the logarithm of
// the number of joint states; the passes move an entry against its table's largest by at most a factor e^L,
// and a table's largest lies within e^(-L) and e^L. So an entry with t + L below the logarithm of the
// smallest normal value is taken as 0, one with t - 2L above it stays normal throughout; an entry between the
// two (or 2L past the range) leaves the tables to the log path untouched.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "qz/core/interrupt.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/num/block_math.h"

namespace QZ {

// Turns the max-product tables, less their shifts node_top, into probabilities when every entry is taken as 0
// or stays normal (see above), log_states being L; answers whether it did. No table is then flagged as
// probabilities: the read-out flags each as the distribute pass calibrates it.
template <typename idx_t, typename val_t>
bool shifted_to_probabilities(JunctionLayout<idx_t>& layout, HuginTables<val_t>& tables, double log_states) {
    constexpr std::size_t BLOCK = HuginTables<val_t>::BLOCK;
    const double L = log_states;
    const double low = std::log(double(std::numeric_limits<val_t>::min()));
    const val_t cut = static_cast<val_t>(low - L - 1), keep = static_cast<val_t>(low + 2 * L + 1);
    if (!(keep < 0)) return false;
    // The tables are not shifted yet: entry t of node C stands for t - node_top[C].
    for (std::size_t C = 0; C < layout.nodes_; ++C) {
        const val_t* T = tables.M.data() + std::size_t(layout.Moff[C]);
        const val_t top = tables.node_top[C];
        for (std::size_t i = 0; i < std::size_t(layout.YC[C]); ++i)
            if (T[i] - top >= cut && T[i] - top < keep) return false;
    }
    val_t* x = tables.block_x.data();
    const StopCheck stop_check;
    for (std::size_t C = 0; C < layout.nodes_; ++C) {
        throw_if_stopped(stop_check);
        val_t* T = tables.M.data() + std::size_t(layout.Moff[C]);
        const std::size_t size = layout.YC[C];
        const val_t top = tables.node_top[C];
        for (std::size_t i0 = 0; i0 < size; i0 += BLOCK) {
            const std::size_t n = std::min(BLOCK, size - i0);
            for (std::size_t j = 0; j < n; ++j) {
                const val_t t = T[i0 + j] - top;
                x[j] = t < cut ? -std::numeric_limits<val_t>::infinity() : t;
            }
            exp_values(x, T + i0, n);
        }
    }
    std::fill(tables.in_probability.begin(), tables.in_probability.end(), char(0));
    return true;
}

} // namespace QZ
