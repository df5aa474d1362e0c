// Arithmetic, ranking and text output of the arbitrary-precision unsigned integer.
#include "qz/num/sparse_uint.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/messages/counting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "qz/num/counting.h"
#include "qz/num/word_product.h"

namespace QZ {

namespace {

// C(a, b) as a rank term, saturated at the largest internal_t.
internal_t binom_rank(internal_t a, internal_t b) {
    const double c = binom<internal_t, double>(a, b);
    // 2^64 as a double. The negated comparison also sends NaN to the saturated result, and a
    // larger double could not be converted to internal_t without undefined behaviour.
    if (!(c < 18446744073709551616.0)) return std::numeric_limits<internal_t>::max();
    return static_cast<internal_t>(c);
}

// sum + c in double precision, truncated back to an integer and saturated.
internal_t add_rank(internal_t sum, double c) {
    // The sum is rounded to 53 significant bits here, so ranks are exact only below 2^53.
    const double s = static_cast<double>(sum) + c;
    if (!(s < 18446744073709551616.0)) return std::numeric_limits<internal_t>::max();
    return static_cast<internal_t>(s);
}

// A set of a million one bits and more (the joint states of a large model) takes tens of milliseconds to
// free. Where its thread is asked to stop (an engine dropped by a stopped line, or by a context being
// destroyed) the library's own thread frees it, so that the line returns at once; otherwise it is freed here,
// where the next engine's count finds the memory again.
constexpr std::size_t FREED_IN_BACKGROUND = std::size_t(1) << 14;

// Takes void* to fit the callback of release_in_background; the cast must name the very type that
// was allocated.
void delete_set(void* set) noexcept {
    delete static_cast<std::set<internal_t>*>(set);
}

void release_set(std::set<internal_t>* set) noexcept {
    // Null comes from a moved-from object. The size is tested first, so small sets never pay for a
    // StopCheck.
    if (set != nullptr && set->size() >= FREED_IN_BACKGROUND && StopCheck().stop())
        release_in_background(delete_set, set);
    else
        delete set;
}

} // namespace

sparse_uint_t::sparse_uint_t() : _raw(new std::set<internal_t>()) {}

// The set has to exist before the assignment, which writes through _raw.
sparse_uint_t::sparse_uint_t(const internal_t& x) : _raw(new std::set<internal_t>()) {
    *this = x;
}

sparse_uint_t::sparse_uint_t(const sparse_uint_t& other) : _raw(new std::set<internal_t>()) {
    *this = other;
}

sparse_uint_t::sparse_uint_t(sparse_uint_t&& other) noexcept : _raw(other._raw) {
    if (this != &other) other._raw = nullptr;
}

sparse_uint_t::~sparse_uint_t() {
    release_set(_raw);
}

sparse_uint_t& sparse_uint_t::operator=(const sparse_uint_t& other) {
    if (this != &other) *_raw = *other._raw;
    return *this;
}

sparse_uint_t& sparse_uint_t::operator=(const internal_t& x) {
    _raw->clear();
    return *this += x;
}

sparse_uint_t& sparse_uint_t::operator=(sparse_uint_t&& other) noexcept {
    // Without this test a self-move would free the set and then drop the pointer to it.
    if (this != &other) {
        release_set(_raw);
        _raw = other._raw;
        other._raw = nullptr;
    }
    return *this;
}

sparse_uint_t sparse_uint_t::keep_lowest() const {
    sparse_uint_t r;
    if (!_raw->empty()) r._raw->insert(*_raw->begin());
    return r;
}

double sparse_uint_t::to_double() const {
    // Past this test the highest position is at most 1022, so the sum cannot overflow to infinity
    // and p fits an int.
    if (bl() > 1023) return 0.0;
    double r = 0.0;
    for (const internal_t p : *_raw) r += std::ldexp(1.0, static_cast<int>(p));
    return r;
}

unsigned long long sparse_uint_t::to_uint64() const {
    // Past this test each position is at most 63, which keeps the shift below defined.
    if (bl() > 64) return 0;
    unsigned long long r = 0;
    for (const internal_t p : *_raw) r += 1ULL << p;
    return r;
}

void sparse_uint_t::p2x(internal_t x) {
    auto& s = *_raw;
    if (s.empty()) {
        s.insert(x);
        return;
    }
    const internal_t largest = *s.rbegin();
    if (largest < x) {
        s.insert(s.end(), x);
        return;
    }
    // 2^x + 2^x = 2^(x+1), and nothing lies above the top position, so the carry stops after one
    // step.
    if (largest == x) {
        s.erase(std::prev(s.end()));
        s.insert(s.end(), x + 1);
        return;
    }
    // The largest position is above x here, so lower_bound cannot return end() and may be
    // dereferenced.
    auto it = s.lower_bound(x);
    if (*it != x) {
        s.insert(it, x);
        return;
    }
    // Each one bit met by the carry is cleared and passes it one position up. Adding 2^0 to 7 =
    // {0, 1, 2} erases all three and leaves x = 3, giving {3} = 8.
    while (it != s.end() && *it == x) {
        it = s.erase(it);
        ++x;
    }
    s.insert(it, x);
}

void sparse_uint_t::m2x(internal_t x) {
    auto& s = *_raw;
    if (s.empty()) return;
    const internal_t largest = *s.rbegin();
    // The whole value is below 2^x, so the difference is clamped to zero.
    if (largest < x) {
        s.clear();
        return;
    }
    if (largest == x) {
        s.erase(std::prev(s.end()));
        return;
    }
    auto it = s.lower_bound(x);
    const internal_t y = *it;
    if (y == x) {
        s.erase(it);
        return;
    }
    // 2^y - 2^x = 2^x + … + 2^(y-1)
    for (internal_t p = y; p-- > x;) it = s.insert(it, p);
    // Erased by key, since the iterator now stands on x, the last position inserted. For 8 - 2, y
    // = 3 and x = 1: positions 2 and 1 go in and 3 goes out, leaving 6.
    s.erase(y);
}

sparse_uint_t& sparse_uint_t::operator+=(const sparse_uint_t& other) {
    // Walking the set while p2x changes it would invalidate the iterator; doubling is a shift by
    // one.
    if (this == &other) return *this <<= 1;
    for (const internal_t p : *other._raw) p2x(p);
    return *this;
}

sparse_uint_t& sparse_uint_t::operator-=(const sparse_uint_t& other) {
    if (this == &other) {
        _raw->clear();
        return *this;
    }
    // Once m2x has clamped the value to zero, further subtractions leave it there, so a larger
    // subtrahend gives zero.
    for (const internal_t p : *other._raw) m2x(p);
    return *this;
}

sparse_uint_t& sparse_uint_t::operator*=(const internal_t& m) {
    if (m == 0) {
        _raw->clear();
        return *this;
    }
    if (m == 1 || _raw->empty()) return *this;
    // One pass over the value's words: linear in its bits, whatever m is.
    return *this = to_sparse_uint(multiply_words(to_words(*this), Words{m}));
}

sparse_uint_t& sparse_uint_t::operator/=(const sparse_uint_t& D) {
    const sparse_uint_t N(*this);
    if (D.compare(internal_t(1)) == 0) return *this;
    const sparse_uint_t d(D); // D may be this object
    _raw->clear();
    if (N < d) return *this;
    sparse_uint_t R;
    for (internal_t i = N.bl(); i-- > 0;) {
        // For a nonzero d, R < d holds here, so R stays below 2d after the next bit and one
        // subtraction is enough. 13 / 3 sets only bit 2: R runs 1, 3 (reduced to 0), 0, 1, and the
        // quotient is 4. With d = 0 the test passes at each bit, which sets them all.
        R <<= 1;
        if (N.has(i)) R.p2x(0);
        if (R >= d) {
            R -= d;
            p2x(i);
        }
    }
    return *this;
}

sparse_uint_t& sparse_uint_t::operator&=(const internal_t& m) {
    // The bit length of m is at most 64, so m >> i stays defined however long this value is.
    const internal_t a = std::min(bl(), QZ::bl(m));
    const sparse_uint_t copy(*this);
    _raw->clear();
    for (internal_t i = 0; i < a; ++i)
        if (copy.has(i) && ((m >> i) & 1)) p2x(i);
    return *this;
}

sparse_uint_t& sparse_uint_t::operator^=(const sparse_uint_t& other) {
    if (this == &other) {
        _raw->clear();
        return *this;
    }
    // Toggles each position of other, which is addition without carry; the self case is handled
    // above because it would erase under the iterator.
    for (const internal_t p : *other._raw) {
        auto it = _raw->find(p);
        if (it != _raw->end())
            _raw->erase(it);
        else
            _raw->insert(p);
    }
    return *this;
}

sparse_uint_t& sparse_uint_t::operator>>=(const internal_t& n) {
    if (n == 0) return *this;
    auto& s = *_raw;
    // Positions move down; each lands ahead of every position not yet visited.
    for (auto it = s.begin(); it != s.end();) {
        const internal_t p = *it;
        // Positions below n are shifted out; p - n would wrap for them. 13 >> 2 turns {0, 2, 3}
        // into {0, 1} = 3.
        if (p >= n) s.insert(it, p - n);
        it = s.erase(it);
    }
    return *this;
}

sparse_uint_t& sparse_uint_t::operator<<=(const internal_t& n) {
    if (n == 0 || _raw->empty()) return *this;
    auto& s = *_raw;
    // From the top down, so that a moved position never meets one still to be moved.
    for (auto it = s.end(); it != s.begin();) {
        --it;
        const internal_t p = *it;
        s.insert(std::next(it), p + n);
        // p + n is the lowest moved position, so erase returns it and the next decrement reaches
        // the highest unmoved one. The loop ends when none is left below.
        it = s.erase(it);
    }
    return *this;
}

internal_t sparse_uint_t::combinatorial_index(const internal_t& n, const internal_t& k) const {
    if (k == 1) {
        if (_raw->empty()) throw std::out_of_range(msg::COMBINATORIAL_INDEX_A_1_SUBSET_NEEDS);
        return *_raw->begin();
    }
    internal_t r = 0, j = 0;
    for (const internal_t a : *_raw) {
        // Needs each a < n and at most k positions, or the unsigned differences wrap. With n = 4
        // and k = 2, {0, 1} ranks C(3,2) + C(2,1) = 5, the last of six.
        r = add_rank(r, binom<internal_t, double>(n - 1 - a, k - j));
        ++j;
    }
    return r;
}

void sparse_uint_t::from_combinatorial_index(internal_t idx, const internal_t& n, internal_t k) const {
    _raw->clear();
    internal_t ck = n;
    while (k > 0) {
        internal_t t = binom_rank(ck, k);
        // Greedy search for the largest ck with C(ck, k) <= idx. For n = 4, k = 2, idx = 5 it
        // takes ck = 3 (term 3, position 0), then ck = 2 (term 2, position 1). ck carries over
        // between rounds because the remainder always calls for a smaller one.
        while (t > idx) {
            --ck;
            t = binom_rank(ck, k);
        }
        idx -= t;
        // idx < C(n, k) forces ck below n; otherwise this subtraction would wrap.
        _raw->insert(n - ck - 1);
        --k;
    }
}

void sparse_uint_t::increment_kbit_combination() {
    if (_raw->empty()) return; // (0 / 0) >> 2 = 0: zero stays zero
    const internal_t low = *_raw->begin();
    sparse_uint_t v(*this);
    // The carry replaces the lowest run of ones by a single one just above it.
    v.p2x(low);
    sparse_uint_t w = v ^ *this;
    // Division by the lowest one bit u = 2^low is a right shift by low.
    w >>= low + 2;
    // v ^ x covers that run and the carry bit; shifted, it restores the ones lost, at the bottom.
    // For 6 = 0110, v is 8, w is 14 >> 3 = 1, and the result is 9 = 1001.
    v += w;
    *this = std::move(v);
}

// In these operators lhs is a separate working copy, so x + x does not alias its operands.
sparse_uint_t operator+(sparse_uint_t lhs, const sparse_uint_t& rhs) {
    lhs += rhs;
    return lhs;
}

sparse_uint_t operator/(sparse_uint_t lhs, const sparse_uint_t& rhs) {
    lhs /= rhs;
    return lhs;
}

sparse_uint_t operator^(sparse_uint_t lhs, const sparse_uint_t& rhs) {
    lhs ^= rhs;
    return lhs;
}

sparse_uint_t operator&(sparse_uint_t lhs, const internal_t& rhs) {
    lhs &= rhs;
    return lhs;
}

sparse_uint_t operator<<(sparse_uint_t lhs, const internal_t& rhs) {
    lhs <<= rhs;
    return lhs;
}

sparse_uint_t operator>>(sparse_uint_t lhs, const internal_t& rhs) {
    lhs >>= rhs;
    return lhs;
}

sparse_uint_t operator*(sparse_uint_t lhs, const int& m) {
    lhs *= static_cast<internal_t>(static_cast<std::int64_t>(m));
    return lhs;
}

bool operator==(const sparse_uint_t& x, const int& y) {
    return x.compare(y) == 0;
}
bool operator>(const sparse_uint_t& x, const int& y) {
    // These tests rely on compare returning exactly 1, 0 or -1. A negative y is compared as its
    // 64-bit pattern, hence as a huge value.
    return x.compare(y) == 1;
}
bool operator<(const sparse_uint_t& x, const sparse_uint_t& y) {
    return x.compare(y) == -1;
}
bool operator>=(const sparse_uint_t& x, const sparse_uint_t& y) {
    return x.compare(y) >= 0;
}

char nibToHex(const std::string& s) {
    static constexpr const char* A = "0123456789abcdef";
    int c = 0;
    // Missing characters count as zero bits. "1101" gives 1 + 2 + 8 = 11, digit 'b'.
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
        if (s[i] == '1') c += 1 << i;
    return A[c];
}

std::ostream& operator<<(std::ostream& os, const sparse_uint_t& x) {
    std::string digits; // lowest digit first
    std::string group;
    internal_t next = 0;
    auto push = [&](char c) {
        group += c;
        if (group.size() == 4) {
            digits += nibToHex(group);
            group.clear();
        }
    };
    for (const internal_t b : *x._raw) {
        // next is the lowest position not yet written; the gap up to b is filled with zeros. {1,
        // 4} yields the groups "0100" and "1", digits 2 and 1, printed reversed as "12".
        for (; next < b; ++next) push('0');
        push('1');
        next = b + 1;
    }
    // The last character pushed is a one, so the padded top group is nonzero and no leading zero
    // appears.
    if (!group.empty()) {
        group.resize(4, '0');
        digits += nibToHex(group);
    }
    if (digits.empty()) digits.push_back('0');
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) os << *it;
    return os;
}

} // namespace QZ
