// The table of all n! permutations of the items 1..n in Steinhaus-Johnson-Trotter order, one row
// per arrangement, built once per process on first use.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "qz/comb/general_combinatorial_list.h"
#include "qz/comb/table_instance.h"
#include "qz/num/counting.h"

namespace QZ {

// Row r is the position vector of the r-th arrangement: value e-1 is the place (1..n) of item e.
// The walk starts from 1 2 .. n with every item headed left (-1); each step exchanges the largest
// mobile item (one whose neighbour in its direction is smaller) with that neighbour, and the items
// larger than it turn round; the last arrangement is 2 1 3 .. n. Hence, with r = floor(i / n), item n
// of row i stands at place n - (i mod n) for even r and 1 + (i mod n) for odd r, and without item n
// the arrangement is that of row r of the table for n - 1.
//
// In the hooks A is the position vector, Ar the arrangement (Ar[p-1] is the item at place p), path
// the directions of the items and B their activity flags. The table is built by the run-time-sized
// detail::PermutationWalk, whose code exists once per element width.
namespace detail {

// The hooks of the permutation walk over any walk base whose n is known at run time, so that one
// copy per element width builds every table (see PermutationWalk).
template <typename Base, typename T>
class PermutationHooks : public Base {
protected:
    using Base::A;
    using Base::Ar;
    using Base::Base;
    using Base::n;
    using Base::path;

    void initPartition() override {
        for (std::size_t e = 1; e <= n; ++e) {
            A[e - 1] = static_cast<T>(e);
            Ar[A[e - 1] - 1] = static_cast<T>(e);
        }
    }

    // Item i passes its neighbour j in its direction.
    void move(const std::size_t& i) override {
        const std::size_t j = Ar[static_cast<std::ptrdiff_t>(A[i - 1]) - 1 + path[i - 1]];
        const T temp = A[j - 1];
        A[j - 1] = A[i - 1];
        Ar[A[j - 1] - 1] = static_cast<T>(j);
        A[i - 1] = temp;
        Ar[A[i - 1] - 1] = static_cast<T>(i);
    }

    int determinePath(const std::size_t& j) const override {
        const std::size_t p = A[j - 1];
        if (p != 1 && (Ar[p - 2] < j || p == n)) return -1;
        if (p != n && (Ar[p] < j || p == 1)) return +1;
        return 0;
    }

    // 1 plus the number of neighbours of item i that are smaller than i.
    std::size_t numSubstPos(const std::size_t& i) const override {
        std::size_t result = 1;
        const std::size_t p = A[i - 1];
        if (p != 1 && Ar[p - 2] < i) ++result;
        if (p != n && Ar[p] < i) ++result;
        return result;
    }

    // Item i is at the end of the arrangement or in front of a larger item in its direction.
    bool isAtEndPoint(const std::size_t& i) const override {
        const int d = path[i - 1];
        const std::size_t p = A[i - 1];
        if (d == -1 && p == 1) return true;
        if (d == +1 && p == n) return true;
        if (d == -1 && Ar[p - 2] > i) return true;
        if (d == +1 && Ar[p] > i) return true;
        return false;
    }

    // The inverse permutation: applied to a row it gives the arrangement, and back.
    void convert(T*& out, const T* const& in) const override {
        for (std::size_t j = 0; j < n; ++j) out[in[j] - 1] = static_cast<T>(j + 1);
    }
};

// Builds the permutation table of `items` items, named in a refusal by its size and element width;
// the walk calls its hooks without virtual dispatch.
template <typename T>
class PermutationWalk final : public PermutationHooks<CombinatorialWalk<T>, T> {
    friend CombinatorialWalk<T>;

public:
    explicit PermutationWalk(std::size_t items) : PermutationHooks<CombinatorialWalk<T>, T>(items) {
        this->template construct<PermutationWalk>("permutation table of " + std::to_string(items) +
                                                  " items with " + std::to_string(sizeof(T)) +
                                                  "-byte elements");
    }

    // n!, exact for n <= 13.
    std::size_t size() const override {
        return static_cast<std::size_t>(factorial<std::size_t, double>(this->n));
    }
};

extern template class PermutationWalk<unsigned char>;
extern template class PermutationWalk<unsigned short>;
extern template class PermutationWalk<unsigned int>;
extern template class PermutationWalk<unsigned long>;

} // namespace detail

template <std::size_t n, typename T>
class PermutationList final : public detail::PermutationHooks<GeneralCombinatorialList<n, T>, T> {
    static_assert(n <= 13, "permutation tables hold at most 13 items");

    friend struct TableProbe;

public:
    // The one table of this (n, T); the first call builds it. A build that throws leaves the table
    // unbuilt, and the next call starts over.
    static PermutationList& getInstance() {
        static std::atomic<PermutationList*> made{nullptr};
        return table_instance(made, [] { return new PermutationList; });
    }

    // n!, exact for n <= 13.
    std::size_t size() const override {
        const std::size_t items = n;
        return static_cast<std::size_t>(factorial<std::size_t, double>(items));
    }

    PermutationList(const PermutationList&) = delete;
    PermutationList& operator=(const PermutationList&) = delete;

private:
    // The walk runs in the run-time-sized PermutationWalk, whose code serves every n.
    PermutationList() {
        detail::PermutationWalk<T> walk(n);
        this->adopt(walk);
    }
};

} // namespace QZ
