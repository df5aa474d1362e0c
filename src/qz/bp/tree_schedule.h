// Exact two-pass belief propagation on a forest. For every component, rooted at its smallest vertex (vertex 0
// first), an inward pass sends each vertex's message to its parent once its subtree has sent (post-order,
// children in incident-edge order), and an outward pass sends each vertex's message to every child just
// before descending into it (pre-order). The graph is fixed while the engine lives, so both visiting orders
// are laid out once, by a walk over an explicit stack (depth is not limited by the call stack), and every run
// replays them. Components do not interact, so all inward passes run before all outward passes. Each
// floating-point message is normalised as soon as it is sent (by the closed or product form of edge_forms.h,
// or by log-sum-exp relative to its largest entry), so belief products stay bounded however deep the tree:
// the marginals do not see a message's constant shift.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <vector>

#include "qz/bp/pairwise_bp.h"
#include "qz/infer/exp_log.h"

namespace QZ {

namespace detail {

// A vertex on the stack of the walk: its parent, the next incident entry to visit and the edge to the parent.
template <typename idx_t>
struct TreeFrame {
    idx_t v;
    idx_t u;
    std::size_t j;
    std::size_t up;
};

} // namespace detail

template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::plan_tree() {
    // A step is a message: (edge << 1) | rev, rev set when the sender is the edge's second end.
    // Each pass sends at most one message per edge, and the stack holds at most every vertex: the room is
    // made once, from the kept blocks where the arrays are large.
    tree_in_.clear();
    tree_out_.clear();
    tree_roots_.clear();
    tree_in_.reserve(m_);
    tree_out_.reserve(m_);
    LargeArray<char> visited(n_, 0);
    LargeArray<detail::TreeFrame<idx_t>> stack;
    stack.reserve(n_);
    // The message from the vertex of incident entry k to its neighbour there: the vertex is the second end
    // exactly when the neighbour is the first.
    auto step = [&](std::size_t k) {
        return (inc_edge_[k] << 1) | (ends_[2 * inc_edge_[k]] == inc_nb_[k] ? 1 : 0);
    };
    for (std::size_t root = 0; root < n_; ++root) {
        if (visited[root]) continue;
        visited[root] = 1;
        tree_roots_.push_back(static_cast<idx_t>(root));
        // Post-order: a vertex sends to its parent after all its children's subtrees.
        stack.push_back({static_cast<idx_t>(root), none(), inc_start_[root], 0});
        while (!stack.empty()) {
            auto& f = stack.back();
            if (f.j < inc_start_[std::size_t(f.v) + 1]) {
                const std::size_t k = f.j++;
                const idx_t w = inc_nb_[k];
                if (w != f.u) {
                    visited[w] = 1;
                    const idx_t v = f.v;
                    stack.push_back({w, v, inc_start_[w], 0});
                } else {
                    f.up = step(k);
                }
                continue;
            }
            if (f.u != none()) tree_in_.push_back(f.up);
            stack.pop_back();
        }
        // Pre-order: a vertex sends to each child just before descending into it.
        stack.push_back({static_cast<idx_t>(root), none(), inc_start_[root], 0});
        while (!stack.empty()) {
            auto& f = stack.back();
            if (f.j >= inc_start_[std::size_t(f.v) + 1]) {
                stack.pop_back();
                continue;
            }
            const std::size_t k = f.j++;
            const idx_t w = inc_nb_[k];
            if (w == f.u) continue;
            tree_out_.push_back(step(k));
            const idx_t v = f.v;
            stack.push_back({w, v, inc_start_[w], 0});
        }
    }
}

template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::normalize_sent(std::size_t e, bool rev) {
    if constexpr (std::is_floating_point_v<val_t>) {
        val_t* u = M.data() + offsets[2 * e + (rev ? 1 : 0)];
        const std::size_t K = this->Y[ends_[2 * e + (rev ? 0 : 1)]];
        val_t mx = -std::numeric_limits<val_t>::infinity();
        for (std::size_t y = 0; y < K; ++y)
            if (u[y] > mx) mx = u[y];
        if (!std::isfinite(mx)) return;
        val_t z = 0;
        for (std::size_t y = 0; y < K; ++y) z = z + QZ::exp(static_cast<val_t>(u[y] - mx));
        const val_t lz = mx + QZ::log(z);
        for (std::size_t y = 0; y < K; ++y) u[y] = u[y] - lz;
    } else {
        (void)e;
        (void)rev;
    }
}

template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
void PairwiseBP<idx_t, val_t>::runBP() {
    Eng& eng = static_cast<Eng&>(*this);
    off = 0;
    // Sum-product over floating-point values sends binary and small edges in closed or product form
    // (edge_forms.h).
    constexpr bool CLOSED_FORM = !MODE && std::is_floating_point_v<val_t>;

    const int nt = team_size();
    const std::size_t stride = scratch_size();
    std::vector<val_t> scratch(std::size_t(nt) * stride);
    eng.prepare_team(nt);
    // Every pass checks for a stop once per block or stride of edges; a stopped run throws after its team.
    if constexpr (CLOSED_FORM) {
        // The edges' factors for the run, each edge's from its own weights whatever the cut.
        constexpr std::size_t BLOCK = 4096;
        parallel_chunks_or_stop(m_, BLOCK, nt, [&](std::size_t lo, std::size_t hi, TeamStop&) {
            eng.prepare_sweep_edges(lo, hi);
        });
    }
    const StopCheck stop_check;

    // The passes are sequential: the calling thread runs them before the team forms, so no thread waits.
    {
        const std::size_t tid = 0;
        val_t* work = scratch.data();
        // The sender of a step is the edge's second end when rev is set, its receiver the other end.
        std::size_t step = 0;
        for (const std::size_t st : tree_in_) {
            check_stride(stop_check, step++);
            const std::size_t e = st >> 1;
            const bool rev = st & 1;
            // The parent's message into the sender is not sent yet: it counts as uniform.
            refresh_products(ends_[2 * e + (rev ? 1 : 0)], ends_[2 * e + (rev ? 0 : 1)]);
            if constexpr (CLOSED_FORM)
                if (eng.tree_send(e, rev, true)) continue;
            send<MODE>(eng, e, rev, work, tid, true);
            normalize_sent(e, rev);
        }
        for (const idx_t root : tree_roots_) refresh_products(root);
        for (const std::size_t st : tree_out_) {
            check_stride(stop_check, step++);
            const std::size_t e = st >> 1;
            const bool rev = st & 1;
            bool sent = false;
            if constexpr (CLOSED_FORM) sent = eng.tree_send(e, rev, false);
            if (!sent) {
                send<MODE>(eng, e, rev, work, tid);
                normalize_sent(e, rev);
            }
            refresh_products(ends_[2 * e + (rev ? 0 : 1)]);
        }
    }
    check_range();

    // Engines that form their normalisers and Bethe terms in blocks (see finish_items) do so in chunks of
    // FINISH_CHUNK items, whose sums are added in chunk order; every message is already normalised. The
    // others normalise the messages, then form the edge normalisers, and A after the region.
    if constexpr (Eng::FINISH_IN_RUN) {
        parallel_chunks_or_stop(eng.finish_items(), Eng::FINISH_CHUNK, nt,
                                [&](std::size_t lo, std::size_t hi, TeamStop&) { eng.finish(lo, hi); });
        lastIters = 1;
        this->A_val = eng.finish_total();
    } else {
#pragma omp parallel num_threads(nt)
        {
            eng.Eng::postProcess();
#pragma omp barrier
            eng.Eng::prepareEdgeZ();
        }
        lastIters = 1;
        this->A_val = eng.Eng::A_local();
    }
}

} // namespace QZ
