// The numeric configurations the library is built for, as lists that stamp a class template once
// per configuration: QZ_FLOAT_CONFIGS(extern template class LBP) declares LBP<std::uint8_t, float>,
// LBP<std::uint8_t, double>, ... and QZ_FLOAT_CONFIGS(template class LBP) defines them.
//
// Engines, models and optimizers are compiled once per configuration in the library (the
// instances.cpp of their area); their headers declare those instantiations extern, so code that
// includes them links against the library's copy instead of compiling its own.
#pragma once

#include <cstdint>

// The four index widths, for templates over idx_t alone.
#define QZ_INDEX_TYPES(P)                                                                                    \
    P<std::uint8_t>;                                                                                         \
    P<std::uint16_t>;                                                                                        \
    P<std::uint32_t>;                                                                                        \
    P<std::uint64_t>;

// The four integer configurations: values of the index type.
#define QZ_INTEGER_CONFIGS(P)                                                                                \
    P<std::uint8_t, std::uint8_t>;                                                                           \
    P<std::uint16_t, std::uint16_t>;                                                                         \
    P<std::uint32_t, std::uint32_t>;                                                                         \
    P<std::uint64_t, std::uint64_t>;

// The eight floating-point configurations: float and double values over each index width.
#define QZ_FLOAT_CONFIGS(P)                                                                                  \
    P<std::uint8_t, float>;                                                                                  \
    P<std::uint8_t, double>;                                                                                 \
    P<std::uint16_t, float>;                                                                                 \
    P<std::uint16_t, double>;                                                                                \
    P<std::uint32_t, float>;                                                                                 \
    P<std::uint32_t, double>;                                                                                \
    P<std::uint64_t, float>;                                                                                 \
    P<std::uint64_t, double>;

// All twelve configurations.
#define QZ_ALL_CONFIGS(P) QZ_INTEGER_CONFIGS(P) QZ_FLOAT_CONFIGS(P)

// The twelve configurations as arguments of a macro F(idx_t, val_t), for function templates, whose
// explicit instantiations spell out their signatures.
#define QZ_ALL_CONFIG_PAIRS(F)                                                                               \
    F(std::uint8_t, std::uint8_t)                                                                            \
    F(std::uint16_t, std::uint16_t)                                                                          \
    F(std::uint32_t, std::uint32_t)                                                                          \
    F(std::uint64_t, std::uint64_t)                                                                          \
    F(std::uint8_t, float)                                                                                   \
    F(std::uint8_t, double)                                                                                  \
    F(std::uint16_t, float)                                                                                  \
    F(std::uint16_t, double)                                                                                 \
    F(std::uint32_t, float)                                                                                  \
    F(std::uint32_t, double)                                                                                 \
    F(std::uint64_t, float)                                                                                  \
    F(std::uint64_t, double)
