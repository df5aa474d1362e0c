// Graphs, engines and numeric configurations shared by the SQM tests.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "../support/edge_list_graph.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/sqm/sqm.h"
#include "qz/sqm/sqm_plus.h"

namespace sqm_test {

using qz_test::Config;
using qz_test::FloatConfigs;

// The chain 0 - 1 - ... - (n-1).
inline std::vector<std::pair<int, int>> chain_edges(int n) {
    std::vector<std::pair<int, int>> e;
    for (int v = 1; v < n; ++v) e.emplace_back(v - 1, v);
    return e;
}

// Weights 0.1, 0.2, ..., 0.8 of the binary chain of three vertices, the worked chain of several tests.
template <typename val_t>
std::vector<val_t> rising_chain_weights() {
    std::vector<val_t> w;
    for (int k = 1; k <= 8; ++k) w.push_back(val_t(k / 10.0));
    return w;
}

// One cell of an edge's weight table: the edge's ends s and t and their states x and y. The cells of a
// graph in weight order: edge by edge, x slower than y.
using Cell = std::array<std::size_t, 4>;
template <typename idx_t>
std::vector<Cell> weight_cells(const QZ::AbstractGraph<idx_t>& g, const std::vector<idx_t>& Y) {
    std::vector<Cell> cell;
    for (idx_t e = 0; e < g.edges(); ++e) {
        idx_t s = 0, t = 0;
        g.edge(e, s, t);
        for (std::size_t x = 0; x < Y[s]; ++x)
            for (std::size_t y = 0; y < Y[t]; ++y) cell.push_back({s, t, x, y});
    }
    return cell;
}

// Every ordered tuple j of i indices below d, the first index fastest: calls f(j).
template <typename F>
void for_each_tuple(std::size_t i, std::size_t d, F f) {
    std::vector<std::size_t> j(i, 0);
    for (;;) {
        f(j);
        std::size_t l = 0;
        for (; l < i; ++l) {
            if (++j[l] < d) break;
            j[l] = 0;
        }
        if (l == i) return;
    }
}

// The vertex states the cells j set together, or nothing when two of them set one vertex to different
// states (the tuple is not consistent).
inline std::optional<std::map<std::size_t, std::size_t>> tuple_states(const std::vector<Cell>& cell,
                                                                      const std::vector<std::size_t>& j) {
    std::map<std::size_t, std::size_t> state;
    for (const std::size_t h : j)
        for (int end = 0; end < 2; ++end) {
            const auto [it, fresh] = state.emplace(cell[h][end], cell[h][2 + end]);
            if (!fresh && it->second != cell[h][2 + end]) return std::nullopt;
        }
    return state;
}

// The engine with its members open to the tests; infer runs the exact expansion.
template <typename idx_t, typename val_t>
class Probe final : public QZ::SQM<idx_t, val_t> {
    using Base = QZ::SQM<idx_t, val_t>;

public:
    using Base::a;
    using Base::A_val;
    using Base::b;
    using Base::Base;
    using Base::chi_sum;
    using Base::clique_tuple_state_space_size;
    using Base::consistent_terms;
    using Base::fed;
    using Base::feed;
    using Base::g;
    using Base::importance_weight;
    using Base::k;
    using Base::least_count;
    using Base::lowerupper;
    using Base::mu;
    using Base::mu_samples;
    using Base::S;
    using Base::samples;
    using Base::subset_of_rank;
    using Base::sum_estimate;
    using Base::summed;
    using Base::tau;
    using Base::tolerance;
    using Base::valid_pair;
    using Base::veps;
    using Base::vertex_set;
    using Base::w;

    void infer(const idx_t& mode) override { this->infer_slow(mode); }
    // The sampling run of the base engine.
    void infer_sampling() { Base::infer(0); }

    std::pair<val_t, val_t> interval() const {
        val_t l = 0, u = 0;
        this->lowerupper(l, u);
        return {l, u};
    }
    // P(z) = sum_i a[i] z^i, in double.
    double P(double z) const {
        double r = 0;
        for (std::size_t i = 0; i < a.size(); ++i) r += static_cast<double>(a[i]) * std::pow(z, double(i));
        return r;
    }
};

// The distinct-term engine with its run state open to the tests.
template <typename idx_t, typename val_t>
class PlusProbe final : public QZ::SQMplus<idx_t, val_t> {
    using Base = QZ::SQMplus<idx_t, val_t>;

public:
    using Base::a;
    using Base::Base;
    using Base::KNOWN;
    using Base::known_bytes;
    using Base::mu;
    using Base::mu_samples;
    using Base::PSUM;
    using Base::S;
    using Base::samples;
    using Base::tau;
    using Base::tolerance;
};

// Every joint state of the model, vertex 0 least significant: calls f(x) with the state vector.
template <typename idx_t, typename F>
void for_each_joint_state(const std::vector<idx_t>& Y, F f) {
    std::vector<idx_t> x(Y.size(), 0);
    for (;;) {
        f(x);
        std::size_t v = 0;
        for (; v < Y.size(); ++v) {
            if (++x[v] < Y[v]) break;
            x[v] = 0;
        }
        if (v == Y.size()) return;
    }
}

} // namespace sqm_test
