// Building the graph that GRA selects into GPT (LDX on GPT) and reading the end points of one of its
// edges (EDG). A held model container follows the new graph: its graph, kind and dimension are
// updated and its weight blocks stay on their vertex pairs.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/messages/operations.h"
#include "qz/core/messages/ranges.h"
#include "qz/core/words.h"
#include "qz/data/categorical_data.h"
#include "qz/graph/csv_adjacency.h"
#include "qz/graph/generated.h"
#include "qz/graph/graph.h"
#include "qz/ops/held.h"
#include "qz/ops/model_graph.h"
#include "qz/ops/model_rebind.h"

namespace QZ {

namespace ops {

// The registers LDX on GPT reads, read once when the operation starts.
struct GraphRegisters {
    std::size_t kind = 0;                             // GRA, low byte: the graph kind
    std::size_t slices = 0;                           // TXX: the time slices a table's columns hold
    std::size_t centre = 0;                           // CEN: the centre of a star
    const std::vector<std::size_t>* layers = nullptr; // LPT: the layer sizes of a layered graph
    void* edges = nullptr;                            // EAP: the host's edge array of a FILE graph
    std::size_t vertices = 0, edge_count = 0;         // GVX, GEX as the program assigned them (the cells)
    const std::string* file = nullptr;                // GFN: the CSV adjacency file of a FILE graph
    char separator = 0;                               // SEP: its cell separator
};

inline GraphRegisters graph_registers(const vm_t& vm) {
    GraphRegisters r;
    r.kind = vm.get(GRA) & 0xFFu;
    r.slices = vm.get(TXX);
    r.centre = vm.get(CEN);
    r.layers = vm.getLP(LPT);
    r.edges = vm.getP(EAP);
    r.vertices = vm.raw(GVX);
    r.edge_count = vm.raw(GEX);
    r.file = vm.getS(GFN);
    r.separator = vm.getC(SEP);
    return r;
}

} // namespace ops

namespace ops::graph_detail {

// The vertex count of the generated kinds: the column count of a loaded table with rows divided by
// TXX, else the vertex count of the graph in GPT, else the value a program assigned to GVX.
template <typename idx_t>
idx_t vertex_count(const vm_t& vm, const GraphRegisters& r) {
    const auto* data = static_cast<const CategoricalData*>(vm.getP(DPT));
    if (data != nullptr && data->size() > 0) {
        const size_t slices = r.slices;
        if (slices == 0) throw std::logic_error(msg::TXX_BELOW_ONE);
        return fit_index<idx_t>(data->columns() / slices, "the vertex count");
    }
    if (const AbstractGraph<idx_t>* g = held_graph<idx_t>(vm); g != nullptr) return g->vertices();
    return fit_index<idx_t>(r.vertices, "the vertex count GVX");
}

// The graph of kind r.kind, or null for the kinds only conversions make (OTHER, JT, DBT, ST); a value that
// names no kind is refused.
template <typename idx_t>
std::unique_ptr<AbstractGraph<idx_t>> build_graph(const vm_t& vm, const GraphRegisters& r) {
    using codes::GraphType;
    const size_t kind = r.kind;
    if (kind == codes::RBM && r.slices > 1) throw std::out_of_range(msg::TEMPORAL_RBM_IS_NOT_SUPPORTED);
    switch (kind) {
    case codes::CHAIN: {
        const idx_t n = vertex_count<idx_t>(vm, r);
        if (n == 0) throw std::out_of_range(msg::chain_without_vertices(vm.getP(DPT) != nullptr));
        return std::make_unique<Chain<idx_t>>(n);
    }
    case codes::GRID: {
        const idx_t n = vertex_count<idx_t>(vm, r);
        return std::make_unique<Grid<idx_t>>(static_cast<idx_t>(std::sqrt(static_cast<double>(n))));
    }
    case codes::STAR: {
        const idx_t n = vertex_count<idx_t>(vm, r);
        const size_t centre = r.centre;
        if (centre >= n)
            throw std::out_of_range(msg::not_below("STAR centre CEN", centre, "vertex count", n));
        return std::make_unique<Star<idx_t>>(n, static_cast<idx_t>(centre));
    }
    case codes::RBM: {
        const std::vector<size_t>* layers = r.layers;
        if (layers == nullptr) throw std::out_of_range(msg::RBM_NEEDS_LPT);
        if (layers->size() < 2) throw std::out_of_range(msg::RBM_REQUIRES_MORE_THAN_ONE_LAYER);
        return std::make_unique<RBMGraph<idx_t>>(*layers);
    }
    case codes::FULL:
    case codes::CHOWLIU:
    case codes::ELEMGM:
    case codes::CLIQUES:
        return std::make_unique<Kn<idx_t>>(vertex_count<idx_t>(vm, r));
    case codes::FILE:
        if (void* edges = r.edges; edges != nullptr) {
            // The counts the program assigned, never those of the graph GPT holds now: the host's
            // array has 2·GEX entries, whatever graph came before.
            const idx_t n = fit_index<idx_t>(r.vertices, "the vertex count GVX");
            const idx_t m = fit_index<idx_t>(r.edge_count, "the edge count GEX");
            return std::make_unique<Graph<idx_t>>(true, static_cast<idx_t*>(edges), n, m);
        } else {
            idx_t* cells = nullptr;
            idx_t n = 0, m = 0;
            adjFromCSV<idx_t>(*r.file, cells, n, m, r.separator);
            const std::unique_ptr<idx_t[]> matrix(cells);
            return std::make_unique<Graph<idx_t>>(matrix.get(), n, m);
        }
    case codes::OTHER:
    case codes::JTG:
    case codes::DBT:
    case codes::ST:
        return nullptr;
    default:
        // A value no selector writes, as a host may: no kind to build, nor to empty GPT for.
        throw std::out_of_range(
            msg::unknown_graph_kind(kind, words::words_where(words::GRAPH, [](GraphType) { return true; }),
                                    words::codes_text(words::GRAPH)));
    }
}

} // namespace ops::graph_detail

// With a container held, a new graph must have the container's vertex count (its state counts are
// per vertex); the container then moves onto the graph with the kind GRA, each weight block staying
// on its vertex pair (model_rebind.h). The kinds that build no graph empty GPT and leave the
// container as it was. The graph GPT held before is not released here.
template <typename idx_t, typename val_t>
void vm_t::loadGraph0() {
    const ops::GraphRegisters regs = ops::graph_registers(*this);
    IO<idx_t, val_t>* io = ops::held_model<idx_t, val_t>(*this);
    const size_t kind = regs.kind;
    // A container whose graph DEL GPT released no longer knows its vertex count.
    if (io != nullptr && !ops::model_graph_alive(*this, *io))
        throw std::logic_error(msg::MODEL_LOST_ITS_GRAPH);
    std::unique_ptr<AbstractGraph<idx_t>> graph = ops::graph_detail::build_graph<idx_t>(*this, regs);
    std::optional<ops::Rebinding<idx_t, val_t>> rebinding;
    if (io != nullptr && graph != nullptr) {
        const std::uint64_t n = graph->vertices(), model_n = io->G->vertices();
        if (n != model_n) throw std::logic_error(msg::new_graph_vs_model(n, model_n));
        rebinding.emplace(*io, *graph);
    }

    AbstractGraph<idx_t>* held = graph.release();
    if (held != nullptr)
        ops::hold_graph(*this, held);
    else
        set(GPT, static_cast<void*>(nullptr));
    // DIM reads the container's weight count, which the move changes in place.
    if (rebinding) without_readers([&] { rebinding->commit(*io, held, static_cast<idx_t>(kind)); });
}

// Writes the end points of edge e of the graph in GPT to HP0 and HP1.
template <typename idx_t, typename val_t>
void vm_t::load_edge0(const size_t& e) {
    const AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    if (e >= static_cast<size_t>(G.edges())) throw std::out_of_range(msg::edge_not_below(e, G.edges()));
    idx_t s = 0, t = 0;
    G.edge(static_cast<idx_t>(e), s, t);
    set(HP0, static_cast<double>(s));
    set(HP1, static_cast<double>(t));
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_GRAPH_OPS(I, V)                                                                                   \
    template void vm_t::loadGraph0<I, V>();                                                                  \
    template void vm_t::load_edge0<I, V>(const size_t&);
