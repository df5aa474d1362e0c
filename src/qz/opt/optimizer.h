// The base of every optimizer and the one optimisation loop they share.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/model/function.h"
#include "qz/opt/opt_state.h"

namespace QZ {

// opt() drives an objective through update steps and keeps the best point by gradient norm.
// Before each step: continue while iter <= maxIter, no stop is requested (__run set, see StopCheck) and
// converged is clear; a step whose inference stops on request ends the loop the same way.
// Step size (floating point): stp = max(stp_min, eta / sqrt(iter)), stp_min = min(eta, 1/(gamma L)).
// After each step: a norm strictly below best_norm makes the point the best; the run has converged
// when that improvement |best_norm - norm| is below eps. With elite, a step that is not an
// improvement is reverted to the best point. The objective ends at the best point.
// Floating-point runs end at the first step whose objective or gradient is not a finite number, or
// whose objective is negative beyond rounding (a mean negative log-likelihood never is): that point
// never becomes the best, and diverged() tells the caller.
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

public:
    Optimizer() = default;
    Optimizer(const Optimizer&) = delete;
    Optimizer& operator=(const Optimizer&) = delete;
    virtual ~Optimizer() = default;
    virtual void reset() {}

    void setEps(val_t _e) { eps = _e; }
    // Whether the last run ended at a step whose objective or gradient was not a valid value.
    bool diverged() const { return diverged_; }
    void setRandEng(std::mt19937* _r) { random_engine = _r; }

    // Runs the loop on f (borrowed, its point changed in place) and returns the objective's value
    // at the best point, or the largest value of val_t when no step became the best.
    val_t opt(Function<idx_t, val_t>* f, Hook update_hook, Hook progress_hook, void* payload, idx_t maxIter,
              val_t eta, bool elite, val_t lam1, val_t lam2) {
        diverged_ = false;
        // A stop request during the first gradient leaves the start point, as a run of no step.
        try {
            f->decode_weights();
            f->comp_gradient();
        } catch (const Interrupted&) {
            f->decode_weights();
            return std::numeric_limits<val_t>::max();
        }

        State o{};
        o.best_fval = std::numeric_limits<val_t>::max();
        o.best_norm = std::numeric_limits<val_t>::max();
        o.integer = std::is_integral_v<val_t>;
        o.val_bytes = static_cast<idx_t>(sizeof(val_t));
        o.fval = f->eval();
        o.norm = f->get_gradient_norm();
        o.stp = eta;
        o.lam1 = lam1;
        o.lam2 = lam2;
        o.maxIter = maxIter;
        o.dim = f->dim();
        o.weights = f->current_point();
        o.gradient = f->get_gradient();
        std::vector<val_t> best(o.weights, o.weights + o.dim);
        o.best_weights = best.data();
        o.payload = payload;
        o.stp_min = smallest_step(f->L(), eta);

        if (update_hook) update_hook(&o);

        o.iter = 1;
        const StopCheck stop_check;
        while (o.iter <= o.maxIter && !stop_check.stop() && !o.converged) {
            if constexpr (!std::is_integral_v<val_t>) {
                const double q = static_cast<double>(eta) / std::sqrt(static_cast<double>(o.iter));
                o.stp = q > static_cast<double>(o.stp_min) ? static_cast<val_t>(q) : o.stp_min;
            }
            try {
                update(f, &o);

                f->decode_weights();
                f->comp_gradient();
                o.gradient = f->get_gradient();
                o.fval = f->eval();
                o.norm = f->get_gradient_norm();
            } catch (const Interrupted&) {
                break; // the step is dropped: the objective goes back to the best point below
            }
            if constexpr (!std::is_integral_v<val_t>) {
                if (!valid_step(o)) {
                    diverged_ = true;
                    break;
                }
            }

            if (update_hook) update_hook(&o);
            if (progress_hook) progress_hook(&o);

            if (o.norm < o.best_norm) {
                std::copy_n(o.weights, o.dim, o.best_weights);
                const double improvement =
                    std::fabs(static_cast<double>(o.best_norm) - static_cast<double>(o.norm));
                if (static_cast<double>(eps) > improvement) o.converged = true;
                o.best_norm = o.norm;
                o.best_fval = o.fval;
            } else if (elite) {
                std::copy_n(o.best_weights, o.dim, o.weights);
            }

            // The counter has the width of idx_t: at its largest value no further step is allowed.
            if (o.iter == std::numeric_limits<idx_t>::max()) break;
            ++o.iter;
        }

        std::copy_n(o.best_weights, o.dim, o.weights);
        f->decode_weights();
        return o.best_fval;
    }

protected:
    val_t eps = 0;
    // Safety factor on the objective's Lipschitz value.
    const val_t gamma = std::is_integral_v<val_t> ? val_t(1) : static_cast<val_t>(1.001);
    std::mt19937* random_engine = nullptr;

private:
    bool diverged_ = false;

    // A finite objective, norm and gradient, and an objective not below 0 by more than rounding: its
    // two terms (the log partition function and the weights' inner product with the empirical
    // marginals) are each at most about the sum of the weights' magnitudes.
    static bool valid_step(const State& o) {
        if (!std::isfinite(o.fval) || !std::isfinite(o.norm)) return false;
        for (idx_t i = 0; i < o.dim; ++i)
            if (!std::isfinite(o.gradient[i])) return false;
        if (o.fval >= 0) return true;
        double scale = 1;
        for (idx_t i = 0; i < o.dim; ++i) scale += std::fabs(static_cast<double>(o.weights[i]));
        const double rounding = 64 * static_cast<double>(std::numeric_limits<val_t>::epsilon()) * scale;
        return !(static_cast<double>(o.fval) < -rounding);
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
