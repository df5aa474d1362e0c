// The walk of exhaustive inference over the joint states: a mixed-radix counter over the free vertices'
// states, with each state's log potential and weight cells.
#pragma once

#include <cstddef>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/infer/wide_sum.h"

namespace QZ {

// Advances the free vertices of `state` to the next joint state, the first free vertex the least
// significant digit (vertex v counts to Y[v]); answers false once every digit has wrapped back to 0.
template <typename idx_t>
bool next_joint_state(std::vector<idx_t>& state, const std::vector<idx_t>& free_vertices, const idx_t* Y) {
    for (const idx_t v : free_vertices) {
        if (++state[v] < Y[v]) return true;
        state[v] = 0;
    }
    return false;
}

// The joint states the walk visits: the free vertices of `state` advanced as a mixed-radix counter (the
// first free vertex least significant); `ends` holds the two ends of every edge, `woff` and `Y` the
// weight layout of the weights w.
template <typename idx_t, typename val_t>
struct JointStateWalk {
    const std::vector<std::size_t>& ends;
    std::vector<idx_t>& state;
    const std::vector<idx_t>& free_vertices;
    const idx_t* woff;
    const idx_t* Y;
    const val_t* w;
};

// Visits every state once, calling f(lp, cells) with the state's log potential (integer weights summed
// exactly in 128 bits, see wide_sum.h) and its weight cells; a stop request ends it with an exception.
template <typename idx_t, typename val_t, typename F>
void for_each_joint_state(const JointStateWalk<idx_t, val_t>& walk, F&& f) {
    const std::size_t m = walk.ends.size() / 2;
    std::vector<std::size_t> cell(m);
    constexpr std::size_t STOP_BLOCK = std::size_t(1) << 12; // states between two stop checks
    const StopCheck stop_check;
    std::size_t visited = 0;
    for (;;) {
        if ((++visited & (STOP_BLOCK - 1)) == 0) throw_if_stopped(stop_check);
        wide_sum_t<val_t> lp = 0;
        for (std::size_t e = 0; e < m; ++e) {
            const std::size_t t = walk.ends[2 * e + 1];
            cell[e] = std::size_t(walk.woff[e]) + std::size_t(walk.state[walk.ends[2 * e]]) * walk.Y[t] +
                      walk.state[t];
            lp += walk.w[cell[e]];
        }
        f(lp, cell);
        if (!next_joint_state(walk.state, walk.free_vertices, walk.Y)) return;
    }
}

} // namespace QZ
