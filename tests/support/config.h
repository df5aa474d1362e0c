// A numeric configuration as one type, for typed tests over index widths and value types, and the
// lists of configurations and index types the typed tests run over.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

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

// One configuration as the words that select it in a program, for suites that test the dispatch
// to the typed operations rather than their arithmetic: such a suite's bodies are compiled once and
// run in every configuration, chosen at run time.
struct ConfigWords {
    std::size_t idx_bytes; // 1, 2, 4 or 8
    char val;              // 'f' float, 'd' double, 'i' the index type
    std::string idx() const { return "UINT" + std::to_string(8 * idx_bytes); }
    std::string value() const { return val == 'f' ? "FLT32" : val == 'd' ? "FLT64" : idx(); }
    std::string words() const { return "idx_t " + idx() + " val_t " + value(); }
    bool floating() const { return val != 'i'; }
};

inline void PrintTo(const ConfigWords& c, std::ostream* os) {
    *os << c.words();
}

// The twelve, in the order of AllConfigs's index widths, each with its integer type, float and double.
inline const ConfigWords ALL_CONFIG_WORDS[] = {{1, 'i'}, {1, 'f'}, {1, 'd'}, {2, 'i'}, {2, 'f'}, {2, 'd'},
                                               {4, 'i'}, {4, 'f'}, {4, 'd'}, {8, 'i'}, {8, 'f'}, {8, 'd'}};

// The test name of a configuration, e.g. UINT16_FLT64.
inline std::string config_name(const ::testing::TestParamInfo<ConfigWords>& info) {
    return info.param.idx() + "_" + info.param.value();
}

// Calls f.template operator()<idx_t, val_t>() in the configuration c.
template <typename I, typename F>
decltype(auto) visit_value(const ConfigWords& c, F&& f) {
    if (c.val == 'f') return f.template operator()<I, float>();
    if (c.val == 'd') return f.template operator()<I, double>();
    return f.template operator()<I, I>();
}
template <typename F>
decltype(auto) visit_config(const ConfigWords& c, F&& f) {
    if (c.idx_bytes == 1) return visit_value<std::uint8_t>(c, f);
    if (c.idx_bytes == 2) return visit_value<std::uint16_t>(c, f);
    if (c.idx_bytes == 4) return visit_value<std::uint32_t>(c, f);
    return visit_value<std::uint64_t>(c, f);
}

} // namespace qz_test
