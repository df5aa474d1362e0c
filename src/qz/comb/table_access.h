// Rows of the partition and permutation tables by sizes known only at run time, as SQM sampling
// reads them. Instances exist for T = unsigned char, unsigned short, unsigned int and unsigned long.
#pragma once

#include <cstddef>

namespace QZ {

// Row i of the table of all partitions of the items 1..n into k non-empty unordered blocks: n
// values, the block (1..k) of each item, blocks numbered in the order of their smallest items. The
// table is built on the first request. Refused with std::out_of_range before any table is touched:
// (n, k) outside 1 <= k <= n <= 15, n > 8 with 8-bit T, and i at or beyond S(n, k). A build above
// the memory budget is refused with std::out_of_range and the table stays unbuilt. The pointer
// stays valid until the process exits.
template <typename T>
const T* getUnorderedkPartition(const std::size_t& n, const std::size_t& k, const std::size_t& i);

// Row i of the table of all n! permutations of the items 1..n in Steinhaus-Johnson-Trotter order:
// n values, the place (1..n) of each item. The table is built on the first request. Refused with
// std::out_of_range before any table is touched: n outside 1..13 and i at or beyond n!; a build
// above the memory budget is refused as for the partition tables.
template <typename T>
const T* getPermutation(const std::size_t& n, const std::size_t& i);

// Writes row i of the permutation table for n into out[0 .. n-1] without building any table, in
// O(n^2): item n of row i stands at place n - (i mod n) when floor(i / n) is even and at place
// 1 + (i mod n) when it is odd, and the other items are arranged as in row floor(i / n) of the table
// for n - 1. Refused with std::out_of_range, before anything is written, for n outside 1..13 and i
// at or beyond n!.
template <typename T>
void permutation_row(const std::size_t& n, const std::size_t& i, T* out);

} // namespace QZ
