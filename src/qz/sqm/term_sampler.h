// Drawing one expansion term of the SQM engine with probability p(i) p_cond(j, i).
//
// Five draws, in this order: the degree i from p(0..k); the number l of distinct edges from the weights
// S(i, l) C(m, l) l! (the ordered i-tuples of edges that use exactly l distinct edges; they sum to m^i); the
// rank of the l-subset of edges, uniform below C(m, l); the member, uniform below S(i, l) l!, which picks a
// partition of the i factor positions into l blocks (member div l!) and an assignment of the blocks to the
// chosen edges (member mod l!); and the joint state of the chosen edges' vertices, uniform. Degree 0 takes
// the first draw only. Every count is an exact 64-bit integer, drawn over in 64 bits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/comb/table_access.h"
#include "qz/core/memory_budget.h"
#include "qz/num/counting.h"
#include "qz/sqm/sqm.h"

namespace QZ {

namespace detail {

// S(n, k) exactly for n <= 13, by S(n, k) = k S(n-1, k) + S(n-1, k-1).
inline std::uint64_t sqm_stirling2(std::uint64_t n, std::uint64_t k) {
    std::vector<std::uint64_t> row(k + 1, 0); // S(r, 0..k) for the current r
    row[0] = 1;
    for (std::uint64_t r = 1; r <= n; ++r) {
        for (std::uint64_t b = std::min(r, k); b >= 1; --b) row[b] = b * row[b] + row[b - 1];
        row[0] = 0;
    }
    return row[k];
}

inline std::uint64_t sqm_factorial(std::uint64_t n) {
    std::uint64_t r = 1;
    for (std::uint64_t i = 2; i <= n; ++i) r *= i; // n <= 13 keeps this below 2^33
    return r;
}

// C(m, l) as a weight: exact where it fits 64 bits, else by the product formula in double.
inline double sqm_binom_weight(std::uint64_t m, std::uint64_t l) {
    if (const auto c = try_binom_u64(m, l)) return static_cast<double>(*c);
    double r = 1;
    for (std::uint64_t i = 1; i <= l; ++i) r = r * static_cast<double>(m - l + i) / static_cast<double>(i);
    return r;
}

} // namespace detail

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::sample(idx_t*& j, idx_t& i) const {
    std::mt19937& rng = *this->random_engine;
    const std::uint64_t m = this->G->edges();
    std::fill(j, j + std::size_t(k), idx_t(0));

    std::vector<double> weights_pi(std::size_t(k) + 1);
    for (std::size_t d = 0; d <= k; ++d) weights_pi[d] = static_cast<double>(p(static_cast<idx_t>(d)));
    std::discrete_distribution<std::size_t> pi(weights_pi.begin(), weights_pi.end());
    i = static_cast<idx_t>(pi(rng));
    if (i == 0) return;

    std::vector<double> weights_pl(i);
    for (std::uint64_t l = 1; l <= i; ++l)
        weights_pl[l - 1] = static_cast<double>(detail::sqm_stirling2(i, l)) *
                            detail::sqm_binom_weight(m, l) * static_cast<double>(detail::sqm_factorial(l));
    std::discrete_distribution<std::size_t> pl(weights_pl.begin(), weights_pl.end());
    const std::uint64_t l = pl(rng) + 1;

    const std::uint64_t num_classes = binom_u64(m, l);
    const std::uint64_t rank = std::uniform_int_distribution<std::uint64_t>(0, num_classes - 1)(rng);
    const std::uint64_t num_members =
        checked_mul(detail::sqm_stirling2(i, l), detail::sqm_factorial(l), "SQM members of a term");
    const std::uint64_t member = std::uniform_int_distribution<std::uint64_t>(0, num_members - 1)(rng);
    std::vector<idx_t> edges(l);
    subset_of_rank(l, rank, edges.data());
    const std::uint64_t num_states = clique_tuple_state_space_size(edges.data(), static_cast<idx_t>(l));
    const std::uint64_t state = std::uniform_int_distribution<std::uint64_t>(0, num_states - 1)(rng);
    term_of(i, l, rank, member, state, j);
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::subset_of_rank(std::uint64_t l, std::uint64_t rank, idx_t* edges) const {
    const std::uint64_t m = this->G->edges();
    // Lexicographic rank r is reverse lexicographic rank C(m, l) - 1 - r.
    subset_unrank(binom_u64(m, l) - 1 - rank, l, m, edges);
    for (std::uint64_t h = 0; h < l; ++h) ++edges[h];
}

template <typename idx_t, typename val_t>
void SQM<idx_t, val_t>::term_of(idx_t i, std::uint64_t l, std::uint64_t rank, std::uint64_t member,
                                std::uint64_t state, idx_t* j) const {
    if (i == 0) return;
    std::vector<idx_t> edges(l);
    subset_of_rank(l, rank, edges.data());

    const std::uint64_t f = detail::sqm_factorial(l);
    const idx_t* citem =
        getUnorderedkPartition<idx_t>(std::size_t(i), std::size_t(l), std::size_t(member / f));
    std::vector<idx_t> pitem(l);
    permutation_row<idx_t>(std::size_t(l), std::size_t(member % f), pitem.data());

    // The joint state of the chosen edges' vertices, mixed radix in ascending vertex order.
    std::vector<idx_t> x_dec(this->G->vertices(), idx_t(0));
    for (const idx_t v : vertex_set(edges.data(), static_cast<idx_t>(l))) {
        x_dec[v] = static_cast<idx_t>(state % this->Y[v]);
        state /= this->Y[v];
    }
    std::vector<std::size_t> x_c_dec(l);
    for (std::size_t h = 0; h < l; ++h) {
        idx_t s = 0, t = 0;
        this->G->edge(static_cast<idx_t>(edges[h] - 1), s, t);
        x_c_dec[h] = std::size_t(x_dec[s]) * this->Y[t] + x_dec[t];
    }
    for (std::size_t h = 0; h < i; ++h) {
        const std::size_t ii = pitem[citem[h] - 1] - 1;
        j[h] = static_cast<idx_t>(std::size_t(this->woff[edges[ii] - 1]) + x_c_dec[ii]);
    }
}

} // namespace QZ
