// The adjacency-list graph: an edge list with per-vertex lists of incident edges, and the graph block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/graph.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/range.h"

namespace QZ {

// Edge e joins A[2e] (its first end) and A[2e+1] (its second end). Nv holds, vertex after vertex,
// the numbers of the edges incident to each vertex in ascending order; the list of v starts at
// voff[v]. A comes from the C heap and is released only when the graph owns it (myA); Nv and voff
// point into the graph's own pooled arrays.
//
// Graph block (store and the file constructor), native byte order, w = sizeof(idx_t):
//   n, m, then the ends A[0] .. A[2m-1]; (2 + 2m)·w bytes, no magic, no padding.
template <typename idx_t>
class Graph : public AbstractGraph<idx_t> {
protected:
    idx_t n = 0;
    idx_t m = 0;
    idx_t* A = nullptr;
    idx_t* Nv = nullptr;
    // n + 1 entries: voff[n] closes the list of the last vertex (taken modulo 2^(8w), like every
    // position, so that differences stay exact).
    idx_t* voff = nullptr;
    bool myA = true;
    // The graph's bytes in the memory budget, held until it is destroyed (subclasses that fill the
    // arrays themselves grow it first).
    MemoryCharge charge;
    // What Nv and voff point into: pooled, so that a graph made again (a junction tree, by every INFER)
    // finds its lists faulted in.
    LargeArray<idx_t> list_store, offset_store;

    // For subclasses: they allocate A with 2m entries (allocate), fill it and call buildNeighborhoods.
    Graph(const idx_t& _n, const idx_t& _m) : n(_n), m(_m), myA(true) {
        check_graph_range<idx_t>(_n, _m, "graph");
        // Edge ends, incident-edge lists, offsets and the counting sort's cursors, before any exists.
        const std::uint64_t nv = _n, me = _m;
        const std::uint64_t vertex_slots = checked_add(nv, 2, "graph");
        const std::uint64_t positions = checked_add(checked_mul(me, 4, "graph"), vertex_slots, "graph");
        charge.grow("graph", checked_add(checked_mul(positions, sizeof(idx_t), "graph"),
                                         checked_mul(vertex_slots, sizeof(std::uint64_t), "graph"), "graph"));
        reset();
    }

    // A C-heap array of count entries, null for none; counts that do not fit memory are refused.
    static idx_t* allocate(std::uint64_t count) {
        if (count == 0) return nullptr;
        if (count > SIZE_MAX / sizeof(idx_t)) throw std::bad_alloc();
        auto* p = static_cast<idx_t*>(std::malloc(count * sizeof(idx_t)));
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }

    // Builds Nv and voff from the edge list by a counting sort over the edges in ascending order,
    // so each vertex lists its edges ascending. An edge from a vertex to itself is listed once. Both passes
    // over the edges check for a stop once per stride of them (see core/interrupt.h).
    void buildNeighborhoods() {
        const std::uint64_t nv = n, me = m;
        const StopCheck stop_check;
        // Cleared piece by piece: millions of fresh entries take tens of milliseconds to fault in.
        LargeArray<std::uint64_t> start;
        assign_or_stop(start, graph_count_add(nv, 1, "graph") + 1, std::uint64_t(0), stop_check);
        const idx_t* const ends = A;
        std::uint64_t* const at = start.data();
        for_each_or_stop(me, stop_check, [ends, at, nv](std::uint64_t e) {
            const std::uint64_t s = ends[2 * e], t = ends[2 * e + 1];
            if (s >= nv || t >= nv) throw std::out_of_range(msg::graph_edge_end_not_below(e, nv));
            ++at[s + 2];
            if (t != s) ++at[t + 2];
        });
        for (std::uint64_t v = 2; v <= nv + 1; ++v) {
            check_stride(stop_check, v);
            start[v] += start[v - 1];
        }
        Nv = nullptr;
        voff = nullptr;
        list_store.resize(2 * me);
        offset_store.resize(nv + 1);
        Nv = list_store.empty() ? nullptr : list_store.data();
        voff = offset_store.data();
        // start[v + 1] is the cursor of vertex v while filling; afterwards it is the end of v's list.
        idx_t* const lists = Nv;
        for_each_or_stop(me, stop_check, [ends, at, lists](std::uint64_t e) {
            const std::uint64_t s = ends[2 * e], t = ends[2 * e + 1];
            lists[at[s + 1]++] = static_cast<idx_t>(e);
            if (t != s) lists[at[t + 1]++] = static_cast<idx_t>(e);
        });
        idx_t* const offsets = voff;
        for_each_or_stop(nv + 1, stop_check,
                         [offsets, at](std::uint64_t v) { offsets[v] = static_cast<idx_t>(at[v]); });
    }

    // Forgets the arrays without releasing them.
    void reset() {
        A = nullptr;
        Nv = nullptr;
        voff = nullptr;
    }

    // The first field (n) of the graph block in the named file.
    idx_t read_n(const std::string& filename) const { return read_field(filename, 0); }

    // The second field (m) of the graph block in the named file; a count beyond the index range is
    // refused here, before anything is allocated.
    idx_t read_m(const std::string& filename) const { return read_edge_count(filename); }

public:
    // Graph of the nonzero cells above the diagonal of the row-major n x n matrix _A, numbered by
    // row, then column, smaller vertex first. _m must be the number of those cells.
    Graph(const idx_t* _A, const idx_t& _n, const idx_t& _m) : Graph(_n, _m) {
        const std::uint64_t nv = _n;
        std::uint64_t count = 0;
        for (std::uint64_t i = 0; i < nv; ++i)
            for (std::uint64_t j = i + 1; j < nv; ++j) count += _A[i * nv + j] != 0;
        if (count != static_cast<std::uint64_t>(_m))
            throw std::out_of_range(msg::adjacency_edge_count(count, _m));
        A = allocate(2 * count);
        std::uint64_t l = 0;
        for (std::uint64_t i = 0; i < nv; ++i)
            for (std::uint64_t j = i + 1; j < nv; ++j)
                if (_A[i * nv + j] != 0) {
                    A[l] = static_cast<idx_t>(i);
                    A[l + 1] = static_cast<idx_t>(j);
                    l += 2;
                }
        buildNeighborhoods();
    }

    // Wraps the caller's edge list of 2m ends without copying it; the caller keeps it alive and
    // releases it. Ends not below n are refused.
    Graph(bool _edgelist_, idx_t* _el, const idx_t& _n, const idx_t& _m) : Graph(_n, _m) {
        (void)_edgelist_;
        myA = false;
        A = _el;
        buildNeighborhoods();
    }

    // Reads a graph block from the named file; what follows the block is ignored.
    explicit Graph(const std::string& filename) : Graph(read_field(filename, 0), read_edge_count(filename)) {
        auto f = open(filename, "rb");
        const std::uint64_t me = m;
        if (std::fseek(f.get(), 0, SEEK_END) == 0) {
            const long size = std::ftell(f.get());
            const std::uint64_t values = size < 0 ? 0 : static_cast<std::uint64_t>(size) / sizeof(idx_t);
            if (size >= 0 && (values < 2 || (values - 2) / 2 < me)) throw short_block(filename);
        }
        if (std::fseek(f.get(), 2 * sizeof(idx_t), SEEK_SET) != 0) throw short_block(filename);
        A = allocate(2 * me);
        if (me > 0 && std::fread(A, sizeof(idx_t), 2 * me, f.get()) != 2 * me) throw short_block(filename);
        for (std::uint64_t e = 0; e < me; ++e)
            if (A[2 * e] >= n || A[2 * e + 1] >= n || A[2 * e] == A[2 * e + 1])
                throw std::out_of_range(msg::graph_file_bad_edge(filename, e, A[2 * e], A[2 * e + 1], n));
        buildNeighborhoods();
    }

    ~Graph() override {
        if (myA && A != nullptr) std::free(A);
    }

    idx_t vertices() const override { return n; }
    idx_t edges() const override { return m; }
    idx_t num_neighbors(const idx_t& v) const override { return static_cast<idx_t>(voff[v + 1] - voff[v]); }
    void edge(const idx_t& e, idx_t& v, idx_t& u) const override {
        v = A[2 * static_cast<std::size_t>(e)];
        u = A[2 * static_cast<std::size_t>(e) + 1];
    }
    idx_t in_edge(const idx_t& v, const idx_t& i) const override {
        return Nv[static_cast<idx_t>(voff[v] + i)];
    }

    void store(const std::string& filename) const override {
        auto f = open(filename, "wb");
        const std::uint64_t me = m;
        bool ok = std::fwrite(&n, sizeof(idx_t), 1, f.get()) == 1 &&
                  std::fwrite(&m, sizeof(idx_t), 1, f.get()) == 1;
        if (ok && me > 0) ok = std::fwrite(A, sizeof(idx_t), 2 * me, f.get()) == 2 * me;
        if (!ok || std::fclose(f.release()) != 0)
            throw std::out_of_range(msg::cannot_write_graph_file(filename));
    }

    // (4m + n + 2)·w + 8, taken modulo 2^(8w).
    idx_t mem() const override {
        const std::uint64_t me = m, nv = n;
        return static_cast<idx_t>((4 * me + nv + 2) * sizeof(idx_t) + 8);
    }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    static File open(const std::string& filename, const char* mode) {
        File f(std::fopen(filename.c_str(), mode));
        if (!f) throw std::out_of_range(msg::cannot_open_graph_file(filename));
        return f;
    }

    static std::out_of_range short_block(const std::string& filename) {
        return std::out_of_range(msg::graph_file_short(filename));
    }

    // The edge count of the graph block, refused before anything is allocated when it exceeds the
    // index range.
    static idx_t read_edge_count(const std::string& filename) {
        const idx_t mm = read_field(filename, 1);
        check_graph_range<idx_t>(0, mm, msg::graph_file(filename));
        return mm;
    }

    // Field k (0: n, 1: m) of the graph block in the named file.
    static idx_t read_field(const std::string& filename, long k) {
        auto f = open(filename, "rb");
        idx_t x = 0;
        if (std::fseek(f.get(), k * static_cast<long>(sizeof(idx_t)), SEEK_SET) != 0 ||
            std::fread(&x, sizeof(idx_t), 1, f.get()) != 1)
            throw short_block(filename);
        return x;
    }
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class Graph)
} // namespace QZ
