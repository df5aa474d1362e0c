// A numeric configuration as one type, for typed tests over index widths and value types, and the
// lists of configurations and index types the typed tests run over.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace qz_test {

template <typename I, typename V>
struct Config {
    using idx_t = I;
    using val_t = V;
};

// The twelve configurations: every index width with float, double and its own unsigned type.
using AllConfigs = ::testing::Types<
    Config<std::uint8_t, float>, Config<std::uint8_t, double>, Config<std::uint8_t, std::uint8_t>,
    Config<std::uint16_t, float>, Config<std::uint16_t, double>, Config<std::uint16_t, std::uint16_t>,
    Config<std::uint32_t, float>, Config<std::uint32_t, double>, Config<std::uint32_t, std::uint32_t>,
    Config<std::uint64_t, float>, Config<std::uint64_t, double>, Config<std::uint64_t, std::uint64_t>>;

// The eight with floating-point values.
using FloatConfigs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint8_t, double>,
                                      Config<std::uint16_t, float>, Config<std::uint16_t, double>,
                                      Config<std::uint32_t, float>, Config<std::uint32_t, double>,
                                      Config<std::uint64_t, float>, Config<std::uint64_t, double>>;

// One floating-point configuration per index width, float and double in turn.
using MixedFloatConfigs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint16_t, double>,
                                           Config<std::uint32_t, float>, Config<std::uint64_t, double>>;

// The four with integer values as wide as the indices.
using IntConfigs =
    ::testing::Types<Config<std::uint8_t, std::uint8_t>, Config<std::uint16_t, std::uint16_t>,
                     Config<std::uint32_t, std::uint32_t>, Config<std::uint64_t, std::uint64_t>>;

// The four index widths.
using IndexTypes = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>;

} // namespace qz_test
