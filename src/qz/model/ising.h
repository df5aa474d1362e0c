// The Ising model: one parameter per vertex and one per edge of a graph of binary vertices.
//   log potential  sum_v th_v x_v + sum_{e=(s,t)} th_{n+e} x_s x_t      (x in {0, 1})
// The parameters th (vertices first, then edges, |V| + |E| of them) decode into the engine's edge
// weights: the block of e = (s, t), cells (0,0) (0,1) (1,0) (1,1), holds
//   0,  [e first at t] th_t,  [e first at s] th_s,  th_{n+e} + [e first at s] th_s + [e first at t] th_t
// where "e first at v" means e is v's first incident edge, which alone carries th_v.
// Gradient, with p the model's and emp the empirical edge marginals:
//   g_v     = p(x_v = 1) - emp(x_v = 1)   both read from v's first incident edge
//   g_{n+e} = p_e(1,1)  - emp_e(1,1)
// The objective is the pairwise model's A(w) - <emp, w> over all 4|E| decoded weights.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/messages/model.h"
#include "qz/model/mrf.h"

namespace QZ {

template <typename idx_t, typename val_t>
class Ising : public MRF<idx_t, val_t> {
public:
    using typename MRF<idx_t, val_t>::Engine;

    // Refuses a vertex with other than two states (std::out_of_range) and then a vertex without an
    // incident edge (std::logic_error): its parameter would have no edge block to live in, and the
    // |V| + |E| parameters would no longer fit the 4|E| stored weights.
    explicit Ising(Engine* E) : MRF<idx_t, val_t>(E) {
        const std::size_t n = this->G->vertices(), m = this->G->edges();
        for (std::size_t v = 0; v < n; ++v)
            if (this->Y[v] != 2) throw std::out_of_range(msg::ISING_BINARY_STATES);
        for (std::size_t v = 0; v < n; ++v)
            if (this->G->num_neighbors(static_cast<idx_t>(v)) == 0)
                throw std::logic_error(msg::ising_isolated_vertex(v));
        // n <= 2m now, so n + m <= 4m = wdim() fits idx_t.
        l_d = static_cast<idx_t>(n + m);
        l_w.assign(n + m, val_t(0));
        vertex_cell.resize(n);
        vertex_edge.resize(n);
        vertex_first.resize(n);
        for (std::size_t v = 0; v < n; ++v) {
            const idx_t e = this->G->in_edge(static_cast<idx_t>(v), 0);
            idx_t s = 0, t = 0;
            this->G->edge(e, s, t);
            vertex_edge[v] = e;
            vertex_first[v] = s == v;
            // Cell (1,0) when v is the first end of e, else (0,1).
            vertex_cell[v] = std::size_t(this->ENGINE->edgeWeightOffset(e)) + (s == v ? 2 : 1);
        }
        edge_cell.resize(m);
        for (std::size_t e = 0; e < m; ++e)
            edge_cell[e] = std::size_t(this->ENGINE->edgeWeightOffset(static_cast<idx_t>(e))) + 3;
        this->set_gradient_length(n + m);
        this->d = l_d;
    }
    ~Ising() override = default;

    // Writes all 4|E| engine weights from the parameters.
    void decode_weights() override {
        const std::size_t n = vertex_cell.size(), m = edge_cell.size();
        val_t* w = this->w;
        const std::size_t W = this->ENGINE->wdim();
        for (std::size_t i = 0; i < W; ++i) w[i] = 0;
        for (std::size_t e = 0; e < m; ++e) w[edge_cell[e]] = l_w[n + e];
        for (std::size_t v = 0; v < n; ++v) {
            w[vertex_cell[v]] += l_w[v];
            w[edge_cell[vertex_edge[v]]] += l_w[v];
        }
    }

    // The parameters themselves: what a caller writes here is what the next decode_weights uses.
    val_t* current_point() override { return l_w.data(); }

    // Runs inference once on the weights last decoded.
    val_t* comp_gradient() override {
        const std::size_t n = vertex_cell.size(), m = edge_cell.size();
        this->ENGINE->infer(Engine::STD);
        val_t* g = this->gradient();
        for (std::size_t i = 0; i < n + m; ++i) g[i] = 0;
        const idx_t zero = 0, one = 1;
        for (std::size_t v = 0; v < n; ++v) {
            const idx_t e = vertex_edge[v];
            const std::size_t c = vertex_cell[v];
            val_t psi = 0, Z = 0;
            if (vertex_first[v])
                this->ENGINE->edge_marginal(e, one, zero, psi, Z);
            else
                this->ENGINE->edge_marginal(e, zero, one, psi, Z);
            g[v] = g[v] - (this->emp[c] - psi / Z);
            this->ENGINE->edge_marginal(e, one, one, psi, Z);
            g[v] = g[v] - (this->emp[edge_cell[e]] - psi / Z);
        }
        for (std::size_t e = 0; e < m; ++e) {
            val_t psi = 0, Z = 0;
            this->ENGINE->edge_marginal(static_cast<idx_t>(e), one, one, psi, Z);
            g[n + e] = -(this->emp[edge_cell[e]] - psi / Z);
        }
        this->g_nrm = this->max_norm(g, n + m);
        return g;
    }

private:
    std::vector<val_t> l_w;               // |V| + |E| parameters, vertices first
    idx_t l_d = 0;                        // |V| + |E|
    std::vector<idx_t> vertex_edge;       // first incident edge of each vertex
    std::vector<char> vertex_first;       // whether the vertex is that edge's first end
    std::vector<std::size_t> vertex_cell; // its cell (1,0) or (0,1) that carries the vertex's parameter
    std::vector<std::size_t> edge_cell;   // cell (1,1) of each edge
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_FLOAT_CONFIGS(extern template class Ising)
} // namespace QZ
