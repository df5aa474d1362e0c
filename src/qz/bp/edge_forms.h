// The sum-product message of log-domain belief propagation over a small edge, in the two forms that replace
// the general update (message_update.h) where the edge allows: both the loopy and the tree schedule send by
// these definitions, the loopy one taking the exponentials and logarithms of many messages in one block.
//
// Closed form, for an edge between two unobserved binary vertices. With E(x, y) = e^(theta(x, y) - max theta)
// for sender state x and receiver state y, and r = e^d, d = inc(1) - inc(0) the difference of the sender's
// incoming beliefs, the normalised message is
//   q = (E(0, 1) + r E(1, 1)) / (E(0, 0) + r E(1, 0)),   u(0) = -ln(1 + q),   u(1) = ln q + u(0),
// with linear values 1 / (1 + q) and q / (1 + q): one exponential and two logarithms per message instead of
// the general update's eleven transcendentals, the same values up to rounding. It takes |d| < SAFE only.
//
// Product form, for the other edges of at most CAP joint states. With F(x, y) = e^(theta(x, y) - max theta)
// kept per edge for the run and a(x) = e^(inc(x) - max inc) for the sender's incoming beliefs, the
// normalised message to the receiver is
//   v(y) = sum_x a(x) F(x, y),   u(y) = ln(v(y) / sum_y' v(y')),
// one exponential per sender state and one logarithm per entry instead of one exponential per joint state,
// the same values up to rounding. The weights' range and the incoming beliefs' range must stay below SPAN,
// so that every product is a normal number.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace QZ {

template <typename val_t>
struct ClosedForm {
    // Largest |exponent| the closed form takes, of a weight difference or of d: far inside the
    // exponential's range.
    static constexpr val_t SAFE = std::is_same_v<val_t, float> ? val_t(30) : val_t(280);

    // d of a sender with belief products p, less the receiver's message back (without it: taken as
    // uniform).
    static val_t difference(const val_t* p, const val_t* back) {
        return static_cast<val_t>(p[1] - back[1]) - static_cast<val_t>(p[0] - back[0]);
    }
    static val_t difference(const val_t* p) { return p[1] - p[0]; }
    static bool takes(val_t d) { return std::fabs(d) < SAFE; }
    // q from the edge's E(x, y) = E[2x + y] (x the first end's state) and r = e^d, for the message from the
    // first end (rev false) or from the second (rev true, E transposed).
    static val_t ratio(const val_t* E, val_t r, bool rev) {
        return rev ? (E[2] + r * E[3]) / (E[0] + r * E[1]) : (E[1] + r * E[3]) / (E[0] + r * E[2]);
    }
    // The message's entries u(0), u(1) from ln(1 + q) and ln q.
    static void entries(val_t ln_1q, val_t ln_q, val_t* u) {
        u[0] = -ln_1q;
        u[1] = static_cast<val_t>(ln_q + u[0]);
    }
};

// Which messages of an edge ProductForm::linear forms: both, the first end's to the second, or the second
// end's to the first.
enum class ProductSends { BOTH, TO_SECOND, TO_FIRST };

template <typename val_t>
struct ProductForm {
    // Joint states of the largest edge the product form takes, and the range its weights and incoming beliefs
    // must stay below.
    static constexpr std::size_t CAP = 64;
    static constexpr val_t SPAN = std::is_same_v<val_t, float> ? val_t(20) : val_t(300);

    // The exponents inc(x) - max inc of a sender of K states with belief products p, less the receiver's
    // message back (without it: taken as uniform), into a; false where one is not finite or their range
    // reaches SPAN (the edge then takes the general update).
    static bool exponents(const val_t* p, const val_t* back, std::size_t K, val_t* a) {
        return relative(K, a, [p, back](std::size_t x) { return static_cast<val_t>(p[x] - back[x]); });
    }
    static bool exponents(const val_t* p, std::size_t K, val_t* a) {
        return relative(K, a, [p](std::size_t x) { return p[x]; });
    }

    // The normalised linear messages (each entry at least the smallest normal value) from the factors F of an
    // edge of Ys x Yt joint states and the exponentials as, at of its ends' exponents, as WHICH asks, into v
    // in the layout of the messages: the first end's to the second (Yt entries), then the second's to the
    // first (Ys entries); one asked alone starts at v. (One array: the compiler then sees that the two do not
    // overlap and keeps the sums in registers.)
    template <ProductSends WHICH>
    static void linear(const val_t* as, const val_t* at, const val_t* F, std::size_t Ys, std::size_t Yt,
                       val_t* v) {
        if (Ys == 3 && Yt == 3)
            sized<3, 3, WHICH>(as, at, F, Ys, Yt, v);
        else if (Ys == 4 && Yt == 4)
            sized<4, 4, WHICH>(as, at, F, Ys, Yt, v);
        else if (Ys == 5 && Yt == 5)
            sized<5, 5, WHICH>(as, at, F, Ys, Yt, v);
        else if (Ys == 8 && Yt == 8)
            sized<8, 8, WHICH>(as, at, F, Ys, Yt, v);
        else
            sized<0, 0, WHICH>(as, at, F, Ys, Yt, v);
    }

private:
    // The incoming beliefs in(0..K-1) less their largest into a, as exponents describes.
    template <class In>
    static bool relative(std::size_t K, val_t* a, In in) {
        constexpr val_t INF = std::numeric_limits<val_t>::infinity();
        val_t top = -INF, low = INF;
        for (std::size_t x = 0; x < K; ++x) {
            a[x] = in(x);
            top = std::max(top, a[x]);
            low = std::min(low, a[x]);
        }
        if (!(std::isfinite(top) && std::isfinite(low) && top - low < SPAN)) return false;
        for (std::size_t x = 0; x < K; ++x) a[x] = a[x] - top;
        return true;
    }
    // linear with S and T fixing Ys and Yt at compile time (0: as given); every size takes the same
    // operations in the same order, and so does each message whether or not the other is formed.
    template <std::size_t S, std::size_t T, ProductSends WHICH>
    static void sized(const val_t* as, const val_t* at, const val_t* F, std::size_t Ys, std::size_t Yt,
                      val_t* v) {
        constexpr bool TO_T = WHICH != ProductSends::TO_FIRST, TO_S = WHICH != ProductSends::TO_SECOND;
        const std::size_t ns = S ? S : Ys, nt = T ? T : Yt;
        val_t* vt = v;
        val_t* vs = TO_T ? v + nt : v;
        if constexpr (TO_T)
            for (std::size_t y = 0; y < nt; ++y) vt[y] = 0;
        for (std::size_t x = 0; x < ns; ++x) {
            const val_t* row = F + x * nt;
            val_t sx = 0;
            for (std::size_t y = 0; y < nt; ++y) {
                if constexpr (TO_T) vt[y] = vt[y] + as[x] * row[y];
                if constexpr (TO_S) sx = sx + at[y] * row[y];
            }
            if constexpr (TO_S) vs[x] = sx;
        }
        if constexpr (TO_T) normalise(vt, nt);
        if constexpr (TO_S) normalise(vs, ns);
    }
    static void normalise(val_t* v, std::size_t K) {
        constexpr val_t TINY = std::numeric_limits<val_t>::min();
        val_t z = 0;
        for (std::size_t y = 0; y < K; ++y) z = z + v[y];
        for (std::size_t y = 0; y < K; ++y) v[y] = std::max(v[y] / z, TINY);
    }
};

} // namespace QZ
