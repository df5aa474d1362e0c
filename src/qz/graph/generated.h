// Generated graphs: path, star, square grid, complete graph and the layers of an RBM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/messages/ranges.h"
#include "qz/graph/graph.h"
#include "qz/graph/range.h"

namespace QZ {

// Path over _n vertices: edge i = (i, i+1). The path of 0 vertices is the empty graph.
template <typename idx_t>
class Chain : public Graph<idx_t> {
public:
    explicit Chain(const idx_t& _n) : Graph<idx_t>(_n, edge_count(_n)) {
        const std::uint64_t me = this->m;
        this->A = this->allocate(2 * me);
        const StopCheck stop_check; // a chain of millions of vertices takes a while
        for_each_or_stop(me, stop_check, [this](std::uint64_t i) {
            this->A[2 * i] = static_cast<idx_t>(i);
            this->A[2 * i + 1] = static_cast<idx_t>(i + 1);
        });
        this->buildNeighborhoods();
    }
    ~Chain() override {}

private:
    static idx_t edge_count(const idx_t& _n) {
        const std::uint64_t me = _n == 0 ? 0 : static_cast<std::uint64_t>(_n) - 1;
        check_graph_range<idx_t>(_n, me, "Chain");
        return static_cast<idx_t>(me);
    }
};

// Star over _n vertices with centre _c: for every i != c ascending, the edge (i, c), centre second.
template <typename idx_t>
class Star : public Graph<idx_t> {
public:
    Star(const idx_t& _n, idx_t _c) : Graph<idx_t>(_n, edge_count(_n, _c)) {
        std::uint64_t j = 0;
        this->A = this->allocate(2 * static_cast<std::uint64_t>(this->m));
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(_n); ++i)
            if (i != _c) {
                this->A[2 * j] = static_cast<idx_t>(i);
                this->A[2 * j + 1] = _c;
                ++j;
            }
        this->buildNeighborhoods();
    }
    ~Star() override {}

private:
    static idx_t edge_count(const idx_t& _n, const idx_t& _c) {
        if (_c >= _n) throw std::out_of_range(msg::not_below("Star: centre", _c, "vertex count", _n));
        const std::uint64_t me = static_cast<std::uint64_t>(_n) - 1;
        check_graph_range<idx_t>(_n, me, "Star");
        return static_cast<idx_t>(me);
    }
};

// Square grid of side l: vertex r·l + c is row r, column c. For each vertex i ascending, first the
// vertical edge (i, i+l), then the horizontal edge (i, i+1) where they exist.
template <typename idx_t>
class Grid : public Graph<idx_t> {
public:
    explicit Grid(const idx_t& l) : Graph<idx_t>(vertex_count(l), edge_count(l)) {
        const std::uint64_t side = l, nv = this->n;
        this->A = this->allocate(2 * static_cast<std::uint64_t>(this->m));
        std::uint64_t j = 0;
        for (std::uint64_t i = 0; i < nv; ++i) {
            if (i + side < nv) {
                this->A[2 * j] = static_cast<idx_t>(i);
                this->A[2 * j + 1] = static_cast<idx_t>(i + side);
                ++j;
            }
            if (i % side != side - 1) {
                this->A[2 * j] = static_cast<idx_t>(i);
                this->A[2 * j + 1] = static_cast<idx_t>(i + 1);
                ++j;
            }
        }
        this->buildNeighborhoods();
    }
    ~Grid() override {}

private:
    static idx_t vertex_count(const idx_t& l) {
        const std::uint64_t nv = graph_count_mul(l, l, "Grid");
        check_graph_range<idx_t>(nv, 0, "Grid");
        return static_cast<idx_t>(nv);
    }
    static idx_t edge_count(const idx_t& l) {
        const std::uint64_t side = l;
        const std::uint64_t me = side == 0 ? 0 : graph_count_mul(2 * side, side - 1, "Grid");
        check_graph_range<idx_t>(0, me, "Grid");
        return static_cast<idx_t>(me);
    }
};

// Complete graph over _n vertices. The pair s < t is edge C(n-1-s, 2) + (n-1-t), stored as (s, t):
// the pairs in reverse lexicographic order, edge 0 = (n-2, n-1), edge m-1 = (0, 1). Equivalently
// the edge number is m - 1 - r with r the lexicographic position of (s, t), which the fill uses.
template <typename idx_t>
class Kn : public Graph<idx_t> {
public:
    explicit Kn(const idx_t& _n) : Graph<idx_t>(_n, edge_count(_n)) {
        const std::uint64_t nv = _n, me = this->m;
        this->A = this->allocate(2 * me);
        std::uint64_t e = me;
        for (std::uint64_t s = 0; s < nv; ++s)
            for (std::uint64_t t = s + 1; t < nv; ++t) {
                --e;
                this->A[2 * e] = static_cast<idx_t>(s);
                this->A[2 * e + 1] = static_cast<idx_t>(t);
            }
        this->buildNeighborhoods();
    }
    ~Kn() override {}

private:
    static idx_t edge_count(const idx_t& _n) {
        const std::uint64_t nv = _n;
        std::uint64_t me = 0;
        if (nv >= 2)
            me =
                nv % 2 == 0 ? graph_count_mul(nv / 2, nv - 1, "Kn") : graph_count_mul(nv, (nv - 1) / 2, "Kn");
        check_graph_range<idx_t>(nv, me, "Kn");
        return static_cast<idx_t>(me);
    }
};

// Layers of a restricted Boltzmann machine with the sizes l: units numbered layer by layer, every
// unit of a layer joined to every unit of the next. Edges by layer pair, then by the unit of the
// earlier layer, then by the unit of the later layer, each stored (earlier unit, later unit).
// Empty layers at the front leave no trace; an empty layer further on separates its neighbours.
template <typename idx_t>
class RBMGraph : public Graph<idx_t> {
public:
    explicit RBMGraph(const std::vector<unsigned long>& l) : Graph<idx_t>(countNodes(l), countEdges(l)) {
        this->A = this->allocate(2 * static_cast<std::uint64_t>(this->m));
        std::uint64_t e = 0, off = 0, loff = 0;
        for (const unsigned long s : l) {
            if (off != 0)
                for (std::uint64_t v = loff; v < off; ++v)
                    for (std::uint64_t u = off; u < off + s; ++u) {
                        this->A[2 * e] = static_cast<idx_t>(v);
                        this->A[2 * e + 1] = static_cast<idx_t>(u);
                        ++e;
                    }
            loff = off;
            off += s;
        }
        this->buildNeighborhoods();
    }
    ~RBMGraph() override {}

private:
    // Sum of the layer sizes, refused when idx_t cannot number the units.
    static idx_t countNodes(const std::vector<unsigned long>& l) {
        std::uint64_t nv = 0;
        for (const unsigned long s : l) nv = graph_count_add(nv, s, "RBMGraph");
        check_graph_range<idx_t>(nv, 0, "RBMGraph");
        return static_cast<idx_t>(nv);
    }
    // Sum of l[k-1]·l[k], refused when idx_t cannot number the edges.
    static idx_t countEdges(const std::vector<unsigned long>& l) {
        std::uint64_t me = 0;
        for (std::size_t k = 1; k < l.size(); ++k)
            me = graph_count_add(me, graph_count_mul(l[k - 1], l[k], "RBMGraph"), "RBMGraph");
        check_graph_range<idx_t>(0, me, "RBMGraph");
        return static_cast<idx_t>(me);
    }
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class Chain)
QZ_INDEX_TYPES(extern template class Star)
QZ_INDEX_TYPES(extern template class Grid)
QZ_INDEX_TYPES(extern template class Kn)
QZ_INDEX_TYPES(extern template class RBMGraph)
} // namespace QZ
