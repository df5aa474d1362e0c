// The abstract inference engine over a pairwise model: weight layout, observations, edge masses and the
// operations every engine shares (exhaustive inference, Gibbs sampling, max-marginal decoding).
//
// Weight layout: edge e = (s, t) owns the block of Y[s]*Y[t] weights starting at woff[e]; the weight of
// (state x of s, state y of t) is w[woff[e] + x*Y[t] + y]. The blocks follow each other in edge order.
//
// The order and types of the data members and the order of the virtual operations are a binary interface:
// engines supplied by a host derive from this class. Do not add, remove or reorder either.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/team.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/calc_dim.h"
#include "qz/infer/exp_log.h"
#include "qz/infer/unobserved.h"
#include "qz/num/sparse_uint.h"
#include "qz/num/word_product.h"

namespace QZ {

template <typename idx_t, typename val_t>
class InferenceAlgorithm {
private:
    const bool myw; // w was allocated here and is freed by the destructor
    const bool myY; // always false: the state counts are borrowed
    idx_t Ymax;     // largest state count, 0 without vertices

protected:
    val_t* mu;         // d accumulated edge masses in the weight layout
    val_t* mu_samples; // d divisors of mu; > 0 marks entries computed by accumulation
    idx_t maxIter;     // iteration limit
    val_t A_val;       // log partition function of the last inference
    const AbstractGraph<idx_t>* G;
    const idx_t* Y;
    const idx_t d; // number of weights
    std::mt19937* random_engine;
    val_t* w;        // d weights in the weight layout
    val_t* O;        // one observation per vertex, or the unobserved value
    idx_t* wrev;     // d entries: edge owning each weight
    idx_t* woff;     // one entry per edge: first weight of its block
    sparse_uint_t X; // number of joint states, the product of all state counts

public:
    enum { STD = 0, STD_TREE = 2, SLOW = 10 };

    // Borrows the graph, the state counts and the random engine. With a null _w the engine owns d zeroed
    // weights; otherwise it works on _w in place. Throws std::out_of_range when d does not fit idx_t.
    InferenceAlgorithm(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y,
                       std::mt19937* _random_engine, val_t* _w);

    InferenceAlgorithm(const InferenceAlgorithm&) = delete;
    InferenceAlgorithm& operator=(const InferenceAlgorithm&) = delete;

    virtual ~InferenceAlgorithm();

    // Exact inference by enumeration of the joint states consistent with the observations; mode is not read.
    virtual void infer_slow(const idx_t& mode);

    virtual idx_t wdim() const { return d; }

    virtual void infer(const idx_t& mode) = 0;

    // psi / Z is the marginal of state x of vertex v. The caller sets psi = 0 before every call and Z = 0
    // once per vertex; an engine may add its normaliser into Z on the first call of a vertex.
    virtual void vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const = 0;

    // psi / Z is the marginal of (state x of the first end, state y of the second end) of edge e.
    virtual void edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& psi,
                               val_t& Z) const = 0;

    void setMaxIter(const idx_t& I) { maxIter = I; }
    idx_t edgeWeightOffset(const idx_t& e) const { return woff[e]; }
    // The edge whose block holds weight i: wrev[i], or found among the blocks' offsets by an engine of the
    // library's that keeps no wrev (see the protected constructor).
    idx_t weightEdgeLookup(const idx_t& i) const { return wrev != nullptr ? wrev[i] : block_of(i); }
    const idx_t* getStateSpaces() const { return Y; }
    const AbstractGraph<idx_t>* graph() const { return G; }
    val_t* getParameters() const { return w; }
    val_t A() const { return A_val; }

    // Records x as the observation of v when x truncated toward zero is a state of v, else marks v
    // unobserved. The value itself is stored, fractions included. Vertices at or beyond n are ignored.
    void observe(const idx_t& v, const val_t& x);
    val_t observed(const idx_t& v) const;
    void clear(const idx_t& v);

    // Sum over the edges (s, t), in edge order, of w[woff[e] + x[s]*Y[t] + x[t]].
    val_t log_potential(const idx_t* x) const;
    // Log potential of the joint index x (mixed radix, vertex 0 least significant).
    val_t log_potential(idx_t x) const;
    // New array of n states for the joint index x; the caller releases it with delete[].
    static idx_t* decode(idx_t x, idx_t n, const idx_t* Y);

    // One joint sample by r sweeps of systematic-scan Gibbs sampling started from x_state; with keep set the
    // given entries of x_state stay clamped. Leaves every vertex observed at its sampled state.
    void GIBBS(val_t* x_state, idx_t r, bool keep);
    // exp of the sum, over the observed neighbours u of v, of the weight state x of v forms with u, less C.
    void fast_unnormalized_conditional_vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi,
                                                       const val_t& C) const;
    // For every vertex the state of largest normalised marginal (ties to the later state); observed vertices
    // keep their observation.
    void MM(val_t* x_state) const;
    // Every normalised vertex marginal, vertex by vertex and state by state.
    void MMP(double* x_state) const;

    // Marginals from the masses exhaustive inference leaves in mu, in the form of vertex_marginal and
    // edge_marginal. Each edge block sums to the partition sum Z:
    //   edge:   psi = mu[woff[e] + x Y[t] + y],             Z = sum of the block of e,
    //   vertex: psi = sum over the other end of the first edge e of v of its masses with x at v,
    //           Z = sum of the block of e.
    // A vertex without edges is uniform (psi = 1, Z = Y[v]), or certain of its observed state. Z is summed
    // only when it is 0 on entry: a caller that reads a whole vertex (Z set to 0 once per vertex, as
    // vertex_marginal asks) or a whole edge block (Z set to 0 once per edge) sums each block once.
    void exhaustive_vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi, val_t& Z) const;
    void exhaustive_edge_marginal(const idx_t& e, const idx_t& x, const idx_t& y, val_t& psi, val_t& Z) const;
    // The total mass of the block of edge e, summed in weight order.
    val_t exhaustive_block_mass(idx_t e) const;

protected:
    // As the public constructor; with edge_table false wrev stays null: engines of the library that never
    // read it spare its d entries (weightEdgeLookup then searches woff). Every engine a host derives keeps
    // wrev.
    InferenceAlgorithm(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y,
                       std::mt19937* _random_engine, val_t* _w, bool edge_table);

    // The value of O that marks a vertex as unobserved.
    static constexpr val_t unobserved_value() { return QZ::unobserved_value<val_t>(); }
    // True when x names a state of a vertex with y states: trunc(x) in [0, y), or x < y for integer values.
    static bool is_state(const val_t& x, idx_t y) {
        if constexpr (std::is_floating_point_v<val_t>) {
            const double t = std::trunc(static_cast<double>(x));
            return t >= 0.0 && t < static_cast<double>(y);
        } else {
            return x < y;
        }
    }
    bool is_observed(idx_t v) const { return O[v] != unobserved_value(); }
    // The state an observed vertex is held at (its observation truncated toward zero).
    idx_t observed_state(idx_t v) const { return static_cast<idx_t>(O[v]); }

    void init(val_t* _w, bool edge_table = true);

private:
    // The last edge whose block starts at or before weight i (edges with empty blocks share their start with
    // the next, so that is the edge holding i).
    idx_t block_of(idx_t i) const {
        const idx_t m = G->edges();
        return static_cast<idx_t>(std::upper_bound(woff, woff + m, i) - woff - 1);
    }
};

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>::InferenceAlgorithm(const AbstractGraph<idx_t>* const& _G,
                                                     const idx_t* const& _Y, std::mt19937* _random_engine,
                                                     val_t* _w)
    : InferenceAlgorithm(_G, _Y, _random_engine, _w, true) {}

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>::InferenceAlgorithm(const AbstractGraph<idx_t>* const& _G,
                                                     const idx_t* const& _Y, std::mt19937* _random_engine,
                                                     val_t* _w, bool edge_table)
    : myw(_w == nullptr), myY(false), Ymax(0), mu(nullptr), mu_samples(nullptr), maxIter(0), A_val(0), G(_G),
      Y(_Y), d(calcDim(_G, _Y)), random_engine(_random_engine), w(nullptr), O(nullptr), wrev(nullptr),
      woff(nullptr), X() {
    init(_w, edge_table);
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::init(val_t* _w, bool edge_table) {
    const idx_t n = G->vertices();
    const idx_t m = G->edges();

    // X = product of the state counts: their factors of two as one shift, their odd parts gathered in
    // machine words and multiplied by a product tree (exact, and near-linear in the product's bits).
    std::vector<std::uint64_t> odd_words;
    internal_t twos = 0;
    bool zero_states = false;
    std::uint64_t word = 1;
    for (idx_t v = 0; v < n; ++v) {
        if (Y[v] > Ymax) Ymax = Y[v];
        std::uint64_t f = Y[v];
        if (f == 0) {
            zero_states = true;
            continue;
        }
        const int tz = std::countr_zero(f);
        twos += static_cast<internal_t>(tz);
        f >>= tz;
        std::uint64_t both = 0;
        if (__builtin_mul_overflow(word, f, &both)) {
            odd_words.push_back(word);
            both = f;
        }
        word = both;
    }
    odd_words.push_back(word);
    // At millions of vertices the product and its bit set take a while: both check for a stop.
    const StopCheck stop_check;
    const Words odd_part = zero_states ? Words{} : product_of(odd_words, &stop_check);

    // The engine's tables at once, charged to the operation that builds the engine (refused above the
    // memory budget) before any is allocated.
    const char* what = "inference engine";
    const std::size_t per_weight = (_w == nullptr ? 3 : 2) * sizeof(val_t) + (edge_table ? sizeof(idx_t) : 0);
    std::uint64_t bytes = checked_mul(std::uint64_t(d), per_weight, what);
    bytes = checked_add(bytes, checked_mul(std::uint64_t(n), sizeof(val_t), what), what);
    bytes = checked_add(bytes, checked_mul(std::uint64_t(m), sizeof(idx_t), what), what);
    bytes = checked_add(bytes, sparse_uint_heap_bytes(one_bits(odd_part)), what);
    charge_tables(what, bytes);
    // Every table is held by a unique_ptr until all allocations have succeeded, so a failure leaks nothing.
    // Weights of our own and the masses must read as zero, yet most engines never write the masses: they
    // are fresh pages, which take memory only where written. The weights, which a host sets, the weights'
    // edge table, the edge offsets and the observations, written in full, take a block an earlier engine of
    // the same size left (core/large_array.h), so that an operation made again does not fault them in
    // afresh; the weights are cleared here. The tables of a large model are filled by a team (see
    // core/team.h).
    const std::size_t dd = d, nn = n, mm = m;
    auto zeroed = [](std::size_t count) {
        auto drop = [count](val_t* p) { free_zeroed_array(p, count); };
        return std::unique_ptr<val_t[], decltype(drop)>(new_zeroed_array<val_t>(count), drop);
    };
    auto working = [](auto* p, std::size_t count) {
        using T = std::remove_pointer_t<decltype(p)>;
        auto give = [count](T* q) { give_working_array(q, count); };
        return std::unique_ptr<T[], decltype(give)>(p, give);
    };
    auto own_w = working(_w == nullptr ? new_working_array<val_t>(dd) : nullptr, dd);
    auto new_mu = zeroed(dd);
    auto new_mu_samples = zeroed(dd);
    auto new_O = working(new_working_array<val_t>(nn), nn);
    auto new_wrev = working(edge_table ? new_working_array<idx_t>(dd) : nullptr, dd);
    auto new_woff = working(new_working_array<idx_t>(mm), mm);

    const int team = work_team_size(4 * ((edge_table ? dd : 0) + mm));
    const std::size_t chunk = team_chunk(mm, team, 1024);
    // The blocks' offsets are a prefix sum over the edges: each chunk sums its blocks, the chunk totals are
    // added up in order, then each chunk writes its offsets and the owner of every weight.
    std::vector<std::size_t> starts((mm + chunk - 1) / chunk);
    // Both passes over the edges end early at a stop (and the construction with Interrupted).
    parallel_chunks_or_stop(mm, chunk, team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t sum = 0;
        for (std::size_t e = lo; e < hi; ++e) {
            idx_t s = 0, t = 0;
            G->edge(static_cast<idx_t>(e), s, t);
            sum += std::size_t(Y[s]) * Y[t];
            if (stop.after(e)) return;
        }
        starts[lo / chunk] = sum;
    });
    std::size_t offset = 0; // below d, which fits idx_t
    for (auto& x : starts) {
        const std::size_t here = x;
        x = offset;
        offset += here;
    }
    parallel_chunks_or_stop(mm, chunk, team, [&](std::size_t lo, std::size_t hi, TeamStop& stop) {
        std::size_t at = starts[lo / chunk];
        for (std::size_t e = lo; e < hi; ++e) {
            idx_t s = 0, t = 0;
            G->edge(static_cast<idx_t>(e), s, t);
            const std::size_t block = std::size_t(Y[s]) * Y[t];
            new_woff[e] = static_cast<idx_t>(at);
            if (edge_table)
                std::fill(new_wrev.get() + at, new_wrev.get() + at + block, static_cast<idx_t>(e));
            at += block;
            if (stop.after(e)) return;
        }
    });
    if (own_w)
        parallel_items(dd, 1, 1 << 16, [&](std::size_t lo, std::size_t hi) {
            std::fill(own_w.get() + lo, own_w.get() + hi, val_t(0));
        });
    // Every vertex unobserved.
    std::fill(new_O.get(), new_O.get() + nn, unobserved_value());

    X = zero_states ? sparse_uint_t() : to_sparse_uint(odd_part, twos, &stop_check);

    w = _w == nullptr ? own_w.release() : _w;
    mu = new_mu.release();
    mu_samples = new_mu_samples.release();
    O = new_O.release();
    wrev = new_wrev.release();
    woff = new_woff.release();
}

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>::~InferenceAlgorithm() {
    const std::size_t dd = d;
    if (myw) give_working_array(w, dd);
    if (myY) delete[] Y;
    give_working_array(O, std::size_t(G->vertices()));
    give_working_array(woff, std::size_t(G->edges()));
    give_working_array(wrev, dd);
    free_zeroed_array(mu, dd);
    free_zeroed_array(mu_samples, dd);
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::observe(const idx_t& v, const val_t& x) {
    if (v >= G->vertices()) return;
    O[v] = is_state(x, Y[v]) ? x : unobserved_value();
}

template <typename idx_t, typename val_t>
val_t InferenceAlgorithm<idx_t, val_t>::observed(const idx_t& v) const {
    return v < G->vertices() ? O[v] : unobserved_value();
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::clear(const idx_t& v) {
    if (v < G->vertices()) O[v] = unobserved_value();
}

template <typename idx_t, typename val_t>
val_t InferenceAlgorithm<idx_t, val_t>::exhaustive_block_mass(idx_t e) const {
    idx_t s = 0, t = 0;
    G->edge(e, s, t);
    const std::size_t base = woff[e], size = std::size_t(Y[s]) * Y[t];
    val_t Z = 0;
    for (std::size_t i = 0; i < size; ++i) Z += mu[base + i];
    return Z;
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::exhaustive_vertex_marginal(const idx_t& v, const idx_t& x, val_t& psi,
                                                                  val_t& Z) const {
    if (G->num_neighbors(v) == 0) {
        if (is_observed(v)) {
            psi = x == observed_state(v) ? val_t(1) : val_t(0);
            Z = 1;
        } else {
            psi = 1;
            Z = static_cast<val_t>(Y[v]);
        }
        return;
    }
    const idx_t e = G->in_edge(v, 0);
    idx_t s = 0, t = 0;
    G->edge(e, s, t);
    const std::size_t base = woff[e], Yt = Y[t];
    psi = 0;
    if (v == s)
        for (std::size_t y = 0; y < Yt; ++y) psi += mu[base + std::size_t(x) * Yt + y];
    else
        for (std::size_t y = 0; y < Y[s]; ++y) psi += mu[base + y * Yt + x];
    if (Z == val_t(0)) Z = exhaustive_block_mass(e);
}

template <typename idx_t, typename val_t>
void InferenceAlgorithm<idx_t, val_t>::exhaustive_edge_marginal(const idx_t& e, const idx_t& x,
                                                                const idx_t& y, val_t& psi, val_t& Z) const {
    idx_t s = 0, t = 0;
    G->edge(e, s, t);
    psi = mu[std::size_t(woff[e]) + std::size_t(x) * Y[t] + y];
    if (Z == val_t(0)) Z = exhaustive_block_mass(e);
}

} // namespace QZ

#include "qz/infer/exhaustive_inference.h"
#include "qz/infer/gibbs_sampling.h"
#include "qz/infer/max_marginal.h"

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class InferenceAlgorithm)
} // namespace QZ
