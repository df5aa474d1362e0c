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

inline void check_permutation_request(const char* what, std::size_t n, std::size_t i) {
    if (n < 1 || n > MAX_PERMUTATION_ITEMS)
        throw std::out_of_range(std::string(what) + ": no permutation table for n = " + std::to_string(n) +
                                " (1 <= n <= 13)");
    if (i >= FACTORIAL_ROWS[n])
        throw std::out_of_range(std::string(what) + ": row " + std::to_string(i) + " is beyond the " +
                                std::to_string(FACTORIAL_ROWS[n]) +
                                " rows of the permutation table for n = " + std::to_string(n));
}

} // namespace detail

template <typename T>
const T* getUnorderedkPartition(const std::size_t& n, const std::size_t& k, const std::size_t& i) {
    if (k < 1 || k > n || n > detail::MAX_PARTITION_ITEMS)
        throw std::out_of_range("getUnorderedkPartition: no partition table for n = " + std::to_string(n) +
                                ", k = " + std::to_string(k) + " (1 <= k <= n <= 15)");
    if (n > detail::max_partition_items<T>())
        throw std::out_of_range("getUnorderedkPartition: partition tables with " +
                                std::to_string(sizeof(T) * 8) + "-bit elements hold at most " +
                                std::to_string(detail::max_partition_items<T>()) + " items, not " +
                                std::to_string(n));
    if (i >= detail::STIRLING_ROWS[n][k])
        throw std::out_of_range("getUnorderedkPartition: row " + std::to_string(i) + " is beyond the " +
                                std::to_string(detail::STIRLING_ROWS[n][k]) +
                                " rows of the partition table (" + std::to_string(n) + ", " +
                                std::to_string(k) + ")");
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
    // Digits of i from the top table down: row r_m of the table for m items has item m at place
    // m - (r_m mod m) or 1 + (r_m mod m) by the parity of r_{m-1} = floor(r_m / m).
    std::array<unsigned char, detail::MAX_PERMUTATION_ITEMS + 1> place{};
    std::size_t r = i;
    for (std::size_t m = n; m >= 2; --m) {
        const std::size_t q = r / m, d = r % m;
        place[m] = static_cast<unsigned char>(q % 2 == 0 ? m - d : 1 + d);
        r = q;
    }
    // The arrangement grows from the single item 1 by inserting items 2..n at their places.
    std::array<unsigned char, detail::MAX_PERMUTATION_ITEMS> arrangement{};
    arrangement[0] = 1;
    for (std::size_t m = 2; m <= n; ++m) {
        const std::size_t p = place[m] - 1;
        for (std::size_t s = m - 1; s > p; --s) arrangement[s] = arrangement[s - 1];
        arrangement[p] = static_cast<unsigned char>(m);
    }
    for (std::size_t p = 0; p < n; ++p) out[arrangement[p] - 1] = static_cast<T>(p + 1);
}

} // namespace QZ

// Explicit instantiations of the access functions for one element type, inside namespace QZ.
#define QZ_TABLE_ACCESS(T)                                                                                   \
    template const T* getUnorderedkPartition<T>(const std::size_t&, const std::size_t&, const std::size_t&); \
    template const T* getPermutation<T>(const std::size_t&, const std::size_t&);                             \
    template void permutation_row<T>(const std::size_t&, const std::size_t&, T*);
