// The words of the command language for each shared code: the one table per enumeration that the
// parser's selector lists, the refusals and the engine table read. A word's position in its table is
// the order in which the parser tries it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "qz/core/codes.h"

namespace QZ::words {

// A table of words with their codes. Each table below takes its size from its rows, so a new word is
// one line.
template <typename T, std::size_t N>
using Table = std::array<std::pair<const char*, T>, N>;

// idx_t (register IDX).
inline constexpr auto INDEX = std::to_array<std::pair<const char*, IdxType>>({
    {"UINT8", codes::idxUINT8},
    {"UINT16", codes::idxUINT16},
    {"UINT32", codes::idxUINT32},
    {"UINT64", codes::idxUINT64},
});

// val_t (register VAL).
inline constexpr auto VALUE = std::to_array<std::pair<const char*, ValType>>({
    {"UINT8", codes::valUINT8},
    {"UINT16", codes::valUINT16},
    {"UINT32", codes::valUINT32},
    {"UINT64", codes::valUINT64},
    {"FLT32", codes::valFLT32},
    {"FLT64", codes::valFLT64},
    {"FLTMPREC", codes::valFLTMPREC},
});

// Inference engines (ALG, register INF). A new engine's code is the first number after the last
// optimizer's: the numbers after EXT are the optimizers'.
inline constexpr auto ENGINE = std::to_array<std::pair<const char*, InfType>>({
    {"LBP", codes::LBP},
    {"JT", codes::JT},
    {"SQM", codes::SQM},
    {"EXT", codes::EXTERN},
});

// Optimizers (ALG, register OPT).
inline constexpr auto OPTIMIZER = std::to_array<std::pair<const char*, OptType>>({
    {"GD", codes::GD},
    {"PL1", codes::PL1},
    {"FL1", codes::FL1},
    {"EA11", codes::EA11},
    {"IGD", codes::IGD},
});

// Model representations (REP).
inline constexpr auto REPRESENTATION = std::to_array<std::pair<const char*, ReparamType>>({
    {"NONE", NONE},
    {"STLINEAR", STRF_LI},
    {"STQUAD", STRF_QU},
    {"STCUBIC", STRF_CU},
    {"STRATIONAL", STRF_RA},
    {"STEXPONENTIAL", STRF_EX},
    {"STINVQUAD", STRF_IQU},
    {"STINVCUBIC", STRF_ICU},
    {"STINVRATIONAL", STRF_IRA},
    {"STINVEXPONENTIAL", STRF_IEX},
    {"INTEGER", INTEGERREP},
    {"DBT", DBTREP},
    {"ISING", ISING},
});

// Graph export formats (FMT).
inline constexpr auto EXPORT = std::to_array<std::pair<const char*, GraphExport>>({
    {"ADJ", codes::ADJ},
    {"TGF", codes::TGF},
    {"FG", codes::FG},
});

// Graph kinds (GRA).
inline constexpr auto GRAPH = std::to_array<std::pair<const char*, GraphType>>({
    {"FILE", codes::FILE},
    {"CHAIN", codes::CHAIN},
    {"GRID", codes::GRID},
    {"STAR", codes::STAR},
    {"RBM", codes::RBM},
    {"FULL", codes::FULL},
    {"CHOWLIU", codes::CHOWLIU},
    {"ELEMGM", codes::ELEMGM},
    {"OTHER", codes::OTHER},
    {"JT", codes::JTG},
    {"DBT", codes::DBT},
    {"ST", codes::ST},
    {"CLIQUES", codes::CLIQUES},
});

// The parser sets a selector's register to the code of the word it reads and takes a code written as
// a number for its word, so the codes of a table are distinct. Engines and optimizers share ALG's
// numbers: an engine's code is never an optimizer's (a new engine takes the first number after the
// last optimizer, so `ALG 4;` stays GD).
template <typename T, std::size_t N, typename U, std::size_t M>
constexpr bool distinct_codes(const Table<T, N>& a, const Table<U, M>& b) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < M; ++j)
            if (static_cast<std::size_t>(a[i].second) == static_cast<std::size_t>(b[j].second)) return false;
    return true;
}
template <typename T, std::size_t N>
constexpr bool distinct_codes(const Table<T, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (table[i].second == table[j].second) return false;
    return true;
}
static_assert(distinct_codes(INDEX) && distinct_codes(VALUE) && distinct_codes(ENGINE) &&
              distinct_codes(OPTIMIZER) && distinct_codes(REPRESENTATION) && distinct_codes(EXPORT) &&
              distinct_codes(GRAPH) && distinct_codes(ENGINE, OPTIMIZER));

// The word of `code` in `table`, or the code in decimal where it has none.
template <typename T, std::size_t N>
std::string word_of(const Table<T, N>& table, std::size_t code) {
    for (const auto& [word, c] : table)
        if (static_cast<std::size_t>(c) == code) return word;
    return std::to_string(code);
}

// The codes of `table` as a selector takes them written as numbers, in the table's order: a run of
// consecutive codes as "first to last", runs separated by ", " ("0 to 3").
template <typename T, std::size_t N>
std::string codes_text(const Table<T, N>& table) {
    std::string text;
    for (std::size_t i = 0; i < N;) {
        const auto first = static_cast<std::size_t>(table[i].second);
        std::size_t last = first;
        for (++i; i < N && static_cast<std::size_t>(table[i].second) == last + 1; ++i) ++last;
        if (!text.empty()) text += ", ";
        text += std::to_string(first);
        if (last != first) text += " to " + std::to_string(last);
    }
    return text;
}

// The words of `table` whose codes `keep` accepts, in the table's order, as "GD, PL1 or FL1".
template <typename T, std::size_t N, typename Keep>
std::string words_where(const Table<T, N>& table, Keep keep) {
    std::size_t left = 0;
    for (const auto& [word, code] : table) left += keep(code) ? 1 : 0;
    std::string words;
    for (const auto& [word, code] : table) {
        if (!keep(code)) continue;
        --left;
        words += word;
        words += left > 1 ? ", " : left == 1 ? " or " : "";
    }
    return words;
}

} // namespace QZ::words
