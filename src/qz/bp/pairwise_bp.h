// The frame of pairwise belief propagation: message layout, belief products, run dispatch and the hooks
// through which the concrete engines supply the arithmetic of their message domain.
//
// Message layout: edge e = (s, t) carries message 2e (s -> t, Y[t] entries, at offsets[2e]) immediately
// followed by message 2e+1 (t -> s, Y[s] entries, at offsets[2e+1]). M holds the layout twice: writers use
// the current copy (index offsets[k] + y), readers the copy at distance `off` (the previous iteration in a
// loopy run, the same copy in a tree run).
//
// Belief product of vertex v at state x: prods[Yoff[v] + x] = sum, in incident-edge order, of entry x of
// every message into v (a sum of message-domain values is a product of linear values).
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/team.h"
#include "qz/graph/abstract_graph.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/infer/wide_sum.h"

namespace QZ {

namespace detail {
struct LoopyPlan;
struct FrameCut;

// Whether the m edges over n vertices form a forest, by union-find: an edge joining two vertices already
// connected closes a cycle (a self-loop and a repeated edge included). ends(e, s, t) gives edge e's ends.
template <typename Ends>
bool edges_form_forest(std::uint64_t n, std::uint64_t m, Ends&& ends) {
    if (m >= n && m > 0) return false; // a forest has fewer edges than vertices
    // A working array (kept for the next run), every entry written below.
    LargeArray<std::uint64_t> parent(n);
    for (std::uint64_t v = 0; v < n; ++v) parent[v] = v;
    auto find = [&](std::uint64_t v) {
        while (parent[v] != v) v = parent[v] = parent[parent[v]];
        return v;
    };
    for (std::uint64_t e = 0; e < m; ++e) {
        std::uint64_t s = 0, t = 0;
        ends(e, s, t);
        const std::uint64_t a = find(s), b = find(t);
        if (a == b) return false;
        parent[a] = b;
    }
    return true;
}

} // namespace detail

template <typename idx_t, typename val_t>
class PairwiseBP : public InferenceAlgorithm<idx_t, val_t> {
    using Base = InferenceAlgorithm<idx_t, val_t>;

protected:
    // Integer exponents and their sums are formed in 128 bits, where no sum of two 64-bit values and a carry
    // wraps.
    using wide_t = uint128_t;
    // Largest position of a term of an exact sum of powers of two: the carries of fewer than 2^64 terms stay
    // within 64 bits.
    static constexpr std::uint64_t POSITION_TOP = ~std::uint64_t(0) - 64;
    // The type of an integer message's exponents and entries: 64 bits hold them below 64-bit values.
    using term_t = std::conditional_t<(sizeof(val_t) < 8), std::uint64_t, wide_t>;

public:
    enum : idx_t { SUM_PROD = 0, MAX_PROD = 1, SLOW = 10 };

    // Lays out the messages for the graph and state counts. Throws std::out_of_range, before anything is
    // allocated, when the message layout or the total state count does not fit idx_t; with _ts set, throws
    // std::logic_error when the graph has a cycle (tree propagation needs a forest). With _frame false
    // (an engine asked only for log potentials) the same checks are made but no message is laid out, and
    // infer refuses to run.
    PairwiseBP(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y, std::mt19937* _E, val_t* _W,
               bool _ts, bool _frame = true);
    ~PairwiseBP() override = default;

    // Convergence threshold of loopy runs, read at the next run.
    void setEpsilon(const val_t& _e) { eps = _e; }

    // Mode SUM_PROD or MAX_PROD: one propagation run (tree or loopy, as fixed at construction); mode SLOW:
    // exhaustive inference; any other mode does nothing.
    void infer(const idx_t& mode) override;

    // Iterations of the last run: loopy sweeps, 1 after a tree run, 0 before any run.
    idx_t lastIterations() const { return lastIters; }
    // Whether the messages are laid out (see the constructor).
    bool framed() const { return framed_; }
    // Length of M (both copies).
    idx_t messageLength() const { return numMSG; }
    // Start of message k within a copy.
    idx_t messageOffset(idx_t k) const { return offsets[k]; }
    // Entry y of message k in the current copy.
    val_t message(idx_t k, idx_t y) const { return M[std::size_t(offsets[k]) + y]; }

protected:
    // Hooks of the message domain (see the engines). The frame's hot loops call them statically on the final
    // engine type; the virtual slots serve every other caller.
    virtual void prepareEdgeZ() = 0;
    virtual void postProcess() = 0;
    virtual val_t A_local() const = 0;
    virtual val_t project_L(const val_t& m) const = 0;
    virtual val_t project_E(const val_t& m) const = 0;
    virtual val_t project_M(const val_t& a, const val_t& r) const = 0;
    // Runs propagation with the engine's static hooks; one virtual call per run.
    virtual void propagate(bool max_product) = 0;

    // Belief of v at x without the messages from neighbour o (none: idx_t(-1)), summed afresh.
    val_t blMcomp(idx_t v, idx_t x, idx_t o) const;
    // Stored belief product of v at x, less entry x of the message into v over e when o is a vertex.
    val_t blM(idx_t v, idx_t x, idx_t o, idx_t e) const {
        val_t r = prods[std::size_t(Yoff[v]) + x];
        if (o < n_) {
            const std::size_t k = 2 * std::size_t(e) + (v == ends_[2 * std::size_t(e)] ? 1 : 0);
            const val_t m = M[std::size_t(off) + offsets[k] + x];
            // A state the message rules out stays ruled out, without forming -inf - (-inf).
            if constexpr (std::is_floating_point_v<val_t>)
                if (m == -std::numeric_limits<val_t>::infinity()) return m;
            r = static_cast<val_t>(r - m);
        }
        return r;
    }

    // Dispatch of a run to the tree or loopy schedule of the final engine Eng.
    template <class Eng>
    void dispatch(bool max_product) {
        if (max_product)
            tree_struct ? runBP<true, Eng>() : runLBP<true, Eng>();
        else
            tree_struct ? runBP<false, Eng>() : runLBP<false, Eng>();
    }

    template <bool MODE, class Eng>
    void runLBP();
    template <bool MODE, class Eng>
    void runBP();

    // Phases of a loopy run (loopy_schedule.h): their plan, the work of a chunk of one, the zeroing of the
    // messages and products, a sweep over a range of edges answering its largest change, and the general
    // update of one edge within it.
    template <bool MODE, class Eng>
    detail::LoopyPlan loopy_plan(Eng& eng, int nt);
    template <bool MODE, class Eng>
    void loopy_work(Eng& eng, unsigned kind, std::size_t lo, std::size_t hi, val_t* ws, unsigned tid,
                    val_t& pmax);
    void zero_run_state(std::size_t lo, std::size_t hi, std::size_t half, val_t e0);
    template <bool MODE, class Eng>
    val_t sweep_edges(Eng& eng, std::size_t lo, std::size_t hi, val_t* ws, unsigned tid);
    template <bool MODE, class Eng>
    void sweep_edge(Eng& eng, std::size_t e, val_t* ws, unsigned tid, val_t& pmax);
    // Entry j of a message a sweep sent: its logarithm u into the current copy and the copy at distance half,
    // its linear value l kept for the next change measure, pmax raised to its change. IN_RANGE: the caller
    // knows that u and l, and the previous copy's entry and linear value, are finite and u within the
    // exponential's range, where the rules for undefined changes and vanishing linear values never apply.
    template <bool IN_RANGE = false>
    void store_entry(std::size_t j, val_t u, val_t l, std::size_t half, val_t& pmax);

    // Computes every entry of message 2e (rev false) or 2e+1 (rev true) into the current copy from the belief
    // products and the reverse message read at distance `off`; without_reverse takes the reverse message as
    // uniform (0) without reading it. `scratch` holds scratch_size() values of the calling thread, `tid` is
    // its workspace number.
    template <bool MAX, class Eng>
    void send(const Eng& eng, std::size_t e, bool rev, val_t* scratch, std::size_t tid,
              bool without_reverse = false);

    // One message of an edge: the edge's weights, the sender's and receiver's state counts, the second end's
    // state count (the length of a row of weights) and whether the second end sends.
    struct MessageShape {
        const val_t* we;
        std::size_t Ys, Yr, Yt;
        bool rev;
        // The weight of sender state x and receiver state y.
        val_t weight(std::size_t x, std::size_t y) const { return rev ? we[y * Yt + x] : we[x * Yt + y]; }
    };
    // Phases of send (message_update.h). send_observed: the message of an observed sender o (false, nothing
    // written, when o is no state). sum_exponentials: per receiver state y, the floating-point sum (or
    // maximum) of the exponentials of inc(x) + theta(x, y) into scratch[ymax_ + y] and their leading exponent
    // into scratch[4 ymax_ + y]. send_far: when a leading exponent lies beyond EXP_SPAN, every entry relative
    // to its own (false, nothing written, otherwise).
    bool send_observed(const MessageShape& ms, val_t o, val_t* out) const;
    // The message of an integer engine: every exponent incoming(x) + theta(x, y) and every entry in term_t,
    // so that no sum wraps. A loopy run lowers a message whose entries do not all fit val_t to a zero minimum
    // (as its normalisation would); an entry that still does not fit marks the run out of range.
    template <bool MAX, class Eng>
    [[gnu::always_inline]] inline void send_integer(const Eng& eng, const MessageShape& ms, const val_t* inc,
                                                    std::size_t tid, val_t* out);
    // Entry y of that message before it is lowered: max_x or bl(sum_x 2^(incoming(x) + theta(x, y))).
    template <bool MAX, class Eng>
    [[gnu::always_inline]] inline term_t integer_entry(const Eng& eng, const MessageShape& ms,
                                                       const val_t* inc, std::size_t tid, std::size_t y);
    template <bool MAX, class Eng>
    void sum_exponentials(const Eng& eng, const MessageShape& ms, const val_t* inc, val_t* scratch) const;
    template <bool MAX, class Eng>
    bool send_far(const Eng& eng, const MessageShape& ms, const val_t* inc, const val_t* lead,
                  val_t* out) const;
    // Start of a floating-point sum (or maximum) of exponentials, and the addition of one term to it.
    template <bool MAX>
    static constexpr val_t sum_start() {
        return MAX ? -std::numeric_limits<val_t>::max() : val_t(0);
    }
    template <bool MAX>
    static void sum_take(val_t& a, val_t v) {
        if constexpr (MAX) {
            if (v > a) a = v; // a NaN never replaces the maximum
        } else {
            a = a + v;
        }
    }
    // Raises a leading exponent m to v (a NaN never becomes it).
    static void raise_lead(val_t& m, val_t v) {
        if (v > m) m = v;
    }

    // Shifts the floating-point message just sent over e (rev as in send) so that its linear values sum to 1.
    void normalize_sent(std::size_t e, bool rev);

    // Sets prods of v to the sum of the messages into v (read at distance `off`), leaving out those from
    // neighbour o (none: idx_t(-1)). The sum starts at +0 and so never ends at -0: leaving a message of 0 out
    // gives the same value as adding it.
    void refresh_products(std::size_t v, idx_t o = none());

    static constexpr idx_t none() { return static_cast<idx_t>(~idx_t(0)); }

    // The type a binary belief product is summed in: val_t for floating point and 64-bit integers, 64 bits
    // for narrower integers, where up to 2^32 - 1 messages below 2^32 cannot wrap.
    using prod_sum_t =
        std::conditional_t<std::is_floating_point_v<val_t> || sizeof(val_t) == 8, val_t, std::uint64_t>;
    // a + b of a belief product; an integer sum that wraps marks the run out of range.
    template <typename S>
    S add_product(S a, val_t b) {
        if constexpr (std::is_floating_point_v<val_t> || sizeof(S) > sizeof(val_t)) {
            return a + b;
        } else {
            S r = 0;
            if (__builtin_add_overflow(a, b, &r)) range_exceeded_.store(true, std::memory_order_relaxed);
            return r;
        }
    }
    // A product summed in prod_sum_t as val_t; one that does not fit marks the run out of range.
    val_t stored_product(prod_sum_t s) {
        if constexpr (!std::is_floating_point_v<val_t> && sizeof(prod_sum_t) > sizeof(val_t))
            if (s > std::numeric_limits<val_t>::max()) range_exceeded_.store(true, std::memory_order_relaxed);
        return static_cast<val_t>(s);
    }
    // Refuses the run just ended when an integer message or product did not fit val_t.
    void check_range() const {
        if (range_exceeded_.load(std::memory_order_relaxed))
            throw std::logic_error(msg::bit_length_bp_out_of_range(8 * sizeof(val_t)));
    }

    // Values of a thread's workspace for send.
    std::size_t scratch_size() const { return 5 * std::max<std::size_t>(ymax_, 1); }

    // Largest distance from 0 of the leading exponent of a floating-point sum of exponentials that is taken
    // without a further shift: up to 2^64 terms of at most e^EXP_SPAN do not overflow, and every term within
    // the precision of the leading one stays a normal number. Past it, sums are taken relative to their
    // leading exponent.
    static constexpr double EXP_SPAN = std::is_same_v<val_t, float> ? 40.0 : 600.0;
    // Largest |x| whose exponential is neither clamped nor subnormal in val_t.
    static constexpr double EXP_EXACT = std::is_same_v<val_t, float> ? 85.0 : 700.0;

    // Team size of a run: the process's limit (team_limit), but no more threads than the sweep's work pays
    // for and the machine has free cores (see team.h). Results do not depend on it.
    int team_size() const {
        const std::size_t work = 2 * std::size_t(this->d) + std::size_t(numMSG) + std::size_t(_Yl);
        return bp_team_size(work, team_limit());
    }

    // Members of the frame (layout of the messages and belief products).
    idx_t off = 0;
    idx_t numMSG = 0;
    idx_t lastIters = 0;
    val_t eps;
    // The arrays scale with the model: LargeArray, filled by the team that builds the frame (frame_setup.h).
    LargeArray<val_t> M;
    LargeArray<idx_t> offsets;
    LargeArray<idx_t> Yoff;
    idx_t _Yl = 0;
    LargeArray<val_t> prods;
    LargeArray<val_t> edgeZ;
    LargeArray<val_t> edgeC;
    mutable LargeArray<val_t> nodeZ;
    bool tree_struct;
    bool framed_;
    // Set by any thread whose integer message or product of the current run does not fit val_t.
    std::atomic<bool> range_exceeded_{false};

    // Flat view of the graph, taken once at construction so no sweep calls the graph's virtual operations.
    std::size_t n_ = 0, m_ = 0;
    std::size_t ymax_ = 0;              // largest state count
    LargeArray<idx_t> ends_;            // 2m: first and second end of every edge
    LargeArray<std::size_t> inc_start_; // n + 1: incoming messages of v at inc_start_[v] .. inc_start_[v+1]-1
    LargeArray<idx_t> inc_msg_;         // start (within a copy) of each message into v, incident-edge order
    LargeArray<idx_t> inc_nb_;          // the neighbour sending it
    LargeArray<std::size_t> inc_edge_;  // the edge it travels
    LargeArray<val_t> lin_;             // linear values of the previous copy, for the change measure
    // Tree runs: the messages of the inward and outward passes in sending order, as (edge << 1) | rev with
    // rev set when the second end sends, and the root of every component.
    LargeArray<std::size_t> tree_in_, tree_out_;
    LargeArray<idx_t> tree_roots_;

private:
    static const AbstractGraph<idx_t>* checked_layout(const AbstractGraph<idx_t>* G, const idx_t* Y,
                                                      bool tree, bool frame);
    // Construction of the frame (frame_setup.h): init runs the passes in this order.
    void init();
    void read_edges(detail::FrameCut& cut);
    void count_vertices(detail::FrameCut& cut);
    std::size_t place_offsets(detail::FrameCut& cut);
    void list_incoming(const detail::FrameCut& cut, std::size_t incoming);
    void zero_frame(int team);
    void plan_tree();
};

// Refuses a model whose message layout or state total does not fit idx_t (all counts in 64-bit), and a graph
// with a cycle when tree propagation is asked for. Runs before the base allocates anything.
template <typename idx_t, typename val_t>
const AbstractGraph<idx_t>* PairwiseBP<idx_t, val_t>::checked_layout(const AbstractGraph<idx_t>* G,
                                                                     const idx_t* Y, bool tree, bool frame) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<idx_t>::max();
    const std::uint64_t n = G->vertices(), m = G->edges();
    std::uint64_t total = 0;
    // The passes over the edges check for a stop once per stride.
    const StopCheck stop_check;
    // numMSG = 2 * (sum over the edges of Y[s] + Y[t]) must fit idx_t.
    for (std::uint64_t e = 0; e < m; ++e) {
        check_stride(stop_check, e);
        idx_t s = 0, t = 0;
        G->edge(static_cast<idx_t>(e), s, t);
        std::uint64_t pair = 0;
        if (__builtin_add_overflow(std::uint64_t(Y[s]), std::uint64_t(Y[t]), &pair) ||
            __builtin_add_overflow(total, pair, &total) || total > LIMIT / 2)
            throw std::out_of_range(msg::BELIEF_PROPAGATION_MESSAGE_LAYOUT);
    }
    std::uint64_t states = 0;
    for (std::uint64_t v = 0; v < n; ++v)
        if ((states += Y[v]) > LIMIT) throw std::out_of_range(msg::BELIEF_PROPAGATION_STATE_COUNT_DOES);
    // The messages (two copies and the previous linear values), the vertex products and the per-edge
    // (normalisers, the binary update's four factors) and per-vertex bookkeeping, refused at once above the
    // memory budget.
    const char* what = "belief propagation messages";
    std::uint64_t bytes = checked_mul(checked_mul(total, 3, what), sizeof(val_t), what);
    bytes = checked_add(bytes, checked_mul(states, sizeof(val_t), what), what);
    bytes = checked_add(
        bytes, checked_mul(m, 6 * sizeof(val_t) + 6 * sizeof(idx_t) + 5 * sizeof(std::size_t), what), what);
    bytes = checked_add(bytes, checked_mul(n, 2 * sizeof(val_t) + sizeof(idx_t) + sizeof(std::size_t), what),
                        what);
    if (frame) charge_tables(what, bytes);
    if (tree && !detail::edges_form_forest(n, m, [&](std::uint64_t e, std::uint64_t& s, std::uint64_t& t) {
            check_stride(stop_check, e);
            idx_t a = 0, b = 0;
            G->edge(static_cast<idx_t>(e), a, b);
            s = a;
            t = b;
        }))
        throw std::logic_error(msg::TREE_BELIEF_PROPAGATION_THE_GRAPH);
    return G;
}

template <typename idx_t, typename val_t>
PairwiseBP<idx_t, val_t>::PairwiseBP(const AbstractGraph<idx_t>* const& _G, const idx_t* const& _Y,
                                     std::mt19937* _E, val_t* _W, bool _ts, bool _frame)
    : Base(checked_layout(_G, _Y, _ts, _frame), _Y, _E, _W, false), tree_struct(_ts), framed_(_frame) {
    if constexpr (std::is_floating_point_v<val_t>)
        eps = static_cast<val_t>(1e-6);
    else
        eps = 0;
    if (_frame) init();
}

template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::infer(const idx_t& mode) {
    if (mode == SLOW) {
        this->infer_slow(mode);
        return;
    }
    if (mode != SUM_PROD && mode != MAX_PROD) return;
    if (!framed_) throw std::logic_error("belief propagation engine built without its messages");
    std::fill(nodeZ.begin(), nodeZ.end(), static_cast<val_t>(-1));
    range_exceeded_.store(false, std::memory_order_relaxed);
    propagate(mode == MAX_PROD);
}

template <typename idx_t, typename val_t>
val_t PairwiseBP<idx_t, val_t>::blMcomp(idx_t v, idx_t x, idx_t o) const {
    val_t val = 0;
    for (std::size_t k = inc_start_[v]; k < inc_start_[std::size_t(v) + 1]; ++k)
        if (inc_nb_[k] != o) val = static_cast<val_t>(val + M[std::size_t(off) + inc_msg_[k] + x]);
    return val;
}

template <typename idx_t, typename val_t>
void PairwiseBP<idx_t, val_t>::refresh_products(std::size_t v, idx_t o) {
    val_t* p = prods.data() + Yoff[v];
    const std::size_t K = this->Y[v];
    if (K == 2) {
        // Binary vertices, the most common: the same sums in the same order, in registers.
        prod_sum_t p0 = 0, p1 = 0;
        for (std::size_t k = inc_start_[v]; k < inc_start_[v + 1]; ++k) {
            if (inc_nb_[k] == o) continue;
            const val_t* q = M.data() + off + inc_msg_[k];
            p0 = add_product(p0, q[0]);
            p1 = add_product(p1, q[1]);
        }
        p[0] = stored_product(p0);
        p[1] = stored_product(p1);
        return;
    }
    for (std::size_t x = 0; x < K; ++x) p[x] = 0;
    for (std::size_t k = inc_start_[v]; k < inc_start_[v + 1]; ++k) {
        if (inc_nb_[k] == o) continue;
        const val_t* q = M.data() + off + inc_msg_[k];
        for (std::size_t x = 0; x < K; ++x) p[x] = add_product(p[x], q[x]);
    }
}

} // namespace QZ

#include "qz/bp/frame_setup.h"
#include "qz/bp/loopy_schedule.h"
#include "qz/bp/message_update.h"
#include "qz/bp/tree_schedule.h"
#include "qz/core/messages/infer.h"

// Compiled once per configuration in the library.
namespace QZ {
QZ_ALL_CONFIGS(extern template class PairwiseBP)
} // namespace QZ
