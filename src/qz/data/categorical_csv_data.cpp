#include "qz/data/categorical_csv_data.h"
#include "qz/core/messages.h"

#include <algorithm>
#include <istream>
#include <streambuf>
#include <string>

namespace QZ {

namespace {

// Splits line at every "," into views of it; fields is cleared first.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) break;
        fields.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    fields.push_back(line.substr(start));
}

// Reads one line into line, without its end: a line ends at LF, CRLF or a lone CR, so a CR never
// reaches a cell. Answers false at the end of the input when no character was read.
bool read_line(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf* buf = in.rdbuf();
    using Traits = std::streambuf::traits_type;
    for (;;) {
        const Traits::int_type c = buf->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(std::ios::eofbit);
            return !line.empty();
        }
        const char ch = Traits::to_char_type(c);
        if (ch == '\n') return true;
        if (ch == '\r') {
            if (Traits::eq_int_type(buf->sgetc(), Traits::to_int_type('\n'))) buf->sbumpc();
            return true;
        }
        line.push_back(ch);
    }
}

} // namespace

std::uint16_t CategoricalCSVData::code_of(std::string_view field, size_t col, size_t row) {
    if (field.empty()) throw std::out_of_range(msg::empty_field(row + 1, read_column_label(col)));
    if (field.front() == missingChar) return MIS_VAL;
    if (states_locked) {
        const CategoryMap& map = *states[col];
        const auto it = map.find(field);
        return it == map.end() ? MIS_VAL : static_cast<std::uint16_t>(it->second);
    }
    const size_t e = sharedStates ? 0 : col;
    ensure_entries(e + 1);
    CategoryMap& map = *states[e];
    const auto it = map.find(field);
    if (it != map.end()) return static_cast<std::uint16_t>(it->second);
    if (map.size() >= MAX_CATEGORIES)
        throw std::logic_error(
            msg::too_many_categories(sharedStates, sharedStates ? "" : read_column_label(col)));
    const size_t code = map.size();
    map.emplace(std::string(field), code);
    return static_cast<std::uint16_t>(code);
}

void CategoricalCSVData::read(std::istream& inF) {
    std::string line;
    std::vector<std::string_view> fields;
    if (hasHeader && read_line(inF, line)) {
        split_fields(line, fields);
        header.assign(fields.begin(), fields.end());
    }
    std::vector<std::uint16_t> codes;
    size_t rows = 0;
    size_t width = 0;
    while (read_line(inF, line)) {
        if (line.empty()) continue;
        split_fields(line, fields);
        if (rows == 0) {
            width = fields.size();
            if (states_locked && width > states.size())
                throw std::logic_error(msg::rows_wider_than_category_lists(width, states.size()));
            // Every column's category entry at once, within the memory budget.
            if (!states_locked) ensure_entries(sharedStates ? 1 : width);
        } else if (fields.size() != width) {
            throw std::logic_error(msg::I_IS_N_TIMES_N);
        }
        reserve_codes(codes, checked_add(codes.size(), width, "data table"), "data table");
        for (size_t col = 0; col < width; ++col) codes.push_back(code_of(fields[col], col, rows));
        ++rows;
    }
    if (hasHeader && rows > 0 && header.size() < width)
        throw std::logic_error(msg::header_narrower_than_rows(header.size(), width));

    N = rows;
    n = width;
    adopt_codes(std::move(codes));
    added.assign(n, false);
    // A column whose cells are all missing keeps an empty category list; a model refuses it as a
    // vertex without states.
    ensure_entries(sharedStates ? 1 : n);
    if (sharedStates)
        names_from_map(0);
    else
        for (size_t col = 0; col < n; ++col) names_from_map(col);
}

} // namespace QZ
