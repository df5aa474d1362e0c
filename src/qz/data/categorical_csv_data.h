// Reader of comma-separated categorical data: codes number the names of a column (or of the
// whole table with shared categories) in the order of their first appearance.
#pragma once

#include "qz/data/categorical_data.h"

#include <istream>
#include <string>
#include <string_view>
#include <vector>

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
    // Reads the host's CSV text in place, as read does a stream holding it.
    void read_text(std::string_view text);

private:
    class Parser;
};

} // namespace QZ
