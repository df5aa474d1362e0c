// The read-out of INFER: every vertex and edge marginal of an engine into the array PPT holds (see
// infer_ops.h for its layout), by a team when the engine's row (engine_traits.h) says its marginals may be
// asked from several threads at once. Each entry is computed by the same calls whichever thread writes it, so
// the array does not depend on the team.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "qz/core/team.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/inference_algorithm.h"

namespace QZ::ops {

// Writes the marginals of eng (an engine type whose marginal calls may run concurrently on different vertices
// and edges, or any engine with team 1) into P: vertex states from P[dim] on, vertex by vertex, then the edge
// states at their weight offsets. With `masses` set, from the masses exhaustive inference left. A stop
// requested meanwhile ends it with Interrupted, P part written.
template <typename idx_t, typename val_t, class Eng>
void read_marginals(const Eng& eng, const AbstractGraph<idx_t>& g, const idx_t* Y, std::size_t dim,
                    bool masses, double* P, int team) {
    const std::size_t n = g.vertices(), m = g.edges();
    // Where each chunk of vertices starts in P: the chunks' state totals added up in order.
    const std::size_t vchunk = team_chunk(n, team, 1024);
    std::vector<std::size_t> start((n + vchunk - 1) / vchunk);
    std::size_t at = dim;
    for (std::size_t c = 0; c < start.size(); ++c) {
        start[c] = at;
        for (std::size_t v = c * vchunk; v < std::min(n, (c + 1) * vchunk); ++v) at += Y[v];
    }
    parallel_chunks_or_stop(n, vchunk, team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t j = start[lo / vchunk];
        for (std::size_t v = lo; v < hi; ++v) {
            const idx_t vv = static_cast<idx_t>(v);
            val_t Z = 0;
            for (idx_t x = 0; x < Y[v]; ++x) {
                val_t psi = 0;
                if (masses)
                    eng.exhaustive_vertex_marginal(vv, x, psi, Z);
                else
                    eng.vertex_marginal(vv, x, psi, Z);
                P[j++] = static_cast<double>(psi) / static_cast<double>(Z);
            }
            if (stop.after(v)) return;
        }
    });
    const std::size_t echunk = team_chunk(m, team, 1024);
    parallel_chunks_or_stop(m, echunk, team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        for (std::size_t e = lo; e < hi; ++e) {
            const idx_t ee = static_cast<idx_t>(e);
            idx_t s = 0, t = 0;
            g.edge(ee, s, t);
            const std::size_t base = eng.edgeWeightOffset(ee);
            val_t block_mass = 0; // summed by the first call, for the whole block
            for (idx_t x = 0; x < Y[s]; ++x) {
                for (idx_t y = 0; y < Y[t]; ++y) {
                    val_t psi = 0, Z = 0;
                    if (masses) {
                        eng.exhaustive_edge_marginal(ee, x, y, psi, block_mass);
                        Z = block_mass;
                    } else {
                        eng.edge_marginal(ee, x, y, psi, Z);
                    }
                    P[base + std::size_t(x) * Y[t] + y] = static_cast<double>(psi) / static_cast<double>(Z);
                }
            }
            if (stop.after(e)) return;
        }
    });
}

} // namespace QZ::ops
