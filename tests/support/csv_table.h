// A categorical table read from CSV text, as LDX reads a file: the smallest data set a test can
// write by hand.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qz/data/categorical_csv_data.h"

namespace qz_test {

// Without a header line by default; missing cells spelt "?"; with names, the categories of column
// j are locked to *names[j] in that order.
inline std::unique_ptr<QZ::CategoricalCSVData> csv(const std::string& text, bool header = false,
                                                   char missing = '?', bool shared = false,
                                                   std::vector<std::vector<std::string>*>* names = nullptr) {
    auto table = std::make_unique<QZ::CategoricalCSVData>(header, missing, shared, names);
    std::istringstream in(text);
    table->read(in);
    return table;
}

} // namespace qz_test
