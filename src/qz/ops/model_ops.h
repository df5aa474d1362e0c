// Building a model container from the graph in GPT and the table in DPT (MODEL) and counting the
// table's sufficient statistics into the container in MPT anew (STATS).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/data/categorical_data.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/st_graph.h"
#include "qz/ops/held.h"
#include "qz/ops/model_graph.h"

namespace QZ {

namespace ops::model_detail {

// The structure-learning kinds, whose learning step the library does not offer yet.
inline bool learns_structure(size_t kind) {
    return kind == codes::CHOWLIU || kind == codes::ELEMGM || kind == codes::CLIQUES;
}

// Refuses a graph that reads more columns than the table has.
inline void check_columns(size_t n, const CategoricalData& D) {
    if (n > D.columns())
        throw std::logic_error("the graph has " + std::to_string(n) + " vertices but the data only " +
                               std::to_string(D.columns()) + " columns");
}

// The container's instance count: the table's rows, 1 for an empty table; refused when idx_t cannot
// count them.
template <typename idx_t>
idx_t instance_count(const CategoricalData& D) {
    const size_t rows = D.size();
    if (rows > std::numeric_limits<idx_t>::max())
        throw std::out_of_range("the data has " + std::to_string(rows) + " rows, more than " +
                                std::to_string(8 * sizeof(idx_t)) + "-bit indices count");
    return rows == 0 ? idx_t(1) : static_cast<idx_t>(rows);
}

} // namespace ops::model_detail

// Builds the whole container first and stores it in MPT only when complete, so that a failure
// leaves MPT as it was; the container MPT held before is not released here. GPT keeps its graph,
// which the container borrows.
template <typename idx_t, typename val_t>
void vm_t::modelFunc0() {
    using namespace ops::model_detail;
    CategoricalData& D = *static_cast<CategoricalData*>(getP(DPT));
    AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    const size_t kind = get(GRA) & 0xFFu;
    if (learns_structure(kind)) ops::unavailable("MODEL");
    const size_t n = G.vertices();
    check_columns(n, D);
    const idx_t instances = instance_count<idx_t>(D);

    // A spatio-temporal representation takes the base graph of one time slice.
    const size_t rep = get(REP) & 0xFFFFFFFFu;
    AbstractGraph<idx_t>* base = nullptr;
    if (rep >= STRF_LI && rep <= STRF_IEX) {
        auto* st = dynamic_cast<STGraph<idx_t>*>(&G);
        if (st == nullptr)
            throw std::logic_error("a spatio-temporal model requires a spatio-temporal graph (STGRAPH)");
        base = st->base();
    }

    auto io = std::make_unique<IO<idx_t, val_t>>();
    io->Y = new idx_t[n];
    for (size_t v = 0; v < n; ++v) io->Y[v] = ops::fit_index<idx_t>(D.categories(v), "the state count");
    check_vertex_states(D, io->Y, n);
    io->dim = ops::weight_dim(G, io->Y);
    // The weights and the names the container copies, refused at once above the memory budget
    // (the statistics are held to it when they are counted).
    std::uint64_t bytes = checked_mul(static_cast<std::uint64_t>(io->dim), sizeof(val_t), "model");
    std::uint64_t names = D.columns();
    for (size_t v = 0; v < n; ++v) names = checked_add(names, D.categories(v), "model");
    check_memory("model", checked_add(bytes, checked_mul(names, sizeof(std::string), "model"), "model"));
    io->Xnames = D.columnNames();
    io->Ynames = new std::vector<std::vector<std::string>*>();
    io->Ynames->reserve(n);
    for (size_t v = 0; v < n; ++v) io->Ynames->push_back(new std::vector<std::string>(*D.categoryNames(v)));
    io->w = new val_t[io->dim]();
    io->gtype = static_cast<idx_t>(kind);
    io->T = static_cast<idx_t>(get(TXX));
    io->decay = static_cast<idx_t>(rep);
    io->K = 0;
    io->num_instances = instances;
    io->G = &G;
    io->H = base;
    io->llist = convertList(getLP(LPT));
    io->clist = convertList(getLP(IGN));
    sumStats(&D, &G, io->Y, &rng(), io->E, io->woff, io->odim, io->sdim);

    ops::hold_model(*this, io.release());
    set(GPT, static_cast<void*>(&G));
}

// Counts the table on the graph in GPT with the container's state counts; the new counts replace
// the container's statistics only once complete. Nothing else of the container changes.
template <typename idx_t, typename val_t>
void vm_t::statsFunc0() {
    using namespace ops::model_detail;
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    CategoricalData& D = *static_cast<CategoricalData*>(getP(DPT));
    const size_t states = ops::model_graph(*this, io).vertices();
    if ((get(GRA) & 0xFFu) == codes::CLIQUES) ops::unavailable("STATS");
    const size_t n = G.vertices();
    if (n > states)
        throw std::logic_error("the graph has " + std::to_string(n) + " vertices but the model only " +
                               std::to_string(states) + " state counts");
    check_columns(n, D);
    const idx_t instances = instance_count<idx_t>(D);

    val_t* E = nullptr;
    idx_t* woff = nullptr;
    idx_t odim = 0, sdim = 0;
    sumStats(&D, &G, io.Y, &rng(), E, woff, odim, sdim);
    io.drop_statistics();
    io.E = E;
    io.woff = woff;
    io.odim = odim;
    io.sdim = sdim;
    io.num_instances = instances;
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_MODEL_OPS(I, V)                                                                                   \
    template void vm_t::modelFunc0<I, V>();                                                                  \
    template void vm_t::statsFunc0<I, V>();
