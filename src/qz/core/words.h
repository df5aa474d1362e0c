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

template <typename T, std::size_t N>
using Table = std::array<std::pair<const char*, T>, N>;

// idx_t (register IDX).
inline constexpr Table<IdxType, 4> INDEX{{
    {"UINT8", codes::idxUINT8},
    {"UINT16", codes::idxUINT16},
    {"UINT32", codes::idxUINT32},
    {"UINT64", codes::idxUINT64},
}};

// val_t (register VAL).
inline constexpr Table<ValType, 7> VALUE{{
    {"UINT8", codes::valUINT8},
    {"UINT16", codes::valUINT16},
    {"UINT32", codes::valUINT32},
    {"UINT64", codes::valUINT64},
    {"FLT32", codes::valFLT32},
    {"FLT64", codes::valFLT64},
    {"FLTMPREC", codes::valFLTMPREC},
}};

// Inference engines (ALG, register INF).
inline constexpr Table<InfType, 4> ENGINE{{
    {"LBP", codes::LBP},
    {"JT", codes::JT},
    {"SQM", codes::SQM},
    {"EXT", codes::EXTERN},
}};

// Optimizers (ALG, register OPT).
inline constexpr Table<OptType, 5> OPTIMIZER{{
    {"GD", codes::GD},
    {"PL1", codes::PL1},
    {"FL1", codes::FL1},
    {"EA11", codes::EA11},
    {"IGD", codes::IGD},
}};

// Model representations (REP).
inline constexpr Table<ReparamType, 13> REPRESENTATION{{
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
}};

// Graph export formats (FMT).
inline constexpr Table<GraphExport, 3> EXPORT{{
    {"ADJ", codes::ADJ},
    {"TGF", codes::TGF},
    {"FG", codes::FG},
}};

// Graph kinds (GRA).
inline constexpr Table<GraphType, 13> GRAPH{{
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
}};

// The parser sets a selector's register to the position of the word it reads plus the list's first
// position: every table must number its codes so.
template <typename T, std::size_t N>
constexpr bool numbered_by_position(const Table<T, N>& table, std::size_t first) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(table[i].second) != first + i) return false;
    return true;
}
static_assert(numbered_by_position(INDEX, 0) && numbered_by_position(VALUE, 0) &&
              numbered_by_position(ENGINE, 0) && numbered_by_position(OPTIMIZER, 4) &&
              numbered_by_position(REPRESENTATION, 0) && numbered_by_position(EXPORT, 0) &&
              numbered_by_position(GRAPH, 0));

// The word of `code` in `table`, or the code in decimal where it has none.
template <typename T, std::size_t N>
std::string word_of(const Table<T, N>& table, std::size_t code) {
    for (const auto& [word, c] : table)
        if (static_cast<std::size_t>(c) == code) return word;
    return std::to_string(code);
}

} // namespace QZ::words
