// Exact two-pass belief propagation on a forest. For every component, rooted at its smallest vertex (vertex 0
// first), an inward pass sends each vertex's message to its parent once its subtree has sent (post-order,
// children in incident-edge order), and an outward pass sends each vertex's message to every child just
// before descending into it (pre-order). Both passes walk an explicit stack, so depth is not limited by the
// call stack.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "qz/bp/pairwise_bp.h"

namespace QZ {

namespace detail {

// A vertex on the stack of a tree pass: its parent, the next incident edge to visit and the edge to the
// parent.
template <typename idx_t>
struct TreeFrame {
    idx_t v;
    idx_t u;
    std::size_t j;
    std::size_t uedge;
    bool uedge_rev;
};

} // namespace detail

template <typename idx_t, typename val_t>
template <bool MODE, class Eng>
void PairwiseBP<idx_t, val_t>::runBP() {
    Eng& eng = static_cast<Eng&>(*this);
    off = 0;

    const int nt = team_size();
    const std::size_t stride = 2 * std::max<std::size_t>(ymax_, 1);
    std::vector<val_t> scratch(std::size_t(nt) * stride);
    std::vector<detail::TreeFrame<idx_t>> stack;
    stack.reserve(n_);
    std::vector<char> visited(n_, 0);
    eng.prepare_team(nt);

#pragma omp parallel num_threads(nt)
    {
        const std::size_t tid = static_cast<std::size_t>(omp_get_thread_num());
        val_t* work = scratch.data() + tid * stride;

#pragma omp for schedule(static) nowait
        for (std::size_t j = 0; j < M.size(); ++j) M[j] = 0;
#pragma omp for schedule(static)
        for (std::size_t j = 0; j < prods.size(); ++j) prods[j] = 0;

#pragma omp single
        {
            // The child over incident entry k of v: the neighbour, and whether v is the edge's second end.
            auto child = [&](std::size_t v, std::size_t k, std::size_t& r, bool& rev) {
                r = inc_edge_[k];
                rev = ends_[2 * r + 1] == v;
                return inc_nb_[k];
            };
            for (std::size_t root = 0; root < n_; ++root) {
                if (visited[root]) continue;
                visited[root] = 1;
                // Inward pass.
                stack.push_back({static_cast<idx_t>(root), none(), inc_start_[root], 0, false});
                while (!stack.empty()) {
                    auto& f = stack.back();
                    if (f.j < inc_start_[std::size_t(f.v) + 1]) {
                        std::size_t r;
                        bool rev;
                        const idx_t w = child(f.v, f.j++, r, rev);
                        if (w != f.u) {
                            visited[w] = 1;
                            stack.push_back({w, f.v, inc_start_[w], 0, false});
                        } else {
                            f.uedge = r;
                            f.uedge_rev = rev;
                        }
                        continue;
                    }
                    if (f.u != none()) {
                        refresh_products(f.v);
                        send<MODE>(eng, f.uedge, f.uedge_rev, work, tid);
                    }
                    stack.pop_back();
                }
                // Outward pass.
                refresh_products(root);
                stack.push_back({static_cast<idx_t>(root), none(), inc_start_[root], 0, false});
                while (!stack.empty()) {
                    auto& f = stack.back();
                    if (f.j >= inc_start_[std::size_t(f.v) + 1]) {
                        stack.pop_back();
                        continue;
                    }
                    std::size_t r;
                    bool rev;
                    const idx_t w = child(f.v, f.j++, r, rev);
                    if (w == f.u) continue;
                    send<MODE>(eng, r, rev, work, tid);
                    refresh_products(w);
                    stack.push_back({w, f.v, inc_start_[w], 0, false});
                }
            }
        }
        eng.Eng::postProcess();
#pragma omp barrier
        eng.Eng::prepareEdgeZ();
    }
    lastIters = 1;
    this->A_val = eng.Eng::A_local();
}

} // namespace QZ
