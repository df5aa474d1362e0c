// Checked 64-bit arithmetic for sizes that input decides: a sum or product that does not fit is refused
// with std::out_of_range naming the object, before anything is allocated.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "qz/core/messages/budget.h"

namespace QZ {

// a + b, or std::out_of_range naming `what` when the sum does not fit 64 bits.
inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, const char* what) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw std::out_of_range(msg::size_exceeds_64_bits(what));
    return r;
}

// a * b, or std::out_of_range naming `what` when the product does not fit 64 bits.
inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b, const char* what) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::out_of_range(msg::size_exceeds_64_bits(what));
    return r;
}

} // namespace QZ
