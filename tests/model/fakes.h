// Small stand-ins for the models' tests: a graph given by its edge list and an engine whose
// marginals and log partition function are set by the test; and the check of a model's gradient
// against central differences of its objective.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "../support/edge_list_graph.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/inference_algorithm.h"

namespace qz_test {

// Reports the marginal psi[i] / Z[i] for weight i and the log partition function A; counts its runs.
template <typename idx_t, typename val_t>
class FakeEngine final : public QZ::InferenceAlgorithm<idx_t, val_t> {
public:
    FakeEngine(const QZ::AbstractGraph<idx_t>* G, const idx_t* Y, val_t* w = nullptr)
        : QZ::InferenceAlgorithm<idx_t, val_t>(G, Y, nullptr, w), psi(this->d, val_t(0)),
          Z(this->d, val_t(1)) {}

    void infer(const idx_t&) override {
        ++runs;
        this->A_val = A;
    }
    void vertex_marginal(const idx_t&, const idx_t&, val_t& p, val_t& z) const override {
        p = 0;
        z = 1;
    }
    void edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& p, val_t& z) const override {
        idx_t s = 0, t = 0;
        this->G->edge(e, s, t);
        const std::size_t i = std::size_t(this->woff[e]) + std::size_t(x) * this->Y[t] + y;
        p = psi[i];
        z = Z[i];
    }

    std::vector<val_t> psi, Z;
    val_t A = 0;
    int runs = 0;
};

// Adds weight to the cell (x[s], x[t]) of every edge (s, t) of G: empirical marginals, row by row.
// g++ 12 guesses G's dynamic type from other callers (an EdgeListGraph where G is an STGraph) and
// reports the guessed member reads as out of bounds; the calls are virtual and correct.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <typename idx_t, typename val_t>
void add_row(std::vector<double>& emp, const QZ::InferenceAlgorithm<idx_t, val_t>& E,
             const QZ::AbstractGraph<idx_t>& G, const idx_t* Y, const idx_t* x, double weight) {
    for (idx_t e = 0; e < G.edges(); ++e) {
        idx_t s = 0, t = 0;
        G.edge(e, s, t);
        emp[E.edgeWeightOffset(e) + x[s] * Y[t] + x[t]] += weight;
    }
}
#pragma GCC diagnostic pop

// Expects each gradient entry g[i] to match (eval(p + h e_i) - eval(p - h e_i)) / 2h, the central
// difference of the objective in entry i of the model's point p, the weights decoded each time.
template <typename Model>
void expect_central_differences(Model& model, const std::vector<double>& g) {
    double* point = model.current_point();
    const double h = 1e-5;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const double keep = point[i];
        point[i] = keep + h;
        model.decode_weights();
        const double up = model.eval();
        point[i] = keep - h;
        model.decode_weights();
        const double down = model.eval();
        point[i] = keep;
        EXPECT_NEAR(g[i], (up - down) / (2 * h), 1e-6) << i;
    }
}

} // namespace qz_test
