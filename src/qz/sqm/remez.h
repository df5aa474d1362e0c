// The Remez-type fit of a polynomial of degree deg to a function F on [LEFT, RIGHT].
//
// The fit keeps n = deg + 2 strictly increasing nodes t[0] = LEFT < ... < t[n-1] = RIGHT and each iteration
// solves the levelled system
//   sum_{j=0..deg} a[j] t[i]^j + (-1)^i E = F(t[i]),   i = 0..n-1,
// for c = (a[0..deg], E). It then moves every inner node by a damped Newton step towards a stationary point
// of |F - p|, with e = F - p, e' = F' - p', e'' = F'' - p'' at the node:
//   g = e' e / |e|,   h = (e'^2 + e'' e - g^2) / |e|,   t <- t - eta g / h,   eta = 1 / sqrt(it + 1),
// accepted only strictly between the node's neighbours. The starting nodes are the zeros of T_n mapped onto
// the interval, with the end nodes pinned to LEFT and RIGHT.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "qz/sqm/matrix.h"
#include "qz/sqm/poly_approximation.h"

namespace QZ {

template <typename idx_t, typename val_t>
class ChebyshevApproximationRemez : public ChebyshevApproximation<idx_t, val_t> {
    using Poly = PolyApproximation<idx_t, val_t>;

protected:
    std::vector<val_t> X; // the system matrix, n x n row-major: t[i]^j, then the sign column
    std::vector<val_t> f; // F at the nodes
    std::vector<val_t> t; // the nodes

public:
    ChebyshevApproximationRemez(const idx_t& _d, const val_t& _l, const val_t& _r)
        : ChebyshevApproximation<idx_t, val_t>(_d, _l, _r) {
        const std::size_t n = nodes();
        this->a.assign(n - 1, val_t(0));
        this->c.assign(n, val_t(0));
        X.assign(n * n, val_t(0));
        f.assign(n, val_t(0));
        t.assign(n, val_t(0));
        for (std::size_t i = 0; i < n; ++i)
            t[i] = lmap(this->cheb_zeros(static_cast<idx_t>(n - i), static_cast<idx_t>(n)), val_t(-1),
                        val_t(1), this->LEFT, this->RIGHT);
        t[0] = this->LEFT;
        t[n - 1] = this->RIGHT;
        for (std::size_t i = 0; i < n; ++i) {
            fill_row(i);
            X[i * n + n - 1] = i % 2 == 0 ? val_t(1) : val_t(-1);
        }
    }
    ~ChebyshevApproximationRemez() override = default;

    // Runs exactly max_iter iterations of the fit of F, given its first and second derivatives. Throws
    // std::logic_error when a system is singular (nodes that coincide, as on an interval of width 0).
    virtual void apx(std::function<val_t(const val_t&)>& F, std::function<val_t(const val_t&)>& dF,
                     std::function<val_t(const val_t&)>& ddF, const idx_t max_iter) {
        const std::size_t n = nodes();
        const std::size_t deg = this->deg;
        for (std::size_t i = 0; i < n; ++i) f[i] = F(t[i]);
        std::vector<val_t> B(n * n);
        for (std::size_t it = 0; it < static_cast<std::size_t>(max_iter); ++it) {
            val_t* b = B.data();
            val_t* cc = this->c.data();
            const val_t* x = X.data();
            const val_t* ff = f.data();
            invert<std::size_t, val_t>(b, x, n);
            gemm<std::size_t, val_t>(cc, b, ff, n, n, 1);
            for (std::size_t i = 0; i <= deg; ++i) this->a[i] = this->c[i];

            const val_t eta =
                static_cast<val_t>(1.0 / std::sqrt(static_cast<double>(static_cast<val_t>(it + 1))));
            this->err = std::abs(this->c[deg + 1]);

            for (std::size_t j = 0; j < n; ++j) {
                const val_t xj = t[j];
                const val_t fx = F(xj);
                const val_t gx = this->evaluate(xj);
                const val_t diff = fx - gx;
                const val_t adiff = std::abs(diff);

                const val_t dfx = dF(xj);
                const val_t dgx = dxP(xj);
                const val_t ddiff = dfx - dgx;
                const val_t dx = ddiff * diff / adiff;

                const val_t ddfx = ddF(xj);
                const val_t ddgx = ddxP(xj);
                const val_t dddiff = ddfx - ddgx;
                const val_t ddx = (ddiff * ddiff + dddiff * diff - dx * dx) / adiff;

                const val_t nx = xj - (dx / ddx) * eta;
                if (valid(nx, static_cast<idx_t>(j))) {
                    t[j] = nx;
                    f[j] = F(nx);
                    fill_row(j);
                }
            }
        }
    }

    // p'(x) = sum_{i=1..deg} i a[i] x^(i-1), ascending i; each power taken in double and rounded to val_t.
    val_t dxP(const val_t& x) const {
        val_t s = 0;
        for (std::size_t i = 1; i <= static_cast<std::size_t>(this->deg); ++i)
            s += static_cast<val_t>(i) * this->a[i] *
                 static_cast<val_t>(std::pow(static_cast<double>(x), static_cast<double>(i - 1)));
        return s;
    }

    // p''(x) = sum_{i=2..deg} i (i-1) a[i] x^(i-2), ascending i.
    val_t ddxP(const val_t& x) const {
        val_t s = 0;
        for (std::size_t i = 2; i <= static_cast<std::size_t>(this->deg); ++i)
            s += static_cast<val_t>(i * (i - 1)) * this->a[i] *
                 static_cast<val_t>(std::pow(static_cast<double>(x), static_cast<double>(i - 2)));
        return s;
    }

    // Whether inner node j may move to nx: a number in [LEFT, RIGHT] strictly between its neighbours.
    bool valid(const val_t& nx, const idx_t& j) const {
        const std::size_t jj = j;
        if (!(nx == nx) || nx < this->LEFT || nx > this->RIGHT) return false;
        if (jj == 0 || jj >= static_cast<std::size_t>(this->deg) + 1) return false;
        return t[jj - 1] < nx && nx < t[jj + 1];
    }

    // The current nodes (n = deg + 2 entries).
    const std::vector<val_t>& nodes_at() const { return t; }

private:
    std::size_t nodes() const { return static_cast<std::size_t>(this->deg) + 2; }

    // Row i of X: the powers t[i]^0 .. t[i]^deg, each taken in double; the sign column stays.
    void fill_row(std::size_t i) {
        const std::size_t n = nodes();
        for (std::size_t j = 0; j + 1 < n; ++j)
            X[i * n + j] = static_cast<val_t>(std::pow(static_cast<double>(t[i]), static_cast<double>(j)));
    }
};

} // namespace QZ
