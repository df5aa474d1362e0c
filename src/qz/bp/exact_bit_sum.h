// Exact sums of powers of two in flat storage: the value is the ascending list of the positions of its one
// bits, so adding 2^x costs a search and a carry run, whatever the size of x. Used by bit-length belief
// propagation, whose message domain is the exponent: a sum of linear values 2^a is formed exactly and read
// back as its bit length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QZ {

namespace bitsum {

// Adds 2^x to the value held in bits[0 .. count-1] (ascending, distinct), with carry. The storage must have
// room for one more position.
inline void add_pow2(std::uint64_t* bits, std::size_t& count, std::uint64_t x) {
    std::uint64_t* end = bits + count;
    std::uint64_t* pos = std::lower_bound(bits, end, x);
    // Each occupied position clears and carries into the next one.
    while (pos != end && *pos == x) {
        std::copy(pos + 1, end, pos);
        --end;
        --count;
        if (++x == 0) { // a carry out of position 2^64 - 1 wraps to position 0, as a 64-bit position does
            pos = std::lower_bound(bits, end, x);
            continue;
        }
    }
    std::copy_backward(pos, end, end + 1);
    *pos = x;
    ++count;
}

// Bit length: the highest position plus 1, and 1 for the value 0.
inline std::uint64_t bit_length(const std::uint64_t* bits, std::size_t count) {
    return count == 0 ? 1 : bits[count - 1] + 1;
}

// The value shifted right by k bits, as a 64-bit number (0 when it does not fit 64 bits).
inline std::uint64_t shifted_value(const std::uint64_t* bits, std::size_t count, std::uint64_t k) {
    if (count != 0 && bits[count - 1] >= k && bits[count - 1] - k >= 64) return 0;
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (bits[i] >= k) r += std::uint64_t(1) << (bits[i] - k);
    return r;
}

// Scales the marginal pair (a = 2^B, b = the exact sum held in bits) down to W-bit values: first so that b
// fits W bits, then so that a * 255 does; psi = a and Z = b after the same right shifts.
inline void scale_pair(const std::uint64_t* bits, std::size_t count, std::uint64_t B, unsigned W,
                       std::uint64_t& psi, std::uint64_t& Z) {
    std::uint64_t k = 0;
    bool a_zero = false;
    const std::uint64_t blb = bit_length(bits, count);
    if (blb > W) {
        k = blb - W;
        if (B < k)
            a_zero = true;
        else
            B -= k;
    }
    // a * 255 = 2^B * 255 has bit length B + 8 (and 1 when a is 0).
    if (!a_zero && B + 8 > W) {
        const std::uint64_t k2 = B + 8 - W;
        B -= k2;
        k += k2;
    }
    psi = a_zero ? 0 : std::uint64_t(1) << B;
    Z = shifted_value(bits, count, k);
}

} // namespace bitsum

// An exact sum of powers of two with its own storage; grows only when more positions are needed than
// reserved.
class ExactBitSum {
public:
    void reserve(std::size_t n) {
        if (bits_.size() < n + 1) bits_.resize(n + 1);
    }
    void reset() { count_ = 0; }
    void add_pow2(std::uint64_t x) {
        if (count_ + 1 >= bits_.size()) bits_.resize(2 * bits_.size() + 2);
        bitsum::add_pow2(bits_.data(), count_, x);
    }
    std::uint64_t bit_length() const { return bitsum::bit_length(bits_.data(), count_); }
    const std::uint64_t* bits() const { return bits_.data(); }
    std::size_t size() const { return count_; }

private:
    std::vector<std::uint64_t> bits_;
    std::size_t count_ = 0;
};

} // namespace QZ
