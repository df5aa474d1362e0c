// The record the optimizer loop keeps and hands to every update step and host hook.
#pragma once

namespace QZ {

// Host code compiled against this record reads and writes it through the hooks: the fields stand
// in exactly this order with their natural widths and alignment; nothing may be added between them.
template <typename idx_t, typename val_t>
struct OptState {
    val_t fval;          // objective value at the current point
    val_t norm;          // gradient norm at the current point (with a proximal hook, its mapping's)
    val_t stp;           // step size of the current iteration
    val_t stp_min;       // smallest step size
    val_t lam1;          // first regularisation weight, carried for the hooks only
    val_t lam2;          // second regularisation weight, carried for the hooks only
    idx_t iter;          // 0 before the first step, then 1, 2, ...
    idx_t maxIter;       // iteration limit
    idx_t dim;           // number of entries of the point
    val_t* weights;      // the objective's live point (borrowed)
    val_t* gradient;     // the objective's gradient (borrowed)
    val_t* extra;        // an optimizer's own array for the hooks (FISTA: its extrapolated point)
    bool integer;        // true when val_t is an integer type
    val_t best_fval;     // value at the best point so far
    val_t best_norm;     // gradient norm at the best point so far
    val_t* best_weights; // copy of the best point; owned by the loop, hooks only read it
    idx_t val_bytes;     // sizeof(val_t)
    void* payload;       // the caller's pointer, passed through untouched
    bool converged;      // set when the convergence test is met, before that step's hooks run
};

// A host hook: called with the address of the state record, no result; a null hook is skipped.
template <typename idx_t, typename val_t>
using OptHook = void (*)(OptState<idx_t, val_t>*);

} // namespace QZ
