// Small graphs and engines shared by the engine tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "../support/edge_list_graph.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/infer/inference_algorithm.h"

namespace qz_test {

// A chain 0 - 1 - ... - (n-1).
template <typename idx_t>
EdgeListGraph<idx_t> chain(idx_t n) {
    std::vector<std::pair<idx_t, idx_t>> edges;
    for (idx_t v = 1; v < n; ++v) edges.emplace_back(static_cast<idx_t>(v - 1), v);
    return EdgeListGraph<idx_t>(n, std::move(edges));
}

// An engine that exposes the base's tables and answers vertex marginals from a table set by the test:
// marg[v][x] is psi, norm[v] the normaliser, added into Z on the first call of a vertex as loopy engines do.
template <typename idx_t, typename val_t>
class TableEngine final : public QZ::InferenceAlgorithm<idx_t, val_t> {
    using Base = QZ::InferenceAlgorithm<idx_t, val_t>;

public:
    using Base::A_val;
    using Base::Base;
    using Base::d;
    using Base::G;
    using Base::maxIter;
    using Base::mu;
    using Base::mu_samples;
    using Base::O;
    using Base::random_engine;
    using Base::w;
    using Base::woff;
    using Base::wrev;
    using Base::X;
    using Base::Y;

    std::vector<std::vector<val_t>> marg;
    std::vector<val_t> norm;
    mutable std::size_t calls = 0;

    void infer(const idx_t& mode) override { this->infer_slow(mode); }
    void vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const override {
        ++calls;
        psi = marg[v][x];
        if (x == 0) Z += norm[v];
    }
    void edge_marginal(const idx_t&, const idx_t&, const idx_t&, val_t& psi, val_t& Z) const override {
        psi = 0;
        Z = 1;
    }
};

} // namespace qz_test
