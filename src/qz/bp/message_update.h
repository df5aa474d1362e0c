// The message update of pairwise belief propagation: every entry of one message.
//
// Entry y of the message from sender u to receiver r over edge e, in the message domain (E = project_E,
// L = project_L, theta the edge weight with u's state x and r's state y):
//   incoming(x) = prods[u](x) - (message r -> u)(x)          (u's belief without r)
//   sum-product:  L( sum_x E(incoming(x) + theta(x, y)) )    (an exact sum of powers of two for integers,
//                                                             its exponents formed in 128 bits)
//   max-product:  L( max_x E(incoming(x) + theta(x, y)) )
// The exponentials of a floating-point update are taken relative to max_x incoming(x), added back after L.
// When the leading exponent m(y) = max_x (incoming(x) + theta(x, y)) of an entry lies that far from 0 that
// the exponentials would overflow or vanish (|m(y)| > EXP_SPAN), every entry of the message is formed
// relative to its own leading exponent instead, so that any finite weight keeps its exact share:
//   m(y) - max_y' m(y') + L( sum_x E(incoming(x) + theta(x, y) - m(y)) ),
// the true entry less a constant, which the normalisation after every send removes.
// An observed sender sends its weights for the observed state instead (a fraction p in (0, 1) mixes states 1
// and 0 as p * theta(1, y) + (1 - p) * theta(0, y)).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "qz/bp/pairwise_bp.h"

namespace QZ {

template <typename idx_t, typename val_t>
template <bool MAX, class Eng>
void PairwiseBP<idx_t, val_t>::send(const Eng& eng, std::size_t e, bool rev, val_t* scratch, std::size_t tid,
                                    bool without_reverse) {
    const idx_t* Y = this->Y;
    const std::size_t s = ends_[2 * e], t = ends_[2 * e + 1];
    const std::size_t snd = rev ? t : s, rcv = rev ? s : t;
    const MessageShape ms{this->w + this->woff[e], Y[snd], Y[rcv], Y[t], rev};
    val_t* out = M.data() + offsets[2 * e + (rev ? 1 : 0)];

    // Observed sender: its weights for the observed state, whatever the messages.
    if (send_observed(ms, this->O[snd], out)) return;

    // The sender's belief without the receiver's message, read at distance off.
    const val_t* back = M.data() + off + offsets[2 * e + (rev ? 0 : 1)];
    const val_t* pr = prods.data() + Yoff[snd];
    val_t* inc = scratch;
    if (without_reverse)
        for (std::size_t x = 0; x < ms.Ys; ++x) inc[x] = pr[x]; // p - 0 = p exactly
    else
        for (std::size_t x = 0; x < ms.Ys; ++x)
            // A state the receiver's message rules out (-inf, and so in the belief) stays ruled out: the
            // difference -inf - (-inf) would raise the invalid operation and spread a NaN over the message.
            inc[x] = back[x] == -std::numeric_limits<val_t>::infinity() ? back[x]
                                                                        : static_cast<val_t>(pr[x] - back[x]);

    if constexpr (std::is_floating_point_v<val_t>) {
        // Exponentials are taken relative to the largest finite incoming value, which is added back to the
        // logarithm: a high-degree sender's belief can lie far below the exponential's range.
        val_t shift = -std::numeric_limits<val_t>::infinity();
        for (std::size_t x = 0; x < ms.Ys; ++x)
            if (inc[x] > shift) shift = inc[x]; // a NaN never becomes the shift
        if (!std::isfinite(shift)) shift = 0;
        for (std::size_t x = 0; x < ms.Ys; ++x) inc[x] = inc[x] - shift;
        val_t* acc = scratch + ymax_;
        val_t* lead = scratch + 4 * ymax_;
        sum_exponentials<MAX>(eng, ms, inc, scratch);
        if (send_far<MAX>(eng, ms, inc, lead, out)) return;
        for (std::size_t y = 0; y < ms.Yr; ++y) {
            val_t msg = acc[y];
            // A sum that overflowed keeps its state the likeliest (largest value); an empty or undefined one
            // becomes the smallest positive value.
            if (std::isinf(msg) && msg > 0)
                msg = std::numeric_limits<val_t>::max();
            else if (msg == 0 || std::isnan(msg) || std::isinf(msg))
                msg = std::numeric_limits<val_t>::min();
            val_t res = eng.Eng::project_L(msg);
            if (std::isinf(res)) res = std::numeric_limits<val_t>::max();
            out[y] = res + shift;
        }
    } else {
        send_integer<MAX>(eng, ms, inc, tid, out);
    }
}

template <typename idx_t, typename val_t>
inline bool PairwiseBP<idx_t, val_t>::send_observed(const MessageShape& ms, val_t o, val_t* out) const {
    if (!Base::is_state(o, static_cast<idx_t>(ms.Ys))) return false;
    const val_t* we = ms.we;
    const std::size_t Yr = ms.Yr, Yt = ms.Yt;
    if constexpr (std::is_floating_point_v<val_t>) {
        // The mixing rule needs the weights of states 0 and 1; a one-state sender takes its only state.
        if (o > 0 && o < 1 && ms.Ys >= 2) {
            const val_t p = o, q = val_t(1) - o;
            for (std::size_t y = 0; y < Yr; ++y)
                out[y] = ms.rev ? p * we[y * Yt + 1] + q * we[y * Yt] : p * we[Yt + y] + q * we[y];
            return true;
        }
    }
    const std::size_t k = static_cast<std::size_t>(o);
    for (std::size_t y = 0; y < Yr; ++y) out[y] = ms.rev ? we[y * Yt + k] : we[k * Yt + y];
    return true;
}

template <typename idx_t, typename val_t>
template <bool MAX, class Eng>
void PairwiseBP<idx_t, val_t>::sum_exponentials(const Eng& eng, const MessageShape& ms, const val_t* inc,
                                                val_t* scratch) const {
    const std::size_t Ys = ms.Ys, Yr = ms.Yr, Yt = ms.Yt;
    const val_t* we = ms.we;
    val_t* acc = scratch + ymax_;
    // The exponentials of a row are taken in one block (see exp_block), then added in order.
    val_t* arg = scratch + 2 * ymax_;
    val_t* ex = scratch + 3 * ymax_;
    val_t* lead = scratch + 4 * ymax_;
    if (!ms.rev) {
        // Weights of sender state x are the contiguous row x: accumulate all receiver states at once, each
        // still summed over x in increasing order.
        for (std::size_t y = 0; y < Yr; ++y) {
            acc[y] = sum_start<MAX>();
            lead[y] = -std::numeric_limits<val_t>::infinity();
        }
        for (std::size_t x = 0; x < Ys; ++x) {
            const val_t* row = we + x * Yt;
            const val_t ix = inc[x];
            for (std::size_t y = 0; y < Yr; ++y) {
                arg[y] = ix + row[y];
                raise_lead(lead[y], arg[y]);
            }
            eng.Eng::project_E_block(arg, ex, Yr);
            for (std::size_t y = 0; y < Yr; ++y) sum_take<MAX>(acc[y], ex[y]);
        }
    } else {
        for (std::size_t y = 0; y < Yr; ++y) {
            const val_t* row = we + y * Yt;
            val_t m = -std::numeric_limits<val_t>::infinity();
            for (std::size_t x = 0; x < Ys; ++x) {
                arg[x] = inc[x] + row[x];
                raise_lead(m, arg[x]);
            }
            eng.Eng::project_E_block(arg, ex, Ys);
            val_t a = sum_start<MAX>();
            for (std::size_t x = 0; x < Ys; ++x) sum_take<MAX>(a, ex[x]);
            acc[y] = a;
            lead[y] = m;
        }
    }
}

template <typename idx_t, typename val_t>
template <bool MAX, class Eng>
bool PairwiseBP<idx_t, val_t>::send_far(const Eng& eng, const MessageShape& ms, const val_t* inc,
                                        const val_t* lead, val_t* out) const {
    const std::size_t Ys = ms.Ys, Yr = ms.Yr;
    bool far = false, finite = true;
    val_t top = -std::numeric_limits<val_t>::infinity();
    for (std::size_t y = 0; y < Yr; ++y) {
        finite = finite && std::isfinite(lead[y]);
        far = far || std::fabs(lead[y]) > val_t(EXP_SPAN);
        raise_lead(top, lead[y]);
    }
    if (!(far && finite)) return false;
    // Every entry relative to its own leading exponent, whose term is E(0) = 1, and the message less its
    // largest leading exponent, so that no small logarithm is added to a large value: the normalisation that
    // follows every send removes the constant.
    // Differences of exponents are taken term by term, (theta(x, y) - theta(x', y')) + (incoming(x) -
    // incoming(x')), so that a large weight does not swallow the smaller incoming values first.
    const auto leader = [&](std::size_t y) {
        std::size_t best = 0;
        val_t m = -std::numeric_limits<val_t>::infinity();
        for (std::size_t x = 0; x < Ys; ++x)
            if (static_cast<val_t>(inc[x] + ms.weight(x, y)) > m) {
                m = static_cast<val_t>(inc[x] + ms.weight(x, y));
                best = x;
            }
        return best;
    };
    std::size_t yt = 0;
    while (lead[yt] != top) ++yt;
    const std::size_t xt = leader(yt);
    for (std::size_t y = 0; y < Yr; ++y) {
        const std::size_t xm = leader(y);
        val_t a = sum_start<MAX>();
        for (std::size_t x = 0; x < Ys; ++x)
            sum_take<MAX>(a, eng.Eng::project_E(
                                 static_cast<val_t>(static_cast<val_t>(ms.weight(x, y) - ms.weight(xm, y)) +
                                                    static_cast<val_t>(inc[x] - inc[xm]))));
        const val_t rel =
            static_cast<val_t>(ms.weight(xm, y) - ms.weight(xt, yt)) + static_cast<val_t>(inc[xm] - inc[xt]);
        out[y] = rel + eng.Eng::project_L(a);
    }
    return true;
}

template <typename idx_t, typename val_t>
template <bool MAX, class Eng>
void PairwiseBP<idx_t, val_t>::send_integer(const Eng& eng, const MessageShape& ms, const val_t* inc,
                                            std::size_t tid, val_t* out) {
    constexpr val_t TOP = std::numeric_limits<val_t>::max();
    bool fits = true;
    for (std::size_t y = 0; y < ms.Yr; ++y) {
        const term_t r = integer_entry<MAX>(eng, ms, inc, tid, y);
        fits = fits && r <= TOP;
        out[y] = static_cast<val_t>(r);
    }
    if (fits) return;
    // A tree run keeps its messages' offsets until the end (they carry the subtrees' sums); a loopy run
    // lowers every message to a zero minimum after sending, which is done here first.
    term_t lowest = 0;
    if (!tree_struct) {
        lowest = ~term_t(0);
        for (std::size_t y = 0; y < ms.Yr; ++y)
            lowest = std::min(lowest, integer_entry<MAX>(eng, ms, inc, tid, y));
    }
    for (std::size_t y = 0; y < ms.Yr; ++y) {
        const term_t r = integer_entry<MAX>(eng, ms, inc, tid, y) - lowest;
        if (r > TOP) {
            range_exceeded_.store(true, std::memory_order_relaxed);
            return;
        }
        out[y] = static_cast<val_t>(r);
    }
}

template <typename idx_t, typename val_t>
template <bool MAX, class Eng>
typename PairwiseBP<idx_t, val_t>::term_t
PairwiseBP<idx_t, val_t>::integer_entry(const Eng& eng, const MessageShape& ms, const val_t* inc,
                                        std::size_t tid, std::size_t y) {
    const auto term = [&](std::size_t x) { return term_t(inc[x]) + ms.weight(x, y); };
    if constexpr (MAX) {
        term_t m = 0;
        for (std::size_t x = 0; x < ms.Ys; ++x) m = std::max(m, term(x));
        return m;
    } else {
        // Below 64 bits every exponent is a 64-bit position. At 64 bits they are taken relative to the
        // largest less POSITION_TOP, and terms below that are left out: they cannot carry across a gap of
        // almost 2^64 bits (a sum of k powers of two has at most k one bits), so the bit length is the same.
        term_t lo = 0;
        if constexpr (sizeof(val_t) == 8) {
            term_t hi = 0;
            for (std::size_t x = 0; x < ms.Ys; ++x) hi = std::max(hi, term(x));
            if (hi > POSITION_TOP) lo = hi - POSITION_TOP;
        }
        std::uint64_t b = 0;
        bool first = true;
        for (std::size_t x = 0; x < ms.Ys; ++x) {
            const term_t t = term(x);
            if (t < lo) continue;
            b = eng.exact_term(tid, static_cast<std::uint64_t>(t - lo), first);
            first = false;
        }
        return lo + b;
    }
}

} // namespace QZ
