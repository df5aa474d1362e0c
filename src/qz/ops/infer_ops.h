// Typed operations that infer marginals and the log partition function (INFER) and log potentials
// (PSI).
//
// The marginals array INFER stores in PPT holds doubles: first the edge marginals in the weight
// layout (entry woff[e] + x Y[t] + y for edge e = (s, t)), then the vertex marginals vertex by vertex,
// state by state; dim + sum_v Y[v] entries in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/messages/operations.h"
#include "qz/core/messages/sqm.h"
#include "qz/core/team.h"
#include "qz/data/categorical_data.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_setup.h"
#include "qz/ops/engine_traits.h"
#include "qz/ops/held.h"
#include "qz/vm/conversions.h"

namespace QZ {

namespace ops {

// Observes the first row of the table in DPT, vertex by vertex; a missing cell, a column the table
// does not have, and an absent or empty table leave the vertex unobserved. A stop requested meanwhile ends
// it with Interrupted.
template <typename idx_t, typename val_t>
void observe_first_row(InferenceAlgorithm<idx_t, val_t>& engine, const CategoricalData* data, std::size_t n) {
    const val_t unobserved = unobserved_value<val_t>();
    const bool has_row = data != nullptr && data->size() > 0;
    // Each vertex's observation is its own entry, so a team may share the vertices.
    const int team = work_team_size(4 * n);
    parallel_chunks_or_stop(n, team_chunk(n, team, 4096), team,
                            [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
                                for (std::size_t v = lo; v < hi; ++v) {
                                    val_t x = unobserved;
                                    if (has_row && v < data->columns()) {
                                        const std::size_t code = data->get(0, v);
                                        if (code != CategoricalData::MIS_VAL) x = static_cast<val_t>(code);
                                    }
                                    engine.observe(static_cast<idx_t>(v), x);
                                    if (stop.after(v)) return;
                                }
                            });
}

// Refuses marginals that are no probabilities: SQM's truncated expansion can give a weight a negative
// share of a positive sum where the polynomial misses exp, and its sampling estimates can stray the
// same way. Rounding of the value type is allowed for.
template <typename val_t>
void require_probabilities(const double* P, std::size_t length, std::size_t k, val_t) {
    const double slack = 64.0 * static_cast<double>(std::numeric_limits<val_t>::epsilon());
    for (std::size_t i = 0; i < length; ++i)
        if (!(P[i] >= -slack && P[i] <= 1.0 + slack))
            throw std::logic_error(msg::sqm_marginal_not_probability(k, i, P[i]));
}

// The registers INFER reads, read once when the operation starts.
struct InferRegisters {
    EngineRegisters engine; // the engine and the model over it
    bool slow = false;      // SLW: exhaustive inference instead of the engine's own
};

inline InferRegisters infer_registers(const vm_t& vm) {
    InferRegisters r;
    r.engine = engine_registers(vm);
    r.slow = vm.getB(SLW);
    r.engine.exact_sum_offered = !r.slow;
    return r;
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::inferFunc0() {
    const ops::InferRegisters regs = ops::infer_registers(*this);
    const ops::EngineRegisters& engine_regs = regs.engine;
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& g = ops::required_graph<idx_t>(*this);
    // The loops walk the graph in GPT but index the container's state counts and weights.
    if (&g != io.G) throw std::logic_error(msg::GPT_NOT_MODEL_GRAPH);

    // INFER reads the stored weights and never moves the point; a stop ends it anywhere, its set-up too.
    ops::EngineSetup<idx_t, val_t> setup(*this, io, engine_regs, true, true);
    InferenceAlgorithm<idx_t, val_t>& engine = setup.engine();
    // The setup refused an INF that names no engine.
    const ops::EngineRow<idx_t, val_t>& row = *ops::engine_row<idx_t, val_t>(engine_regs);

    const std::size_t n = g.vertices(), dim = io.dim;
    std::size_t length = dim;
    for (std::size_t v = 0; v < n; ++v)
        if (__builtin_add_overflow(length, std::size_t(io.Y[v]), &length))
            throw std::out_of_range(msg::MARGINALS_ARRAY_DOES_NOT_FIT_IN);

    // The previous marginals stay in PPT until the new ones are complete: a refused run changes nothing.
    // A built-in engine whose marginals need no check after they are read writes them over the previous
    // array of the same length, once the inference has succeeded: the reading itself cannot fail, and two
    // arrays are never held at once. Otherwise a new array counts in the memory budget from before it is
    // made until PPT lets go of it.
    double* const previous = static_cast<double*>(getP(PPT));
    const bool host_engine = std::is_floating_point_v<val_t> && engine_regs.inf == codes::EXTERN;
    const bool in_place = !row.traits.probability_check && !host_engine && previous != nullptr &&
                          previous == marginalsArray() && marginalsLength() == length &&
                          owned().find(previous) != nullptr;
    MemoryCharge marginals;
    std::unique_ptr<double[]> P;
    if (!in_place) {
        marginals.grow("INFER", checked_mul(length, sizeof(double), "INFER"));
        P.reset(new double[length]);
        advise_huge_pages(P.get(), length * sizeof(double));
    }
    double* const out = in_place ? previous : P.get();

    setup.load_point();

    ops::observe_first_row(engine, static_cast<const CategoricalData*>(getP(DPT)), n);
    const bool exhaustive = regs.slow;
    engine.infer(exhaustive ? idx_t(InferenceAlgorithm<idx_t, val_t>::SLOW)
                            : idx_t(InferenceAlgorithm<idx_t, val_t>::STD));
    const double lnz = static_cast<double>(engine.A());

    // After SLW the belief-propagation engines, whose mode 10 runs exhaustive inference, are read through
    // the masses it leaves (belief products were never computed); every other engine answers for itself.
    const bool masses = exhaustive && row.traits.masses_after_slw;

    {
        // Marginals read over the previous array are read to the end (only a context's destruction stops
        // them), so that PPT never holds a half-written array.
        std::optional<IgnoreRunFlag> to_the_end;
        if (in_place) to_the_end.emplace();
        row.read_marginals(engine, g, io.Y, dim, length, masses, out, in_place);
    }
    if (row.traits.probability_check) ops::require_probabilities(out, length, engine_regs.k, val_t{});

    // Only now is the previous array released: an inference that stopped or failed leaves PPT and
    // LNZ as they were.
    set(LNZ, lnz);
    if (in_place) return;
    freeMarginals();
    keepMarginals(std::move(P), length, std::move(marginals));
}

template <typename idx_t, typename val_t>
void vm_t::psifunc0(size_t x, VarType target) {
    ops::EngineRegisters engine_regs = ops::engine_registers(*this);
    // Only the weights and their layout are read: belief propagation lays out no messages.
    engine_regs.frame = false;
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    val_t lp;
    if (ops::decodes_parameters<val_t>(engine_regs)) {
        // The log potential of the model INFER works with: its parameters decoded into the engine's
        // weights for the time of the sum, the stored parameters restored afterwards.
        ops::EngineSetup<idx_t, val_t> setup(*this, io, engine_regs, false, true);
        setup.load_point();
        lp = setup.engine().log_potential(static_cast<idx_t>(x));
    } else {
        // The engine's tables count until it is gone (declared first, released last). Its construction and
        // checks end with Interrupted once a stop is requested, the target as it was.
        MemoryCharge tables;
        std::unique_ptr<InferenceAlgorithm<idx_t, val_t>> engine;
        {
            const TablesChargeScope scope(tables);
            engine.reset(ops::build_engine(engine_regs, io, rng()));
        }
        // A sum with a weight of +inf or NaN is no log potential (+inf - inf is NaN): refused as every
        // operation over the engine refuses it (the decoding set-up refuses it in load_point).
        refuse_weights_without_potential(*engine);
        lp = engine->log_potential(static_cast<idx_t>(x));
    }
    if (kind(target) == REAL) {
        set(target, static_cast<double>(lp));
    } else if constexpr (std::is_floating_point_v<val_t>) {
        // Truncated toward zero; a negative value as its two's complement.
        set(target, static_cast<size_t>(to_unsigned_cell(static_cast<double>(lp))));
    } else {
        set(target, static_cast<size_t>(lp));
    }
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_INFER_OPS(I, V)                                                                                   \
    template void vm_t::inferFunc0<I, V>();                                                                  \
    template void vm_t::psifunc0<I, V>(size_t, VarType);
