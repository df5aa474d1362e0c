// A context on a string stream with helpers for the loading operations: running programs, files in
// a scratch folder, the held objects as typed views, and the twelve numeric configurations.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "../support/context.h"
#include "qz/data/categorical_data.h"
#include "qz/graph/abstract_graph.h"
#include "qz/io/io.h"
#include "qz/vm/vm.h"

namespace ops_test {

// The text of the small example table: 3 binary columns, 4 rows, 30 bytes.
inline const std::string ABC = "a,b,c\n0,1,0\n1,1,0\n0,0,1\n1,0,1\n";

// The binary data file: magic, rows, columns, shared state count, one byte per cell.
inline constexpr std::uint64_t BINARY_MAGIC = 0x2300246e69627a71ULL;
inline std::string binary_file(std::uint64_t magic, std::uint64_t rows, std::uint64_t cols,
                               std::uint64_t states, const std::vector<unsigned char>& cells) {
    std::string s;
    for (const std::uint64_t x : {magic, rows, cols, states})
        for (int b = 0; b < 8; ++b) s += static_cast<char>((x >> (8 * b)) & 0xFF);
    s.append(cells.begin(), cells.end());
    return s;
}

inline std::string fixture(const std::string& name) {
    return std::string(QZ_TEST_DATA_DIR) + "/" + name;
}

// One numeric configuration: the index and value types and the words that select them.
template <typename I, typename V>
struct Config : qz_test::Config<I, V> {
    static std::string words() {
        std::string idx = sizeof(I) == 1   ? "UINT8"
                          : sizeof(I) == 2 ? "UINT16"
                          : sizeof(I) == 4 ? "UINT32"
                                           : "UINT64";
        std::string val = std::is_same_v<V, float> ? "FLT32" : std::is_same_v<V, double> ? "FLT64" : idx;
        return "idx_t " + idx + " val_t " + val;
    }
};

using AllConfigs = ::testing::Types<
    Config<std::uint8_t, std::uint8_t>, Config<std::uint8_t, float>, Config<std::uint8_t, double>,
    Config<std::uint16_t, std::uint16_t>, Config<std::uint16_t, float>, Config<std::uint16_t, double>,
    Config<std::uint32_t, std::uint32_t>, Config<std::uint32_t, float>, Config<std::uint32_t, double>,
    Config<std::uint64_t, std::uint64_t>, Config<std::uint64_t, float>, Config<std::uint64_t, double>>;

// The configurations whose indices count the rows of the real data sets.
using WideConfigs = ::testing::Types<
    Config<std::uint16_t, std::uint16_t>, Config<std::uint16_t, float>, Config<std::uint16_t, double>,
    Config<std::uint32_t, std::uint32_t>, Config<std::uint32_t, float>, Config<std::uint32_t, double>,
    Config<std::uint64_t, std::uint64_t>, Config<std::uint64_t, float>, Config<std::uint64_t, double>>;

class OpsTest : public ::testing::Test, public qz_test::Context {
protected:
    std::filesystem::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / ("qz_ops_load_" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Writes text into a file of the scratch folder; answers its path.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the program and answers the message of the exception it must throw, which must be
    // exactly an E (std::logic_error excludes its subclass std::out_of_range).
    template <typename E = std::logic_error>
    std::string run_error(std::vector<std::string> lines) {
        try {
            run(std::move(lines));
        } catch (const E& e) {
            EXPECT_EQ(typeid(e), typeid(E)) << e.what();
            return e.what();
        }
        ADD_FAILURE() << "the program did not throw";
        return "";
    }

    // Runs the program, which must fail with some error; answers its message.
    std::string run_fails(std::vector<std::string> lines) {
        try {
            run(std::move(lines));
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << "the program did not throw";
        return "";
    }

    // Loads the example table from a file and builds a chain model over it.
    void chain_model(const std::string& config) {
        run({config, "DFN '" + file("abc.csv", ABC) + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;"});
    }

    double real(QZ::VarType v) const { return std::bit_cast<double>(vm.get(v)); }
    std::string text(QZ::VarType v) const {
        const std::string* s = vm.getS(v);
        return s ? *s : "<none>";
    }
    QZ::CategoricalData* data() const { return static_cast<QZ::CategoricalData*>(vm.getP(QZ::DPT)); }
    template <typename idx_t>
    QZ::AbstractGraph<idx_t>* graph() const {
        return static_cast<QZ::AbstractGraph<idx_t>*>(vm.getP(QZ::GPT));
    }
    template <typename idx_t, typename val_t>
    QZ::IO<idx_t, val_t>* model() const {
        return static_cast<QZ::IO<idx_t, val_t>*>(vm.getP(QZ::MPT));
    }
    // The edges of a graph as (s, t) pairs in edge order.
    template <typename idx_t>
    static std::vector<std::pair<int, int>> edges(const QZ::AbstractGraph<idx_t>& g) {
        std::vector<std::pair<int, int>> list;
        for (std::uint64_t e = 0; e < g.edges(); ++e) {
            idx_t s = 0, t = 0;
            g.edge(static_cast<idx_t>(e), s, t);
            list.emplace_back(static_cast<int>(s), static_cast<int>(t));
        }
        return list;
    }
};

template <typename C>
class TypedOpsTest : public OpsTest {
protected:
    QZ::IO<typename C::idx_t, typename C::val_t>* io() const {
        return model<typename C::idx_t, typename C::val_t>();
    }
};

// A suite over the twelve configurations, chosen at run time by their words, for tests of the
// dispatch and of refusals that do not depend on the numeric types: each body is compiled once. The
// held objects are read through the helpers below, each compiled once per configuration.
class WordsOpsTest : public OpsTest, public ::testing::WithParamInterface<qz_test::ConfigWords> {
protected:
    std::string words() const { return GetParam().words(); }

    // The model container's graph G and graph kind.
    const void* model_graph() const {
        return qz_test::visit_config(
            GetParam(), [this]<typename I, typename V>() -> const void* { return model<I, V>()->G; });
    }
    std::size_t model_gtype() const {
        return qz_test::visit_config(
            GetParam(), [this]<typename I, typename V>() -> std::size_t { return model<I, V>()->gtype; });
    }
    // The container's statistics: odim, sdim, the odim offsets of woff and the sdim counts of E.
    struct Statistics {
        std::size_t odim = 0, sdim = 0;
        std::vector<std::size_t> woff;
        std::vector<double> E;
    };
    Statistics model_statistics() const {
        return qz_test::visit_config(GetParam(), [this]<typename I, typename V>() {
            const auto* io = model<I, V>();
            return Statistics{io->odim, io->sdim, std::vector<std::size_t>(io->woff, io->woff + io->odim),
                              std::vector<double>(io->E, io->E + io->sdim)};
        });
    }
    // The edges of the graph in GPT.
    std::vector<std::pair<int, int>> graph_edges() const {
        return qz_test::visit_config(GetParam(),
                                     [this]<typename I, typename V>() { return edges(*graph<I>()); });
    }
};

inline const auto EVERY_CONFIG = ::testing::ValuesIn(qz_test::ALL_CONFIG_WORDS);

} // namespace ops_test
