// Typed operations that set the stored weights: estimation (ESTIMATE), the closed form
// (CLOSEDFORM) and the Gaussian and zero starts (INITGAUSS, INITZERO).
//
// Closed form, per edge e = (v, u) and states (x, y), with frequencies p = count / N floored at
// 1 / (10 N) where a count is 0:
//   w_e(x, y) = ln(p_vu(x, y) / (p_v(x) p_u(y))) [+ ln p_v(x)] [+ ln p_u(y)]
// where each vertex's log marginal is added only in the block of the first edge that touches it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/operations.h"
#include "qz/core/messages/opt.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_setup.h"
#include "qz/ops/held.h"
#include "qz/ops/undoable_overwrite.h"

namespace QZ {

namespace ops {

// True when the container holds statistics laid out for the graph g and its weights: every vertex
// and edge block inside the counts, and every edge block at its place in the weight layout.
template <typename idx_t, typename val_t>
bool statistics_fit(const IO<idx_t, val_t>& io, const AbstractGraph<idx_t>& g) {
    if (!io.has_statistics()) return false;
    const std::size_t n = g.vertices(), m = g.edges();
    if (std::size_t(io.odim) < n + m + 1) return false;
    const std::size_t total = io.sdim, edge_start = io.woff[n];
    for (std::size_t v = 0; v < n; ++v)
        if (std::size_t(io.woff[v]) + io.Y[v] > total) return false;
    for (std::size_t e = 0; e < m; ++e) {
        idx_t s = 0, t = 0;
        g.edge(static_cast<idx_t>(e), s, t);
        const std::size_t at = io.woff[n + e], block = std::size_t(io.Y[s]) * io.Y[t];
        if (at < edge_start || at + block > total || at - edge_start + block > std::size_t(io.dim))
            return false;
    }
    return true;
}

// Refuses an optimizer choice the configuration does not know, as learn would, but before the
// start point is prepared; with DBG above 1 and floating-point values the choice is printed first.
// The library has no proximal operator: PL1 and FL1 apply LAM and ELAM only through the host's hook
// in CPR, so a penalty without that hook is refused rather than silently left out. A threshold EPO
// below 0 (or NaN), which no step would ever reach, is refused too.
template <typename val_t>
void check_optimizer(const LearnRegisters& r, Outlog& out) {
    const std::size_t choice = r.opt;
    if (optimizer_known<val_t>(choice)) {
        if (!(r.eps >= 0)) throw std::logic_error(msg::threshold_not_at_least_zero("EPO", r.eps));
        if constexpr (std::is_floating_point_v<val_t>) {
            const bool penalised = static_cast<val_t>(r.lambda) != 0 || static_cast<val_t>(r.elam) != 0;
            if ((choice == codes::PL1 || choice == codes::FL1) && penalised && r.cpr == 0)
                throw std::logic_error(msg::penalty_without_prox_hook(choice, r.lambda, r.elam));
        }
        return;
    }
    if constexpr (std::is_floating_point_v<val_t>)
        if (r.dbg > 1) out << "OPT = " << choice << std::endl;
    throw std::out_of_range(
        msg::unknown_optimizer(choice, known_optimizer_words<val_t>(), std::is_floating_point_v<val_t>));
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::estimateFunc0() {
    const ops::EngineRegisters engine_regs = ops::engine_registers(*this);
    const ops::LearnRegisters learn_regs = ops::learn_registers(*this);
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    // The set-up restores the stored weights unless the fit is accepted: a refused ESTIMATE, or one an
    // engine refuses at some step, changes neither the weights nor RES. Released in the reverse order:
    // optimizer, empirical marginals, their charge, model, engine, and the weights' copy.
    ops::EngineSetup<idx_t, val_t> setup(*this, io, engine_regs);
    // The empirical marginals and the optimizer's state count in the memory budget until the operation
    // ends, each charged before it is made.
    const char* what = "ESTIMATE";
    MemoryCharge state(what, checked_mul(std::uint64_t(io.dim), sizeof(val_t), what));
    // Made piece by piece: a stop requested meanwhile fails the line, unless __run was already clear when it
    // began (see EngineSetup::completes).
    std::unique_ptr<val_t[]> mu;
    {
        std::optional<IgnoreRunFlag> earlier_stop;
        if (setup.completes()) earlier_stop.emplace();
        mu = ops::empirical_marginals(io, setup.model(), StopCheck());
    }
    ops::check_optimizer<val_t>(learn_regs, out());
    state.grow(what, ops::optimizer_state_bytes(learn_regs, setup.model().dim(), io, what));

    // Start point: the stored weights, or zeros with RST. For the built-in engines the model's point
    // is the stored array itself. A stop requested before the start is evaluated in full fails the line
    // (unless __run was already clear when it began, see EngineSetup::completes).
    setup.load_point(learn_regs.restart);
    ops::Learned<idx_t, val_t> fit =
        ops::run_optimizer(learn_regs, rng(), out(), io, setup.model(), !setup.completes());
    const std::unique_ptr<Optimizer<idx_t, val_t, true>> optimizer = std::move(fit.optimizer);
    // A fit is refused when it diverged (a step, or what a step's hooks left, not valid), when the point it
    // kept (the smallest gradient norm among the start and the steps) is above its start, or when it kept its
    // start because every step rose above it or although a step fell below it; objectives compared with the
    // penalty LAM, ELAM that a proximal hook applies, the objective an l1 fit minimises.
    if (optimizer->diverged())
        throw std::logic_error(optimizer->hooks_left_invalid() ? msg::FIT_HOOKS_LEFT_INVALID
                                                               : msg::FIT_DIVERGED);
    const double start = static_cast<double>(optimizer->start_value());
    if (optimizer->rose_above_start())
        throw std::logic_error(
            msg::fit_rose_above_start(start, static_cast<double>(optimizer->kept_value())));
    if (optimizer->never_left_start())
        throw std::logic_error(msg::fit_never_left_start(
            start, static_cast<double>(optimizer->lowest_step_value()), learn_regs.step));
    if (optimizer->fell_and_kept_start())
        throw std::logic_error(msg::fit_fell_and_kept_start(
            start, static_cast<double>(optimizer->lowest_step_value()), learn_regs.step));
    setup.store_point();
    set(RES, static_cast<double>(fit.result));
}

template <typename idx_t, typename val_t>
void vm_t::closedForm0() {
    if constexpr (std::is_floating_point_v<val_t>) {
        IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
        const AbstractGraph<idx_t>& g = ops::required_graph<idx_t>(*this);
        // The Ising and spatio-temporal models read the stored array as their own parameters, which these
        // weights are not.
        if (const std::size_t rep = ops::engine_registers(*this).rep; rep != QZ::NONE)
            throw std::logic_error(
                msg::closed_form_needs_plain_weights(words::word_of(words::REPRESENTATION, rep)));
        if (&g != io.G) throw std::logic_error(msg::GPT_NOT_MODEL_GRAPH);
        if (!ops::statistics_fit(io, g)) throw std::logic_error(msg::NO_STATISTICS);

        const std::size_t n = g.vertices(), m = g.edges();
        const val_t N = static_cast<val_t>(io.num_instances);
        // 10 N in the integer arithmetic of the count, as the floor of a zero frequency.
        const val_t floor = val_t(1) / static_cast<val_t>(10 * io.num_instances);
        const auto freq = [&](std::size_t i) {
            const val_t p = io.E[i] / N;
            return p == 0 ? floor : p;
        };
        std::vector<bool> ready(n, false);
        for (std::size_t e = 0; e < m; ++e) {
            idx_t v = 0, u = 0;
            g.edge(static_cast<idx_t>(e), v, u);
            const std::size_t Yu = io.Y[u], at = io.woff[n + e], base = at - io.woff[n];
            for (std::size_t x = 0; x < io.Y[v]; ++x) {
                for (std::size_t y = 0; y < Yu; ++y) {
                    const val_t pvu = freq(at + x * Yu + y);
                    const val_t pv = freq(std::size_t(io.woff[v]) + x);
                    const val_t pu = freq(std::size_t(io.woff[u]) + y);
                    val_t& w = io.w[base + x * Yu + y];
                    w = std::log(pvu / (pv * pu));
                    if (!ready[v]) w += std::log(pv);
                    if (!ready[u]) w += std::log(pu);
                }
            }
            ready[v] = true;
            ready[u] = true;
        }
    }
}

template <typename idx_t, typename val_t>
void vm_t::initGauss0() {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const double sd = getR(SDE);
    // The normal distribution is defined for a positive standard deviation only.
    if (!(sd > 0)) throw std::logic_error(msg::SDE_MUST_BE_A_POSITIVE_STANDARD);
    const std::size_t dim = io.dim;
    std::normal_distribution<double> normal(0.0, sd);
    const auto draw = [&normal, this]() {
        const double x = normal(rng());
        if constexpr (std::is_floating_point_v<val_t>)
            return static_cast<val_t>(x);
        else
            // Integer weights cannot be negative: a negative draw stores 0.
            return x <= 0 ? val_t(0) : to_value<val_t>(x);
    };
    // The weights are drawn in place: a stop requested meanwhile ends the line with the weights and the
    // random engine as they were (ops/undoable_overwrite.h).
    const std::mt19937 before = rng();
    if (!ops::overwrite_undoably(io.w, dim, draw, StopCheck())) {
        rng() = before;
        throw Interrupted();
    }
}

template <typename idx_t, typename val_t>
void vm_t::initZero0() {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    if (io.w != nullptr) std::fill(io.w, io.w + std::size_t(io.dim), val_t(0));
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_ESTIMATE_OPS(I, V)                                                                                \
    template void vm_t::estimateFunc0<I, V>();                                                               \
    template void vm_t::closedForm0<I, V>();                                                                 \
    template void vm_t::initGauss0<I, V>();                                                                  \
    template void vm_t::initZero0<I, V>();
