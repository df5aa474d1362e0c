// The graph interface every engine, model and statistic reads graphs through.
#pragma once

#include <cstdint>
#include <string>

#include "qz/core/codes.h"
#include "qz/core/configurations.h"

namespace QZ {

// An undirected graph with vertices 0 .. n-1 and edges 0 .. m-1, each edge an ordered pair of ends.
// The member and the order of the virtual operations are a binary interface: host engines see
// graphs through it, so neither may change.
template <typename idx_t>
class AbstractGraph {
private:
    // Index width code of the graph (0: 8-bit, 1: 16-bit, 2: 32-bit, 3: 64-bit), as register IDX.
    std::uint8_t itype = 0;

public:
    AbstractGraph() { itype = idx_code<idx_t>(); }
    AbstractGraph(const AbstractGraph&) = delete;
    AbstractGraph& operator=(const AbstractGraph&) = delete;

    virtual ~AbstractGraph() {}

    // Number of vertices n.
    virtual idx_t vertices() const = 0;
    // Number of edges m.
    virtual idx_t edges() const = 0;
    // Number of edges incident to v.
    virtual idx_t num_neighbors(const idx_t& v) const = 0;
    // Writes the first end of edge e to v and its second end to u.
    virtual void edge(const idx_t& e, idx_t& v, idx_t& u) const = 0;
    // Number of the i-th edge incident to v, 0 <= i < num_neighbors(v).
    virtual idx_t in_edge(const idx_t& v, const idx_t& i) const = 0;
    // Writes the graph as a graph block to the named file.
    virtual void store(const std::string& filename) const = 0;
    // Estimate of the bytes the graph occupies.
    virtual idx_t mem() const = 0;
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class AbstractGraph)
} // namespace QZ
