// Long and Karatsuba multiplication of word vectors, and the product tree over many factors.
#include "qz/num/word_product.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qz/core/allocation_cost.h"
#include "qz/num/int128.h"

namespace QZ {

namespace {

// Below this many words in the shorter operand, long multiplication is the cheaper.
constexpr std::size_t KARATSUBA_MIN = 32;

void trim(Words& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

// r[at..] += x, carrying upward; r is long enough to take the carry.
void add_at(Words& r, const Words& x, std::size_t at) {
    std::uint64_t carry = 0;
    std::size_t i = 0;
    for (; i < x.size(); ++i) {
        const uint128_t s = uint128_t(r[at + i]) + x[i] + carry;
        r[at + i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
    for (std::size_t j = at + i; carry != 0; ++j) {
        const uint128_t s = uint128_t(r[j]) + carry;
        r[j] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
}

// a -= x, where a >= x.
void subtract(Words& a, const Words& x) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < a.size() && (i < x.size() || borrow != 0); ++i) {
        const std::uint64_t y = i < x.size() ? x[i] : 0;
        const std::uint64_t d = a[i] - y - borrow;
        borrow = (a[i] < y || (a[i] == y && borrow != 0)) ? 1 : 0;
        a[i] = d;
    }
    trim(a);
}

Words sum(const Words& a, const Words& b) {
    Words r(std::max(a.size(), b.size()) + 1, 0);
    add_at(r, a, 0);
    add_at(r, b, 0);
    trim(r);
    return r;
}

Words slice(const Words& a, std::size_t from, std::size_t to) {
    from = std::min(from, a.size());
    to = std::min(to, a.size());
    Words r(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to));
    trim(r);
    return r;
}

} // namespace

namespace {

// Operands of STOP_WORDS words and more check for a stop before they are multiplied: a product of millions of
// bits (the joint states of a large model) takes tens of milliseconds at its top level.
constexpr std::size_t STOP_WORDS = 512;

Words multiply(const Words& a, const Words& b, const StopCheck* stop) {
    if (a.size() < b.size()) return multiply(b, a, stop);
    const std::size_t na = a.size(), nb = b.size();
    if (nb == 0) return {};
    if (stop != nullptr && na >= STOP_WORDS) throw_if_stopped(*stop);
    Words r(na + nb, 0);
    if (nb < KARATSUBA_MIN) {
        for (std::size_t j = 0; j < nb; ++j) {
            std::uint64_t carry = 0;
            for (std::size_t i = 0; i < na; ++i) {
                const uint128_t t = uint128_t(a[i]) * b[j] + r[i + j] + carry;
                r[i + j] = static_cast<std::uint64_t>(t);
                carry = static_cast<std::uint64_t>(t >> 64);
            }
            r[na + j] = carry;
        }
    } else if (na >= 2 * nb) {
        // Unbalanced: a in pieces of b's length.
        for (std::size_t i = 0; i < na; i += nb) add_at(r, multiply(slice(a, i, i + nb), b, stop), i);
    } else {
        // a b = z2 B^2 + ((a0 + a1)(b0 + b1) - z0 - z2) B + z0 with B = 2^(64 h); h < nb since na < 2 nb.
        const std::size_t h = (na + 1) / 2;
        const Words a0 = slice(a, 0, h), a1 = slice(a, h, na), b0 = slice(b, 0, h), b1 = slice(b, h, nb);
        const Words z0 = multiply(a0, b0, stop), z2 = multiply(a1, b1, stop);
        Words z1 = multiply(sum(a0, a1), sum(b0, b1), stop);
        subtract(z1, z0);
        subtract(z1, z2);
        add_at(r, z0, 0);
        add_at(r, z1, h);
        add_at(r, z2, 2 * h);
    }
    trim(r);
    return r;
}

} // namespace

Words multiply_words(const Words& a, const Words& b) {
    return multiply(a, b, nullptr);
}

Words product_of(const std::vector<std::uint64_t>& factors, const StopCheck* stop) {
    std::vector<Words> level;
    level.reserve(factors.size());
    for (const std::uint64_t f : factors) {
        if (f == 0) return {};
        level.push_back(Words{f});
    }
    if (level.empty()) return {1};
    std::size_t products = 0;
    while (level.size() > 1) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < level.size(); i += 2) {
            if (stop != nullptr && i + 1 < level.size()) {
                if (level[i].size() >= KARATSUBA_MIN) throw_if_stopped(*stop);
                check_stride(*stop, products++);
            }
            level[kept++] =
                i + 1 < level.size() ? multiply(level[i], level[i + 1], stop) : std::move(level[i]);
        }
        level.resize(kept);
    }
    return std::move(level.front());
}

internal_t one_bits(const Words& a) {
    internal_t ones = 0;
    for (const std::uint64_t x : a) ones += static_cast<internal_t>(std::popcount(x));
    return ones;
}

std::uint64_t sparse_uint_heap_bytes(internal_t ones) {
    return std::uint64_t(ones) * tree_node_bytes<internal_t>();
}

sparse_uint_t to_sparse_uint(const Words& a, internal_t shift, const StopCheck* stop) {
    sparse_uint_t r;
    auto& s = *r._raw;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (stop != nullptr) check_stride(*stop, i);
        for (std::uint64_t x = a[i]; x != 0; x &= x - 1)
            s.insert(s.end(), shift + 64 * i + static_cast<internal_t>(std::countr_zero(x)));
    }
    return r;
}

Words to_words(const sparse_uint_t& x) {
    Words r(x.data()->empty() ? 0 : (x.bl() + 63) / 64, 0);
    for (const internal_t p : *x.data()) r[p / 64] |= std::uint64_t(1) << (p % 64);
    return r;
}

} // namespace QZ
