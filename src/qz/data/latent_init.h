// First values of the hidden units of a layered model or a deep Boltzmann tree: one appended
// column per hidden unit, filled from the data. Every check comes before the table changes.
#pragma once

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/core/messages/latent.h"
#include "qz/core/messages/operations.h"
#include "qz/data/categorical_data.h"
#include "qz/data/random_centers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace QZ {

namespace latent_detail {

// Cell comparisons between two checks for a stop request: a few milliseconds.
constexpr std::uint64_t STOP_WORK = std::uint64_t{1} << 22;

// Refuses a row count idx_t cannot count, as building a model does.
template <typename idx_t>
void check_rows(const CategoricalData& D) {
    if (D.size() > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::rows_beyond_index(D.size(), 8 * sizeof(idx_t)));
}

// Refuses a latent state count of 0, above a column's 65535 categories or beyond idx_t.
template <typename idx_t>
void check_states(std::uint64_t states) {
    if (states == 0 || states > CategoricalData::MAX_CATEGORIES || states > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::not_a_latent_state_count(
            states,
            std::min<std::uint64_t>(CategoricalData::MAX_CATEGORIES, std::numeric_limits<idx_t>::max())));
}

// New columns get categories of their own only in a table whose categories are not locked.
inline void check_unlocked(const CategoricalData& D) {
    if (D.categories_locked()) throw std::logic_error(msg::INITLATENT_CATEGORIES_LOCKED);
}

} // namespace latent_detail

// Layered model with layer sizes L0, ..., Lk over a table of L0 + Lk columns: appends the hidden
// layers L1 .. L(k-1) as columns of `states` categories, then fills them layer after layer. Each
// hidden unit u of a layer has min(N, states) centre rows (shared by position across layers,
// drawn from `rng`); its cell in row i is the number of the centre nearest to row i in Hamming
// distance over the previous layer's columns (first of equals; 0 when every centre differs in all
// of them). The layers are filled aside and reach the table only once complete: a stop requested
// meanwhile (or any failure) ends with the table and the random engine as they were.
template <typename idx_t>
void initRBMLatent(CategoricalData& D, const std::vector<size_t>* layers, std::uint64_t graph_vertices,
                   std::uint64_t states, std::mt19937& rng) {
    if (layers == nullptr || layers->size() < 2) throw std::logic_error(msg::INITLATENT_TWO_LAYER_SIZES);
    std::uint64_t total = 0, hidden = 0;
    for (size_t j = 0; j < layers->size(); ++j) {
        if (__builtin_add_overflow(total, (*layers)[j], &total))
            throw std::out_of_range(msg::LAYER_SIZES_IN_LPT_EXCEED_64_BIT);
        if (j > 0 && j + 1 < layers->size()) hidden += (*layers)[j];
    }
    if (total != graph_vertices) throw std::logic_error(msg::layers_vs_graph(graph_vertices, total));
    const size_t first = layers->front(), last = layers->back();
    // The hidden columns an earlier INITLATENT appended for these layers are drawn anew in place, so that
    // the same set-up runs again on the same table.
    const size_t added = D.added_columns(), read = D.columns() - added;
    bool redraw = hidden > 0 && added == hidden && first + last == read;
    for (size_t c = read; redraw && c < D.columns(); ++c) redraw = D.categories(c) == states;
    if (!redraw && first + last != D.columns())
        throw std::out_of_range(msg::rbm_layers_vs_columns(first, last, D.columns(), added));
    if (last > 0 && hidden > 0) throw std::logic_error(msg::INITLATENT_EMPTY_LAST_LAYER);
    latent_detail::check_rows<idx_t>(D);
    latent_detail::check_states<idx_t>(states);
    if (hidden > 0 && !redraw) latent_detail::check_unlocked(D);
    if (hidden == 0) return;

    // With Lk = 0 the hidden units follow the visible columns: unit k is column L0 + k.
    const size_t N = D.size(), width = static_cast<size_t>(hidden);
    const char* what = "INITLATENT";
    MemoryCharge aside(what, checked_mul(checked_mul(N, width, what), sizeof(std::uint16_t), what));
    std::vector<std::uint16_t> codes(N * width);
    const std::mt19937 start = rng;
    try {
        const idx_t H = static_cast<idx_t>(std::min<std::uint64_t>(N, states));
        std::unique_ptr<idx_t[]> selected(
            randomCenters<idx_t>(static_cast<idx_t>(hidden), H, static_cast<idx_t>(N), &rng));
        const StopCheck stop_check;
        // The visible layer as one run of codes per row when it lies in the read columns, else cell by
        // cell; a hidden layer as its run in the rows aside.
        const std::uint16_t* const read_codes = first <= D.read_columns() ? D.read_codes() : nullptr;
        size_t offset = 0; // of the previous hidden layer aside
        for (size_t j = 1; j + 1 < layers->size(); ++j) {
            const size_t n0 = (*layers)[j - 1], n1 = (*layers)[j], at = offset + (j > 1 ? n0 : 0);
            const auto row = [&](size_t i) {
                return j > 1 ? codes.data() + i * width + offset : read_codes + i * D.read_columns();
            };
            const auto distance = [&](size_t a, size_t b) {
                size_t dist = 0;
                if (j > 1 || read_codes != nullptr) {
                    const std::uint16_t *x = row(a), *y = row(b);
                    for (size_t u = 0; u < n0; ++u) dist += x[u] != y[u];
                } else {
                    for (size_t u = 0; u < n0; ++u) dist += D.get(a, u) != D.get(b, u);
                }
                return dist;
            };
            // Unit k of every layer has the centres selected[k * H ...].
            std::uint64_t work = 0;
            for (size_t i = 0; i < N; ++i)
                for (size_t k = 0; k < n1; ++k) {
                    codes[i * width + at + k] = static_cast<std::uint16_t>(
                        nearest_centre(distance, i, k, static_cast<size_t>(H), n0, selected.get()));
                    work += static_cast<std::uint64_t>(H) * n0 + 1;
                    if (work >= latent_detail::STOP_WORK) {
                        work = 0;
                        throw_if_stopped(stop_check);
                    }
                }
            if (j > 1) offset += n0;
        }
        throw_if_stopped(stop_check);
        if (!redraw) D.addColumns(width, states);
        for (size_t i = 0; i < N; ++i)
            for (size_t k = 0; k < width; ++k) D.set(codes[i * width + k], i, first + k, false);
    } catch (...) {
        rng = start;
        throw;
    }
}

// Deep Boltzmann tree over a table of b visible and s output columns: appends one column per
// hidden unit b + s, ..., and writes in each row the number of the joint pattern the row shows on
// the unit's visible units, numbered by first appearance (a missing cell is a value of its own);
// each column's categories are "h0" .. one per pattern seen, as many as `states` allows (more are
// refused before the table changes). Memory and time follow the rows and the patterns present,
// not `states`. A unit without visible units gets 0 in every row and one category. `unit_set(C)`
// gives the ascending visible units of hidden unit C; `layers` is LPT (its middle entries
// count the hidden units).
template <typename idx_t, typename UnitSet>
void initDBTLatent(CategoricalData& D, std::uint64_t visible, std::uint64_t outputs, std::uint64_t units,
                   const std::vector<size_t>* layers, std::uint64_t states, const UnitSet& unit_set) {
    const std::uint64_t hidden = units - visible - outputs;
    if (layers == nullptr || layers->size() < 2) throw std::logic_error(msg::INITLATENT_DBT_UNIT_COUNTS);
    std::uint64_t listed = 0;
    for (size_t j = 1; j + 1 < layers->size(); ++j)
        if (__builtin_add_overflow(listed, (*layers)[j], &listed))
            throw std::out_of_range(msg::LAYER_SIZES_IN_LPT_EXCEED_64_BIT);
    if (listed != hidden) throw std::logic_error(msg::hidden_units_vs_lpt(listed, hidden));
    if (D.columns() != visible + outputs)
        throw std::logic_error(msg::table_vs_tree_units(D.columns(), visible, outputs));
    latent_detail::check_rows<idx_t>(D);
    latent_detail::check_states<idx_t>(states);
    if (hidden > 0) latent_detail::check_unlocked(D);
    if (hidden == 0) return;

    // A pattern's key is its codes in mixed radix (categories + 1, missing as the last digit).
    const size_t N = D.size();
    std::vector<size_t> cols;                // the visible units of every hidden unit, unit after unit
    std::vector<std::uint64_t> radix, start; // a digit's radix; where each unit's units begin in cols
    for (std::uint64_t h = 0; h < hidden; ++h) {
        const std::uint64_t unit = visible + outputs + h;
        start.push_back(cols.size());
        for (const auto v : unit_set(unit)) {
            if (static_cast<std::uint64_t>(v) >= visible)
                throw std::logic_error(msg::hidden_unit_over_hidden(unit));
            cols.push_back(static_cast<size_t>(v));
            radix.push_back(static_cast<std::uint64_t>(D.categories(static_cast<size_t>(v))) + 1);
        }
    }
    start.push_back(cols.size());
    // Working memory, held to the budget before it is made: the visible columns' digits column by
    // column, every pattern number (16 bits, as the cells, unit by unit), the units' visible units,
    // and one unit's pattern map at a time: a dense array when the unit's space of keys is small
    // next to the rows, else at most one hash entry per row.
    const char* what = "INITLATENT";
    constexpr std::uint64_t DENSE_LIMIT = std::uint64_t{1} << 16;
    constexpr std::uint64_t HASH_ENTRY_BYTES = sizeof(std::string) + 4 * sizeof(std::uint64_t);
    const std::uint64_t dense_limit =
        std::min<std::uint64_t>(DENSE_LIMIT, std::max<std::uint64_t>(1024, 4 * N));
    std::uint64_t widest = 0;
    for (std::uint64_t h = 0; h < hidden; ++h) widest = std::max(widest, start[h + 1] - start[h]);
    std::uint64_t bytes =
        checked_mul(checked_mul(N, checked_add(hidden, visible, what), what), sizeof(std::uint16_t), what);
    bytes =
        checked_add(bytes, checked_mul(cols.size(), sizeof(size_t) + 2 * sizeof(std::uint64_t), what), what);
    bytes = checked_add(bytes, checked_mul(dense_limit, sizeof(std::uint32_t), what), what);
    bytes = checked_add(
        bytes, checked_mul(N, checked_add(HASH_ENTRY_BYTES, checked_mul(widest, 2, what), what), what), what);
    check_memory(what, bytes);

    // Each visible cell as its digit, column after column, so that a unit reads its columns in
    // runs; each unit's numbers in a run of N.
    std::vector<std::uint16_t> digits(static_cast<size_t>(N * visible));
    const size_t n = D.read_columns();
    const std::uint16_t* codes = D.read_codes();
    std::vector<std::uint64_t> tops(static_cast<size_t>(visible));
    for (size_t c = 0; c < tops.size(); ++c) tops[c] = D.categories(c);
    constexpr size_t RUN = 64; // rows per run, so that reads and writes both stay in cache
    for (size_t i0 = 0; i0 < N; i0 += RUN)
        for (size_t c = 0; c < tops.size(); ++c)
            for (size_t i = i0; i < std::min(N, i0 + RUN); ++i) {
                const std::uint64_t top = tops[c], x = c < n ? codes[i * n + c] : D.get(i, c);
                digits[c * N + i] =
                    static_cast<std::uint16_t>(x == CategoricalData::MIS_VAL ? top : std::min(x, top));
            }
    std::vector<std::uint16_t> numbers(static_cast<size_t>(N * hidden));
    std::vector<std::uint64_t> seen(static_cast<size_t>(hidden), 0);
    std::vector<std::uint32_t> dense;
    std::unordered_map<std::uint64_t, std::uint64_t> hashed;
    std::unordered_map<std::string, std::uint64_t> by_bytes;
    std::string key_bytes;
    // One unit at a time: its patterns numbered by first appearance over the rows, looked up in the
    // dense array (number + 1, 0 for unseen), or hashed by the key when it fits 64 bits, else by the
    // codes' bytes. Numbers past the state count are not kept; the count goes on for the message.
    const StopCheck stop_check;
    for (std::uint64_t h = 0; h < hidden; ++h) {
        throw_if_stopped(stop_check); // once per unit, before the table changes
        const size_t from = static_cast<size_t>(start[h]), to = static_cast<size_t>(start[h + 1]);
        std::uint64_t space = 1;
        bool fits = true;
        for (size_t j = from; j < to; ++j)
            if (__builtin_mul_overflow(space, radix[j], &space)) fits = false;
        const bool use_dense = fits && space <= dense_limit;
        if (use_dense) dense.assign(static_cast<size_t>(space), 0);
        hashed.clear();
        by_bytes.clear();
        std::uint16_t* out = numbers.data() + static_cast<size_t>(h) * N;
        std::uint64_t count = 0;
        for (size_t i = 0; i < N; ++i) {
            std::uint64_t number;
            if (fits) {
                std::uint64_t key = 0;
                for (size_t j = from; j < to; ++j) key = key * radix[j] + digits[cols[j] * N + i];
                if (use_dense) {
                    std::uint32_t& slot = dense[static_cast<size_t>(key)];
                    if (slot == 0) slot = static_cast<std::uint32_t>(count + 1);
                    number = slot - 1;
                } else {
                    number = hashed.try_emplace(key, count).first->second;
                }
            } else {
                key_bytes.clear();
                for (size_t j = from; j < to; ++j) {
                    const std::uint16_t x = digits[cols[j] * N + i];
                    key_bytes.push_back(static_cast<char>(x & 0xFF));
                    key_bytes.push_back(static_cast<char>(x >> 8));
                }
                number = by_bytes.try_emplace(key_bytes, count).first->second;
            }
            if (number == count) ++count;
            if (number < states) out[i] = static_cast<std::uint16_t>(number);
        }
        if (count > states)
            throw std::logic_error(msg::hidden_unit_patterns(visible + outputs + h, count, states));
        seen[static_cast<size_t>(h)] = count;
    }
    digits = {};
    // The names of the patterns seen, made while the numbers are held.
    std::uint64_t names = 0;
    for (const std::uint64_t k : seen) names = checked_add(names, std::max<std::uint64_t>(k, 1), what);
    check_memory(what,
                 checked_add(checked_mul(N, checked_mul(hidden, sizeof(std::uint16_t), what), what),
                             checked_mul(names, 2 * sizeof(std::string) + 2 * sizeof(size_t), what), what));

    // Append with one category per column, then give each column the names of its patterns (every
    // number is below their count) and write the numbers.
    const size_t first = D.columns();
    D.addColumns(static_cast<size_t>(hidden), 1);
    for (size_t h = 0; h < static_cast<size_t>(hidden); ++h)
        D.trimCategories(first + h, static_cast<unsigned short>(std::max<std::uint64_t>(seen[h], 1)));
    // Rows in runs again, so neither the numbers nor the cells are read across.
    for (size_t i0 = 0; i0 < N; i0 += RUN)
        for (size_t h = 0; h < static_cast<size_t>(hidden); ++h)
            for (size_t i = i0; i < std::min(N, i0 + RUN); ++i)
                D.set(numbers[h * N + i], i, first + h, false);
}

} // namespace QZ
