// The junction tree of a graph: the maximal cliques of its triangulation along a maximum cardinality
// search order, joined by separator nodes into a tree of maximum total separator size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/graph/mcs.h"
#include "qz/graph/range.h"
#include "qz/graph/set_graph.h"

namespace QZ {

// Nodes 0 … n0-1 are the cliques in the order elimination finds them; node n0 + k is the separator
// of the k-th tree pair (i, j), i < j, in lexicographic order, holding Ci ∩ Cj (possibly empty), with
// the edges 2k = (i, n0 + k) and 2k + 1 = (n0 + k, j).
//
// Cliques: vertices are eliminated in the reverse of the maximum cardinality search order; the
// elimination clique of v is K(v) = {v} ∪ madj(v), madj(v) the neighbours of v eliminated after it
// in the filled graph, which the fill computation of Tarjan and Yannakakis finds in time linear in
// its size. K(v) is kept unless a vertex u eliminated earlier has v as its parent (the first-
// eliminated vertex of madj(u)) and |madj(u)| = |madj(v)| + 1; then K(v) = madj(u) lies in K(u).
// That leaves exactly the maximal cliques, those the pairwise subset test against earlier cliques
// keeps.
//
// Tree: contracting each vertex into the clique of such a child (the first one) turns the elimination
// forest into a forest over the cliques; every other vertex x with a parent p joins the clique of x
// to that of p through the separator madj(x), so the separator sizes sum to the maximum possible.
// The lowest clique of each further connected part joins clique 0 through an empty separator.
template <typename idx_t>
class JunctionTree : public SetGraph<idx_t> {
protected:
    idx_t n0 = 0;
    idx_t base_vertices = 0;
    LargeArray<idx_t> edge_ends; // the edge list A points into

public:
    explicit JunctionTree(const AbstractGraph<idx_t>& G) {
        const char* what = "JunctionTree";
        const std::uint64_t n = G.vertices();
        base_vertices = G.vertices();
        // The working arrays (those below, the search's and the elimination's), charged before any is
        // made; the fill's entries are charged as they grow, and everything is released at the end.
        MemoryCharge work(what, working_bytes(n, G.edges()));
        LargeArray<std::uint64_t> clique_of; // clique number of every vertex's elimination clique
        LargeArray<std::uint64_t> parent;    // first-eliminated vertex of madj, or n for none
        LargeArray<std::uint64_t> madj_off;  // madj(v) = madj[madj_off[v] … madj_off[v+1])
        LargeArray<idx_t> madj;
        LargeArray<idx_t> order(n); // written in full by the search
        // The passes over vertices, cliques and tree pairs check for a stop once per stride.
        const StopCheck stop_check;
        eliminate(G, order, madj_off, madj, parent, work, stop_check);

        // Cliques in elimination order; a vertex whose clique is contained in a child's takes that
        // child's clique number, the first such child in elimination order.
        LargeArray<std::uint64_t> absorbed_by(n, n); // the child whose clique holds K(v)
        clique_of.assign(n, 0);
        std::uint64_t cliques = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            check_stride(stop_check, i);
            const std::uint64_t v = order[i];
            if (absorbed_by[v] == n)
                clique_of[v] = cliques++;
            else
                clique_of[v] = clique_of[absorbed_by[v]];
            const std::uint64_t p = parent[v];
            if (p != n && absorbed_by[p] == n && size_of(madj_off, v) == size_of(madj_off, p) + 1)
                absorbed_by[p] = v;
        }

        // Tree pairs: each vertex with a parent that it was not absorbed into, then the other parts.
        LargeArray<std::pair<std::uint64_t, std::uint64_t>> pairs;
        std::uint64_t parts = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t v = order[i], p = parent[v];
            if (p == n) {
                ++parts; // a root: one per connected part
                continue;
            }
            check_stride(stop_check, i);
            if (absorbed_by[p] == v) continue;
            pairs.emplace_back(std::min(clique_of[v], clique_of[p]), std::max(clique_of[v], clique_of[p]));
        }
        if (parts > 1) join_parts(n, order, parent, clique_of, pairs);
        throw_if_stopped(stop_check);
        std::sort(pairs.begin(), pairs.end());
        throw_if_stopped(stop_check);

        const std::uint64_t nodes = cliques == 0 ? 0 : checked_mul(cliques, 2, what) - 1;
        const std::uint64_t edge_count = cliques == 0 ? 0 : 2 * (cliques - 1);
        check_graph_range<idx_t>(nodes, edge_count, what);
        // What the tree keeps: every node's members in one flat list (the cliques hold at most the n
        // vertices and their madj entries, each separator at most what its smaller clique holds) with an
        // offset per node, the edge ends, incident lists and offsets.
        const std::uint64_t elements = checked_mul(checked_add(n, madj.size(), what), 2, what);
        std::uint64_t kept = checked_mul(checked_add(nodes, 1, what), sizeof(std::uint64_t), what);
        kept = checked_add(kept, checked_mul(elements, sizeof(idx_t), what), what);
        kept = checked_add(
            kept,
            checked_mul(checked_add(checked_mul(edge_count, 4, what), nodes + 1, what), sizeof(idx_t), what),
            what);
        this->charge.grow(what, kept);

        // Cliques: the clique of a vertex v that no child absorbed is {v} ∪ madj(v), sorted.
        this->set_off.assign(nodes + 1, 0);
        for (std::uint64_t v = 0; v < n; ++v) {
            check_stride(stop_check, v);
            if (absorbed_by[v] == n) this->set_off[clique_of[v] + 1] = 1 + size_of(madj_off, v);
        }
        for (std::uint64_t c = 0; c < cliques; ++c) this->set_off[c + 1] += this->set_off[c];
        this->set_items.resize(this->set_off[cliques]);
        for (std::uint64_t v = 0; v < n; ++v) {
            check_stride(stop_check, v);
            if (absorbed_by[v] != n) continue;
            idx_t* const first = this->set_items.data() + this->set_off[clique_of[v]];
            first[0] = static_cast<idx_t>(v);
            std::copy(madj.begin() + std::ptrdiff_t(madj_off[v]),
                      madj.begin() + std::ptrdiff_t(madj_off[v + 1]), first + 1);
            std::sort(first, first + 1 + size_of(madj_off, v));
        }
        // Separators: Ci ∩ Cj of the k-th pair, counted first so that the list grows once.
        std::uint64_t separated = 0;
        for (std::uint64_t k = 0; k < pairs.size(); ++k) {
            check_stride(stop_check, k);
            const std::span<const idx_t> ci = clique_members(pairs[k].first),
                                         cj = clique_members(pairs[k].second);
            separated += intersection_size(ci, cj);
            this->set_off[cliques + k + 1] = this->set_off[cliques] + separated;
        }
        this->set_items.resize(this->set_off[cliques] + separated);
        for (std::uint64_t k = 0; k < pairs.size(); ++k) {
            check_stride(stop_check, k);
            const std::span<const idx_t> ci = clique_members(pairs[k].first),
                                         cj = clique_members(pairs[k].second);
            std::set_intersection(ci.begin(), ci.end(), cj.begin(), cj.end(),
                                  this->set_items.begin() + std::ptrdiff_t(this->set_off[cliques + k]));
        }

        n0 = static_cast<idx_t>(cliques);
        this->n = static_cast<idx_t>(nodes);
        this->m = static_cast<idx_t>(edge_count);
        // The edge list is the tree's own pooled array (INFER makes the tree anew every time), not the C
        // heap's.
        edge_ends.resize(2 * edge_count);
        this->A = edge_ends.empty() ? nullptr : edge_ends.data();
        this->myA = false;
        for (std::uint64_t k = 0; k < pairs.size(); ++k) {
            check_stride(stop_check, k);
            const auto [i, j] = pairs[k];
            const std::uint64_t s = cliques + k;
            this->A[4 * k] = static_cast<idx_t>(i);
            this->A[4 * k + 1] = static_cast<idx_t>(s);
            this->A[4 * k + 2] = static_cast<idx_t>(s);
            this->A[4 * k + 3] = static_cast<idx_t>(j);
        }
        this->buildNeighborhoods();
    }
    ~JunctionTree() override {}

    idx_t cliques() const { return n0; }
    idx_t separators() const { return static_cast<idx_t>(this->vertices() - n0); }
    bool isSeparator(const idx_t& v) const { return v >= n0; }
    // The number of distinct vertices in the cliques: every vertex of the base graph lies in one.
    idx_t baseVertices() const { return base_vertices; }

private:
    // Clique c's members while the tree is built (the offsets of the cliques are complete).
    std::span<const idx_t> clique_members(std::uint64_t c) const {
        return {this->set_items.data() + this->set_off[c], this->set_off[c + 1] - this->set_off[c]};
    }
    static std::uint64_t intersection_size(std::span<const idx_t> a, std::span<const idx_t> b) {
        std::uint64_t count = 0;
        for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
            if (a[i] < b[j]) {
                ++i;
            } else if (b[j] < a[i]) {
                ++j;
            } else {
                ++count;
                ++i;
                ++j;
            }
        }
        return count;
    }
    // Bytes of one fill entry while eliminating: the pair, its share of the vector's doubling and its
    // madj entry.
    static constexpr std::uint64_t FILL_BYTES = 2 * 2 * sizeof(std::uint64_t) + sizeof(idx_t);

    // The working arrays by vertex and edge: order, ten vertex arrays of 64-bit entries (elimination,
    // search, tree pairs and parts) and the search's heap of (count, vertex) pairs, one per vertex and
    // edge end; the fill is reserved at one entry per vertex and edge.
    static std::uint64_t working_bytes(std::uint64_t n, std::uint64_t m) {
        const char* what = "JunctionTree";
        const std::uint64_t per_vertex =
            sizeof(idx_t) + 10 * sizeof(std::uint64_t) + 2 * sizeof(std::uint64_t) + FILL_BYTES;
        const std::uint64_t per_edge = 2 * 2 * sizeof(std::uint64_t) + FILL_BYTES;
        return checked_add(checked_mul(n, per_vertex, what), checked_mul(m, per_edge, what), what);
    }

    static std::uint64_t size_of(const LargeArray<std::uint64_t>& off, std::uint64_t v) {
        return off[v + 1] - off[v];
    }

    // The elimination order (reverse maximum cardinality search) and, for every vertex v, madj(v)
    // and its parent. Fill computation: walking the vertices in elimination order, each earlier
    // neighbour x of w is followed up its chain of parents (f) until a vertex already joined to w,
    // each vertex on the way gaining w; a vertex without a parent yet takes w.
    static void eliminate(const AbstractGraph<idx_t>& G, LargeArray<idx_t>& order,
                          LargeArray<std::uint64_t>& madj_off, LargeArray<idx_t>& madj,
                          LargeArray<std::uint64_t>& parent, MemoryCharge& work,
                          const StopCheck& stop_check) {
        const std::uint64_t n = G.vertices();
        parent.assign(n, n);
        madj_off.assign(n + 1, 0);
        if (n == 0) return;
        const AbstractGraph<idx_t>* pg = &G;
        MCS(order.data(), pg);
        LargeArray<std::uint64_t> pos(n), index(n, 0), follower(n, 0); // pos written in full
        for (std::uint64_t i = 0; i < n; ++i) pos[order[i]] = i;
        LargeArray<std::pair<std::uint64_t, std::uint64_t>> fill; // (x, w): w ∈ madj(x)
        // Entries up to one per vertex and edge are in the working charge; beyond them each doubling
        // of the fill is charged before it happens.
        std::uint64_t charged_fill = n + static_cast<std::uint64_t>(G.edges());
        fill.reserve(charged_fill);
        for (std::uint64_t i = 0; i < n; ++i) {
            check_stride(stop_check, i);
            const std::uint64_t w = order[i];
            follower[w] = w;
            index[w] = i;
            const idx_t wv = static_cast<idx_t>(w);
            const std::uint64_t deg = G.num_neighbors(wv);
            for (std::uint64_t j = 0; j < deg; ++j) {
                idx_t s, t;
                G.edge(G.in_edge(wv, static_cast<idx_t>(j)), s, t);
                std::uint64_t x = s == wv ? t : s;
                if (pos[x] >= i) continue;
                while (index[x] < i) {
                    index[x] = i;
                    fill.emplace_back(x, w);
                    x = follower[x];
                }
                if (follower[x] == x) follower[x] = w;
            }
            if (fill.size() + n >= charged_fill) {
                // At most n entries join per vertex: room for them is charged before the next vertex.
                const std::uint64_t more = std::max(charged_fill, n);
                work.grow("JunctionTree", checked_mul(more, FILL_BYTES, "JunctionTree"));
                charged_fill += more;
            }
        }
        for (std::uint64_t v = 0; v < n; ++v)
            if (follower[v] != v) parent[v] = follower[v];
        for_each_or_stop(fill.size(), stop_check, [&](std::uint64_t k) { ++madj_off[fill[k].first + 1]; });
        for (std::uint64_t v = 0; v < n; ++v) madj_off[v + 1] += madj_off[v];
        throw_if_stopped(stop_check);
        madj.resize(fill.size());
        LargeArray<std::uint64_t> cursor(madj_off.begin(), madj_off.end() - 1);
        for_each_or_stop(fill.size(), stop_check, [&](std::uint64_t k) {
            const auto& [x, w] = fill[k];
            madj[cursor[x]++] = static_cast<idx_t>(w);
        });
    }

    // Joins the lowest clique of every connected part but the first to clique 0 through an empty
    // separator. Vertices share a part exactly when they share a root of the elimination forest.
    static void join_parts(std::uint64_t n, const LargeArray<idx_t>& order,
                           const LargeArray<std::uint64_t>& parent,
                           const LargeArray<std::uint64_t>& clique_of,
                           LargeArray<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
        LargeArray<std::uint64_t> root(n, n), lowest(n, n);
        // Roots are eliminated after their descendants, so walk the order backwards.
        for (std::uint64_t i = n; i-- > 0;) {
            const std::uint64_t v = order[i];
            root[v] = parent[v] == n ? v : root[parent[v]];
            lowest[root[v]] = std::min(lowest[root[v]], clique_of[v]);
        }
        for (std::uint64_t v = 0; v < n; ++v)
            if (parent[v] == n && lowest[v] != 0) pairs.emplace_back(0, lowest[v]);
    }
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class JunctionTree)
} // namespace QZ
