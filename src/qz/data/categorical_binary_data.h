// Reader of the binary data file: an 8-byte magic, the row, column and state counts (64-bit
// little-endian), then one byte per cell, row by row; every column has the states "0".."S-1".
#pragma once

#include <cstdint>
#include <istream>

#include "qz/data/categorical_data.h"

namespace QZ {

class CategoricalBinaryData : public CategoricalData {
public:
    // The magic "qzbin$\0#" read as a little-endian 64-bit number.
    static constexpr std::uint64_t MAGIC = 0x2300246e69627a71ULL;

    CategoricalBinaryData() : CategoricalData(false, '?', true, nullptr) {}
    ~CategoricalBinaryData() override = default;

    using CategoricalData::read;
    // Refuses a stream without the magic, a file shorter than its header announces, a cell count
    // that overflows, and a byte at or above the state count.
    void read(std::istream& inF) override;
};

} // namespace QZ
