// Growing an adjacency matrix out of cliques: the undirected edge write, and the step that offers
// one candidate clique to a forest of components.
#pragma once

#include <cstdint>
#include <numeric>
#include <vector>

namespace QZ {

// The components of a clique forest: every vertex is in none (empty) or in one component; two
// vertices share a component when a chain of accepted cliques links them. Kept as a union-find.
class CliqueComponents {
public:
    explicit CliqueComponents(std::uint64_t n) : parent_(n), member_(n, false) {
        std::iota(parent_.begin(), parent_.end(), std::uint64_t{0});
    }
    bool empty(std::uint64_t v) const { return !member_[v]; }
    // True when both vertices lie in one component.
    bool same(std::uint64_t a, std::uint64_t b) { return member_[a] && member_[b] && find(a) == find(b); }
    // Puts a and b into one component (a new one when both are in none).
    void join(std::uint64_t a, std::uint64_t b) {
        member_[a] = member_[b] = true;
        const std::uint64_t ra = find(a), rb = find(b);
        if (ra != rb) parent_[rb] = ra;
    }

private:
    std::uint64_t find(std::uint64_t x) {
        while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
        return x;
    }
    std::vector<std::uint64_t> parent_;
    std::vector<bool> member_;
};

// The vertices of all accepted cliques.
class CoveredVertices {
public:
    explicit CoveredVertices(std::uint64_t n) : in_(n, false) {}
    void insert(std::uint64_t v) {
        if (!in_[v]) ++count_;
        in_[v] = true;
    }
    bool contains(std::uint64_t v) const { return in_[v]; }
    std::uint64_t size() const { return count_; }

private:
    std::vector<bool> in_;
    std::uint64_t count_ = 0;
};

// Sets the cells s·n + t and t·n + s of the row-major n x n matrix A to 1 (one cell when s = t);
// the index is formed in 64 bits.
template <typename idx_t>
void addToADJ(idx_t* A, const idx_t& s, const idx_t& t, const idx_t& n) {
    const std::uint64_t nn = n, ss = s, tt = t;
    A[ss * nn + tt] = 1;
    A[tt * nn + ss] = 1;
}

// Offers the clique v[0 .. k-1] (distinct vertices below n) to the forest. It is accepted when one
// of its pairs i < j still joins something: v[i] and v[j] not both in one component (a vertex in
// none differs from every other). Then, pair by pair, the components of the members are merged,
// every pair is written into A (also pairs already linked, so A may get cycles) and the members
// are covered. A refused clique (all members in one component, or fewer than two) changes nothing.
template <typename idx_t>
bool process(idx_t* A, const idx_t* v, const idx_t& k, const idx_t& n, CliqueComponents& V,
             CoveredVertices& _V) {
    const std::uint64_t kk = k;
    bool cond = false;
    for (std::uint64_t i = 0; i < kk && !cond; ++i)
        for (std::uint64_t j = i + 1; j < kk && !cond; ++j) cond = !V.same(v[i], v[j]);
    if (!cond) return false;
    for (std::uint64_t i = 0; i < kk; ++i)
        for (std::uint64_t j = i + 1; j < kk; ++j)
            if (!V.same(v[i], v[j])) V.join(v[i], v[j]);
    for (std::uint64_t i = 0; i < kk; ++i)
        for (std::uint64_t j = i + 1; j < kk; ++j) addToADJ(A, v[i], v[j], n);
    for (std::uint64_t i = 0; i < kk; ++i) _V.insert(v[i]);
    return true;
}

} // namespace QZ
