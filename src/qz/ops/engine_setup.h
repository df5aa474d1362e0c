// The set-up every operation that runs an engine over the model container shares (INFER, PREDICT,
// SCORE, SAMPLE, ESTIMATE): the engine INF chooses, the model REP chooses over it, and a guard that
// restores the stored weights on every way out, unless the operation stores its result (ESTIMATE's
// store_point). The built-in engines work on the stored weights in place, so the guard copies them
// first; the model and the engine are released before the weights are restored. The copy and the
// engine's tables count in the memory budget until the set-up ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/infer/log_potential_range.h"
#include "qz/io/io.h"
#include "qz/model/abstract_mrf.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_traits.h"
#include "qz/ops/weight_guard.h"
#include "qz/vm/vm.h"

namespace QZ::ops {

// Refuses floating-point weights whose log potentials may leave the value type's range (see
// infer/log_potential_range.h); integer weights are summed exactly or refused by their engine.
template <typename idx_t, typename val_t>
void require_log_potentials_in_range(const InferenceAlgorithm<idx_t, val_t>& engine) {
    if constexpr (std::is_floating_point_v<val_t>) refuse_log_potentials_past_range(engine);
}

// Whether the model the registers r choose keeps parameters of its own, which the stored weights hold
// and its decoding turns into the engine's weights (the Ising model and the spatio-temporal field). The
// pairwise and integer models' stored weights are the engine's weights as they stand.
template <typename val_t>
bool decodes_parameters(const EngineRegisters& r) {
    return std::is_floating_point_v<val_t> && r.rep != QZ::NONE;
}

template <typename idx_t, typename val_t>
class EngineSetup {
public:
    // Builds the engine and the model over it that the registers r (read when the operation started)
    // choose for the container io of vm; the container must outlive the set-up. Their tables, and the
    // copy of the stored weights, count in the memory budget until the set-up ends.
    // With `reads_only` (an operation that neither moves nor perturbs the point) the copy is made only where
    // something may still write the stored weights: a host's engine, or a model whose decoding rewrites them
    // (the Ising model, the spatio-temporal field). The pairwise and integer models decode nothing and the
    // built-in engines only read the weights, so there the copy would restore what never changed.
    // The construction of the engine and the model, and load_point's decoding and weight checks, end with
    // Interrupted once a stop is requested, the operation failing with nothing written. Only where __run was
    // already clear when the set-up began and when its line began (the stop of an earlier line), and the
    // operation is one that ends normally when stopped (not `stops`, INFER), do they complete whatever __run
    // says, as prediction and scoring then still complete their first row and estimation its start (see
    // completes()); the destruction of the context stops them all the same.
    EngineSetup(vm_t& vm, IO<idx_t, val_t>& io, const EngineRegisters& r, bool reads_only = false,
                bool stops = false)
        : io_(io), completes_(!stops && !run_flag() && !line_began_with_run_flag()) {
        const bool decodes_nothing = std::is_integral_v<val_t> || r.rep == QZ::NONE;
        const bool host_engine = std::is_floating_point_v<val_t> && r.inf == codes::EXTERN;
        if (!reads_only || host_engine || !decodes_nothing) {
            if (io.w != nullptr)
                tables_.grow("model weights",
                             checked_mul(std::uint64_t(io.dim), sizeof(val_t), "model weights"));
            guard_.emplace(io);
        }
        const TablesChargeScope scope(tables_);
        std::optional<IgnoreRunFlag> earlier_stop;
        if (completes_) earlier_stop.emplace();
        // The built-in engines only read the stored weights while they are built: a stop meanwhile finds
        // nothing to restore, and the hundreds of megabytes of a large model are not copied back.
        if (guard_ && !host_engine) guard_->keep_current();
        engine_.reset(build_engine(r, io, vm.rng()));
        if (guard_) guard_->restore_at_end();
        guard_range_ = !engine_row<idx_t, val_t>(r)->traits.sums_past_range;
        model_.reset(build_model(r, engine_.get()));
    }

    EngineSetup(const EngineSetup&) = delete;
    EngineSetup& operator=(const EngineSetup&) = delete;

    // Whether __run was already clear when the set-up and its line began and the operation completes its
    // first row or start whatever __run says (a stop requested during the operation ends that work too).
    bool completes() const { return completes_; }

    AbstractMRF<idx_t, val_t>& model() { return *model_; }
    // The engine the model works with.
    InferenceAlgorithm<idx_t, val_t>& engine() { return *model_->engine(); }

    // Loads the stored weights (the first dim() of them), or zeros, as the model's parameters and
    // decodes them into the engine's weights, which for the built-in engines are the stored
    // weights again.
    // The decoding and the checks stop as the set-up does (see completes()). Decoded weights of +inf or NaN,
    // which no engine can sum, are refused naming the first, and so are weights past the value range (see
    // require_log_potentials_in_range); the guard restores the stored weights.
    void load_point(bool zeros = false) {
        val_t* x = model_->current_point();
        if (zeros)
            std::fill(x, x + model_->dim(), val_t(0));
        else if (x != io_.w)
            std::copy(io_.w, io_.w + shared_dim(), x);
        std::optional<IgnoreRunFlag> earlier_stop;
        if (completes_) earlier_stop.emplace();
        model_->decode_weights();
        refuse_weights_without_potential(engine());
        if (guard_range_) require_log_potentials_in_range(engine());
    }

    // Copies the model's parameters back into the stored weights and keeps them there when the set-up
    // ends (ESTIMATE's result, once the fit is accepted).
    void store_point() {
        const val_t* x = model_->current_point();
        if (x != io_.w) std::copy(x, x + shared_dim(), io_.w);
        if (guard_) guard_->keep_current();
    }

private:
    std::size_t shared_dim() const { return std::min<std::size_t>(model_->dim(), io_.dim); }

    IO<idx_t, val_t>& io_;
    const bool completes_;    // see completes()
    bool guard_range_ = true; // the engine's row asks for log potentials within the value range
    // The bytes of the weights' copy and of the engine's tables; released once both are gone.
    MemoryCharge tables_;
    // Declared before the engine, so released after it: the weights are restored once the engine is gone.
    std::optional<StoredWeightsGuard<idx_t, val_t>> guard_;
    std::unique_ptr<InferenceAlgorithm<idx_t, val_t>> engine_;
    std::unique_ptr<AbstractMRF<idx_t, val_t>> model_;
};

} // namespace QZ::ops
