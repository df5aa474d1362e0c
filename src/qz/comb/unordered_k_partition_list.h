// The table of all S(n, k) partitions of the items 1..n into k non-empty unordered blocks, one
// restricted growth string per row, built once per process on first use.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qz/comb/general_combinatorial_list.h"
#include "qz/comb/table_instance.h"
#include "qz/core/messages/comb.h"
#include "qz/num/counting.h"

namespace QZ {

// Value e-1 of a row is the block (1..k) of item e, blocks numbered in the order of their smallest
// items. The walk moves one item at a time to another block (and moves at most one other, higher
// item along with it), so consecutive rows differ in one or two items; the order is fixed and the
// same for every element type.
//
// In the hooks A holds the block of each item, Ar[b-1] the bit mask of the items of block b (item
// e is bit e-1, which is why n may not exceed the bits of T), B the activity flags and path the
// direction of each item through the blocks (+1 up, -1 down, 0 until first set). The items above
// largest_active are parked: each alone in one of the top blocks, in increasing order.
namespace detail {

// The hooks of the partition walk over any walk base whose n is known at run time, with k a member,
// so that one copy per element width builds every table (see PartitionWalk).
template <typename Base, typename T>
class PartitionHooks : public Base {
protected:
    using Base::A;
    using Base::Ar;
    using Base::B;
    using Base::n;
    using Base::path;

    explicit PartitionHooks(std::size_t blocks) : k(blocks) {}
    PartitionHooks(std::size_t items, std::size_t blocks) : Base(items), k(blocks) {}

    // The bit of item e in a block mask.
    static T bit(std::size_t e) { return static_cast<T>(std::uint64_t{1} << (e - 1)); }

    // Row 0: items 1..n-k+1 in block 1, item n-k+b alone in block b for b = 2..k.
    void initPartition() override {
        Ar[0] = 0;
        for (std::size_t i = 1; i <= n - k + 1; ++i) {
            Ar[0] = static_cast<T>(Ar[0] + bit(i));
            A[i - 1] = 1;
            B[i] = 1;
        }
        for (std::size_t i = n - k + 2; i <= n; ++i) {
            Ar[i - (n - k + 1)] = bit(i);
            A[i - 1] = static_cast<T>(i - (n - k));
            B[i] = 0;
        }
        largest_active = n - k + 1;
    }

    // Item i leaves block oldpos: one block on in its direction; from block 1 downwards to the lowest
    // block that holds a parked item alone (block k when there is none); upwards past block k, or
    // up out of a block it holds alone, to block 1.
    void move(const std::size_t& i) override {
        std::size_t newpos = oldpos = A[i - 1];
        const std::size_t s = oldpos + static_cast<std::size_t>(static_cast<std::int64_t>(path[i - 1]));
        if (s == 0) {
            std::size_t l = 0;
            while (l <= k - 1) {
                if (isSingletonBox(l + 1) && getSingletonMember(Ar[l]) > largest_active) break;
                ++l;
            }
            newpos = std::min(l + 1, k);
        } else if (s > k || (path[i - 1] == +1 && Ar[oldpos - 1] == bit(i))) {
            newpos = 1;
        } else {
            newpos = s;
        }
        A[i - 1] = static_cast<T>(newpos);
        Ar[oldpos - 1] = static_cast<T>(Ar[oldpos - 1] - bit(i));
        Ar[newpos - 1] = static_cast<T>(Ar[newpos - 1] + bit(i));
    }

    // Keeps every block non-empty and every item above largest_active parked: an item that now
    // shares its block with a parked item releases it (to block 2 when block 1 holds item 1 alone
    // and item i entered block 3, else to block 1); an item that emptied its block has item
    // largest_active parked there.
    void transferOther(const std::size_t& i) override {
        const std::size_t b = static_cast<std::size_t>(A[i - 1]) - 1;
        const std::size_t inbox = static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(Ar[b])));
        if (inbox == 2) {
            const std::size_t first = getSingletonMember(Ar[b]) - 1;
            const std::size_t second =
                getSingletonMember(static_cast<std::uint64_t>(Ar[b]) - (std::uint64_t{1} << first)) - 1;
            const std::size_t j = first + 1 == i ? second : first;
            if (j + 1 > largest_active) {
                Ar[b] = static_cast<T>(Ar[b] - bit(j + 1));
                if (Ar[0] == 1 && A[i - 1] == 3) {
                    Ar[1] = static_cast<T>(Ar[1] + bit(j + 1));
                    A[j] = 2;
                } else {
                    Ar[0] = static_cast<T>(Ar[0] + bit(j + 1));
                    A[j] = 1;
                }
                B[j + 1] = 1;
                largest_active = j + 1;
                return;
            }
        }
        if (Ar[oldpos - 1] != 0) return;
        // Parking lowers largest_active, which must stay above 0; tested first, so that no entry
        // before A or Ar is touched.
        if (largest_active < 2) throw std::logic_error(msg::LARGEST_ACTIVE_POSITIVE);
        const std::size_t q = A[largest_active - 1];
        Ar[q - 1] = static_cast<T>(Ar[q - 1] - bit(largest_active));
        Ar[oldpos - 1] = static_cast<T>(Ar[oldpos - 1] + bit(largest_active));
        A[largest_active - 1] = static_cast<T>(oldpos);
        largest_active -= 1;
    }

    int determinePath(const std::size_t& j) const override {
        if (A[j - 1] != 1) return +1;
        if (j <= n - 1 && (A[j] == 1 || A[j] == 2) && path[j - 1] == 0) return +1;
        return -1;
    }

    // Item 1 never moves; an item sharing its block, or alone but not parked, may take k blocks.
    std::size_t numSubstPos(const std::size_t& i) const override {
        if (i == 1) return 1;
        if (!isSingletonBox(A[i - 1])) return k;
        return i > largest_active ? 1 : k;
    }

    bool isAtEndPoint(const std::size_t& i) const override { return A[i - 1] == 1 || A[i - 1] == 2; }

    bool terminate(const std::size_t& i) const override { return k == 1 || i == 1; }

    // Block b (1..k) holds exactly one item.
    bool isSingletonBox(const std::size_t& b) const {
        return std::popcount(static_cast<std::uint64_t>(Ar[b - 1])) == 1;
    }

    // The number of the highest item in a non-empty mask.
    static std::size_t getSingletonMember(const std::size_t& b) {
        return static_cast<std::size_t>(std::bit_width(b));
    }

    const std::size_t k; // blocks per partition
    std::size_t largest_active = 0;
    std::size_t oldpos = 0;
};

// Builds the partition table of `items` items into `blocks` blocks, named in a refusal by its sizes
// and element width; the walk calls its hooks without virtual dispatch.
template <typename T>
class PartitionWalk final : public PartitionHooks<CombinatorialWalk<T>, T> {
    friend CombinatorialWalk<T>;

public:
    PartitionWalk(std::size_t items, std::size_t blocks)
        : PartitionHooks<CombinatorialWalk<T>, T>(items, blocks) {
        this->template construct<PartitionWalk>("partition table (" + std::to_string(items) + ", " +
                                                std::to_string(blocks) + ") with " +
                                                std::to_string(sizeof(T)) + "-byte elements");
    }

    // S(n, k), exact for n <= 15.
    std::size_t size() const override {
        return static_cast<std::size_t>(stirling2<std::size_t, double>(this->n, this->k));
    }
};

extern template class PartitionWalk<unsigned char>;
extern template class PartitionWalk<unsigned short>;
extern template class PartitionWalk<unsigned int>;
extern template class PartitionWalk<unsigned long>;

} // namespace detail

template <std::size_t n, std::size_t k, typename T>
class UnorderedkPartitionList final : public detail::PartitionHooks<GeneralCombinatorialList<n, T>, T> {
    static_assert(n <= sizeof(T) * 8, "n<=sizeof(T)*8");
    static_assert(k >= 1 && k <= n, "a partition has 1 to n blocks");

    friend struct TableProbe;

public:
    // The one table of this (n, k, T); the first call builds it. A build that throws leaves the
    // table unbuilt, and the next call starts over.
    static UnorderedkPartitionList& getInstance() {
        static std::atomic<UnorderedkPartitionList*> made{nullptr};
        return table_instance(made, [] { return new UnorderedkPartitionList; });
    }

    // S(n, k), exact for n <= 15.
    std::size_t size() const override {
        const std::size_t items = n, blocks = k;
        return static_cast<std::size_t>(stirling2<std::size_t, double>(items, blocks));
    }

    UnorderedkPartitionList(const UnorderedkPartitionList&) = delete;
    UnorderedkPartitionList& operator=(const UnorderedkPartitionList&) = delete;

private:
    // The walk runs in the run-time-sized PartitionWalk, whose code serves every (n, k).
    UnorderedkPartitionList() : detail::PartitionHooks<GeneralCombinatorialList<n, T>, T>(k) {
        detail::PartitionWalk<T> walk(n, k);
        this->adopt(walk);
    }
};

} // namespace QZ
