// Definitions of the table access functions, included once per element width by the .cpp files
// that instantiate them: the refusals, and the dispatch from run-time sizes to the table classes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "qz/comb/permutation_list.h"
#include "qz/comb/table_access.h"
#include "qz/comb/unordered_k_partition_list.h"
#include "qz/core/messages/comb.h"

namespace QZ {

namespace detail {

constexpr std::size_t MAX_PARTITION_ITEMS = 15;
constexpr std::size_t MAX_PERMUTATION_ITEMS = 13;

// The most items a partition table of element type T holds: its block masks have one bit per item.
template <typename T>
constexpr std::size_t max_partition_items() {
    return sizeof(T) * 8 < MAX_PARTITION_ITEMS ? sizeof(T) * 8 : MAX_PARTITION_ITEMS;
}

// Row counts known without a table: S(n, k) by S(n, k) = k S(n-1, k) + S(n-1, k-1), and n!.
constexpr auto STIRLING_ROWS = [] {
    std::array<std::array<std::uint64_t, MAX_PARTITION_ITEMS + 1>, MAX_PARTITION_ITEMS + 1> s{};
    s[0][0] = 1;
    for (std::size_t m = 1; m <= MAX_PARTITION_ITEMS; ++m)
        for (std::size_t b = 1; b <= m; ++b) s[m][b] = b * s[m - 1][b] + s[m - 1][b - 1];
    return s;
}();
constexpr auto FACTORIAL_ROWS = [] {
    std::array<std::uint64_t, MAX_PERMUTATION_ITEMS + 1> f{};
    f[0] = 1;
    for (std::size_t m = 1; m <= MAX_PERMUTATION_ITEMS; ++m) f[m] = m * f[m - 1];
    return f;
}();

template <typename T>
using RowOf = const T* (*)(std::size_t);

template <std::size_t n, std::size_t k, typename T>
const T* partition_row_of(std::size_t i) {
    return UnorderedkPartitionList<n, k, T>::getInstance().at(i);
}

template <std::size_t n, typename T>
const T* permutation_row_of(std::size_t i) {
    return PermutationList<n, T>::getInstance().at(i);
}

// Entry n * 16 + k of the partition dispatch: only pairs that fit T are instantiated.
template <typename T, std::size_t I>
constexpr RowOf<T> partition_entry() {
    constexpr std::size_t n = I / (MAX_PARTITION_ITEMS + 1), k = I % (MAX_PARTITION_ITEMS + 1);
    if constexpr (k >= 1 && k <= n && n <= max_partition_items<T>())
        return &partition_row_of<n, k, T>;
    else
        return nullptr;
}

template <typename T, std::size_t... I>
constexpr std::array<RowOf<T>, sizeof...(I)> partition_dispatch(std::index_sequence<I...>) {
    return {partition_entry<T, I>()...};
}

template <typename T, std::size_t... I>
constexpr std::array<RowOf<T>, sizeof...(I) + 1> permutation_dispatch(std::index_sequence<I...>) {
    return {nullptr, &permutation_row_of<I + 1, T>...};
}

// The place of item m in row r of the table for m items, and r becomes the row of the table for
// m - 1 items that holds the other items: place m - (r mod m) when floor(r / m) is even, else
// 1 + (r mod m). m is a constant, so the division is a multiplication.
template <std::size_t m>
unsigned char place_of_last(std::size_t& r) {
    const std::size_t q = r / m, d = r % m;
    r = q;
    return static_cast<unsigned char>(q % 2 == 0 ? m - d : 1 + d);
}

// place[m] for m = n, n-1, .., 2, from row i of the table for n.
template <std::size_t n, std::size_t... J>
void places_of_items([[maybe_unused]] std::size_t i, std::array<unsigned char, n + 1>& place,
                     std::index_sequence<J...>) {
    ((place[n - J] = place_of_last<n - J>(i)), ...);
}

// Row i of the permutation table for n, from the places of items n, n-1, .., 2 in their tables:
// the arrangement grows from the single item 1, item m entering at place[m] and pushing every item
// at that place or beyond one place to the right. The places of items 1..16 are the bytes of two
// words, 0 while an item is out; a byte x gains 1 where (x | 0x80) - p keeps its top bit, x >= p.
template <std::size_t n, typename T>
void permutation_row_of_n(std::size_t i, T* out) {
    std::array<unsigned char, n + 1> place{};
    places_of_items<n>(i, place, std::make_index_sequence<n - 1>{});
    constexpr std::uint64_t TOP = 0x8080808080808080ull, ONES = 0x0101010101010101ull;
    std::uint64_t pos[2] = {1, 0};
    for (std::size_t m = 2; m <= n; ++m) {
        const std::uint64_t p = place[m], wide = p * ONES;
        for (std::uint64_t& w : pos) w += (((w | TOP) - wide) & TOP) >> 7;
        pos[(m - 1) / 8] |= p << (8 * ((m - 1) % 8));
    }
    for (std::size_t e = 0; e < n; ++e) out[e] = static_cast<T>((pos[e / 8] >> (8 * (e % 8))) & 0xFF);
}

template <typename T>
using RowInto = void (*)(std::size_t, T*);

template <typename T, std::size_t... I>
constexpr std::array<RowInto<T>, sizeof...(I) + 1> permutation_row_dispatch(std::index_sequence<I...>) {
    return {nullptr, &permutation_row_of_n<I + 1, T>...};
}

inline void check_permutation_request(const char* what, std::size_t n, std::size_t i) {
    if (n < 1 || n > MAX_PERMUTATION_ITEMS) throw std::out_of_range(msg::no_permutation_table(what, n));
    if (i >= FACTORIAL_ROWS[n])
        throw std::out_of_range(msg::permutation_row_beyond(what, i, FACTORIAL_ROWS[n], n));
}

} // namespace detail

template <typename T>
const T* getUnorderedkPartition(const std::size_t& n, const std::size_t& k, const std::size_t& i) {
    if (k < 1 || k > n || n > detail::MAX_PARTITION_ITEMS)
        throw std::out_of_range(msg::no_partition_table(n, k));
    if (n > detail::max_partition_items<T>())
        throw std::out_of_range(
            msg::partition_items_beyond(sizeof(T) * 8, detail::max_partition_items<T>(), n));
    if (i >= detail::STIRLING_ROWS[n][k])
        throw std::out_of_range(msg::partition_row_beyond(i, detail::STIRLING_ROWS[n][k], n, k));
    static constexpr auto table = detail::partition_dispatch<T>(
        std::make_index_sequence<(detail::MAX_PARTITION_ITEMS + 1) * (detail::MAX_PARTITION_ITEMS + 1)>{});
    return table[n * (detail::MAX_PARTITION_ITEMS + 1) + k](i);
}

template <typename T>
const T* getPermutation(const std::size_t& n, const std::size_t& i) {
    detail::check_permutation_request("getPermutation", n, i);
    static constexpr auto table =
        detail::permutation_dispatch<T>(std::make_index_sequence<detail::MAX_PERMUTATION_ITEMS>{});
    return table[n](i);
}

template <typename T>
void permutation_row(const std::size_t& n, const std::size_t& i, T* out) {
    detail::check_permutation_request("permutation_row", n, i);
    static constexpr auto rows =
        detail::permutation_row_dispatch<T>(std::make_index_sequence<detail::MAX_PERMUTATION_ITEMS>{});
    rows[n](i, out);
}

} // namespace QZ

// Explicit instantiations of the walks and the access functions for one element type, inside
// namespace QZ.
#define QZ_TABLE_ACCESS(T)                                                                                   \
    template class detail::PermutationWalk<T>;                                                               \
    template class detail::PartitionWalk<T>;                                                                 \
    template const T* getUnorderedkPartition<T>(const std::size_t&, const std::size_t&, const std::size_t&); \
    template const T* getPermutation<T>(const std::size_t&, const std::size_t&);                             \
    template void permutation_row<T>(const std::size_t&, const std::size_t&, T*);
