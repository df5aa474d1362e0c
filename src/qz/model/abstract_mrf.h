// The base of every model: an objective bound to one inference engine and to the empirical
// statistics of a data set.
#pragma once

#include "qz/core/configurations.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/model/function.h"

namespace QZ {

// A model owns only its gradient; the engine (with its graph, state counts and weights) and the
// empirical array are borrowed and must outlive every eval and comp_gradient.
template <typename idx_t, typename val_t>
class AbstractMRF : public Function<idx_t, val_t> {
public:
    using Engine = InferenceAlgorithm<idx_t, val_t>;

    explicit AbstractMRF(Engine* E)
        : Function<idx_t, val_t>(E->wdim()), G(E->graph()), Y(E->getStateSpaces()), w(E->getParameters()),
          ENGINE(E) {}

    // The engine's live weight vector: what a caller writes here is what the next infer uses.
    val_t* current_point() override { return ENGINE->getParameters(); }

    virtual ~AbstractMRF() = default;

    // Keeps e (one value per weight, in the weight layout) and the row count; neither copied nor
    // checked. A later call replaces both.
    virtual void set_empirical(const val_t* e, idx_t _N) {
        emp = e;
        N = _N;
    }

    virtual Engine* engine() { return ENGINE; }

protected:
    // Calls f(e, x, y, i) for every cell (x, y) of every edge e = (s, t), edges in order and each
    // block row by row; i = edgeWeightOffset(e) + x Y[t] + y is the cell's weight.
    template <typename F>
    void for_each_edge_cell(F&& f) const {
        const idx_t m = G->edges();
        for (idx_t e = 0; e < m; ++e) {
            idx_t s = 0, t = 0;
            G->edge(e, s, t);
            const idx_t off = ENGINE->edgeWeightOffset(e);
            for (idx_t x = 0; x < Y[s]; ++x)
                for (idx_t y = 0; y < Y[t]; ++y) f(e, x, y, static_cast<idx_t>(off + x * Y[t] + y));
        }
    }

    idx_t N = 0;                   // data rows behind the empirical statistics
    const AbstractGraph<idx_t>* G; // the engine's graph
    const idx_t* Y;                // the engine's state counts
    val_t* w;                      // the engine's weights, as taken at construction
    const val_t* emp = nullptr;    // empirical statistics in the weight layout
    Engine* ENGINE;
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class AbstractMRF)
} // namespace QZ
