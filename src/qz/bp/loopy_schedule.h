// The loopy schedule of pairwise belief propagation: synchronous sweeps in one OpenMP parallel region until
// the largest change of a linear message value no longer exceeds eps, is exactly 0, or maxIter sweeps have
// run.
//
// One iteration is two work-shared phases, each ending in a barrier whose waiting threads yield their core
// (YieldingBarrier):
//   1. per edge (static schedule): both messages from the previous copy and the belief products, their
//      normalisation, the change of every entry against the previous copy, and the copy into the previous
//      copy (only the edge's own update reads its previous messages, so the copy needs no extra barrier);
//   2. per vertex: the belief products from the new previous copy.
// Each value is computed by one formula from the same inputs whatever the thread count, and the change is a
// maximum, so results do not depend on the number of threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "qz/bp/pairwise_bp.h"

namespace QZ {

namespace detail {

// One partial maximum per thread, on its own cache line.
template <typename val_t>
struct alignas(64) PartialMax {
    val_t v;
};

} // namespace detail

template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
void PairwiseBP<idx_t, val_t>::runLBP() {
    Eng& eng = static_cast<Eng&>(*this);
    const idx_t* Y = this->Y;
    off = static_cast<idx_t>(numMSG / 2);
    const std::size_t half = off;
    const val_t e0 = eng.Eng::project_E(val_t(0));
    constexpr val_t LOWEST =
        std::is_floating_point_v<val_t> ? -std::numeric_limits<val_t>::infinity() : val_t(0);

    // Workspaces for the largest team the region can have, made before it (nothing allocates inside).
    const int nt = team_size();
    const std::size_t stride = 2 * std::max<std::size_t>(ymax_, 1);
    std::vector<val_t> scratch(std::size_t(nt) * stride);
    std::vector<detail::PartialMax<val_t>> partial(nt);
    eng.prepare_team(nt);
    YieldingBarrier barrier(static_cast<unsigned>(nt));

    // Sum-product over floating-point values sends binary edges in closed form (see lbp.h).
    constexpr bool CLOSED_FORM = !MODE && std::is_floating_point_v<val_t>;
    const val_t b0 = static_cast<val_t>(eps + val_t(1));
    const idx_t max_iter = this->maxIter;
    const val_t epsilon = eps;
    idx_t iterations = 0;

#pragma omp parallel num_threads(nt)
    {
        const std::size_t tid = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t team = static_cast<std::size_t>(omp_get_num_threads());
        val_t* work = scratch.data() + tid * stride;
#pragma omp master
        barrier.reset(static_cast<unsigned>(team)); // the runtime may give fewer threads than asked
#pragma omp for schedule(static) nowait
        for (std::size_t j = 0; j < 2 * half; ++j) M[j] = 0;
#pragma omp for schedule(static) nowait
        for (std::size_t j = 0; j < half; ++j) lin_[j] = e0;
#pragma omp for schedule(static)
        for (std::size_t j = 0; j < prods.size(); ++j) prods[j] = 0;
        if constexpr (CLOSED_FORM) eng.prepare_sweeps(); // ends in a barrier

        idx_t i = 0;
        val_t b = b0;
        while (b > epsilon && i < max_iter && b != 0) {
            val_t pmax = LOWEST;
#pragma omp for schedule(static) nowait
            for (std::size_t e = 0; e < m_; ++e) {
                if constexpr (CLOSED_FORM) {
                    if (eng.sweep_binary_edge(e, half, pmax)) continue;
                }
                send<MODE>(eng, e, false, work, tid);
                send<MODE>(eng, e, true, work, tid);
                eng.normalize_edge(e);
                // The edge's two messages are contiguous: offsets[2e] .. offsets[2e] + Y[t] + Y[s] - 1.
                const std::size_t lo = offsets[2 * e];
                const std::size_t hi = lo + Y[ends_[2 * e]] + Y[ends_[2 * e + 1]];
                for (std::size_t j = lo; j < hi; ++j) {
                    const val_t ea = eng.Eng::project_E(M[j]);
                    const val_t eb = lin_[j];
                    val_t c = ea > eb ? static_cast<val_t>(ea - eb) : static_cast<val_t>(eb - ea);
                    if constexpr (std::is_floating_point_v<val_t>) {
                        // An undefined change counts as unconverged, the same on every thread.
                        if (std::isnan(c)) c = std::numeric_limits<val_t>::infinity();
                    }
                    if (c > pmax) pmax = c;
                    lin_[j] = ea;
                    M[half + j] = M[j];
                }
            }
            partial[tid].v = pmax;
            barrier.arrive_and_wait();
            b = 0;
            for (std::size_t k = 0; k < team; ++k)
                if (partial[k].v > b) b = partial[k].v;
#pragma omp for schedule(static) nowait
            for (std::size_t v = 0; v < n_; ++v) refresh_products(v);
            barrier.arrive_and_wait();
            ++i;
        }
#pragma omp master
        iterations = i;
        eng.Eng::prepareEdgeZ();
    }
    lastIters = iterations;
    this->A_val = eng.Eng::A_local();
}

} // namespace QZ
