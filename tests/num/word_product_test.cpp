// Exact products of word vectors (long and Karatsuba multiplication, product trees, the word-level multiply
// of sparse_uint_t) against long multiplication in 32-bit digits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "qz/num/word_product.h"

using QZ::Words;

namespace {

// 32-bit digits, least significant first, without high zero digits.
using Digits = std::vector<std::uint64_t>;

Digits digits_of(const Words& a) {
    Digits d;
    for (const std::uint64_t w : a) {
        d.push_back(w & 0xffffffffu);
        d.push_back(w >> 32);
    }
    while (!d.empty() && d.back() == 0) d.pop_back();
    return d;
}

Digits times(const Digits& a, const Digits& b) {
    if (a.empty() || b.empty()) return {};
    Digits r(a.size() + b.size() + 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t p = a[i] * b[j] + r[i + j] + carry;
            r[i + j] = p & 0xffffffffu;
            carry = p >> 32;
        }
        for (std::size_t k = i + b.size(); carry != 0; ++k) {
            const std::uint64_t p = r[k] + carry;
            r[k] = p & 0xffffffffu;
            carry = p >> 32;
        }
    }
    while (!r.empty() && r.back() == 0) r.pop_back();
    return r;
}

Words random_words(std::size_t n, std::mt19937_64& rng) {
    Words a(n);
    for (auto& w : a) w = rng();
    if (n > 0 && a.back() == 0) a.back() = 1;
    return a;
}

} // namespace

// Operands on both sides of the Karatsuba threshold, unbalanced ones, and runs of zero and all-one words
// that carries and borrows cross.
TEST(WordProduct, MultiplicationMatchesLongMultiplication) {
    std::mt19937_64 rng(7);
    Words ones(90, ~std::uint64_t(0));
    Words sparse(70, 0);
    sparse.front() = 1;
    sparse.back() = 1;
    const std::vector<std::pair<Words, Words>> cases = {
        {{}, random_words(5, rng)},
        {random_words(1, rng), random_words(1, rng)},
        {random_words(31, rng), random_words(33, rng)},
        {random_words(64, rng), random_words(64, rng)},
        {random_words(257, rng), random_words(200, rng)},
        {random_words(300, rng), random_words(40, rng)},
        {random_words(7, rng), random_words(150, rng)},
        {ones, ones},
        {ones, sparse},
        {sparse, sparse},
    };
    for (const auto& [a, b] : cases) {
        const Words p = QZ::multiply_words(a, b);
        EXPECT_TRUE(p.empty() || p.back() != 0);
        EXPECT_EQ(digits_of(p), times(digits_of(a), digits_of(b)))
            << a.size() << " x " << b.size() << " words";
    }
}

// Products of many factors (state counts of large models) and their conversion to the bit-set form.
TEST(WordProduct, ProductTreeMatchesRunningProduct) {
    std::mt19937_64 rng(3);
    std::vector<std::uint64_t> threes(3000, 3), mixed;
    for (int i = 0; i < 400; ++i) mixed.push_back(rng() | 1);
    for (int i = 0; i < 400; ++i) mixed.push_back(2 + rng() % 1000);
    std::vector<std::uint64_t> with_zero = {5, 7, 0, 9};
    for (const auto& factors : {threes, mixed, with_zero, std::vector<std::uint64_t>{}}) {
        Digits expected{1};
        for (const std::uint64_t f : factors) expected = times(expected, digits_of(Words{f}));
        const Words p = QZ::product_of(factors);
        EXPECT_EQ(digits_of(p), expected) << factors.size() << " factors";
        const Words back = QZ::to_words(QZ::to_sparse_uint(p, 0));
        EXPECT_EQ(back, p);
        EXPECT_EQ(QZ::to_sparse_uint(p, 5).data()->size(), QZ::one_bits(p));
    }
}

// x *= m at the word level: every bit length of m, on a value of a few thousand bits.
TEST(WordProduct, SparseUintTimesWord) {
    std::mt19937_64 rng(11);
    const Words a = random_words(40, rng);
    for (const std::uint64_t m : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(3), ~std::uint64_t(0),
                                  std::uint64_t(1) << 63, rng()}) {
        QZ::sparse_uint_t x = QZ::to_sparse_uint(a);
        x *= m;
        EXPECT_EQ(digits_of(QZ::to_words(x)), times(digits_of(a), digits_of(m == 0 ? Words{} : Words{m})))
            << m;
    }
}
