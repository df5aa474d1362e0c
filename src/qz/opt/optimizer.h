// The base of every optimizer and the one optimisation loop they share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/team.h"
#include "qz/model/function.h"
#include "qz/opt/opt_state.h"

namespace QZ {

// opt() drives an objective through update steps and keeps the best point by gradient norm; the start
// point is the first candidate, so the result is always the objective at the point the run ends at.
// With a proximal hook (floating point, eta > 0) a point is judged instead by the largest magnitude of
// its proximal gradient mapping, (w - prox(w - eta g)) / eta, which is 0 exactly at the optimum of the
// penalised objective (the gradient of the smooth part alone is not): the loop calls the hook once more
// per point on a copy of the state whose arrays (weights, gradient, extra) are scratch copies, so nothing
// the hook writes there reaches the live state, and writes that norm into the state's norm.
// The start is evaluated in full even when a stop was requested (as prediction completes its first row);
// only the context's own stop request (its destruction) ends it, or any stop with stopsAtStart set (see
// there), and the exception then leaves opt.
// Before each step: continue while iter <= maxIter, no stop is requested (__run set, see StopCheck) and
// converged is clear; a step whose inference stops on request ends the loop the same way.
// Step size (floating point): stp = max(stp_min, eta / sqrt(iter)), stp_min = min(eta, 1/(gamma L)).
// After each step, before the hooks: converged is set when the step's own norm is strictly below the
// smallest own norm of the start and the steps before it, by less than eps, so the hooks of that step see
// it; they may change it, and the loop test reads what they leave. Convergence reads only those own norms,
// never what a hook writes into norm or best_norm, so a hook that rewrites them does not move the step at
// which the run converges. Then, on the state as the hooks left it, a norm strictly below best_norm makes
// the point the best. With elite, a step that is not an improvement is reverted to the best point. The
// objective ends at the best point.
// Floating-point runs end at the first step whose objective or gradient is not a finite number, or
// whose objective is negative beyond rounding (a mean negative log-likelihood never is), and at the first
// step whose hooks leave a weight or the objective so (the last step's too, whose point no later step
// would judge): that point never becomes the best, and diverged() tells the caller. Objectives are
// compared beyond their rounding and, for an objective that is an estimate (see setValueAccuracy), beyond
// the accuracy each value states. The rules below compare the objective the run minimises: with a
// proximal hook it is f + lam1 |w|_1 + lam2/2 |w|^2, the penalty the hook applies, which an l1 fit lowers
// while it may raise f; without one it is f. A floating-point run that ends by its own rule (iteration limit
// or convergence) keeping a point whose objective is above its start's made things worse: rose_above_start()
// tells the caller (the steps were too large). What the last step reached does not matter: the kept point is
// the result. Such a run that kept its start because every step rose above the start's objective never left
// its start: never_left_start() tells the caller; one that kept its start although a step fell below the
// start's objective gave that fall up: fell_and_kept_start() tells the caller (the steps overshoot).
// A start optimal to the rounding of its weights keeps its first step within rounding of it, whatever the
// step size; one optimal only to the rounding of its objective may not (its gradient is not yet rounding).
template <typename idx_t, typename val_t, bool minimize = true>
class Optimizer {
    static_assert(minimize, "objectives are always minimised");
    static_assert(std::is_unsigned_v<idx_t>);

public:
    using State = OptState<idx_t, val_t>;
    using Hook = OptHook<idx_t, val_t>;

protected:
    // One step of the concrete optimizer; called only by opt.
    virtual void update(Function<idx_t, val_t>* f, State* o) = 0;
    // The host's proximal hook that a step applies; null when the optimizer has none.
    virtual Hook proximal_hook() const { return nullptr; }

public:
    Optimizer() = default;
    Optimizer(const Optimizer&) = delete;
    Optimizer& operator=(const Optimizer&) = delete;
    virtual ~Optimizer() = default;
    virtual void reset() {}

    void setEps(val_t _e) { eps = _e; }
    // Whether the last run ended at a step whose objective or gradient was not a valid value.
    bool diverged() const { return diverged_; }
    // Whether it did so because a step's hooks left a weight or the objective not valid.
    bool hooks_left_invalid() const { return hooks_left_invalid_; }
    // Whether the last run ended by its own rule keeping a point whose objective is above its start's,
    // beyond rounding; start_value() and kept_value() are the two objectives. Here and below the objective
    // is the one the run minimises, with a proximal hook's penalty (see above).
    bool rose_above_start() const { return rose_above_start_; }
    val_t start_value() const { return start_fval_; }
    val_t kept_value() const { return kept_fval_; }
    // Whether the last run ended by its own rule keeping its start, every step above the start's objective
    // beyond rounding; lowest_step_value() is the smallest objective a step reached.
    bool never_left_start() const { return never_left_start_; }
    // Whether the last run ended by its own rule keeping its start although a step's objective fell below
    // the start's beyond rounding; lowest_step_value() is the smallest objective a step reached.
    bool fell_and_kept_start() const { return fell_and_kept_start_; }
    val_t lowest_step_value() const { return lowest_step_fval_; }
    // For an objective whose value is an estimate: a function answering, right after each eval(), a bound
    // on that value's error, by which comparisons of objectives widen; none (the default) for exact ones.
    void setValueAccuracy(std::function<double()> accuracy) { value_accuracy_ = std::move(accuracy); }
    void setRandEng(std::mt19937* _r) { random_engine = _r; }
    // Whether a stop requested while the start is evaluated ends opt with Interrupted (ESTIMATE, where the
    // line then fails); off by default: the start is then evaluated in full whatever __run says.
    void stopsAtStart(bool stops) { stops_at_start_ = stops; }

    // Runs the loop on f (borrowed, its point changed in place) and returns the objective's value
    // at the best point (the start point when no step improved on it).
    val_t opt(Function<idx_t, val_t>* f, Hook update_hook, Hook progress_hook, void* payload, idx_t maxIter,
              val_t eta, bool elite, val_t lam1, val_t lam2) {
        diverged_ = false;
        hooks_left_invalid_ = false;
        rose_above_start_ = false;
        never_left_start_ = false;
        fell_and_kept_start_ = false;
        const Hook prox = judging_hook(eta);
        const bool penalised = proximal_step_hook() != nullptr;
        l1_weight_ = penalised ? lam1 : val_t(0);
        l2_weight_ = penalised ? lam2 : val_t(0);
        State o{};
        {
            std::optional<IgnoreRunFlag> complete_start;
            if (!stops_at_start_) complete_start.emplace();
            f->decode_weights();
            f->comp_gradient();
            o.fval = f->eval();
        }
        const double start_accuracy = value_accuracy();
        o.norm = f->get_gradient_norm();
        o.integer = std::is_integral_v<val_t>;
        o.val_bytes = static_cast<idx_t>(sizeof(val_t));
        o.stp = eta;
        o.lam1 = lam1;
        o.lam2 = lam2;
        o.maxIter = maxIter;
        o.dim = f->dim();
        o.weights = f->current_point();
        o.gradient = f->get_gradient();
        // The copy of the best point, made piece by piece: a stop requested meanwhile ends the run at its
        // start, before the hooks' first call.
        const StopCheck stop_check;
        bool stopped = false;
        std::vector<val_t> best;
        try {
            assign_copy_or_stop(best, o.weights, std::size_t(o.dim), stop_check);
        } catch (const Interrupted&) {
            stopped = true;
        }
        o.best_weights = best.data();
        o.payload = payload;
        o.stp_min = smallest_step(f->L(), eta);
        start_fval_ = judged_value(o);
        kept_fval_ = start_fval_;
        lowest_step_fval_ = std::numeric_limits<val_t>::max();

        Scratch scratch;
        if (prox) o.norm = mapping_norm(prox, o, eta, scratch);
        o.best_fval = o.fval;
        o.best_norm = o.norm;
        // The smallest own norm so far, which the convergence test compares with: the hooks never see it.
        val_t own_best_norm = o.norm;
        double kept_accuracy = start_accuracy;

        // Whether the weights hold the best point bit for bit, so that the run ends without copying it back
        // (hundreds of megabytes for a large model): not once a hook or a step may have moved them.
        bool weights_at_best = true;
        if (update_hook && !stopped) {
            update_hook(&o);
            weights_at_best = false;
        }

        o.iter = 1;
        bool stepped = false, left_start = false;
        bool every_step_rose = true, a_step_fell = false;
        while (!stopped && o.iter <= o.maxIter && !o.converged) {
            if (stop_check.stop()) {
                stopped = true;
                break;
            }
            if constexpr (!std::is_integral_v<val_t>) {
                const double q = static_cast<double>(eta) / std::sqrt(static_cast<double>(o.iter));
                o.stp = q > static_cast<double>(o.stp_min) ? static_cast<val_t>(q) : o.stp_min;
            }
            double accuracy = 0;
            weights_at_best = false;
            try {
                update(f, &o);

                f->decode_weights();
                f->comp_gradient();
                o.gradient = f->get_gradient();
                o.fval = f->eval();
                accuracy = value_accuracy();
                o.norm = f->get_gradient_norm();
            } catch (const Interrupted&) {
                stopped = true;
                break; // the step is dropped: the objective goes back to the best point below
            }
            if (prox) o.norm = mapping_norm(prox, o, eta, scratch);
            if constexpr (!std::is_integral_v<val_t>) {
                if (!valid_step(o, accuracy)) {
                    diverged_ = true;
                    break;
                }
            }
            if (o.norm < own_best_norm) {
                const double improvement =
                    std::fabs(static_cast<double>(own_best_norm) - static_cast<double>(o.norm));
                if (static_cast<double>(eps) > improvement) o.converged = true;
                own_best_norm = o.norm;
            }
            if (update_hook) update_hook(&o);
            if (progress_hook) progress_hook(&o);
            if constexpr (!std::is_integral_v<val_t>) {
                if ((update_hook || progress_hook) && !valid_point(o, accuracy)) {
                    diverged_ = hooks_left_invalid_ = true;
                    break;
                }
            }

            stepped = true;
            const val_t judged = judged_value(o);
            if (judged < lowest_step_fval_) lowest_step_fval_ = judged;
            const double margin = start_accuracy + accuracy;
            every_step_rose = every_step_rose && above_beyond(judged, start_fval_, margin);
            a_step_fell = a_step_fell || above_beyond(start_fval_, judged, margin);
            if (o.norm < o.best_norm) {
                left_start = true;
                o.best_norm = o.norm;
                o.best_fval = o.fval;
                kept_fval_ = judged;
                kept_accuracy = accuracy;
                weights_at_best = true;
                // A stop requested during the copy ends the run here: the weights are the best point.
                try {
                    copy_or_stop(o.weights, std::size_t(o.dim), o.best_weights, stop_check);
                } catch (const Interrupted&) {
                    stopped = true;
                    break;
                }
            } else if (elite) {
                std::copy_n(o.best_weights, o.dim, o.weights);
                weights_at_best = true;
            }

            // The counter has the width of idx_t: at its largest value no further step is allowed.
            if (o.iter == std::numeric_limits<idx_t>::max()) break;
            ++o.iter;
        }

        if (!weights_at_best) copy_back(o.best_weights, std::size_t(o.dim), o.weights);
        // A stop may land in this decoding too: the point is what the caller keeps, and it is complete.
        try {
            f->decode_weights();
        } catch (const Interrupted&) {
            stopped = true;
        }
        if constexpr (!std::is_integral_v<val_t>) {
            const bool own_end = !stopped && !diverged_;
            rose_above_start_ =
                own_end && above_beyond(kept_fval_, start_fval_, start_accuracy + kept_accuracy);
            const bool kept_start = own_end && stepped && !left_start;
            never_left_start_ = kept_start && every_step_rose;
            fell_and_kept_start_ = kept_start && a_step_fell;
        }
        return o.best_fval;
    }

protected:
    val_t eps = 0;
    // Safety factor on the objective's Lipschitz value.
    const val_t gamma = std::is_integral_v<val_t> ? val_t(1) : static_cast<val_t>(1.001);
    std::mt19937* random_engine = nullptr;

private:
    bool diverged_ = false;
    bool hooks_left_invalid_ = false;
    bool rose_above_start_ = false;
    bool never_left_start_ = false;
    bool fell_and_kept_start_ = false;
    val_t start_fval_ = 0;       // objective at the start point of the last run
    val_t kept_fval_ = 0;        // objective at the point the last run kept
    val_t lowest_step_fval_ = 0; // smallest objective of the last run's valid steps (as the hooks left it)
    val_t l1_weight_ = 0;        // the proximal hook's penalty in the last run's objective: lam1 |w|_1
    val_t l2_weight_ = 0;        // and lam2/2 |w|^2; both 0 without a proximal hook
    std::function<double()> value_accuracy_; // see setValueAccuracy
    bool stops_at_start_ = false;            // see stopsAtStart

    // The error bound of the value just evaluated: 0 for an exact objective, infinite for a bound that is
    // not a number (nothing can then be told apart), never negative.
    double value_accuracy() const {
        if (!value_accuracy_) return 0;
        const double a = value_accuracy_();
        if (std::isnan(a)) return std::numeric_limits<double>::infinity();
        return a > 0 ? a : 0;
    }

    // a > b by more than the rounding of objectives of their size and the margin their accuracies allow.
    static bool above_beyond(val_t a, val_t b, double margin) {
        const double scale =
            1 + std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b)));
        return static_cast<double>(a) - static_cast<double>(b) >
               64 * static_cast<double>(std::numeric_limits<val_t>::epsilon()) * scale + margin;
    }

    // A finite norm and gradient, and a valid objective (below). The weights need no look: one that is not
    // finite leaves the objective so.
    static bool valid_step(const State& o, double accuracy) {
        if (!std::isfinite(o.norm)) return false;
        for (idx_t i = 0; i < o.dim; ++i)
            if (!std::isfinite(o.gradient[i])) return false;
        return valid_value(o, accuracy);
    }

    // Finite weights and a valid objective: what a step's hooks must leave, since they may write either.
    static bool valid_point(const State& o, double accuracy) {
        for (idx_t i = 0; i < o.dim; ++i)
            if (!std::isfinite(o.weights[i])) return false;
        return valid_value(o, accuracy);
    }

    // A finite objective not below 0 by more than rounding and its accuracy: its two terms (the log
    // partition function and the weights' inner product with the empirical marginals) are each at most
    // about the sum of the weights' magnitudes.
    static bool valid_value(const State& o, double accuracy) {
        if (!std::isfinite(o.fval)) return false;
        if (o.fval >= 0) return true;
        double scale = 1;
        for (idx_t i = 0; i < o.dim; ++i) scale += std::fabs(static_cast<double>(o.weights[i]));
        const double rounding = 64 * static_cast<double>(std::numeric_limits<val_t>::epsilon()) * scale;
        return !(static_cast<double>(o.fval) < -(rounding + accuracy));
    }

    // Copies the best point back into the weights; a large one by a team (see core/team.h), or by the calling
    // thread alone should the team not form.
    static void copy_back(const val_t* from, std::size_t count, val_t* to) noexcept {
        try {
            parallel_items(count, 1, std::size_t(1) << 16,
                           [&](std::size_t lo, std::size_t hi) { std::copy(from + lo, from + hi, to + lo); });
        } catch (...) {
            std::copy(from, from + count, to);
        }
    }

    // The proximal hook of a floating-point run; null for integer values.
    Hook proximal_step_hook() const {
        if constexpr (std::is_integral_v<val_t>)
            return nullptr;
        else
            return proximal_hook();
    }

    // The proximal hook points are judged by: floating-point values, a hook, and a positive finite eta.
    Hook judging_hook(val_t eta) const {
        const Hook p = proximal_step_hook();
        return p != nullptr && eta > 0 && std::isfinite(eta) ? p : nullptr;
    }

    // The objective the run minimises at the state's point, its value and weights as they stand:
    // f + l1 |w|_1 + l2/2 |w|^2, the sums formed in long double and the result rounded once.
    val_t judged_value(const State& o) const {
        if (l1_weight_ == 0 && l2_weight_ == 0) return o.fval;
        long double l1 = 0, l2 = 0;
        for (idx_t i = 0; i < o.dim; ++i) {
            const long double w = o.weights[i];
            l1 += std::fabs(w);
            l2 += w * w;
        }
        return static_cast<val_t>(static_cast<long double>(o.fval) + l1_weight_ * l1 + l2_weight_ * l2 / 2);
    }

    // Copies of the arrays a proximal hook may write when it judges a point, refilled at each call.
    struct Scratch {
        std::vector<val_t> weights, gradient, extra;
    };
    // The scratch copy of the n values at from, or null for a null array.
    static val_t* scratch_copy(std::vector<val_t>& to, const val_t* from, idx_t n) {
        if (from == nullptr) return nullptr;
        to.assign(from, from + n);
        return to.data();
    }

    // max_i |w_i - prox(w - t g)_i| / t at the state's point w and gradient g: the hook writes its step
    // from w on a copy of the state whose step is t and whose weights, gradient and extra array are
    // scratch copies, so the live state stays as it was whatever the hook writes through them. A mapping
    // entry that is not a number makes the norm not a number.
    static val_t mapping_norm(Hook prox, const State& o, val_t t, Scratch& scratch) {
        State copy = o;
        copy.weights = scratch_copy(scratch.weights, o.weights, o.dim);
        copy.gradient = scratch_copy(scratch.gradient, o.gradient, o.dim);
        copy.extra = scratch_copy(scratch.extra, o.extra, o.dim);
        copy.stp = t;
        prox(&copy);
        const val_t* probe = scratch.weights.data();
        double norm = 0;
        for (idx_t i = 0; i < o.dim; ++i) {
            const double m =
                std::fabs(static_cast<double>(o.weights[i]) - static_cast<double>(probe[i])) / double(t);
            if (std::isnan(m)) return std::numeric_limits<val_t>::quiet_NaN();
            if (m > norm) norm = m;
        }
        return static_cast<val_t>(norm);
    }

    // 1/(gamma L), at most eta; 0 when L is 0. Integer values take the single-precision reciprocal
    // truncated toward zero, which is 1 for gamma L = 1 and 0 beyond.
    val_t smallest_step(val_t L, val_t eta) const {
        if (L == 0) return val_t(0);
        val_t s;
        if constexpr (std::is_integral_v<val_t>)
            s = static_cast<val_t>(1.0f / static_cast<float>(gamma * L));
        else
            s = val_t(1) / (gamma * L);
        return s > eta ? eta : s;
    }
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class Optimizer)
} // namespace QZ
