// The mixed-radix counter over the free vertices' states that the exhaustive walks step through.
#pragma once

#include <vector>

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

} // namespace QZ
