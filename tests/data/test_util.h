// Helpers shared by the data tests: files, the outputs of a count and expectations on exception
// texts; tables from CSV text come from csv_table.h.
#pragma once

#include "../support/csv_table.h"
#include "qz/data/categorical_csv_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <unistd.h>

namespace qz_test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The outputs of one count of statistics (offsets of the weights, then the counts), released with
// the object.
template <typename idx_t, typename val_t>
struct Counts {
    val_t* E = nullptr;
    idx_t* woff = nullptr;
    idx_t odim = 0, sdim = 0;
    Counts() = default;
    Counts(const Counts&) = delete;
    Counts& operator=(const Counts&) = delete;
    ~Counts() {
        delete[] E;
        delete[] woff;
    }
    std::vector<idx_t> offsets() const { return std::vector<idx_t>(woff, woff + odim); }
    std::vector<double> counts() const { return std::vector<double>(E, E + sdim); }
};

// A file in the test's temporary directory, removed when the object goes.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& name)
        : path((std::filesystem::temp_directory_path() /
                (std::string("qz_data_") + std::to_string(::getpid()) + "_" + name))
                   .string()) {}
    ~TempFile() { std::filesystem::remove(path); }
    void write(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
};

} // namespace qz_test

// Runs stmt and expects an exception of exactly type E; check then tests its text, e.what().
#define EXPECT_THROW_TEXT(stmt, E, check)                                                                    \
    do {                                                                                                     \
        try {                                                                                                \
            stmt;                                                                                            \
            ADD_FAILURE() << "no exception from " #stmt;                                                     \
        } catch (const E& e) {                                                                               \
            EXPECT_TRUE(typeid(e) == typeid(E)) << typeid(e).name();                                         \
            check;                                                                                           \
        }                                                                                                    \
    } while (0)

// The text is exactly msg.
#define EXPECT_THROW_MSG(stmt, E, msg)                                                                       \
    EXPECT_THROW_TEXT(stmt, E, EXPECT_EQ(std::string(e.what()), std::string(msg)))

// The text contains part.
#define EXPECT_THROW_HAS(stmt, E, part)                                                                      \
    EXPECT_THROW_TEXT(stmt, E, EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what())
