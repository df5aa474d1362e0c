// Exact products of many machine words, in 64-bit words, at a cost near-linear in the product's bits.
#pragma once

#include <cstdint>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/num/sparse_uint.h"

namespace QZ {

// A non-negative integer as 64-bit words, least significant first, without high zero words (zero is empty).
using Words = std::vector<std::uint64_t>;

// a * b. Karatsuba multiplication above a few dozen words, long multiplication below.
Words multiply_words(const Words& a, const Words& b);

// The product of the factors, by a balanced product tree: neighbours are multiplied pairwise, level by
// level, so each level costs about one multiplication of the final size. A zero factor gives zero; no
// factors give one. With `stop`, a stop requested meanwhile ends it with Interrupted (checked before each
// multiplication of a long operand, within those of the longest, and once per stride of short ones).
Words product_of(const std::vector<std::uint64_t>& factors, const StopCheck* stop = nullptr);

// The number of one bits of the value.
internal_t one_bits(const Words& a);
// What the set of a sparse_uint_t with `ones` one bits takes from the allocator.
std::uint64_t sparse_uint_heap_bytes(internal_t ones);

// The value of `a` shifted left by `shift` bits, and a value as words. With `stop`, a stop requested
// meanwhile ends the former with Interrupted (checked once per stride of words).
sparse_uint_t to_sparse_uint(const Words& a, internal_t shift = 0, const StopCheck* stop = nullptr);
Words to_words(const sparse_uint_t& x);

} // namespace QZ
