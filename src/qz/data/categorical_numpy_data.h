// A table over a buffer of 16-bit codes that the host owns: the codes are used in place, never
// copied or released, and writes through set land in the host's buffer.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "qz/data/categorical_data.h"

namespace QZ {

class CategoricalNumPyData : public CategoricalData {
public:
    // S: one category set serves every column; _YN: null, or the locked category names.
    CategoricalNumPyData(bool S, std::vector<std::vector<std::string>*>* _YN)
        : CategoricalData(false, '?', S, _YN) {
        myData = false;
    }
    ~CategoricalNumPyData() override = default;

    using CategoricalData::read;
    // Adopts the host buffer inP of _N rows by _n columns, row-major, MIS_VAL for a missing cell.
    // Unless the categories are locked, column i gets the categories "0" up to its largest code.
    void read(unsigned short* inP, size_t _N, size_t _n);
    // A host buffer is never read from a stream: does nothing.
    void read(std::istream&) override {}
};

} // namespace QZ
