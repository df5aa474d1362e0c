// Reader of comma-separated categorical data: codes number the names of a column (or of the
// whole table with shared categories) in the order of their first appearance.
#pragma once

#include "qz/data/categorical_data.h"

namespace QZ {

class CategoricalCSVData : public CategoricalData {
public:
    CategoricalCSVData(bool _h, char _m, bool _s, std::vector<std::vector<std::string>*>* _YN)
        : CategoricalData(_h, _m, _s, _YN) {}
    ~CategoricalCSVData() override = default;

    using CategoricalData::read;
    // Reads lines up to the end of the stream: the header line when the table has one, then one
    // row per non-empty line; every row must have as many fields as the first. A line ends at LF,
    // CRLF or a lone CR.
    void read(std::istream& inF) override;

private:
    // The code of one field of column col; creates the category unless the names are locked.
    std::uint16_t code_of(std::string_view field, size_t col, size_t row);
};

} // namespace QZ
