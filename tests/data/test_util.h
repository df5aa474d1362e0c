// Helpers shared by the data tests: tables from CSV text and expectations on exception texts.
#pragma once

#include "qz/data/categorical_csv_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

#include <unistd.h>

namespace qz_test {

inline std::unique_ptr<QZ::CategoricalCSVData> csv(const std::string& text, bool header = false,
                                                   char missing = '?', bool shared = false,
                                                   std::vector<std::vector<std::string>*>* names = nullptr) {
    auto table = std::make_unique<QZ::CategoricalCSVData>(header, missing, shared, names);
    std::istringstream in(text);
    table->read(in);
    return table;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

// Runs stmt and expects an exception of exactly type E whose text is exactly msg.
#define EXPECT_THROW_MSG(stmt, E, msg)                                                                       \
    do {                                                                                                     \
        try {                                                                                                \
            stmt;                                                                                            \
            ADD_FAILURE() << "no exception from " #stmt;                                                     \
        } catch (const E& e) {                                                                               \
            EXPECT_TRUE(typeid(e) == typeid(E)) << typeid(e).name();                                         \
            EXPECT_EQ(std::string(e.what()), std::string(msg));                                              \
        }                                                                                                    \
    } while (0)

// Runs stmt and expects an exception of exactly type E whose text contains part.
#define EXPECT_THROW_HAS(stmt, E, part)                                                                      \
    do {                                                                                                     \
        try {                                                                                                \
            stmt;                                                                                            \
            ADD_FAILURE() << "no exception from " #stmt;                                                     \
        } catch (const E& e) {                                                                               \
            EXPECT_TRUE(typeid(e) == typeid(E)) << typeid(e).name();                                         \
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();                      \
        }                                                                                                    \
    } while (0)
