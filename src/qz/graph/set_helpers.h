// Queries over ordered vertex sets and the comparators of the graph algorithms' sorts.
#pragma once

#include <memory>
#include <set>
#include <utility>

namespace QZ {

// A ∩ B as a new set: each element of A, in ascending order, looked up in B.
template <typename T>
std::unique_ptr<std::set<T>> intersect(const std::set<T>* const& A, const std::set<T>* const& B) {
    auto r = std::make_unique<std::set<T>>();
    for (const T& x : *A)
        if (B->count(x) != 0) r->insert(r->end(), x);
    return r;
}

// True when every element of A is in B; stops at the first element B lacks. An empty A is a subset.
template <typename T>
bool is_subset(const std::set<T>* const& A, const std::set<T>* const& B) {
    for (const T& x : *A)
        if (B->count(x) == 0) return false;
    return true;
}

// |A ∩ B| in the width of T.
template <typename T>
T intersect_size(const std::set<T>* const& A, const std::set<T>* const& B) {
    T k = 0;
    for (const T& x : *A) k = static_cast<T>(k + (B->count(x) != 0 ? 1 : 0));
    return k;
}

// (index, value) pairs by value: descending with REV, ascending without. Equal values, and a NaN
// against anything, answer false both ways.
template <typename idx_t, typename val_t, bool REV>
bool ValOrder(const std::pair<idx_t, val_t>& a, const std::pair<idx_t, val_t>& b) {
    if constexpr (REV)
        return a.second > b.second;
    else
        return a.second < b.second;
}

// (index, count) pairs by index: descending with REV, ascending without.
template <typename idx_t, bool REV>
bool IdxOrder(const std::pair<idx_t, idx_t>& a, const std::pair<idx_t, idx_t>& b) {
    if constexpr (REV)
        return a.first > b.first;
    else
        return a.first < b.first;
}

// (vertex, count) pairs of maximum cardinality search: by the vertex's number w[vertex] ascending
// (0, unnumbered, first), then by count descending, then by vertex descending. Borrows w.
template <typename idx_t>
struct UnnumberedWeightedOrder {
    const idx_t* w;

    explicit UnnumberedWeightedOrder(const idx_t* _w) : w(_w) {}

    bool operator()(const std::pair<idx_t, idx_t>& a, const std::pair<idx_t, idx_t>& b) const {
        if (w[a.first] != w[b.first]) return w[a.first] < w[b.first];
        if (a.second != b.second) return a.second > b.second;
        return a.first > b.first;
    }
};

} // namespace QZ
