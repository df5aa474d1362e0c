// Typed operations that replace the graph in GPT by one derived from it: its spatio-temporal
// unrolling (STGRAPH) and back (FLATGRAPH), its junction tree (JUNCTIONTREE) and the deep Boltzmann
// tree over that (BOLTZMANNTREE). Each builds the new graph completely before any register changes;
// a held model container follows only a graph of its own vertex count (its state counts are per
// vertex) and keeps its kind, dimension, weights and statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/messages/operations.h"
#include "qz/data/categorical_data.h"
#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/graph/junction_tree.h"
#include "qz/graph/st_graph.h"
#include "qz/ops/held.h"
#include "qz/ops/model_graph.h"

namespace QZ {

namespace ops {

// The registers the conversions read, read once when the operation starts.
struct ConvertRegisters {
    std::size_t slices = 0; // TXX: the time slices of STGRAPH
    std::size_t sinks = 0;  // SNK: the output units of BOLTZMANNTREE without a table
};

inline ConvertRegisters convert_registers(const vm_t& vm) {
    ConvertRegisters r;
    r.slices = vm.get(TXX);
    r.sinks = vm.get(SNK);
    return r;
}

} // namespace ops

namespace ops::convert_detail {

// The container in MPT, or null; std::logic_error when it holds another vertex count than the new
// graph of `vertices` vertices, as when LDX builds a graph.
template <typename idx_t, typename val_t>
IO<idx_t, val_t>* following_model(const vm_t& vm, std::uint64_t vertices) {
    IO<idx_t, val_t>* io = held_model<idx_t, val_t>(vm);
    if (io == nullptr) return nullptr;
    const std::uint64_t model_n = model_graph(vm, *io).vertices();
    if (vertices != model_n) throw std::logic_error(msg::new_graph_vs_model(vertices, model_n));
    return io;
}

} // namespace ops::convert_detail

// With TXX >= 2: GPT = the spatio-temporal graph of TXX slices over the graph it held, which stays
// recorded as that graph's base; GRA = ST; a container takes both (G and H). TXX 1: nothing. TXX 0,
// no slices at all, is refused.
template <typename idx_t, typename val_t>
void vm_t::convertGraphST0() {
    const ops::ConvertRegisters regs = ops::convert_registers(*this);
    AbstractGraph<idx_t>& base = ops::required_graph<idx_t>(*this);
    const size_t slices = regs.slices;
    if (slices == 0) throw std::logic_error(msg::STGRAPH_NEEDS_SLICES);
    if (slices == 1) return;
    auto st = std::make_unique<STGraph<idx_t>>(&base, ops::fit_index<idx_t>(slices, "the slice count TXX"));
    IO<idx_t, val_t>* io = ops::convert_detail::following_model<idx_t, val_t>(*this, st->vertices());
    STGraph<idx_t>* held = st.get();
    ops::hold_graph<idx_t>(*this, st.release());
    set(GRA, static_cast<size_t>(codes::ST));
    if (io != nullptr) {
        io->G = held;
        io->H = &base;
    }
}

// GPT = the base graph of the spatio-temporal graph it held, which alone is released; GRA = OTHER;
// a container takes the base graph as G and keeps its H unless H is the graph released. A graph
// that is not spatio-temporal is refused.
template <typename idx_t, typename val_t>
void vm_t::convertGraphFlat0() {
    auto* st = dynamic_cast<STGraph<idx_t>*>(&ops::required_graph<idx_t>(*this));
    if (st == nullptr) throw std::logic_error(msg::FLATGRAPH_NEEDS_ST_GRAPH);
    AbstractGraph<idx_t>* base = st->base();
    IO<idx_t, val_t>* io = ops::convert_detail::following_model<idx_t, val_t>(*this, base->vertices());
    set(GPT, static_cast<void*>(base));
    set(GRA, static_cast<size_t>(codes::OTHER));
    if (io != nullptr) {
        io->G = base;
        if (io->H == st) io->H = nullptr; // the inner graph of two nested unrollings goes now
    }
    owned().release(st);
}

// GPT = the junction tree of the graph it held, which stays recorded; GRA = JT; a container takes it.
template <typename idx_t, typename val_t>
void vm_t::convertGraphJT0() {
    const AbstractGraph<idx_t>& graph = ops::required_graph<idx_t>(*this);
    ops::held_model<idx_t, val_t>(*this);
    auto jt = std::make_unique<JunctionTree<idx_t>>(graph);
    IO<idx_t, val_t>* io = ops::convert_detail::following_model<idx_t, val_t>(*this, jt->vertices());
    JunctionTree<idx_t>* held = jt.get();
    ops::hold_graph<idx_t>(*this, jt.release());
    set(GRA, static_cast<size_t>(codes::JTG));
    if (io != nullptr) io->G = held;
}

// GPT = the deep Boltzmann tree over the junction tree of the graph it held, with SNK output units
// (a table with rows sets SNK to its columns beyond the graph's vertices); GRA = DBT; LPT = (visible,
// hidden clique, hidden separator, output units); a container takes it. The old graph, detached from
// the container, is released with the base graphs under it.
template <typename idx_t, typename val_t>
void vm_t::convertGraphDBT0() {
    const ops::ConvertRegisters regs = ops::convert_registers(*this);
    AbstractGraph<idx_t>& graph = ops::required_graph<idx_t>(*this);
    ops::held_model<idx_t, val_t>(*this);
    const auto* data = static_cast<const CategoricalData*>(getP(DPT));
    const bool from_data = data != nullptr && data->size() > 0;
    size_t sinks = regs.sinks;
    if (from_data) {
        const std::uint64_t columns = data->columns(), n = graph.vertices();
        if (columns < n) throw std::logic_error(msg::tree_needs_columns(columns, n));
        sinks = columns - n;
    }
    const idx_t outputs = ops::fit_index<idx_t>(sinks, "the output unit count SNK");
    std::unique_ptr<DeepBoltzmannTree<idx_t>> dbt;
    {
        const JunctionTree<idx_t> jt(graph);
        dbt = std::make_unique<DeepBoltzmannTree<idx_t>>(jt, outputs);
    }
    IO<idx_t, val_t>* io = ops::convert_detail::following_model<idx_t, val_t>(*this, dbt->vertices());
    auto layers = std::make_unique<std::vector<size_t>>(std::vector<size_t>{
        dbt->visibleUnits(), dbt->hiddenCliqueUnits(), dbt->hiddenSeparatorUnits(), dbt->outputUnits()});
    // Charged before anything changes, so that a refusal leaves the context as it was.
    MemoryCharge layers_charge = charge_list(LPT, layers.get());
    const std::vector<void*> old = ops::graph_with_bases(*this, &graph);

    DeepBoltzmannTree<idx_t>* held = dbt.get();
    ops::hold_graph<idx_t>(*this, dbt.release());
    if (from_data) set(SNK, sinks);
    set(GRA, static_cast<size_t>(codes::DBT));
    hold_list(LPT, std::move(layers), std::move(layers_charge));
    for (void* g : old) {
        // The container only borrows the old graphs: it must not keep a pointer to released memory.
        if (io != nullptr && (static_cast<void*>(io->G) == g || static_cast<void*>(io->H) == g)) {
            io->G = nullptr;
            io->H = nullptr;
        }
        owned().release(g);
    }
    if (io != nullptr) io->G = held;
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONVERT_OPS(I, V)                                                                                 \
    template void vm_t::convertGraphST0<I, V>();                                                             \
    template void vm_t::convertGraphDBT0<I, V>();                                                            \
    template void vm_t::convertGraphJT0<I, V>();                                                             \
    template void vm_t::convertGraphFlat0<I, V>();
