// Small stand-ins for the models' tests: a graph given by its edge list and an engine whose
// marginals and log partition function are set by the test.
#pragma once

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

} // namespace qz_test
