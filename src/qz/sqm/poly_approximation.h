// Polynomials in the power basis on an interval [LEFT, RIGHT]: evaluation, the error against a function on a
// grid, the Chebyshev nodes and the linear map between intervals.
//
//   p(x) = sum_{i=0..deg} a[i] x^i,    cheb_zeros(k, n) = cos(pi (k - 1/2) / n),  k = 1..n (decreasing),
//   lmap(x, l, u, a, b) = (x - l) (b - a) / (u - l) + a.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace QZ {

// The constant pi in val_t.
template <typename val_t>
val_t PI() {
    return static_cast<val_t>(3.141592653589793);
}

// The value at x of the polynomial of degree n with power-basis coefficients a[0..n]. The terms are added in
// ascending powers (not by Horner's scheme), each power taken in double; for float the running sum is rounded
// to float after each term.
template <typename idx_t, typename val_t>
val_t evaluate(const val_t& x, const val_t* a, const idx_t& n) {
    val_t f = 0;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(n); ++i)
        f += a[i] * std::pow(static_cast<double>(x), static_cast<double>(i));
    return f;
}

// The point of [a, b] that corresponds to x in [l, u] under the linear map taking l to a and u to b.
template <typename val_t>
val_t lmap(const val_t& x, const val_t& l, const val_t& u, const val_t& a, const val_t& b) {
    const val_t s = (b - a) / (u - l);
    return (x - l) * s + a;
}

// A polynomial of degree deg on [LEFT, RIGHT]; the coefficients are filled by a fit that derives from it.
template <typename idx_t, typename val_t>
class PolyApproximation {
protected:
    val_t err = -1; // error of the approximation, -1 until computed
    val_t LEFT;
    val_t RIGHT;
    const idx_t deg;
    std::vector<val_t> a; // deg + 1 power-basis coefficients, sized by the fit

public:
    PolyApproximation(const idx_t& _d, const val_t& _l, const val_t& _r) : LEFT(_l), RIGHT(_r), deg(_d) {}
    PolyApproximation(const PolyApproximation&) = delete;
    PolyApproximation& operator=(const PolyApproximation&) = delete;
    virtual ~PolyApproximation() = default;

    // The largest |_f(x) - p(x)| over the grid LEFT, LEFT + h, ... <= RIGHT with h = (RIGHT - LEFT) / m
    // (accumulated by repeated addition, at most m + 1 points); stored in err.
    virtual val_t error(std::function<val_t(const val_t&)>& _f, const idx_t& m) {
        err = 0;
        val_t x = LEFT;
        // The point count bounds the loop where the step is 0 (LEFT = RIGHT) or not a number.
        for (std::size_t points = 0; x <= RIGHT && points <= static_cast<std::size_t>(m); ++points) {
            const val_t e = std::abs(_f(x) - QZ::evaluate(x, a.data(), deg));
            if (e > err) err = e;
            x += (RIGHT - LEFT) / static_cast<val_t>(m);
        }
        return err;
    }
    virtual val_t* coefficients() { return a.data(); }
    virtual val_t error() { return err; }
    virtual val_t evaluate(const val_t& x) const { return QZ::evaluate(x, a.data(), deg); }

    val_t coefficient(idx_t i) const { return a[i]; }
    val_t left() { return LEFT; }
    val_t right() { return RIGHT; }
    idx_t degree() const { return deg; }
};

// Adds the Chebyshev nodes and the solution vector c of a fit (deg + 1 coefficients, then the levelled
// error).
template <typename idx_t, typename val_t>
class ChebyshevApproximation : public PolyApproximation<idx_t, val_t> {
protected:
    std::vector<val_t> c; // deg + 2 entries, sized by the fit

public:
    ChebyshevApproximation(const idx_t& _d, const val_t& _l, const val_t& _r)
        : PolyApproximation<idx_t, val_t>(_d, _l, _r) {}
    ~ChebyshevApproximation() override = default;

protected:
    // The k-th zero of the Chebyshev polynomial T_n of the first kind, k = 1 the one nearest +1; the cosine
    // is taken in double.
    static val_t cheb_zeros(const idx_t& k, const idx_t& n) {
        return static_cast<val_t>(
            std::cos(static_cast<double>(PI<val_t>()) * (static_cast<double>(static_cast<val_t>(k)) - 0.5) /
                     static_cast<double>(static_cast<val_t>(n))));
    }
};

} // namespace QZ
