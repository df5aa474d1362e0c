// The enumeration walk behind every combinatorial table: a concrete list supplies the rules of its
// objects through virtual hooks, and the walk stores each object, in walk order, as one row of n
// values of T in a table built once and afterwards only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "qz/comb/table_budget.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/comb.h"

namespace QZ {

// Benchmarks reach the private constructors of the concrete lists through this, to time builds
// outside the single instance of each table.
struct TableProbe;

namespace detail {

// The walk and its state for rows of n values of T, n known at run time: the walk's code exists
// once per element width (instantiated in the tables_u*.cpp files), whatever the table's sizes.
//
// Positions are 1..n in every hook; B[0] is a sentinel that stays 1, so the highest active
// position is 0 when no position is active. The walk, from the object that initPartition() sets up:
//   1. for j = i+1 .. n: if numSubstPos(j) > 1, then B[j] = 1 and path[j-1] = determinePath(j);
//   2. store A as the next row;
//   3. i = the highest j in 0..n with B[j] = 1; stop if terminate(i);
//   4. move(i); transferOther(i); if isAtEndPoint(i), B[i] = 0; go on at 1.
template <typename T>
class CombinatorialWalk {
    static_assert(std::is_unsigned_v<T> && std::is_integral_v<T>, "rows hold unsigned integers");

    // The table's bytes, counted against the memory budget while it lives (released after raw).
    TableBytes share;

public:
    CombinatorialWalk(const CombinatorialWalk&) = delete;
    CombinatorialWalk& operator=(const CombinatorialWalk&) = delete;

    // The number of objects, which is the number of rows.
    virtual std::size_t size() const = 0;

    // The number of values in one row.
    std::size_t length() const { return n; }

    // Row i: n values. The caller keeps i below size().
    const T* at(std::size_t i) const { return raw.get() + i * n; }

protected:
    // The work arrays, zeroed, with the sentinel B[0] = 1; the table stays empty until construct().
    explicit CombinatorialWalk(std::size_t items)
        : n(items), path(std::make_unique<int[]>(items)), A(std::make_unique<T[]>(items)),
          Ar(std::make_unique<T[]>(items)), B(std::make_unique<T[]>(items + 1)) {
        B[0] = 1;
    }
    // Not virtual: a list is only ever destroyed through its own type.
    ~CombinatorialWalk() = default;

    // Runs the walk once and fills the table; `table` names it in a refusal. The table's bytes are
    // counted against the memory budget before the table is allocated. A walk that would store more
    // rows than size() (or fewer) throws std::logic_error and never writes past the table's end.
    // A final list passes itself as List, so that the hooks are called without virtual dispatch
    // (it befriends this base); the hooks and the rows are the same either way.
    template <typename List = CombinatorialWalk>
    void construct(const std::string& table) {
        static_assert(std::is_base_of_v<CombinatorialWalk, List>);
        List& self = static_cast<List&>(*this);
        const std::uint64_t values = checked_mul(self.size(), n, table.c_str());
        const std::uint64_t bytes = checked_mul(values, sizeof(T), table.c_str());
        share = TableBytes(table, bytes);
        raw = std::make_unique_for_overwrite<T[]>(values);
        // The walk writes every page of the table once; with 4 KiB pages the first touch of each page costs
        // more than the rows on it.
        advise_huge_pages(raw.get(), bytes);
        std::size_t pid = 0;
        const std::size_t N = self.size();
        self.initPartition();
        std::size_t i = 0;
        for (;;) {
            for (std::size_t j = i + 1; j <= n; ++j) {
                if (self.numSubstPos(j) > 1) {
                    B[j] = 1;
                    path[j - 1] = self.determinePath(j);
                }
            }
            if (!(pid < N)) throw std::logic_error(msg::PID_BELOW_N);
            std::memcpy(raw.get() + pid * n, A.get(), n * sizeof(T));
            ++pid;
            i = n;
            while (i > 0 && B[i] != 1) --i;
            if (self.terminate(i)) break;
            self.move(i);
            self.transferOther(i);
            if (self.isAtEndPoint(i)) B[i] = 0;
        }
        if (pid != N) throw std::logic_error(msg::PID_IS_N);
    }

    // Takes over the table (and its share of the budget) that another walk built.
    void adopt(CombinatorialWalk& built) {
        share = std::move(built.share);
        raw = std::move(built.raw);
    }

    // Puts the first object into A and sets up Ar and any flags and directions the list needs.
    virtual void initPartition() = 0;
    // Changes the object at position i, the highest active one, by one step in direction path[i-1].
    virtual void move(const std::size_t& i) = 0;
    // Follow-up changes after move(i); by default none.
    virtual void transferOther(const std::size_t& i) { static_cast<void>(i); }
    // The direction for position j, stored in path[j-1] when the walk switches j on.
    virtual int determinePath(const std::size_t& j) const = 0;
    // How many values position i can take in the current object; above 1 switches it on.
    virtual std::size_t numSubstPos(const std::size_t& i) const = 0;
    // After move(i) and transferOther(i): true when position i cannot go on in its direction.
    virtual bool isAtEndPoint(const std::size_t& i) const = 0;
    // Asked with the highest active position after each stored row; true ends the walk. By default
    // the walk ends when no position is active.
    virtual bool terminate(const std::size_t& i) const { return i == 0; }
    // Writes the n values of `in` into `out`; by default a copy. The walk never calls it.
    virtual void convert(T*& out, const T* const& in) const { std::memcpy(out, in, n * sizeof(T)); }

    const std::size_t n;         // values per row
    std::unique_ptr<int[]> path; // direction of each position: path[j-1] for position j
    std::unique_ptr<T[]> A;      // the current object: A[j-1] is the value at position j
    std::unique_ptr<T[]> Ar;     // auxiliary state of the concrete list
    std::unique_ptr<T[]> B;      // activity flags of positions 1..n; B[0] = 1
    std::unique_ptr<T[]> raw;    // the table: row r at raw + r*n
};

} // namespace detail

// The enumeration walk over rows of n values of T, with the walk's hooks and state (see
// detail::CombinatorialWalk). A concrete list derives from it and supplies the hooks.
template <std::size_t n, typename T>
class GeneralCombinatorialList : public detail::CombinatorialWalk<T> {
    static_assert(n >= 1, "a row holds at least one value");

public:
    GeneralCombinatorialList(const GeneralCombinatorialList&) = delete;
    GeneralCombinatorialList& operator=(const GeneralCombinatorialList&) = delete;

protected:
    GeneralCombinatorialList() : detail::CombinatorialWalk<T>(n) {}
    ~GeneralCombinatorialList() = default;
};

} // namespace QZ
