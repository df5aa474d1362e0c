// The loopy schedule of pairwise belief propagation: synchronous sweeps in one OpenMP parallel region until
// the largest change of a linear message value no longer exceeds eps, is exactly 0, or maxIter sweeps have
// run.
//
// The run is a sequence of phases of a PhaseRun (see team.h): the messages' zeroing, the closed form's edge
// factors, then per iteration
//   1. per edge: both messages from the previous copy and the belief products, their normalisation, the
//      change of every entry against the previous copy, and the copy into the previous copy (only the edge's
//      own update reads its previous messages, so the copy needs no extra phase);
//   2. per vertex: the belief products from the new previous copy;
// and last, for engines that do so, the edge normalisers and Bethe terms. Each value is computed by one
// formula from the same inputs whichever thread takes its chunk, and the change is a maximum, so results do
// not depend on the number of threads.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "qz/bp/pairwise_bp.h"
#include "qz/core/interrupt.h"

namespace QZ {

namespace detail {

// One partial maximum per thread, on its own cache line.
template <typename val_t>
struct alignas(64) PartialMax {
    val_t v;
};

// Phases of a loopy run: the zeroing, the closed form's edge factors, the two phases of a sweep, the finish.
enum LoopyPhase : unsigned { ZERO, PREPARE, EDGES, VERTICES, FINISH };
struct LoopyPlan {
    Phase zero, prepare, edges, vertices, finish;
};

// The largest of the partial maxima (0 when none exceeds it), each reset to `lowest` for the next sweep.
template <typename val_t>
val_t collect_change(std::vector<PartialMax<val_t>>& partial, val_t lowest) {
    val_t b = 0;
    for (auto& p : partial) {
        if (p.v > b) b = p.v;
        p.v = lowest;
    }
    return b;
}

} // namespace detail

template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
void PairwiseBP<idx_t, val_t>::runLBP() {
    Eng& eng = static_cast<Eng&>(*this);
    off = static_cast<idx_t>(numMSG / 2);
    constexpr val_t LOWEST =
        std::is_floating_point_v<val_t> ? -std::numeric_limits<val_t>::infinity() : val_t(0);

    // Workspaces for the largest team the region can have, made before it (nothing allocates inside).
    const int nt = team_size();
    const std::size_t stride = scratch_size();
    std::vector<val_t> scratch(std::size_t(nt) * stride);
    std::vector<detail::PartialMax<val_t>> partial(nt, detail::PartialMax<val_t>{LOWEST});
    eng.prepare_team(nt);

    // Engines that form their edge normalisers and Bethe terms inside the run (see finish_items).
    constexpr bool FINISH_IN_RUN = Eng::FINISH_IN_RUN;
    const idx_t max_iter = this->maxIter;
    const val_t epsilon = eps;
    idx_t iterations = 0;
    val_t b = static_cast<val_t>(eps + val_t(1));
    // Checked once per sweep, and before each chunk of a phase (the team then leaves the run at the end of
    // the phase); a stopped run leaves its messages unfinished and throws after the team.
    const StopCheck stop_check;
    bool stopped = false;
    TeamStop chunk_stop;
    auto sweep_on = [&] {
        if (stop_check.stop()) stopped = true;
        if (this->range_exceeded_.load(std::memory_order_relaxed)) return false;
        return !stopped && b > epsilon && iterations < max_iter && b != 0;
    };

    const detail::LoopyPlan plan = loopy_plan<MODE>(eng, nt);
    const Phase& edges = plan.edges;
    const Phase& finish = plan.finish;

    // Called by the thread completing a phase: the next phase, and the change of the sweep just ended.
    auto next = [&](unsigned kind) -> Phase {
        if (chunk_stop.now()) return Phase{PhaseRun::END, 0, 1};
        switch (kind) {
        case detail::ZERO:
            return plan.prepare;
        case detail::PREPARE:
            return sweep_on() ? edges : finish;
        case detail::EDGES:
            b = detail::collect_change(partial, LOWEST);
            return plan.vertices;
        case detail::VERTICES:
            ++iterations;
            return sweep_on() ? edges : finish;
        default:
            return Phase{PhaseRun::END, 0, 1};
        }
    };

    auto work = [&](unsigned kind, std::size_t lo, std::size_t hi, unsigned tid) {
        if (chunk_stop.now()) return;
        loopy_work<MODE>(eng, kind, lo, hi, scratch.data() + std::size_t(tid) * stride, tid, partial[tid].v);
    };

    PhaseRun phases(static_cast<unsigned>(nt));
    phases.start(plan.zero, next);
#pragma omp parallel num_threads(nt)
    {
        phases.run(static_cast<unsigned>(omp_get_thread_num()), work, next);
        if constexpr (!FINISH_IN_RUN) eng.Eng::prepareEdgeZ();
    }
    if (stopped) throw Interrupted();
    chunk_stop.end();
    check_range();
    lastIters = iterations;
    if constexpr (FINISH_IN_RUN)
        this->A_val = eng.finish_total();
    else
        this->A_val = eng.Eng::A_local();
}

// The phases of a loopy run for a team of nt threads, cut into chunks (see team_chunk); results do not depend
// on the cut.
template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
detail::LoopyPlan PairwiseBP<idx_t, val_t>::loopy_plan(Eng& eng, int nt) {
    // Sum-product over floating-point values sends small edges in closed or product form (edge_forms.h).
    constexpr bool CLOSED_FORM = !MODE && std::is_floating_point_v<val_t>;
    const auto cut = [&](std::size_t items, std::size_t least) { return team_chunk(items, nt, least); };
    std::size_t finish_items = 0;
    if constexpr (Eng::FINISH_IN_RUN) finish_items = eng.finish_items();
    const std::size_t zero_items = std::size_t(off) + prods.size();
    return {Phase{detail::ZERO, zero_items, cut(zero_items, 4096)},
            Phase{detail::PREPARE, CLOSED_FORM ? m_ : 0, cut(m_, 256)}, Phase{detail::EDGES, m_, cut(m_, 32)},
            Phase{detail::VERTICES, n_, cut(n_, 128)},
            Phase{detail::FINISH, finish_items, Eng::FINISH_CHUNK}};
}

// Items lo..hi-1 of a phase of kind `kind`, on thread tid with its workspace ws; an edge sweep raises pmax,
// the thread's partial maximum, to the largest change of its edges.
template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
void PairwiseBP<idx_t, val_t>::loopy_work(Eng& eng, unsigned kind, std::size_t lo, std::size_t hi, val_t* ws,
                                          unsigned tid, val_t& pmax) {
    constexpr bool CLOSED_FORM = !MODE && std::is_floating_point_v<val_t>;
    switch (kind) {
    case detail::ZERO:
        zero_run_state(lo, hi, off, eng.Eng::project_E(val_t(0)));
        break;
    case detail::PREPARE:
        if constexpr (CLOSED_FORM) eng.prepare_sweep_edges(lo, hi);
        break;
    case detail::EDGES: {
        const val_t p = sweep_edges<MODE>(eng, lo, hi, ws, tid);
        if (p > pmax) pmax = p;
        break;
    }
    case detail::VERTICES:
        for (std::size_t v = lo; v < hi; ++v) refresh_products(v);
        break;
    case detail::FINISH:
        if constexpr (Eng::FINISH_IN_RUN) eng.finish(lo, hi);
        break;
    default:
        break;
    }
}

// Both copies and the previous linear values of the messages at lo.. (items below half), then the belief
// products (items from half on).
template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::zero_run_state(std::size_t lo, std::size_t hi, std::size_t half, val_t e0) {
    const std::size_t mhi = std::min(hi, half);
    for (std::size_t j = lo; j < mhi; ++j) {
        M[j] = 0;
        M[half + j] = 0;
        lin_[j] = e0;
    }
    for (std::size_t j = std::max(lo, half); j < hi; ++j) prods[j - half] = 0;
}

// One sweep over the edges lo..hi-1 with the workspace ws of thread tid; the largest change of their
// entries, or the lowest value when they have none.
template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
val_t PairwiseBP<idx_t, val_t>::sweep_edges(Eng& eng, std::size_t lo, std::size_t hi, val_t* ws,
                                            unsigned tid) {
    constexpr val_t LOWEST =
        std::is_floating_point_v<val_t> ? -std::numeric_limits<val_t>::infinity() : val_t(0);
    constexpr bool CLOSED_FORM = !MODE && std::is_floating_point_v<val_t>;
    val_t pmax = LOWEST;
    if constexpr (CLOSED_FORM) {
        // Binary edges in closed form, group by group; the others of a group by the general update.
        const std::size_t half = off;
        for (std::size_t g = lo; g < hi; g += Eng::SWEEP_GROUP) {
            const std::size_t ge = std::min(hi, g + Eng::SWEEP_GROUP);
            bool rest[Eng::SWEEP_GROUP];
            eng.sweep_binary_edges(g, ge, half, pmax, rest);
            for (std::size_t e = g; e < ge; ++e)
                if (rest[e - g]) sweep_edge<MODE>(eng, e, ws, tid, pmax);
        }
    } else {
        for (std::size_t e = lo; e < hi; ++e) sweep_edge<MODE>(eng, e, ws, tid, pmax);
    }
    return pmax;
}

// The general update of both messages of edge e, their normalisation, and the change of every entry against
// the previous copy (raising pmax), which then takes the new values.
template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
void PairwiseBP<idx_t, val_t>::sweep_edge(Eng& eng, std::size_t e, val_t* ws, unsigned tid, val_t& pmax) {
    const idx_t* Y = this->Y;
    send<MODE>(eng, e, false, ws, tid);
    send<MODE>(eng, e, true, ws, tid);
    eng.normalize_edge(e);
    // The edge's two messages are contiguous: offsets[2e] .. offsets[2e] + Y[t] + Y[s] - 1.
    const std::size_t mlo = offsets[2 * e];
    const std::size_t mhi = mlo + Y[ends_[2 * e]] + Y[ends_[2 * e + 1]];
    for (std::size_t j = mlo; j < mhi; ++j) store_entry(j, M[j], eng.Eng::project_E(M[j]), off, pmax);
}

// The change of an entry is that of its linear value against the previous copy's.
template <typename idx_t, typename val_t>
template <bool IN_RANGE>
inline void PairwiseBP<idx_t, val_t>::store_entry(std::size_t j, val_t u, val_t l, std::size_t half,
                                                  val_t& pmax) {
    const val_t eb = lin_[j];
    val_t c;
    if constexpr (std::is_floating_point_v<val_t>)
        c = std::fabs(l - eb);
    else
        c = l > eb ? static_cast<val_t>(l - eb) : static_cast<val_t>(eb - l);
    if constexpr (std::is_floating_point_v<val_t> && !IN_RANGE) {
        // An undefined change counts as unconverged, the same on every thread.
        if (std::isnan(c)) c = std::numeric_limits<val_t>::infinity();
        // Below the exponential's range a linear value no longer shows a change, which a large weight can
        // still bring to bear: there the change of the logarithm counts.
        const val_t was = M[half + j];
        if ((u < -val_t(EXP_EXACT) || was < -val_t(EXP_EXACT)) && u != was) {
            const val_t dl = u > was ? static_cast<val_t>(u - was) : static_cast<val_t>(was - u);
            if (!(dl <= c)) c = dl;
        }
    }
    if (c > pmax) pmax = c;
    lin_[j] = l;
    M[j] = u;
    M[half + j] = u;
}

} // namespace QZ
