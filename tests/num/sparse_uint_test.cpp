// Arbitrary-precision unsigned integer: carries and borrows, arithmetic, shifts, comparison,
// conversions, hexadecimal output and the ranking of k-subsets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/num/sparse_uint.h"

using QZ::internal_t;
using QZ::sparse_uint_t;

namespace {

// Tests an unsigned integer of unbounded size that is held as the set of positions of its one
// bits, so that 13 is {0, 2, 3} and zero is the empty set. The helpers build values from
// positions, copy the positions out and print hexadecimal, which lets the tests look at the
// representation as well as the value. Results that fit are compared with 64-bit machine
// arithmetic, larger ones by positions or hexadecimal digits. The last tests read the same set as
// a k-subset and check stepping and ranking on it.
sparse_uint_t from_positions(std::initializer_list<internal_t> ps) {
    sparse_uint_t x;
    // Writes the position directly, without the carry that adding a power of two would cause.
    for (const internal_t p : ps) x._raw->insert(p);
    return x;
}

// Returns a copy, so a result stays valid when x changes afterwards.
std::set<internal_t> positions(const sparse_uint_t& x) {
    return *x.data();
}

std::string hex(const sparse_uint_t& x) {
    std::ostringstream os;
    os << x;
    return os.str();
}

// Reaches powers such as 2^64 and 2^1023 that no 64-bit constructor argument can express.
sparse_uint_t pow2(internal_t p) {
    return from_positions({p});
}

} // namespace

TEST(SparseUint, Zero) {
    const sparse_uint_t z;
    EXPECT_TRUE(z.data()->empty());
    // Zero counts as one bit long, in agreement with QZ::bl(0) below.
    EXPECT_EQ(z.bl(), 1u);
    EXPECT_EQ(z.to_double(), 0.0);
    EXPECT_EQ(z.to_uint64(), 0u);
    EXPECT_EQ(hex(z), "0");
    EXPECT_TRUE(z.keep_lowest().data()->empty());
    sparse_uint_t w;
    w.increment_kbit_combination();
    EXPECT_TRUE(w.data()->empty());
    EXPECT_EQ(z.compare(sparse_uint_t()), 0);
    EXPECT_EQ(z.compare(sparse_uint_t(1)), -1);
    EXPECT_EQ(sparse_uint_t(1).compare(z), 1);
}

TEST(SparseUint, CarryAndBorrow) {
    // Adds 2^1 to 23: bits 1 and 2 are already set, so the carry clears both and lands on the free
    // bit 3, giving 25.
    auto a = from_positions({0, 1, 2, 4});
    a.p2x(1);
    EXPECT_EQ(positions(a), (std::set<internal_t>{0, 3, 4}));
    EXPECT_EQ(a.to_uint64(), 25u);
    // Takes 2^1 from 9: bit 1 is clear, so bit 3 is borrowed and becomes bits 2 and 1, giving 7.
    auto b = from_positions({0, 3});
    b.m2x(1);
    EXPECT_EQ(positions(b), (std::set<internal_t>{0, 1, 2}));
    // Subtraction stops at zero instead of wrapping: 5 - 8 gives 0, and so does 5 - 9 through -=
    // below.
    sparse_uint_t c(5);
    c.m2x(3);
    EXPECT_EQ(c.to_uint64(), 0u);
    sparse_uint_t d(5);
    d -= sparse_uint_t(9);
    EXPECT_EQ(d.to_uint64(), 0u);
    sparse_uint_t e(1000);
    e -= sparse_uint_t(1);
    EXPECT_EQ(e.to_uint64(), 999u);
}

TEST(SparseUint, AdditionMatchesMachineArithmetic) {
    const std::vector<std::uint64_t> values = {0,   1,   2,    3,         7,
                                               255, 256, 1023, 123456789, 0x7fffffffffffffffULL};
    for (const std::uint64_t a : values)
        for (const std::uint64_t b : values) {
            sparse_uint_t x(a);
            x += sparse_uint_t(b);
            // A wrapped machine sum would be smaller than a and useless as a reference. The
            // largest pair, twice 2^63 - 1, gives 2^64 - 2 and still fits.
            if (a + b >= a) {
                EXPECT_EQ(x.to_uint64(), a + b) << a << " + " << b;
            }
            sparse_uint_t y(a);
            y -= sparse_uint_t(b);
            EXPECT_EQ(y.to_uint64(), a >= b ? a - b : 0) << a << " - " << b;
        }
    sparse_uint_t z(3);
    z += -1; // the 32-bit pattern of -1
    EXPECT_EQ(z.to_uint64(), 3u + 0xffffffffULL);
    // Operand and target share one set here, so the addition must not be upset by changes to the
    // set it is reading.
    sparse_uint_t self(21);
    self += self;
    EXPECT_EQ(self.to_uint64(), 42u);
    const sparse_uint_t& same = self; // through another name: the compilers warn on `self -= self`
    self -= same;
    EXPECT_EQ(self.to_uint64(), 0u);
}

TEST(SparseUint, MultiplicationAndDivision) {
    sparse_uint_t x(12345);
    x *= 0;
    EXPECT_EQ(x.to_uint64(), 0u);
    sparse_uint_t y(12345);
    y *= 1;
    EXPECT_EQ(y.to_uint64(), 12345u);
    sparse_uint_t one(1);
    one *= 98765;
    EXPECT_EQ(one.to_uint64(), 98765u);
    sparse_uint_t p(1);
    for (int i = 0; i < 30; ++i) p *= 10; // 10^30 needs 100 bits
    EXPECT_EQ(hex(p), "c9f2c9cd04674edea40000000");
    // The product is 6 * 2^64 - 6, too wide for to_uint64, so the digits are compared. Here -1 is
    // widened to 64 bits, whereas += above took it as 32.
    EXPECT_EQ(hex(sparse_uint_t(6) * -1), "5fffffffffffffffa"); // -1 widened to 2^64 - 1
    struct Div {
        std::uint64_t a, d, q;
    };
    // Division by zero does not throw; it gives all ones over the bit length of the dividend: 5
    // has three bits and gives 7, 100 has seven and gives 127, and 0 counts as one bit and gives
    // 1.
    for (const Div c : {Div{100, 7, 14}, Div{77, 1, 77}, Div{5, 9, 0}, Div{5, 0, 7}, Div{100, 0, 127},
                        Div{0, 0, 1}, Div{0xffffffffffffffffULL, 3, 0x5555555555555555ULL}})
        EXPECT_EQ((sparse_uint_t(c.a) / sparse_uint_t(c.d)).to_uint64(), c.q) << c.a << " / " << c.d;
    EXPECT_EQ((p / p).to_uint64(), 1u);
}

TEST(SparseUint, BitwiseAndShifts) {
    EXPECT_EQ((sparse_uint_t(0b101101) & 0b111000u).to_uint64(), 0b101000u);
    EXPECT_EQ((sparse_uint_t(0b1100) ^ sparse_uint_t(0b1010)).to_uint64(), 0b0110u);
    const sparse_uint_t x(0b1011);
    EXPECT_EQ((x >> 0).to_uint64(), 0b1011u);
    EXPECT_EQ((x << 0).to_uint64(), 0b1011u);
    EXPECT_EQ((x >> 1).to_uint64(), 0b101u);
    // The value has four bits, so a shift by four already removes them all; 100 checks a distance
    // beyond the width of a machine word.
    EXPECT_EQ((x >> 4).to_uint64(), 0u);
    EXPECT_EQ((x >> 100).to_uint64(), 0u);
    EXPECT_EQ((x << 3).to_uint64(), 0b1011000u);
    // A left shift adds the distance to each position, so {0, 1, 3} moves to {200, 201, 203} and
    // nothing is cut off.
    EXPECT_EQ(positions(x << 200), (std::set<internal_t>{200, 201, 203}));
    EXPECT_TRUE((sparse_uint_t() << 5).data()->empty());
}

TEST(SparseUint, ComparisonWithMachineIntegers) {
    const sparse_uint_t max64(0xffffffffffffffffULL);
    EXPECT_EQ(max64.compare(-1), 0); // -1 widened with its sign
    EXPECT_TRUE(max64 == -1);
    EXPECT_TRUE(sparse_uint_t(5) > 4);
    EXPECT_FALSE(sparse_uint_t(5) > 5);
    EXPECT_TRUE(sparse_uint_t(5) == 5);
    EXPECT_TRUE(sparse_uint_t(4) < sparse_uint_t(5));
    EXPECT_FALSE(sparse_uint_t(5) < sparse_uint_t(5));
    EXPECT_TRUE(sparse_uint_t(5) >= sparse_uint_t(5));
    EXPECT_TRUE(sparse_uint_t(6) <= std::uint8_t(6));
    // 2^64 is one more than the largest 64-bit operand, so the comparison must not reduce it to
    // its low 64 bits.
    EXPECT_FALSE(pow2(64) <= std::uint64_t(0xffffffffffffffffULL));
    EXPECT_TRUE(sparse_uint_t(6) <= std::uint16_t(7));
    // Both values have the same length and top bit; bit 1 against bit 0 decides.
    EXPECT_EQ(sparse_uint_t(0b1010).compare(sparse_uint_t(0b1001)), 1);
    EXPECT_EQ(sparse_uint_t(0b1001).compare(sparse_uint_t(0b1010)), -1);
    // The length is taken after widening with the sign, so -1 has 64 bits whatever the width of
    // int.
    EXPECT_EQ(QZ::bl(-1), 64u);
    EXPECT_EQ(QZ::bl(0), 1u);
    EXPECT_EQ(QZ::bl(static_cast<unsigned char>(128)), 8u);
}

TEST(SparseUint, Conversions) {
    EXPECT_EQ(sparse_uint_t(0xffffffffffffffffULL).to_uint64(), 0xffffffffffffffffULL);
    // The only one bit is at position 64, outside the result, so 0 comes back without an
    // exception.
    EXPECT_EQ(pow2(64).to_uint64(), 0u);
    EXPECT_EQ(pow2(1022).to_double(), std::ldexp(1.0, 1022));
    // The range of to_double ends between these two powers. Beyond it the result is 0, so a caller
    // cannot take 0.0 as proof that the value is zero.
    EXPECT_EQ(pow2(1023).to_double(), 0.0);
    EXPECT_EQ(sparse_uint_t(12345).to_double(), 12345.0);
}

TEST(SparseUint, HexOutput) {
    EXPECT_EQ(hex(sparse_uint_t(255)), "ff");
    EXPECT_EQ(hex(sparse_uint_t(4096)), "1000");
    EXPECT_EQ(hex(pow2(64)), "1" + std::string(16, '0'));
    EXPECT_EQ(hex(sparse_uint_t(0xdeadbeefULL)), "deadbeef");
    // The string starts with the least significant bit: "1011" is 1 + 4 + 8 = 13, hence 'd' and
    // not 'b'.
    EXPECT_EQ(QZ::nibToHex("1011"), 'd');
    EXPECT_EQ(QZ::nibToHex("0000"), '0');
}

TEST(SparseUint, CopyAndMove) {
    sparse_uint_t a(77);
    sparse_uint_t b(a);
    // Changing the copy must leave a alone, which shows that the two do not share a set.
    b += 1;
    EXPECT_EQ(a.to_uint64(), 77u);
    sparse_uint_t c(std::move(b));
    // A moved-from value holds a null pointer. The assignment below gives b a set again before it
    // is read.
    EXPECT_EQ(b._raw, nullptr);
    EXPECT_EQ(c.to_uint64(), 78u);
    b = std::move(c);
    EXPECT_EQ(b.to_uint64(), 78u);
    // Assignment to itself, through other names: the compilers warn on `b = std::move(b)` and `a = a`.
    sparse_uint_t& b_again = b;
    // Releasing the target's set before taking over the source's would destroy the value here, as
    // both are the same object.
    b = std::move(b_again);
    EXPECT_EQ(b.to_uint64(), 78u);
    const sparse_uint_t& a_again = a;
    a = a_again;
    EXPECT_EQ(a.to_uint64(), 77u);
    // The object consists of the pointer alone; an added member or virtual function would break
    // this.
    static_assert(sizeof(sparse_uint_t) == sizeof(void*));
}

TEST(SparseUint, ColexicographicWalkAndRanking) {
    // Listed by ascending mask value: 7, 11, 13, 14, 19 and so on.
    const std::vector<std::set<internal_t>> subsets = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}, {0, 1, 4},
                                                       {0, 2, 4}, {1, 2, 4}, {0, 3, 4}, {1, 3, 4}, {2, 3, 4}};
    // Ranks run against lexicographic order, which differs from the walk: {1, 2, 3} is fourth in
    // the walk but has rank 3, as only {1, 2, 4}, {1, 3, 4} and {2, 3, 4} follow it
    // lexicographically.
    const std::vector<internal_t> ranks = {9, 8, 6, 3, 7, 5, 2, 4, 1, 0};
    sparse_uint_t x(7);
    for (std::size_t i = 0; i < subsets.size(); ++i) {
        EXPECT_EQ(positions(x), subsets[i]) << "step " << i;
        EXPECT_EQ(x.combinatorial_index(5, 3), ranks[i]) << "step " << i;
        sparse_uint_t y;
        y.from_combinatorial_index(ranks[i], 5, 3);
        EXPECT_EQ(positions(y), subsets[i]) << "rank " << ranks[i];
        // The step knows no n, so after {2, 3, 4} it simply moves on to masks that use position 5.
        x.increment_kbit_combination();
    }
    // Indexed by rank, from the lexicographically last pair to the first.
    const std::vector<std::set<internal_t>> pairs = {{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}};
    for (internal_t i = 0; i < 6; ++i) {
        sparse_uint_t y;
        y.from_combinatorial_index(i, 4, 2);
        EXPECT_EQ(positions(y), pairs[i]);
        EXPECT_EQ(y.combinatorial_index(4, 2), i);
    }
    EXPECT_EQ(pow2(3).combinatorial_index(10, 1), 3u);
    sparse_uint_t single;
    single.from_combinatorial_index(3, 10, 1);
    EXPECT_EQ(positions(single), (std::set<internal_t>{6}));
    EXPECT_THROW(sparse_uint_t().combinatorial_index(10, 1), std::out_of_range);
}

TEST(SparseUint, KbitWalkVisitsMasksInAscendingOrder) {
    sparse_uint_t x(0b111);
    std::uint64_t prev = 0b111;
    // There are C(12, 3) = 220 such masks below 2^12, so 200 steps stay far inside 64 bits.
    for (int i = 0; i < 200; ++i) {
        x.increment_kbit_combination();
        const std::uint64_t v = x.to_uint64();
        EXPECT_EQ(__builtin_popcountll(v), 3);
        EXPECT_GT(v, prev);
        // Finds the successor by trying each number in turn, independently of the tested step;
        // equality with it proves that no mask is skipped.
        std::uint64_t next = prev + 1; // the smallest larger mask with three one bits
        while (__builtin_popcountll(next) != 3) ++next;
        EXPECT_EQ(v, next);
        prev = v;
    }
}
