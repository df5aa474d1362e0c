// First values of the hidden units of a layered model or a deep Boltzmann tree: one appended
// column per hidden unit, filled from the data. Every check comes before the table changes.
#pragma once

#include "qz/core/messages.h"
#include "qz/core/memory_budget.h"
#include "qz/data/categorical_data.h"
#include "qz/data/random_centers.h"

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
    if (D.categories_locked())
        throw std::logic_error(msg::INITLATENT_CATEGORIES_LOCKED);
}

} // namespace latent_detail

// Layered model with layer sizes L0, ..., Lk over a table of L0 + Lk columns: appends the hidden
// layers L1 .. L(k-1) as columns of `states` categories, then fills them layer after layer. Each
// hidden unit u of a layer has min(N, states) centre rows (shared by position across layers,
// drawn from `rng`); its cell in row i is the number of the centre nearest to row i in Hamming
// distance over the previous layer's columns (first of equals; 0 when every centre differs in all
// of them).
template <typename idx_t>
void initRBMLatent(CategoricalData& D, const std::vector<size_t>* layers, std::uint64_t graph_vertices,
                   std::uint64_t states, std::mt19937& rng) {
    if (layers == nullptr || layers->size() < 2)
        throw std::logic_error(msg::INITLATENT_TWO_LAYER_SIZES);
    std::uint64_t total = 0, hidden = 0;
    for (size_t j = 0; j < layers->size(); ++j) {
        if (__builtin_add_overflow(total, (*layers)[j], &total))
            throw std::out_of_range(msg::LAYER_SIZES_IN_LPT_EXCEED_64_BIT);
        if (j > 0 && j + 1 < layers->size()) hidden += (*layers)[j];
    }
    if (total != graph_vertices)
        throw std::logic_error(msg::layers_vs_graph(graph_vertices, total));
    const size_t first = layers->front(), last = layers->back();
    if (first + last != D.columns())
        throw std::out_of_range(msg::RBM_LAYERS_COVER_COLUMNS);
    if (last > 0 && hidden > 0)
        throw std::logic_error(msg::INITLATENT_EMPTY_LAST_LAYER);
    latent_detail::check_rows<idx_t>(D);
    latent_detail::check_states<idx_t>(states);
    if (hidden > 0) latent_detail::check_unlocked(D);
    if (hidden == 0) return;

    D.addColumns(hidden, states);
    const idx_t N = static_cast<idx_t>(D.size());
    const idx_t H = static_cast<idx_t>(std::min<std::uint64_t>(D.size(), states));
    const idx_t L = static_cast<idx_t>(hidden);
    std::unique_ptr<idx_t[]> selected(randomCenters<idx_t>(L, H, N, &rng));
    idx_t* centres = selected.get();
    size_t offset = 0;
    for (size_t j = 1; j + 1 < layers->size(); ++j) {
        D.fillRBMLayer<idx_t>(offset, (*layers)[j - 1], (*layers)[j], H, centres);
        offset += (*layers)[j - 1];
    }
}

// Deep Boltzmann tree over a table of b visible and s output columns: appends one column of
// `states` categories per hidden unit b + s, ..., then writes in each row the number of the joint
// pattern the row shows on the unit's visible units, numbered by first appearance (a missing cell
// is a value of its own), and cuts the column's categories to the patterns seen. A unit without
// visible units gets 0 in every row and one category. `unit_set(C)` is the ascending set of
// visible units of hidden unit C; `hidden_layers` are the middle entries of LPT.
template <typename idx_t, typename UnitSet>
void initDBTLatent(CategoricalData& D, std::uint64_t visible, std::uint64_t outputs, std::uint64_t units,
                   const std::vector<size_t>* layers, std::uint64_t states, const UnitSet& unit_set) {
    const std::uint64_t hidden = units - visible - outputs;
    if (layers == nullptr || layers->size() < 2)
        throw std::logic_error(msg::INITLATENT_DBT_UNIT_COUNTS);
    std::uint64_t listed = 0;
    for (size_t j = 1; j + 1 < layers->size(); ++j)
        if (__builtin_add_overflow(listed, (*layers)[j], &listed))
            throw std::out_of_range(msg::LAYER_SIZES_IN_LPT_EXCEED_64_BIT);
    if (listed != hidden)
        throw std::logic_error(msg::hidden_units_vs_lpt(listed, hidden));
    if (D.columns() != visible + outputs)
        throw std::logic_error(msg::table_vs_tree_units(D.columns(), visible, outputs));
    latent_detail::check_rows<idx_t>(D);
    latent_detail::check_states<idx_t>(states);
    if (hidden > 0) latent_detail::check_unlocked(D);
    if (hidden == 0) return;

    // First pass, row by row: the pattern number of every (row, hidden unit), and each unit's
    // pattern count, before the table changes. A pattern's key is its codes in mixed radix
    // (categories + 1, missing as the last digit): looked up in a dense array when the unit's
    // space is small, hashed when it fits 64 bits, else hashed as the codes' bytes.
    struct Unit {
        std::vector<size_t> cols;
        std::vector<std::uint64_t> radix;
        bool fits = true;
        std::vector<std::int64_t> dense;
        std::unordered_map<std::uint64_t, std::uint64_t> hashed;
        std::unordered_map<std::string, std::uint64_t> bytes;
        std::uint64_t seen = 0;
    };
    constexpr std::uint64_t DENSE_LIMIT = std::uint64_t{1} << 16;
    const size_t N = D.size();
    const size_t n = D.read_columns();
    const std::uint16_t* codes = D.read_codes();
    std::vector<Unit> hidden_units(static_cast<size_t>(hidden));
    for (std::uint64_t h = 0; h < hidden; ++h) {
        Unit& u = hidden_units[static_cast<size_t>(h)];
        const std::uint64_t unit = visible + outputs + h;
        std::uint64_t space = 1;
        for (const auto v : *unit_set(unit)) {
            if (static_cast<std::uint64_t>(v) >= visible)
                throw std::logic_error(msg::hidden_unit_over_hidden(unit));
            u.cols.push_back(static_cast<size_t>(v));
            u.radix.push_back(static_cast<std::uint64_t>(D.categories(static_cast<size_t>(v))) + 1);
            if (__builtin_mul_overflow(space, u.radix.back(), &space)) u.fits = false;
        }
        if (u.fits && space <= DENSE_LIMIT) u.dense.assign(static_cast<size_t>(space), -1);
    }
    // The pattern number of row i on unit u, numbering a new pattern as the next one.
    std::string key_bytes;
    auto number_of = [&](Unit& u, size_t i) -> std::uint64_t {
        auto digit = [&](size_t j) -> std::uint64_t {
            const size_t c = u.cols[j];
            const size_t x = c < n ? codes[i * n + c] : D.get(i, c);
            return x == CategoricalData::MIS_VAL ? u.radix[j] - 1 : std::min<std::uint64_t>(x, u.radix[j] - 1);
        };
        std::uint64_t number;
        if (u.fits) {
            std::uint64_t key = 0;
            for (size_t j = 0; j < u.cols.size(); ++j) key = key * u.radix[j] + digit(j);
            if (!u.dense.empty()) {
                std::int64_t& slot = u.dense[static_cast<size_t>(key)];
                if (slot < 0) slot = static_cast<std::int64_t>(u.seen++);
                return static_cast<std::uint64_t>(slot);
            }
            number = u.hashed.try_emplace(key, u.seen).first->second;
        } else {
            key_bytes.clear();
            for (size_t j = 0; j < u.cols.size(); ++j) {
                const std::uint64_t x = digit(j);
                key_bytes.push_back(static_cast<char>(x & 0xFF));
                key_bytes.push_back(static_cast<char>(x >> 8));
            }
            number = u.bytes.try_emplace(key_bytes, u.seen).first->second;
        }
        if (number == u.seen) ++u.seen;
        return number;
    };
    for (size_t i = 0; i < N; ++i)
        for (Unit& u : hidden_units) number_of(u, i);
    for (std::uint64_t h = 0; h < hidden; ++h)
        if (hidden_units[static_cast<size_t>(h)].seen > states)
            throw std::logic_error(
                msg::hidden_unit_patterns(visible + outputs + h, hidden_units[static_cast<size_t>(h)].seen,
                                          states));

    // Second pass: append, write the numbers (every pattern is known now), cut the categories.
    const size_t first = D.columns();
    D.addColumns(static_cast<size_t>(hidden), static_cast<size_t>(states));
    for (size_t i = 0; i < N; ++i)
        for (size_t h = 0; h < hidden_units.size(); ++h)
            D.set(static_cast<unsigned short>(number_of(hidden_units[h], i)), i, first + h, false);
    for (size_t h = 0; h < hidden_units.size(); ++h)
        D.trimCategories(first + h, static_cast<unsigned short>(std::max<std::uint64_t>(hidden_units[h].seen, 1)));
}

} // namespace QZ
