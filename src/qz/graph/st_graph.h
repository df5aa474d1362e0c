// The spatio-temporal graph: T time slices of a base graph, computed on demand, never built.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "qz/core/configurations.h"
#include "qz/core/messages/graph.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/range.h"

namespace QZ {

// Vertex t·n + x is base vertex x in slice t. With n, m the base counts, T1 = T - 1 and
// P(b, t) = n·T1 + 3·(b·T1 + t), the edges are, in three consecutive ranges:
//   x·T1 + t          temporal edge        (x, t) - (x, t+1)
//   P(b, t) + 0       in-slice edge        (a, t) - (c, t)      for base edge b = (a, c), t < T1
//   P(b, t) + 1       forward cross edge   (a, t) - (c, t+1)
//   P(b, t) + 2       backward cross edge  (a, t+1) - (c, t)
//   n·T1 + 3·m·T1 + b last-slice edge      (a, T1) - (c, T1)
// m·T + T1·(2m + n) edges in all. The base graph is borrowed and asked on every query.
template <typename idx_t>
class STGraph : public AbstractGraph<idx_t> {
protected:
    const idx_t T;
    AbstractGraph<idx_t>* G;

public:
    // Wraps G as T >= 2 slices; fewer slices, a G without vertices, or an unrolled graph idx_t cannot
    // index, are refused with std::out_of_range.
    STGraph(AbstractGraph<idx_t>* G, const idx_t& T) : T(checked_slices(G, T)), G(G) {}
    ~STGraph() override {}

    idx_t vertices() const override { return static_cast<idx_t>(U(G->vertices()) * U(T)); }

    idx_t edges() const override {
        const U n = G->vertices(), m = G->edges();
        return static_cast<idx_t>(m * U(T) + (U(T) - 1) * (2 * m + n));
    }

    idx_t num_neighbors(const idx_t& v) const override {
        const U d = G->num_neighbors(s_vertex(v)), t = time(v);
        return static_cast<idx_t>(t > 0 && t < U(T) - 1 ? 3 * d + 2 : 2 * d + 1);
    }

    void edge(const idx_t& e, idx_t& s, idx_t& t) const override {
        const U n = G->vertices(), m = G->edges(), T1 = U(T) - 1, ee = e;
        if (ee < n * T1) {
            const U t0 = ee % T1, x = ee / T1;
            s = static_cast<idx_t>(t0 * n + x);
            t = static_cast<idx_t>((t0 + 1) * n + x);
        } else if (ee < n * T1 + 3 * m * T1) {
            const U r = ee - n * T1, k = r % 3, q = r / 3, t0 = q % T1, b = q / T1;
            idx_t a, c;
            G->edge(static_cast<idx_t>(b), a, c);
            s = static_cast<idx_t>((k == 2 ? t0 + 1 : t0) * n + a);
            t = static_cast<idx_t>((k == 1 ? t0 + 1 : t0) * n + c);
        } else {
            idx_t a, c;
            G->edge(static_cast<idx_t>(ee - n * T1 - 3 * m * T1), a, c);
            s = static_cast<idx_t>(T1 * n + a);
            t = static_cast<idx_t>(T1 * n + c);
        }
    }

    // Order: the slice's copies of the base edges; the cross edges to the previous slice (to the
    // next one in slice 0); in a middle slice the cross edges to the next slice; then the temporal
    // edge forward and the temporal edge backward, as far as they exist. All ones where the base
    // edge has no end on the vertex's base vertex, and for i at or beyond num_neighbors(v).
    idx_t in_edge(const idx_t& v, const idx_t& i) const override {
        const U n = G->vertices(), T1 = U(T) - 1, x = s_vertex(v), t = time(v), ii = i;
        const U d = G->num_neighbors(static_cast<idx_t>(x));
        if (ii < d) {
            const U b = G->in_edge(static_cast<idx_t>(x), i);
            return static_cast<idx_t>(t < T1 ? P(b, t) : last(b));
        }
        if (ii < 2 * d) {
            const U b = G->in_edge(static_cast<idx_t>(x), static_cast<idx_t>(ii - d));
            const int side = end_of(b, x);
            if (side == 0) return NONE;
            if (t > 0) return static_cast<idx_t>(P(b, t - 1) + (side == 2 ? 1 : 2));
            return static_cast<idx_t>(P(b, 0) + (side == 2 ? 2 : 1));
        }
        if (t > 0 && t < T1) {
            if (ii < 3 * d) {
                const U b = G->in_edge(static_cast<idx_t>(x), static_cast<idx_t>(ii - 2 * d));
                const int side = end_of(b, x);
                if (side == 0) return NONE;
                return static_cast<idx_t>(P(b, t) + (side == 2 ? 2 : 1));
            }
            if (ii == 3 * d) return static_cast<idx_t>(x * T1 + t);
            if (ii == 3 * d + 1) return static_cast<idx_t>(x * T1 + t - 1);
            return NONE;
        }
        if (ii == 2 * d) return static_cast<idx_t>(t == 0 ? x * T1 : x * T1 + t - 1);
        (void)n;
        return NONE;
    }

    // The base graph's block; nothing about the slices.
    void store(const std::string& filename) const override { G->store(filename); }

    idx_t mem() const override { return static_cast<idx_t>(U(G->mem()) + sizeof(idx_t) + 8); }

    AbstractGraph<idx_t>* base() const { return G; }
    idx_t slices() const { return T; }
    // Base vertex of v.
    idx_t s_vertex(const idx_t& v) const { return static_cast<idx_t>(U(v) % U(G->vertices())); }
    // Slice of v.
    idx_t time(const idx_t& v) const { return static_cast<idx_t>(U(v) / U(G->vertices())); }

    // Slice of edge e: the smaller slice of its two ends.
    idx_t edge_time(const idx_t& e) const {
        const U n = G->vertices(), m = G->edges(), T1 = U(T) - 1, ee = e;
        if (ee < n * T1) return static_cast<idx_t>(ee % T1);
        if (ee < n * T1 + 3 * m * T1) return static_cast<idx_t>(((ee - n * T1) / 3) % T1);
        return static_cast<idx_t>(T1);
    }

    // The edge of e's kind over the same base vertex or base edge in slice t; all ones where no such
    // edge exists (a temporal or cross edge asked for slice T-1 or later).
    idx_t edge_time_swap(const idx_t& e, const idx_t& t) const {
        const U n = G->vertices(), m = G->edges(), T1 = U(T) - 1, ee = e, tt = t;
        if (ee < n * T1) return tt < T1 ? static_cast<idx_t>((ee / T1) * T1 + tt) : NONE;
        if (ee < n * T1 + 3 * m * T1) {
            const U r = ee - n * T1, k = r % 3, b = (r / 3) / T1;
            if (tt < T1) return static_cast<idx_t>(P(b, tt) + k);
            if (tt == T1 && k == 0) return static_cast<idx_t>(last(b));
            return NONE;
        }
        const U b = ee - n * T1 - 3 * m * T1;
        return tt < T1 ? static_cast<idx_t>(P(b, tt)) : e;
    }

private:
    using U = std::uint64_t;
    static constexpr idx_t NONE = std::numeric_limits<idx_t>::max();

    U P(U b, U t) const {
        const U n = G->vertices(), T1 = U(T) - 1;
        return n * T1 + 3 * (b * T1 + t);
    }
    U last(U b) const {
        const U n = G->vertices(), m = G->edges(), T1 = U(T) - 1;
        return n * T1 + 3 * m * T1 + b;
    }
    // 2 when x is the second end of base edge b, else 1 when it is the first end, else 0.
    int end_of(U b, U x) const {
        idx_t a, c;
        G->edge(static_cast<idx_t>(b), a, c);
        if (x == c) return 2;
        if (x == a) return 1;
        return 0;
    }

    static idx_t checked_slices(const AbstractGraph<idx_t>* G, const idx_t& T) {
        if (T < 2) throw std::out_of_range(msg::too_few_slices(T));
        const U n = G->vertices(), m = G->edges(), t = T;
        // Without vertices every slice is empty, and no count bounds T, which the models over the
        // graph still walk slice by slice.
        if (n == 0) throw std::out_of_range(msg::slices_of_no_vertices(T));
        const std::string what = "STGraph";
        const U nv = graph_count_mul(n, t, what);
        const U me = graph_count_add(
            graph_count_mul(m, t, what),
            graph_count_mul(t - 1, graph_count_add(graph_count_mul(2, m, what), n, what), what), what);
        check_graph_range<idx_t>(nv, me, what);
        return T;
    }
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class STGraph)
} // namespace QZ
