// Message texts of data tables and their statistics: reading, converting and counting columns and rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/messages/ranges.h"
#include "qz/core/numbered_name.h"

namespace QZ::msg {

inline constexpr char BINARY_DATA_MAGIC[] = "magic == 0x2300246e69627a71";
// Both texts of ragged_row begin with this condition, so a caller that matches on it recognises a
// ragged row whichever of the two it gets.
inline constexpr char I_IS_N_TIMES_N[] = "i==n*N";
// A CSV data row whose field count differs from the first data row's. One that holds a NUL byte, which
// no text does, is the row of a binary file.
inline std::string ragged_row(std::uint64_t row, std::uint64_t fields, std::uint64_t width, bool nul) {
    // The NUL case comes first and leaves out `fields` and `width`: in a binary file the bytes
    // that happen to equal a comma or a line end give counts that tell the user nothing.
    if (nul)
        return std::string(I_IS_N_TIMES_N) + ": not a CSV table: data row " + std::to_string(row) +
               " holds a NUL byte, which no text holds (LDX DPT reads CSV text or a binary data file, "
               "LDX MPT a model file that STORE MPT wrote)";
    // Only the first count carries a noun and so needs the singular: row 3 with 1 field against a
    // width of 4 gives "data row 3 has 1 field where the first has 4".
    return std::string(I_IS_N_TIMES_N) + ": data row " + std::to_string(row) + " has " +
           std::to_string(fields) + (fields == 1 ? " field" : " fields") + " where the first has " +
           std::to_string(width) + " (data rows count from 1, without the header line and blank lines)";
}
inline constexpr char COL_BELOW_N_H[] = "col<n+H";
inline constexpr char IGNORE_OR_COL_BELOW_N_H[] = "ignore || col<n+H";
inline constexpr char ROW_BELOW_N[] = "row<N";
inline constexpr char IGNORE_OR_V_A_CATEGORY[] = "ignore || v<categories(col) || v==MIS_VAL";
inline constexpr char C_BELOW_N_H[] = "c<n+H";
inline constexpr char X_BELOW_CATEGORIES_0[] = "x<categories(0)";
inline constexpr char X_BELOW_CATEGORIES_C[] = "x<categories(c)";
inline constexpr char X_SIZE_AT_LEAST_N[] = "x.size()>=n";
// The limit 65535 is spelled out again in too_many_categories and binary_data_too_many_states, so
// the three texts have to agree.
inline constexpr char COLUMN_HOLDS_AT_MOST_65535[] = "a column holds at most 65535 categories";
inline constexpr char TOO_MANY_COLUMNS[] = "too many columns";
// The number is 2^32 - 2, one less than the largest unsigned 32-bit value.
inline constexpr char TOO_MANY_CATEGORY_NAMES[] = "a table holds at most 4294967294 category names";
inline constexpr char COL_ADDED_LATENT[] = "col>=n && col<n+H && added[col]";
inline constexpr char COL_AND_ROW_IN_TABLE[] = "col<n+H && row<N";
inline constexpr char EMPTY_DATA_TABLE_CAN_NOT_BE_READ[] =
    "an empty data table can not be read from a stream";
inline constexpr char HOST_BUFFER_HOLDS_MORE_CELLS_THAN[] = "host buffer holds more cells than fit in memory";
inline constexpr char HOST_BUFFER_IS_NULL[] = "host buffer is null";
inline constexpr char TOO_MANY_CENTRES[] = "too many centres";
inline constexpr char STATISTICS_OF_THIS_GRAPH_DO_NOT_FIT[] =
    "the statistics of this graph do not fit the index type";
inline constexpr char ROWS_EXCEED_STATISTICS_TYPE[] =
    "the data has more rows than the statistics' value type can count";
inline constexpr char COUNT_SIZE_NEEDS_NO_MISSING[] =
    "counting all vertex sets of a size at once needs a table without missing cells";

// shown_file keeps up to 4096 bytes of the path, where shown would cut it after 60 and could drop
// the file name at its end. No quotes are put around it.
inline std::string cannot_open_data_file(const std::string& fn) {
    return "can not open data file " + detail::shown_file(fn);
}

inline std::string cannot_write_data_file(const std::string& fn) {
    return "can not write data file " + detail::shown_file(fn);
}

inline std::string table_too_large_to_store(std::uint64_t rows, std::uint64_t columns) {
    return "cannot store a table of " + std::to_string(rows) + " rows and " + std::to_string(columns) +
           " columns: its CSV text would take more bytes than a file can hold";
}

// The column name passes through shown, so a long name from a file is cut after 60 bytes and
// control bytes appear as \xHH.
inline std::string column_no_observed_value(const std::string& column) {
    return "column " + detail::shown(column) + " has no observed value";
}

inline std::string column_no_state_to_draw(const std::string& column) {
    return "column " + detail::shown(column) + " has no state to draw its missing cells from";
}

// Column i of a host buffer, whose columns are named X0, X1, ...
inline std::string host_column_no_observed_value(std::uint64_t i) {
    // Building the name here and handing it on keeps one wording for named tables and host
    // buffers: i = 2 gives "column X2 has no observed value".
    return column_no_observed_value(numbered_name('X', static_cast<std::size_t>(i)));
}

inline std::string column_without_states(const std::string& column) {
    return "column " + detail::shown(column) +
           " has no states (every cell is missing), so it cannot be a vertex";
}

// The whole table when its columns share one category list, else the named column.
inline std::string too_many_categories(bool shared, const std::string& column) {
    // The parentheses around the choice are needed because + binds tighter than ?:, and without
    // them the shared case would return just "data". `column` isn't read when `shared` is true.
    return (shared ? std::string("data") : "column " + detail::shown(column)) +
           " has more than 65535 categories";
}

// Field `column` (from 0) of data row `row` (from 1) of a table `width` fields wide, named `name`.
inline std::string empty_field(std::uint64_t row, std::uint64_t column, std::uint64_t width,
                               const std::string& name) {
    // The two positions count differently, the row from 1 and the column from 0, and both are
    // printed as given. The name in parentheses helps the user find the column.
    std::string text = "empty field in data row " + detail::num(row) + ", column " + detail::num(column);
    // An empty name adds nothing, so a table without column names gets no empty pair of quotes.
    if (!name.empty()) text += " (" + detail::quoted(name) + ")";
    // The hint appears for the last field only, where a trailing comma is the likely cause: with
    // width 4 that is column 3. Adding 1 to `column` avoids the wrap that width - 1 would have at
    // width 0.
    if (column + 1 == width) text += ", the line's last: a line that ends in a comma ends in an empty field";
    return text;
}

// A data file that went back to its start after a first reading and then could not.
inline std::string data_input_not_rewound(const std::string& source) {
    return "can not read " + detail::shown_file(source) + " again from its start";
}

// This text and the next differ in the source of the columns, data rows or a host buffer. Both put
// the width found first and the number of lists second.
inline std::string rows_wider_than_category_lists(std::uint64_t fields, std::uint64_t lists) {
    return "data rows have " + detail::num(fields) + " fields but only " + detail::num(lists) +
           " category lists are given";
}

inline std::string buffer_wider_than_category_lists(std::uint64_t columns, std::uint64_t lists) {
    return "host buffer has " + detail::num(columns) + " columns but only " + detail::num(lists) +
           " category lists are given";
}

// Both counts are stated without saying which is larger, so the wording itself stays true for a
// header that is too wide.
inline std::string header_narrower_than_rows(std::uint64_t header, std::uint64_t width) {
    return "the header line has " + detail::num(header) + " fields but the data rows have " +
           detail::num(width);
}

// Codes count from 0, so a column of 3 categories takes 0, 1 and 2, and 3 is the first refused.
// The X is joined to the number here without numbered_name, and has to match the names that
// host_column_no_observed_value prints.
inline std::string buffer_code_beyond(std::uint64_t code, std::uint64_t column, std::uint64_t count) {
    return "code " + detail::num(code) + " in column X" + detail::num(column) +
           " of the host buffer is not below its " + detail::num(count) + " categories";
}

inline std::string binary_data_short(const std::string& source) {
    return "binary data " + detail::shown_file(source) + " is shorter than its header announces";
}

inline std::string binary_data_no_columns(const std::string& source, std::uint64_t rows) {
    return "binary data " + detail::shown_file(source) + " announces " + detail::num(rows) +
           " rows but no columns";
}

inline std::string binary_data_too_many_cells(const std::string& source) {
    return "binary data " + detail::shown_file(source) + " announces more cells than fit in memory";
}

inline std::string binary_data_too_many_states(const std::string& source) {
    return "binary data " + detail::shown_file(source) + " announces more than 65535 states";
}

// `column` and `source` are both strings and adjacent, so swapping them compiles and yields a
// wrong text. They are also cut differently, the column name after 60 bytes and the source after
// 4096.
inline std::string binary_data_code_beyond(std::uint64_t code, std::uint64_t row, const std::string& column,
                                           const std::string& source, std::uint64_t states) {
    return "code " + detail::num(code) + " in data row " + detail::num(row) + ", column " +
           detail::shown(column) + " of binary data " + detail::shown_file(source) + " is not below its " +
           detail::num(states) + " states";
}

// This is the counterpart of binary_data_code_beyond for cells with no file to name; it says "row"
// where that one says "data row".
inline std::string cell_code_beyond(std::uint64_t code, std::uint64_t row, const std::string& column,
                                    std::uint64_t states) {
    return "code " + detail::num(code) + " in row " + detail::num(row) + ", column " + detail::shown(column) +
           " is not below its " + detail::num(states) + " states";
}

inline std::string graph_wider_than_data(std::uint64_t vertices, std::uint64_t columns) {
    return "the graph has " + detail::num(vertices) + " vertices but the data only " + detail::num(columns) +
           " columns";
}

inline std::string table_without_rows(const std::string& operation) {
    return operation + ": the table in DPT has no rows, and statistics of zero rows mean nothing";
}

// wider_indices is appended directly after "count", so whatever it returns has to bring its own
// leading space or punctuation.
inline std::string rows_beyond_index(std::uint64_t rows, std::size_t bits) {
    return "the data has " + detail::num(rows) + " rows, more than " + bit_indices(bits) + " count" +
           wider_indices(rows, bits);
}

inline std::string edge_end_outside_graph(std::uint64_t e) {
    return "edge " + detail::num(e) + " has an end outside the graph";
}

// `what` says which part of the layout overflows: "(their count)" or "(their cells)".
inline std::string subset_layout_exceeds(std::uint64_t k, std::uint64_t n, const std::string& what,
                                         std::size_t bits) {
    // `what` stands between "vertices" and "exceed" and brings its own parentheses: k = 3, n = 100
    // and "(their cells)" give "of up to 3 of 100 vertices (their cells) exceed the range of".
    return "the statistics of the vertex sets of up to " + detail::num(k) + " of " + detail::num(n) +
           " vertices " + what + " exceed the range of " + bit_indices(bits);
}

// A complete graph over n vertices has n(n-1)/2 edges, so 5 vertices need 10 and a graph with 9
// doesn't qualify. The text prints m and n and leaves the required number out.
inline std::string subsets_need_complete_graph(std::uint64_t m, std::uint64_t n) {
    return "the statistics of vertex sets need a complete graph, but the graph has " + detail::num(m) +
           " edges over " + detail::num(n) + " vertices";
}

// A rank means something only within its size, so both are printed: among 4 vertices there are 6
// sets of size 2 but only 4 of size 3.
inline std::string no_vertex_set(std::uint64_t size, std::uint64_t rank) {
    return "no vertex set of size " + detail::num(size) + " and rank " + detail::num(rank);
}

} // namespace QZ::msg
