// Graphs, engines and numeric configurations shared by the SQM tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qz/graph/abstract_graph.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/sqm/sqm.h"
#include "qz/sqm/sqm_plus.h"

namespace sqm_test {

template <typename I, typename V>
struct Config {
    using idx_t = I;
    using val_t = V;
};

using FloatConfigs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint8_t, double>,
                                      Config<std::uint16_t, float>, Config<std::uint16_t, double>,
                                      Config<std::uint32_t, float>, Config<std::uint32_t, double>,
                                      Config<std::uint64_t, float>, Config<std::uint64_t, double>>;

// A graph over n vertices and the given edges (first end, second end); each vertex lists its edges ascending.
template <typename idx_t>
class EdgeGraph final : public QZ::AbstractGraph<idx_t> {
public:
    EdgeGraph(std::size_t n, std::vector<std::pair<int, int>> edges)
        : n_(n), edges_(std::move(edges)), inc_(n) {
        for (std::size_t e = 0; e < edges_.size(); ++e) {
            inc_[edges_[e].first].push_back(static_cast<idx_t>(e));
            if (edges_[e].second != edges_[e].first) inc_[edges_[e].second].push_back(static_cast<idx_t>(e));
        }
    }
    idx_t vertices() const override { return static_cast<idx_t>(n_); }
    idx_t edges() const override { return static_cast<idx_t>(edges_.size()); }
    idx_t num_neighbors(const idx_t& v) const override { return static_cast<idx_t>(inc_[v].size()); }
    void edge(const idx_t& e, idx_t& s, idx_t& t) const override {
        s = static_cast<idx_t>(edges_[e].first);
        t = static_cast<idx_t>(edges_[e].second);
    }
    idx_t in_edge(const idx_t& v, const idx_t& i) const override { return inc_[v][i]; }
    void store(const std::string&) const override {}
    idx_t mem() const override { return 0; }

private:
    std::size_t n_;
    std::vector<std::pair<int, int>> edges_;
    std::vector<std::vector<idx_t>> inc_;
};

// The chain 0 - 1 - ... - (n-1).
inline std::vector<std::pair<int, int>> chain_edges(int n) {
    std::vector<std::pair<int, int>> e;
    for (int v = 1; v < n; ++v) e.emplace_back(v - 1, v);
    return e;
}

// The engine with its members open to the tests; infer runs the exact expansion.
template <typename idx_t, typename val_t>
class Probe final : public QZ::SQM<idx_t, val_t> {
    using Base = QZ::SQM<idx_t, val_t>;

public:
    using Base::a;
    using Base::b;
    using Base::Base;
    using Base::chi_sum;
    using Base::clique_tuple_state_space_size;
    using Base::consistent_terms;
    using Base::g;
    using Base::importance_weight;
    using Base::k;
    using Base::lowerupper;
    using Base::mu;
    using Base::mu_samples;
    using Base::S;
    using Base::samples;
    using Base::subset_of_rank;
    using Base::tau;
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
    using Base::mu;
    using Base::mu_samples;
    using Base::PSUM;
    using Base::S;
    using Base::samples;
    using Base::tau;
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
