// Typed operations that infer marginals and the log partition function (INFER) and log potentials
// (PSI).
//
// The marginals array INFER stores in PPT holds doubles: first the edge marginals in the weight
// layout (entry woff[e] + x Y[t] + y for edge e = (s, t)), then the vertex marginals vertex by vertex,
// state by state; dim + sum_v Y[v] entries in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "qz/data/categorical_data.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/held.h"
#include "qz/ops/weight_guard.h"
#include "qz/vm/conversions.h"

namespace QZ {

namespace ops {

// Read access to the masses that exhaustive inference leaves in a built-in engine: mu in the weight
// layout, each block summing to the partition sum.
template <typename idx_t, typename val_t>
struct ExhaustiveMasses : InferenceAlgorithm<idx_t, val_t> {
    static const val_t* of(const InferenceAlgorithm<idx_t, val_t>& engine) {
        return engine.*(&ExhaustiveMasses::mu);
    }
};

// Marginals of an engine after exhaustive inference, from its masses: an edge's joint state over its
// block's total, a vertex's state summed over the other end of its first edge. A vertex without edges is
// uniform, or certain of its observed state.
template <typename idx_t, typename val_t>
class MassMarginals {
public:
    explicit MassMarginals(const InferenceAlgorithm<idx_t, val_t>& engine)
        : engine_(engine), g_(*engine.graph()), Y_(engine.getStateSpaces()),
          mu_(ExhaustiveMasses<idx_t, val_t>::of(engine)) {}

    void edge(idx_t e, idx_t x, idx_t y, val_t& psi, val_t& Z) const {
        idx_t s = 0, t = 0;
        g_.edge(e, s, t);
        psi = mu_[std::size_t(engine_.edgeWeightOffset(e)) + std::size_t(x) * Y_[t] + y];
        Z = block_total(e);
    }

    void vertex(idx_t v, idx_t x, val_t& psi, val_t& Z) const {
        if (g_.num_neighbors(v) == 0) {
            const val_t o = engine_.observed(v);
            bool observed;
            if constexpr (std::is_floating_point_v<val_t>)
                observed = o >= 0 && o < static_cast<val_t>(Y_[v]);
            else
                observed = o < Y_[v];
            psi = observed ? val_t(static_cast<idx_t>(o) == x ? 1 : 0) : val_t(1);
            Z = observed ? val_t(1) : static_cast<val_t>(Y_[v]);
            return;
        }
        const idx_t e = g_.in_edge(v, 0);
        idx_t s = 0, t = 0;
        g_.edge(e, s, t);
        const std::size_t base = engine_.edgeWeightOffset(e), Yt = Y_[t];
        psi = 0;
        if (v == s)
            for (std::size_t y = 0; y < Yt; ++y) psi += mu_[base + std::size_t(x) * Yt + y];
        else
            for (std::size_t y = 0; y < Y_[s]; ++y) psi += mu_[base + y * Yt + x];
        Z = block_total(e);
    }

private:
    val_t block_total(idx_t e) const {
        idx_t s = 0, t = 0;
        g_.edge(e, s, t);
        const std::size_t base = engine_.edgeWeightOffset(e), size = std::size_t(Y_[s]) * Y_[t];
        val_t Z = 0;
        for (std::size_t i = 0; i < size; ++i) Z += mu_[base + i];
        return Z;
    }

    const InferenceAlgorithm<idx_t, val_t>& engine_;
    const AbstractGraph<idx_t>& g_;
    const idx_t* Y_;
    const val_t* mu_;
};

// Observes the first row of the table in DPT, vertex by vertex; a missing cell, a column the table
// does not have, and an absent or empty table leave the vertex unobserved.
template <typename idx_t, typename val_t>
void observe_first_row(InferenceAlgorithm<idx_t, val_t>& engine, const CategoricalData* data, std::size_t n) {
    const val_t unobserved = static_cast<val_t>(-1);
    const bool has_row = data != nullptr && data->size() > 0;
    for (std::size_t v = 0; v < n; ++v) {
        val_t x = unobserved;
        if (has_row && v < data->columns()) {
            const std::size_t code = data->get(0, v);
            if (code != CategoricalData::MIS_VAL) x = static_cast<val_t>(code);
        }
        engine.observe(static_cast<idx_t>(v), x);
    }
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::inferFunc0() {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& g = ops::required_graph<idx_t>(*this);
    // The loops walk the graph in GPT but index the container's state counts and weights.
    if (&g != io.G) throw std::logic_error("the graph in GPT is not the model's graph");

    // The weights are restored after the engine and the model are gone, on every way out.
    ops::StoredWeightsGuard<idx_t, val_t> guard(io);
    std::unique_ptr<InferenceAlgorithm<idx_t, val_t>> engine(getIA<idx_t, val_t>());
    std::unique_ptr<AbstractMRF<idx_t, val_t>> model(getMOD<idx_t, val_t>(engine.get()));

    const std::size_t n = g.vertices(), m = g.edges(), dim = io.dim;
    std::size_t length = dim;
    for (std::size_t v = 0; v < n; ++v)
        if (__builtin_add_overflow(length, std::size_t(io.Y[v]), &length))
            throw std::out_of_range("the marginals array does not fit in memory");

    freeMarginals();
    std::unique_ptr<double[]> P(new double[length]);

    // The model's parameters from the stored weights, decoded into the engine's weights.
    val_t* point = model->current_point();
    if (point != io.w) std::copy(io.w, io.w + std::min<std::size_t>(model->dim(), dim), point);
    model->decode_weights();

    ops::observe_first_row(*engine, static_cast<const CategoricalData*>(getP(DPT)), n);
    const bool exhaustive = getB(SLW);
    engine->infer(exhaustive ? idx_t(InferenceAlgorithm<idx_t, val_t>::SLOW)
                             : idx_t(InferenceAlgorithm<idx_t, val_t>::STD));
    set(LNZ, static_cast<double>(engine->A()));

    // After an exhaustive run a belief-propagation engine's marginals come from its masses; belief products
    // were never computed. Other engines answer for themselves (SQM's exact expansion leaves masses of its
    // own).
    bool belief_propagation = true;
    if constexpr (std::is_floating_point_v<val_t>) belief_propagation = (get(INF) & 0xFFu) == codes::LBP;
    const std::unique_ptr<ops::MassMarginals<idx_t, val_t>> masses(
        exhaustive && belief_propagation ? new ops::MassMarginals<idx_t, val_t>(*engine) : nullptr);

    std::size_t j = dim;
    for (std::size_t v = 0; v < n; ++v) {
        const idx_t vv = static_cast<idx_t>(v);
        val_t Z = 0;
        for (idx_t x = 0; x < io.Y[v]; ++x) {
            val_t psi = 0;
            if (masses)
                masses->vertex(vv, x, psi, Z);
            else
                engine->vertex_marginal(vv, x, psi, Z);
            P[j++] = static_cast<double>(psi) / static_cast<double>(Z);
        }
    }
    for (std::size_t e = 0; e < m; ++e) {
        const idx_t ee = static_cast<idx_t>(e);
        idx_t s = 0, t = 0;
        g.edge(ee, s, t);
        const std::size_t base = engine->edgeWeightOffset(ee);
        for (idx_t x = 0; x < io.Y[s]; ++x) {
            for (idx_t y = 0; y < io.Y[t]; ++y) {
                val_t psi = 0, Z = 0;
                if (masses)
                    masses->edge(ee, x, y, psi, Z);
                else
                    engine->edge_marginal(ee, x, y, psi, Z);
                P[base + std::size_t(x) * io.Y[t] + y] = static_cast<double>(psi) / static_cast<double>(Z);
            }
        }
    }

    marginals_array = P.get();
    marginals_length = length;
    set(PPT, static_cast<void*>(P.release()));
}

template <typename idx_t, typename val_t>
void vm_t::psifunc0(size_t x, VarType target) {
    ops::required_model<idx_t, val_t>(*this);
    const std::unique_ptr<InferenceAlgorithm<idx_t, val_t>> engine(getIA<idx_t, val_t>());
    const val_t lp = engine->log_potential(static_cast<idx_t>(x));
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
