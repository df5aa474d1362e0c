// The one-byte codes every area shares: numeric configurations, engines, optimizers, graph kinds,
// graph export formats and model representations.
#pragma once

#include <cstdint>
#include <type_traits>

namespace QZ {

// The enumerations live in their own namespace so that their enumerators (FILE among them) do not
// shadow other names inside namespace QZ; the types are re-exported below and by QZ::vm_t.
namespace codes {

// Width of the index type idx_t (register IDX).
enum IdxType : std::uint8_t { idxUINT8 = 0, idxUINT16 = 1, idxUINT32 = 2, idxUINT64 = 3 };

// Value type val_t (register VAL); the integer codes equal the index code of the same width and
// valFLTMPREC runs as valFLT64.
enum ValType : std::uint8_t {
    valUINT8 = 0,
    valUINT16 = 1,
    valUINT32 = 2,
    valUINT64 = 3,
    valFLT32 = 4,
    valFLT64 = 5,
    valFLTMPREC = 6
};

// Inference engine (register INF).
enum InfType : std::uint8_t { LBP = 0, JT = 1, SQM = 2, EXTERN = 3 };

// Optimizer (register OPT); the codes start at 4, 0 names no optimizer.
enum OptType : std::uint8_t { GD = 4, PL1 = 5, FL1 = 6, EA11 = 7, IGD = 8 };

// Graph export format (register FMT).
enum GraphExport : std::uint8_t { ADJ = 0, TGF = 1, FG = 2 };

// Graph kind (register GRA, a model container's gtype).
enum GraphType : std::uint8_t {
    FILE = 0,
    CHAIN = 1,
    GRID = 2,
    STAR = 3,
    RBM = 4,
    FULL = 5,
    CHOWLIU = 6,
    ELEMGM = 7,
    OTHER = 8,
    JTG = 9,
    DBT = 10,
    ST = 11,
    CLIQUES = 12
};

} // namespace codes

using codes::GraphExport;
using codes::GraphType;
using codes::IdxType;
using codes::InfType;
using codes::OptType;
using codes::ValType;

// Model representation (register REP, a model container's decay): NONE is the pairwise model,
// STRF_* the decay kernels of the spatio-temporal field, then the integer, deep Boltzmann tree
// and Ising representations.
enum ReparamType : std::uint32_t {
    NONE = 0,
    STRF_LI = 1,
    STRF_QU = 2,
    STRF_CU = 3,
    STRF_RA = 4,
    STRF_EX = 5,
    STRF_IQU = 6,
    STRF_ICU = 7,
    STRF_IRA = 8,
    STRF_IEX = 9,
    INTEGERREP = 10,
    DBTREP = 11,
    ISING = 12
};

// The code of an index type, as IDX and a container's itype hold it.
template <typename idx_t>
constexpr IdxType idx_code() {
    static_assert(sizeof(idx_t) == 1 || sizeof(idx_t) == 2 || sizeof(idx_t) == 4 || sizeof(idx_t) == 8);
    if constexpr (sizeof(idx_t) == 1)
        return codes::idxUINT8;
    else if constexpr (sizeof(idx_t) == 2)
        return codes::idxUINT16;
    else if constexpr (sizeof(idx_t) == 4)
        return codes::idxUINT32;
    else
        return codes::idxUINT64;
}

// The code of a value type over idx_t, as VAL and a container's vtype hold it.
template <typename idx_t, typename val_t>
constexpr ValType val_code() {
    if constexpr (std::is_same_v<val_t, float>)
        return codes::valFLT32;
    else if constexpr (std::is_same_v<val_t, double>)
        return codes::valFLT64;
    else {
        static_assert(std::is_same_v<val_t, idx_t>, "integer values have the index type");
        return static_cast<ValType>(idx_code<idx_t>());
    }
}

} // namespace QZ
