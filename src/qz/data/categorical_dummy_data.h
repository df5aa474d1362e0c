// An empty table of a given width that sampling fills row by row through addRow.
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/messages/data.h"
#include "qz/data/categorical_data.h"

namespace QZ {

class CategoricalDummyData : public CategoricalData {
public:
    // An empty table of _n read columns and no rows; _YN (one name list per column, or null)
    // becomes the columns' locked category names.
    CategoricalDummyData(bool _h, char _m, bool _s, std::vector<std::vector<std::string>*>* _YN, size_t _n)
        : CategoricalData(_h, _m, _s, _YN) {
        n = _n;
        added.assign(n, false);
        ensure_entries(n);
    }
    ~CategoricalDummyData() override = default;

    using CategoricalData::read;
    // The empty table is filled by addRow only; reading it from a stream is refused.
    void read(std::istream&) override { throw std::logic_error(msg::EMPTY_DATA_TABLE_CAN_NOT_BE_READ); }
};

} // namespace QZ
