// Maximum cardinality search: the elimination order a junction tree takes its cliques from.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/graph/abstract_graph.h"

namespace QZ {

// Numbers the vertices n, n-1, …, 1: vertex 0 first, then always the unnumbered vertex with the
// most edges to numbered vertices (two parallel edges count twice), the highest index among equals.
// out[k] = the vertex numbered k + 1, so out lists the vertices in reverse numbering order and
// out[n-1] = 0. A max-heap of (count, vertex) entries, one pushed per count change and stale ones
// skipped when popped, makes this O((n + m) log(n + m)). A stop requested meanwhile ends it with Interrupted.
template <typename idx_t>
void MCS(idx_t* out, const AbstractGraph<idx_t>* const& G) {
    const std::uint64_t n = G->vertices();
    if (n == 0) return;
    // Pooled: a junction tree is made anew by every INFER, and its search finds the arrays faulted in.
    LargeArray<std::uint64_t> count(n, 0);
    std::vector<bool> numbered(n, false);
    // Vertices 1 … n-1 with count 0 form a valid heap as they are: the largest index at the front.
    using Entry = std::pair<std::uint64_t, std::uint64_t>;
    LargeArray<Entry> entries;
    entries.reserve(n + 2 * static_cast<std::uint64_t>(G->edges()));
    for (std::uint64_t v = n; v-- > 1;) entries.emplace_back(0, v);
    std::priority_queue<Entry, LargeArray<Entry>> heap(std::less<Entry>(), std::move(entries));
    std::uint64_t v = 0;
    const StopCheck stop_check;
    for (std::uint64_t i = 0; i < n; ++i) {
        check_stride(stop_check, i);
        if (i > 0) {
            while (numbered[heap.top().second] || heap.top().first != count[heap.top().second]) heap.pop();
            v = heap.top().second;
            heap.pop();
        }
        numbered[v] = true;
        out[n - 1 - i] = static_cast<idx_t>(v);
        const idx_t vv = static_cast<idx_t>(v);
        const std::uint64_t deg = G->num_neighbors(vv);
        for (std::uint64_t j = 0; j < deg; ++j) {
            idx_t s, t;
            G->edge(G->in_edge(vv, static_cast<idx_t>(j)), s, t);
            const std::uint64_t u = s == vv ? t : s;
            if (!numbered[u]) heap.emplace(++count[u], u);
        }
    }
}

} // namespace QZ
