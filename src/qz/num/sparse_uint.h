// Arbitrary-precision unsigned integer stored as the set of the positions of its one bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>

namespace QZ {

// Bit positions, machine-word operands, bit lengths and combinatorial ranks.
using internal_t = std::size_t;

// Bit length of a machine integer: 1 for 0, else the position of the highest one bit plus one. An
// int is widened with its sign, so a negative int has bit length 64.
template <typename T>
internal_t bl(const T& x) {
    static_assert(std::is_integral_v<T>);
    std::uint64_t u;
    if constexpr (std::is_signed_v<T>)
        u = static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
    else
        u = static_cast<std::uint64_t>(x);
    return u == 0 ? 1 : 64 - static_cast<internal_t>(__builtin_clzll(u));
}

// The value is the sum of 2^p over the positions p in *_raw; zero is the empty set. The single
// owning pointer is the layout host engines see; a moved-from object holds null and may only be
// destroyed or receive a move assignment.
class sparse_uint_t {
public:
    std::set<internal_t>* _raw;

    sparse_uint_t();
    sparse_uint_t(const internal_t& x);
    sparse_uint_t(const sparse_uint_t& other);
    sparse_uint_t(sparse_uint_t&& other) noexcept;
    ~sparse_uint_t();

    sparse_uint_t& operator=(const sparse_uint_t& other);
    sparse_uint_t& operator=(const internal_t& x);
    sparse_uint_t& operator=(sparse_uint_t&& other) noexcept;

    // Bit x is one.
    bool has(const internal_t& x) const { return _raw->count(x) != 0; }
    // Highest position + 1; 1 for zero.
    internal_t bl() const { return _raw->empty() ? 1 : *_raw->rbegin() + 1; }
    // The lowest one bit as a number; zero for zero.
    sparse_uint_t keep_lowest() const;
    // The one-bit positions, ascending.
    const std::set<internal_t>* data() const { return _raw; }
    // The value as double (powers added in ascending order); 0.0 when bl() exceeds 1023.
    double to_double() const;
    // The exact value; 0 when bl() exceeds 64.
    unsigned long long to_uint64() const;

    // 1, 0 or -1 as the value is greater than, equal to or less than other (a sparse_uint_t or a
    // machine integer, whose bits are read after widening it to 64 bits, with its sign).
    template <typename T>
    int compare(const T& other) const;

    // Adds 2^x, carrying through the run of one bits at x.
    void p2x(internal_t x);
    // Subtracts 2^x, borrowing from the next one bit above; a value below 2^x becomes zero.
    void m2x(internal_t x);

    sparse_uint_t& operator+=(const sparse_uint_t& other);
    sparse_uint_t& operator+=(const internal_t& x) { return add_bits(x); }
    // Adds the 32-bit pattern of x.
    sparse_uint_t& operator+=(const int& x) { return add_bits(static_cast<std::uint32_t>(x)); }
    // max(a - b, 0).
    sparse_uint_t& operator-=(const sparse_uint_t& other);
    sparse_uint_t& operator*=(const internal_t& m);
    // Integer quotient by restoring long division; x / 0 = 2^bl(x) - 1 (so 0 / 0 = 1).
    sparse_uint_t& operator/=(const sparse_uint_t& D);
    sparse_uint_t& operator&=(const internal_t& m);
    sparse_uint_t& operator^=(const sparse_uint_t& other);
    sparse_uint_t& operator>>=(const internal_t& n);
    sparse_uint_t& operator<<=(const internal_t& n);

    // Rank of the set of one-bit positions among the k-subsets of {0, .., n-1}: for k = 1 the
    // smallest position, else sum_j C(n-1-a_j, k-j) over the positions a_0 < a_1 < … (reverse
    // lexicographic order; exact below 2^53).
    internal_t combinatorial_index(const internal_t& n, const internal_t& k) const;
    // Replaces the value by the k-subset of rank idx (idx < C(n, k)); the set is rewritten although
    // the operation is const.
    void from_combinatorial_index(internal_t idx, const internal_t& n, internal_t k) const;
    // The next larger integer with the same number of one bits: with u the lowest one bit and
    // v = x + u, x becomes v + (((v ^ x) / u) >> 2). From 2^k - 1 this visits the k-subsets in
    // colexicographic order.
    void increment_kbit_combination();

private:
    template <typename T>
    sparse_uint_t& add_bits(const T& x) {
        for (internal_t i = 0; i < 8 * sizeof(T); ++i)
            if ((x >> i) & 1) p2x(i);
        return *this;
    }
};

template <typename T>
int sparse_uint_t::compare(const T& other) const {
    if constexpr (std::is_same_v<T, sparse_uint_t>) {
        if (other._raw->empty() && !_raw->empty()) return 1;
        const internal_t a = bl(), b = other.bl();
        if (a != b) return a > b ? 1 : -1;
        // Walk both position sets from the top: the first position in only one decides.
        auto i = _raw->rbegin(), j = other._raw->rbegin();
        for (; i != _raw->rend() && j != other._raw->rend(); ++i, ++j)
            if (*i != *j) return *i > *j ? 1 : -1;
        if (i != _raw->rend()) return 1;
        if (j != other._raw->rend()) return -1;
        return 0;
    } else {
        static_assert(std::is_integral_v<T>);
        std::uint64_t u;
        if constexpr (std::is_signed_v<T>)
            u = static_cast<std::uint64_t>(static_cast<std::int64_t>(other));
        else
            u = static_cast<std::uint64_t>(other);
        if (u == 0 && !_raw->empty()) return 1;
        const internal_t a = bl(), b = QZ::bl(u);
        if (a != b) return a > b ? 1 : -1;
        for (internal_t i = a; i-- > 0;) {
            const bool mine = has(i), theirs = (u >> i) & 1;
            if (mine != theirs) return mine ? 1 : -1;
        }
        return 0;
    }
}

sparse_uint_t operator+(sparse_uint_t lhs, const sparse_uint_t& rhs);
sparse_uint_t operator/(sparse_uint_t lhs, const sparse_uint_t& rhs);
sparse_uint_t operator^(sparse_uint_t lhs, const sparse_uint_t& rhs);
sparse_uint_t operator&(sparse_uint_t lhs, const internal_t& rhs);
sparse_uint_t operator<<(sparse_uint_t lhs, const internal_t& rhs);
sparse_uint_t operator>>(sparse_uint_t lhs, const internal_t& rhs);
// m is widened with its sign to internal_t first.
sparse_uint_t operator*(sparse_uint_t lhs, const int& m);

bool operator==(const sparse_uint_t& x, const int& y);
bool operator>(const sparse_uint_t& x, const int& y);
bool operator<(const sparse_uint_t& x, const sparse_uint_t& y);
bool operator>=(const sparse_uint_t& x, const sparse_uint_t& y);

template <typename T>
requires std::is_unsigned_v<T>
bool operator<=(const sparse_uint_t& x, const T& y) {
    return x.compare(y) <= 0;
}

// Hexadecimal digit of four bit characters, character 0 the lowest bit ('1' counts, anything else
// is 0).
char nibToHex(const std::string& s);

// Writes the value in lower-case hexadecimal, without prefix or leading zeros; zero as "0".
std::ostream& operator<<(std::ostream& os, const sparse_uint_t& x);

} // namespace QZ
