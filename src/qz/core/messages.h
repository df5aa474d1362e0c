// The system's message texts: every refusal a program, a register or a file can cause carries one
// of these texts, or a text built by one of the functions below, so a text that callers match on is
// written once. The texts are part of the external behaviour and never change.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qz/core/numbered_name.h"
#include "qz/core/words.h"

namespace QZ::msg {

namespace detail {

inline std::string num(std::uint64_t x) {
    return std::to_string(x);
}

// A real number in the shortest of fixed or exponent notation, six significant digits.
inline std::string g(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// A word of the user's as a refusal shows it: its first `most` bytes, then "..." when there are more, with
// control and non-ASCII bytes written as \xHH, so that a message stays short and writes nothing but
// plain characters to the host's terminal.
inline std::string shown(const std::string& word, std::size_t most = 60) {
    std::string out;
    for (std::size_t i = 0; i < word.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (word.size() > most) out += "...";
    return out;
}

// A file name as shown(), whole up to the longest path the system opens (4096 bytes).
inline std::string shown_file(const std::string& fn) {
    return shown(fn, 4096);
}

// A word of the user's in single quotes, as shown().
inline std::string quoted(const std::string& word) {
    std::string out(1, '\'');
    out += shown(word);
    out += '\'';
    return out;
}

} // namespace detail

// "<bits>-bit indices", the range of an index type.
inline std::string bit_indices(std::size_t bits) {
    return std::to_string(bits) + "-bit indices";
}

// "<what> <x> is not below the <count_name> <count>", as in "edge 7 is not below the edge count 3".
inline std::string not_below(const char* what, std::uint64_t x, const char* count_name, std::uint64_t count) {
    return std::string(what) + " " + detail::num(x) + " is not below the " + count_name + " " +
           detail::num(count);
}

inline std::string edge_not_below(std::uint64_t e, std::uint64_t m) {
    return not_below("edge", e, "edge count", m);
}

// "<what> <x> exceeds the range of <bits>-bit indices".
inline std::string exceeds_index_range(const std::string& what, std::uint64_t x, std::size_t bits) {
    return what + " " + detail::num(x) + " exceeds the range of " + bit_indices(bits);
}

// "<what> exceeds the range of <bits>-bit values": an exact integer result the value type cannot hold.
inline std::string exceeds_value_range(const std::string& what, std::size_t bits) {
    return what + " exceeds the range of " + std::to_string(bits) + "-bit values";
}

// ---- Memory, line and table budgets -----------------------------------------------------------------
inline std::string size_exceeds_64_bits(const std::string& what) {
    return what + ": size exceeds 64 bits";
}

inline std::string above_memory_budget(const std::string& what, std::uint64_t bytes, std::uint64_t budget) {
    return what + ": needs " + detail::num(bytes) + " bytes, above the memory budget of " +
           detail::num(budget) + " bytes";
}

// The refusal when other objects already hold part of the budget.
inline std::string above_memory_left(const std::string& what, std::uint64_t bytes, std::uint64_t held,
                                     std::uint64_t budget) {
    return what + ": needs " + detail::num(bytes) + " bytes, which with the " + detail::num(held) +
           " bytes already held is above the memory budget of " + detail::num(budget) + " bytes";
}

inline std::string above_table_budget(const std::string& table, std::uint64_t bytes, std::uint64_t held,
                                      std::uint64_t budget) {
    return table + ": needs " + detail::num(bytes) + " bytes, which with the " + detail::num(held) +
           " bytes of the tables already built is above the memory budget of " + detail::num(budget) +
           " bytes";
}

inline std::string line_budget_spent(std::uint64_t lines_run) {
    return "the run has executed " + detail::num(lines_run) + " lines, its line budget";
}

// ---- Counting and arbitrary-precision numbers -------------------------------------------------------
inline constexpr char BINOM_THE_COEFFICIENT_EXCEEDS_THE[] = "binom: the coefficient exceeds the value type";
inline constexpr char SUM_NOT_NEGATIVE[] = "sum>=0";
inline constexpr char COMB_THE_SUBSET_SIZE_MUST_LIE_IN_1_N[] = "comb: the subset size must lie in 1 .. N";
inline constexpr char COMB_RANKS_START_AT_1[] = "comb: ranks start at 1";
inline constexpr char COMB_THE_RANK_EXCEEDS_C_N_P[] = "comb: the rank exceeds C(N, P)";
inline constexpr char R_NOT_ZERO[] = "R!=0";
inline constexpr char COMBINATORIAL_INDEX_A_1_SUBSET_NEEDS[] =
    "combinatorial_index: a 1-subset needs a one bit";

inline std::string binomial_exceeds_64_bits(std::uint64_t n, std::uint64_t k) {
    return "the binomial coefficient C(" + detail::num(n) + ", " + detail::num(k) + ") exceeds 64 bits";
}

inline std::string rank_has_no_subset(std::uint64_t r, std::uint64_t h, std::uint64_t n) {
    return "the rank " + detail::num(r) + " has no " + detail::num(h) + "-subset of " + detail::num(n) +
           " elements";
}

// ---- Graphs -----------------------------------------------------------------------------------------
inline constexpr char WRONG_ADJACENCY_FORMAT[] = "wrong adjancency format";

inline std::string size_exceeds_64_bit_counts(const std::string& what) {
    return what + ": size exceeds 64-bit counts";
}

inline std::string graph_vertices_exceed(const std::string& what, std::uint64_t n, std::uint64_t most,
                                         std::size_t bits) {
    return what + ": " + detail::num(n) + " vertices exceed the " + detail::num(most) + " vertices that " +
           bit_indices(bits) + " count";
}

inline std::string graph_edges_exceed(const std::string& what, std::uint64_t m, std::uint64_t most,
                                      std::size_t bits) {
    return what + ": " + detail::num(m) + " edges exceed the " + detail::num(most) + " edges that " +
           bit_indices(bits) + " allow (the edge lists hold 2m positions)";
}

// An adjacency matrix with more nonzero cells above its diagonal than idx_t can number as edges.
inline std::string adjacency_edges_exceed(const std::string& what, std::uint64_t most, std::size_t bits) {
    return what + ": more than " + detail::num(most) + " edges, the most that " + bit_indices(bits) +
           " allow (the edge lists hold 2m positions)";
}

// An adjacency matrix line of another length in characters than the first non-empty line.
inline std::string adjacency_line_length(std::uint64_t line, std::uint64_t length, std::uint64_t first) {
    return std::string(WRONG_ADJACENCY_FORMAT) + ": line " + detail::num(line) + " has " +
           detail::num(length) + " characters where the first row has " + detail::num(first);
}

// An adjacency matrix line with more cells than the first row.
inline std::string adjacency_line_cells(std::uint64_t line, std::uint64_t cells, std::uint64_t first) {
    return std::string(WRONG_ADJACENCY_FORMAT) + ": line " + detail::num(line) + " has " +
           detail::num(cells) + " cells where the first row has " + detail::num(first);
}

// An adjacency matrix cell that is not a whole number (`field` counted from 1).
inline std::string adjacency_field_not_number(std::uint64_t line, std::uint64_t field,
                                              const std::string& text, char sep) {
    return std::string(WRONG_ADJACENCY_FORMAT) + ": field " + detail::num(field) + " of line " +
           detail::num(line) + ", " + detail::quoted(text) +
           ", is not a whole number (cells are separated by SEP " + detail::quoted(std::string(1, sep)) + ")";
}

inline std::string cannot_open_adjacency_file(const std::string& fn) {
    return "cannot open adjacency matrix file '" + detail::shown_file(fn) + "'";
}

inline std::string graph_edge_end_not_below(std::uint64_t e, std::uint64_t n) {
    return "graph: edge " + detail::num(e) + " has an end not below " + detail::num(n);
}

inline std::string adjacency_edge_count(std::uint64_t count, std::uint64_t m) {
    return "graph: the adjacency matrix holds " + detail::num(count) + " edges, not " + detail::num(m);
}

// "graph file '<fn>'", the name of a graph file in its refusals.
inline std::string graph_file(const std::string& fn) {
    return "graph file '" + detail::shown_file(fn) + "'";
}

inline std::string graph_file_bad_edge(const std::string& fn, std::uint64_t e, std::uint64_t s,
                                       std::uint64_t t, std::uint64_t n) {
    return graph_file(fn) + ": edge " + detail::num(e) + " (" + detail::num(s) + ", " + detail::num(t) +
           ") is not an edge between two of its " + detail::num(n) + " vertices";
}

inline std::string graph_file_short(const std::string& fn) {
    return graph_file(fn) + " is shorter than its graph block";
}

inline std::string cannot_open_graph_file(const std::string& fn) {
    return "cannot open " + graph_file(fn);
}

inline std::string cannot_write_graph_file(const std::string& fn) {
    return "cannot write " + graph_file(fn);
}

inline std::string too_few_slices(std::uint64_t T) {
    return "STGraph: " + detail::num(T) + " slices; a spatio-temporal graph needs at least 2";
}

inline std::string slices_of_no_vertices(std::uint64_t T) {
    return "STGraph: " + detail::num(T) + " slices of a graph without vertices hold nothing to unroll";
}

// ---- Data tables and statistics ---------------------------------------------------------------------
inline constexpr char BINARY_DATA_MAGIC[] = "magic == 0x2300246e69627a71";
inline constexpr char I_IS_N_TIMES_N[] = "i==n*N";
// A CSV data row whose field count differs from the first data row's.
inline std::string ragged_row(std::uint64_t row, std::uint64_t fields, std::uint64_t width) {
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
inline constexpr char COLUMN_HOLDS_AT_MOST_65535[] = "a column holds at most 65535 categories";
inline constexpr char TOO_MANY_COLUMNS[] = "too many columns";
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

inline std::string cannot_open_data_file(const std::string& fn) {
    return "can not open data file " + detail::shown_file(fn);
}

inline std::string cannot_write_data_file(const std::string& fn) {
    return "can not write data file " + detail::shown_file(fn);
}

inline std::string column_no_observed_value(const std::string& column) {
    return "column " + detail::shown(column) + " has no observed value";
}

inline std::string column_no_state_to_draw(const std::string& column) {
    return "column " + detail::shown(column) + " has no state to draw its missing cells from";
}

// Column i of a host buffer, whose columns are named X0, X1, ...
inline std::string host_column_no_observed_value(std::uint64_t i) {
    return column_no_observed_value(numbered_name('X', static_cast<std::size_t>(i)));
}

inline std::string column_without_states(const std::string& column) {
    return "column " + detail::shown(column) +
           " has no states (every cell is missing), so it cannot be a vertex";
}

// The whole table when its columns share one category list, else the named column.
inline std::string too_many_categories(bool shared, const std::string& column) {
    return (shared ? std::string("data") : "column " + column) + " has more than 65535 categories";
}

inline std::string empty_field(std::uint64_t row, const std::string& column) {
    return "empty field in data row " + detail::num(row) + ", column " + detail::shown(column);
}

// A data file that went back to its start after a first reading and then could not.
inline std::string data_input_not_rewound(const std::string& source) {
    return "can not read " + detail::shown_file(source) + " again from its start";
}

inline std::string rows_wider_than_category_lists(std::uint64_t fields, std::uint64_t lists) {
    return "data rows have " + detail::num(fields) + " fields but only " + detail::num(lists) +
           " category lists are given";
}

inline std::string buffer_wider_than_category_lists(std::uint64_t columns, std::uint64_t lists) {
    return "host buffer has " + detail::num(columns) + " columns but only " + detail::num(lists) +
           " category lists are given";
}

inline std::string header_narrower_than_rows(std::uint64_t header, std::uint64_t width) {
    return "the header line has " + detail::num(header) + " fields but the data rows have " +
           detail::num(width);
}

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

inline std::string binary_data_code_beyond(std::uint64_t code, std::uint64_t row, const std::string& column,
                                           const std::string& source, std::uint64_t states) {
    return "code " + detail::num(code) + " in data row " + detail::num(row) + ", column " +
           detail::shown(column) + " of binary data " + detail::shown_file(source) + " is not below its " +
           detail::num(states) + " states";
}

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

inline std::string rows_beyond_index(std::uint64_t rows, std::size_t bits) {
    return "the data has " + detail::num(rows) + " rows, more than " + bit_indices(bits) + " count";
}

inline std::string edge_end_outside_graph(std::uint64_t e) {
    return "edge " + detail::num(e) + " has an end outside the graph";
}

// `what` says which part of the layout overflows: "(their count)" or "(their cells)".
inline std::string subset_layout_exceeds(std::uint64_t k, std::uint64_t n, const std::string& what,
                                         std::size_t bits) {
    return "the statistics of the vertex sets of up to " + detail::num(k) + " of " + detail::num(n) +
           " vertices " + what + " exceed the range of " + bit_indices(bits);
}

inline std::string subsets_need_complete_graph(std::uint64_t m, std::uint64_t n) {
    return "the statistics of vertex sets need a complete graph, but the graph has " + detail::num(m) +
           " edges over " + detail::num(n) + " vertices";
}

inline std::string no_vertex_set(std::uint64_t size, std::uint64_t rank) {
    return "no vertex set of size " + detail::num(size) + " and rank " + detail::num(rank);
}

// ---- Latent columns ---------------------------------------------------------------------------------
inline constexpr char INITLATENT_CATEGORIES_LOCKED[] =
    "INITLATENT: the table's categories are locked to a model's names, so latent columns would get no "
    "categories of their own";
inline constexpr char INITLATENT_TWO_LAYER_SIZES[] =
    "INITLATENT: the layered graph needs at least two layer sizes in LPT";
inline constexpr char RBM_LAYERS_COVER_COLUMNS[] = "RBM requires that first and last layer cover all columns";
inline constexpr char INITLATENT_EMPTY_LAST_LAYER[] =
    "INITLATENT: a layered graph with hidden layers needs an empty last layer (the hidden columns follow the "
    "first layer's columns)";
inline constexpr char INITLATENT_DBT_UNIT_COUNTS[] =
    "INITLATENT: the deep Boltzmann tree needs its unit counts in LPT";
inline constexpr char INITLATENT_NEEDS_DBT[] =
    "INITLATENT: GRA DBT needs a deep Boltzmann tree in GPT (BOLTZMANNTREE)";

// The first and last layer sizes of LPT against the table's columns, `added` of them hidden columns an
// earlier INITLATENT appended for other layers or state counts.
inline std::string rbm_layers_vs_columns(std::uint64_t first, std::uint64_t last, std::uint64_t columns,
                                         std::uint64_t added) {
    std::string text = std::string(RBM_LAYERS_COVER_COLUMNS) + ": LPT's first and last layers hold " +
                       detail::num(first) + " + " + detail::num(last) + " units, the table in DPT has " +
                       detail::num(columns) + " columns";
    if (added > 0)
        text +=
            ", " + detail::num(added) +
            " of them hidden columns an earlier INITLATENT appended (LDX DPT reads the table anew without "
            "them)";
    return text;
}

inline std::string not_a_latent_state_count(std::uint64_t states, std::uint64_t most) {
    return "LSN " + detail::num(states) + " is not a latent state count from 1 to " + detail::num(most);
}

inline std::string layers_vs_graph(std::uint64_t vertices, std::uint64_t total) {
    return "INITLATENT: the graph in GPT has " + detail::num(vertices) +
           " vertices, but the layers in LPT add up to " + detail::num(total);
}

inline std::string hidden_units_vs_lpt(std::uint64_t listed, std::uint64_t hidden) {
    return "INITLATENT: the middle entries of LPT add up to " + detail::num(listed) +
           " units, but the deep Boltzmann tree has " + detail::num(hidden) + " hidden units";
}

inline std::string table_vs_tree_units(std::uint64_t columns, std::uint64_t visible, std::uint64_t outputs) {
    return "INITLATENT: the table has " + detail::num(columns) +
           " columns, but the deep Boltzmann tree has " + detail::num(visible) + " visible and " +
           detail::num(outputs) + " output units";
}

inline std::string hidden_unit_over_hidden(std::uint64_t unit) {
    return "INITLATENT: hidden unit " + detail::num(unit) + " stands for a unit that is not visible";
}

inline std::string hidden_unit_patterns(std::uint64_t unit, std::uint64_t seen, std::uint64_t states) {
    return "INITLATENT: hidden unit " + detail::num(unit) + " shows " + detail::num(seen) +
           " patterns, more than LSN " + detail::num(states);
}

// ---- Inference engines ------------------------------------------------------------------------------
inline constexpr char WEIGHT_COUNT_DOES_NOT_FIT_THE_INDEX[] = "weight count does not fit the index type";
inline constexpr char JUNCTION_TREE_TABLES_DO_NOT_FIT[] = "junction tree tables do not fit the index type";

// ---- Belief propagation -----------------------------------------------------------------------------
inline constexpr char BELIEF_PROPAGATION_MESSAGE_LAYOUT[] =
    "belief propagation: message layout does not fit the index type";
inline constexpr char BELIEF_PROPAGATION_STATE_COUNT_DOES[] =
    "belief propagation: state count does not fit the index type";
// A message or belief of bit-length belief propagation that its index type cannot hold.
inline std::string bit_length_bp_out_of_range(std::size_t bits) {
    return "bit-length belief propagation: a message or belief exceeds the range of " + bit_indices(bits);
}
inline constexpr char TREE_BELIEF_PROPAGATION_THE_GRAPH[] = "tree belief propagation: the graph has a cycle";

// ---- Enumeration and tables -------------------------------------------------------------------------
inline constexpr char PID_BELOW_N[] = "pid<N";
inline constexpr char PID_IS_N[] = "pid==N";
inline constexpr char LARGEST_ACTIVE_POSITIVE[] = "largest_active>0";

inline std::string no_permutation_table(const std::string& what, std::uint64_t n) {
    return what + ": no permutation table for n = " + detail::num(n) + " (1 <= n <= 13)";
}

inline std::string permutation_row_beyond(const std::string& what, std::uint64_t i, std::uint64_t rows,
                                          std::uint64_t n) {
    return what + ": row " + detail::num(i) + " is beyond the " + detail::num(rows) +
           " rows of the permutation table for n = " + detail::num(n);
}

inline std::string no_partition_table(std::uint64_t n, std::uint64_t k) {
    return "getUnorderedkPartition: no partition table for n = " + detail::num(n) +
           ", k = " + detail::num(k) + " (1 <= k <= n <= 15)";
}

inline std::string partition_items_beyond(std::size_t bits, std::uint64_t most, std::uint64_t n) {
    return "getUnorderedkPartition: partition tables with " + std::to_string(bits) +
           "-bit elements hold at most " + detail::num(most) + " items, not " + detail::num(n);
}

inline std::string partition_row_beyond(std::uint64_t i, std::uint64_t rows, std::uint64_t n,
                                        std::uint64_t k) {
    return "getUnorderedkPartition: row " + detail::num(i) + " is beyond the " + detail::num(rows) +
           " rows of the partition table (" + detail::num(n) + ", " + detail::num(k) + ")";
}

// ---- Polynomial approximation and SQM ---------------------------------------------------------------
inline constexpr char INVERT_SINGULAR[] = "invert: the matrix is singular";
inline constexpr char SQM_PROBABILITY_NOT_A_NUMBER[] =
    "SQM: the probability of the terms counted is not a number";
inline constexpr char SQM_DEGREE_WEIGHTS_NOT_A_DISTRIBUTION[] =
    "SQM: the degree weights of the fit do not form a distribution";
// `word`: the INF word of an engine that reads no observations.
inline std::string engine_ignores_observations(const std::string& word) {
    return word + " does not condition on observations: choose LBP or JT for this operation";
}

// `narrow`: the limit is that of 8-bit indices.
inline std::string sqm_degree_above(std::uint64_t k, std::uint64_t most, bool narrow) {
    return "SQM: degree " + detail::num(k) + " is above " + detail::num(most) +
           ", the largest degree the term tables hold" + (narrow ? " with 8-bit indices" : "");
}

inline std::string sqm_weight_not_finite(std::uint64_t h) {
    return "SQM: weight " + detail::num(h) + " is not a finite number";
}

inline std::string sqm_fit_not_finite(double l, double u) {
    return "SQM: the polynomial fit of exp on [" + std::to_string(l) + ", " + std::to_string(u) +
           "] is not finite";
}

// The fit of degree k deviates from exp by up to `delta` relative to exp over the model's energies [lo, hi],
// which alone allows log Z an error of `bound`, above `tolerance`.
inline std::string sqm_fit_outside_tolerance(std::uint64_t k, std::uint64_t most, double lo, double hi,
                                             double delta, double bound, double tolerance) {
    return "KXX: the polynomial fit of exp of degree " + detail::num(k) + " deviates from exp by up to " +
           detail::g(delta) + " of its value over the model's energies [" + detail::g(lo) + ", " +
           detail::g(hi) + "], so " +
           (std::isfinite(bound)
                ? "log Z could be off by " + detail::g(bound) + ", more than SQM's tolerance of " +
                      detail::g(tolerance)
                : "it does not bound log Z at all (SQM's tolerance is " + detail::g(tolerance) + ")") +
           "; " +
           (k < most ? "a higher KXX (at most " + detail::num(most) + "), smaller weights"
                     : "smaller weights") +
           " or an exact engine (ALG JT) would help";
}

// The exact truncated sum of degree k: the fit and the rounding of the sum together allow log Z an error of
// `bound`, above `tolerance`.
inline std::string sqm_exact_sum_outside_tolerance(std::uint64_t k, double bound, double fit_bound,
                                                   double tolerance) {
    const std::string within = std::isfinite(bound) ? "bounds log Z only to within " + detail::g(bound)
                                                    : "does not bound log Z at all";
    return "KXX: the truncated expansion of degree " + detail::num(k) + " " + within + " (the fit alone " +
           detail::g(fit_bound) + ", the rest the rounding of its terms; SQM's tolerance is " +
           detail::g(tolerance) + "); a lower KXX, smaller weights or an exact engine (ALG JT) would help";
}

// The distinct terms counted (`terms` of them, MIL `mil`) leave log Z uncertain by `bound`, above
// `tolerance`: the terms not found could still add that much. `exact_sum`: the operation takes SLW 1 for the
// exact truncated sum.
inline std::string sqm_terms_outside_tolerance(std::uint64_t mil, std::uint64_t terms, double bound,
                                               double tolerance, bool exact_sum) {
    const std::string within =
        std::isfinite(bound) ? "bound log Z only to within " + detail::g(bound) + ", more than"
                             : "do not bound log Z at all (the terms not found could outweigh them), beyond";
    return "MIL: the " + detail::num(terms) + " distinct terms SQM counted with MIL " + detail::num(mil) +
           " " + within + " SQM's tolerance of " + detail::g(tolerance) +
           (exact_sum
                ? "; a larger MIL, the exact truncated sum (SLW 1) or an exact engine (ALG JT) would help"
                : "; a larger MIL or an exact engine (ALG JT) would help");
}

// The fit's linear system became singular: its nodes met, as on an interval of width 0 or when the iteration
// of a high degree breaks down in the value type.
inline std::string sqm_fit_singular(std::uint64_t k, double l, double u) {
    return "KXX: the polynomial fit of exp of degree " + detail::num(k) + " on [" + detail::g(l) + ", " +
           detail::g(u) + "] met a singular system; choose a lower KXX";
}

// The exact truncated expansion of degree k summed to a value that is not a positive finite number (`sum`
// the partition function divided by the joint state count): the polynomial is negative where the model's
// energies lie.
inline std::string sqm_expansion_not_positive(std::uint64_t k, double sum) {
    return "KXX: the truncated expansion of degree " + detail::num(k) + " sums to " + detail::g(sum) +
           " times the joint state count, not a positive finite number; the polynomial does not "
           "approximate " +
           "exp over the model's energies: choose another KXX or an exact engine";
}

// A marginal of SQM's expansion outside [0, 1] (entry `i` of the marginals array): the polynomial misses exp
// where the model's energies lie, though the total sum stayed positive.
inline std::string sqm_marginal_not_probability(std::uint64_t k, std::size_t i, double p) {
    return "KXX: the truncated expansion of degree " + detail::num(k) + " gives marginal " + detail::num(i) +
           " the value " + detail::g(p) + ", not a probability; choose another KXX or an exact engine";
}

// The identities of the distinct terms SQM counts grow with MIL; `what` of the memory-budget refusal.
inline constexpr char SQM_KNOWN_TERMS[] = "SQM: the set of distinct terms counted (bounded by MIL)";

// ---- Models -----------------------------------------------------------------------------------------
inline constexpr char INTEGER_MODEL_NO_ROWS[] =
    "integer model: no data rows (the row count is 0 in the index type)";
inline constexpr char INTEGER_MODEL_COUNT_OVERFLOW[] =
    "integer model: an empirical count times 255 exceeds the index type";
inline constexpr char ISING_BINARY_STATES[] = "Ising model requires binary states.";
inline constexpr char ST_MODEL_NEEDS_ST_GRAPH[] =
    "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)";
inline constexpr char ST_GRAPH_INCONSISTENT[] = "the spatio-temporal graph is inconsistent";

inline std::string ising_isolated_vertex(std::uint64_t v) {
    return "Ising model requires an edge at every vertex: vertex " + detail::num(v) + " has none";
}

inline std::string slice_state_counts_differ(std::uint64_t v, std::uint64_t first, std::uint64_t later,
                                             std::uint64_t t) {
    return "a spatio-temporal model requires the same state count in every slice: vertex " + detail::num(v) +
           " has " + detail::num(first) + " states in slice 0 and " + detail::num(later) + " in slice " +
           detail::num(t);
}

// ---- Optimizers -------------------------------------------------------------------------------------
inline constexpr char EA11_NEEDS_TWO_VALUES[] = "EA11 needs at least 2 values per weight (KXX >= 2)";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_NEED_AT[] =
    "IntGD: the group boundaries need at least one entry";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_MUST[] = "IntGD: the group boundaries must ascend";
inline constexpr char INTGD_A_GROUP_REACHES_PAST_THE[] =
    "IntGD: a group reaches past the objective's weights";

// ---- Structure learning -----------------------------------------------------------------------------
inline constexpr char LEARNING_NEEDS_STATISTICS[] =
    "structure learning needs a model with a graph and its statistics";
inline constexpr char LEARNING_CANNOT_CHANGE_EXTERNAL[] =
    "structure learning cannot change an external model";
inline constexpr char NO_BLOCK_FOR_SOME_VERTEX[] =
    "the statistics of the model hold no block for some vertex";
inline constexpr char STATISTICS_NOT_LAID_OUT_FOR_GRAPH[] =
    "the statistics of the model are not laid out for its graph (count them again)";
inline constexpr char STATISTICS_NOT_LAID_OUT_FOR_SETS[] =
    "the statistics of the model are not laid out for the vertex sets of up to KXX vertices (count them "
    "again)";
inline constexpr char CLIQUES_KXX_AT_LEAST_1[] =
    "clique selection needs a largest set size KXX of at least 1";
inline constexpr char CLIQUES_NEED_SET_COUNTS[] =
    "clique selection over sets of three or more needs their counts";
inline constexpr char CLIQUES_AT_MOST_63[] = "clique selection handles sets of at most 63 vertices";

inline std::string elemgm_fraction(double pel) {
    return "ELEMGM needs a fraction PEL between 0 and 1, not " + std::to_string(pel);
}

inline std::string learned_graph_exceeds(const std::string& what, std::uint64_t x, std::size_t bits) {
    return exceeds_index_range("the learned graph's " + what, x, bits);
}

inline std::string no_block_for_pair(std::uint64_t s, std::uint64_t t) {
    return "the statistics of the model hold no block for the pair (" + detail::num(s) + ", " +
           detail::num(t) + ")";
}

inline std::string pair_block_mismatch(std::uint64_t s, std::uint64_t t) {
    return "the statistics block of the pair (" + detail::num(s) + ", " + detail::num(t) +
           ") does not match its states";
}

inline std::string lookup_names_no_edge(std::uint64_t s, std::uint64_t t) {
    return "the edge lookup names no edge of the model's graph for the pair (" + detail::num(s) + ", " +
           detail::num(t) + ")";
}

// ---- Model container and files ----------------------------------------------------------------------
inline constexpr char CANNOT_SEEK_IN_THE_FILE[] = "cannot seek in the file";
inline constexpr char SIZE_EXCEEDS_64_BITS[] = "a size exceeds 64 bits";
inline constexpr char WRITE_FAILED[] = "a write failed";
inline constexpr char ENDS_INSIDE_A_LIST_LENGTH[] = "it ends inside a list length";
inline constexpr char ENDS_INSIDE_A_LIST[] = "it ends inside a list";
inline constexpr char CANNOT_OPEN_IT[] = "cannot open it";
inline constexpr char ENDS_INSIDE_ITS_GRAPH_BLOCK[] = "it ends inside its graph block";
inline constexpr char ENDS_INSIDE_A_NAME[] = "it ends inside a name";
inline constexpr char ENDS_INSIDE_THE_STATISTICS[] = "it ends inside the statistics";
inline constexpr char ENDS_INSIDE_THE_WEIGHTS[] = "it ends inside the weights";
inline constexpr char CANNOT_REOPEN_IT[] = "cannot reopen it";
inline constexpr char MODEL_FILE_IS_TEXT[] =
    "not a model file: it begins with text, as a CSV table does (LDX DPT reads a table, LDX MPT a model "
    "file that STORE MPT wrote)";

// "model file '<fn>': <detail>", a model file's refusal with what is wrong in it.
inline std::string in_model_file(const std::string& fn, const std::string& detail) {
    return "model file '" + detail::shown_file(fn) + "': " + detail;
}

// A model file's layer list that does not read as comma-separated numbers.
inline std::string layer_list_not_numbers(const std::string& list) {
    return "its layer list '" + detail::shown(list) + "' is not a list of numbers";
}

// A configuration as a program selects it: "idx_t UINT32 with val_t FLT64".
inline std::string configuration_name(unsigned idx_code, unsigned val_code) {
    const char* i = idx_code < words::INDEX.size() ? words::INDEX[idx_code].first : "?";
    const char* v = val_code < words::VALUE.size() ? words::VALUE[val_code].first : "?";
    return std::string("idx_t ") + i + " with val_t " + v;
}

// IDX and VAL name no configuration the operations are compiled for.
inline std::string unsupported_configuration(std::size_t idx_code, std::size_t val_code) {
    const std::string pair =
        idx_code < 4 && val_code < 7
            ? configuration_name(static_cast<unsigned>(idx_code), static_cast<unsigned>(val_code))
            : "IDX " + std::to_string(idx_code) + " with VAL " + std::to_string(val_code);
    return pair +
           " is not a supported configuration: val_t is FLT32, FLT64, FLTMPREC or the unsigned type of "
           "idx_t's width";
}

inline std::string stored_under_other_configuration(const std::string& fits, const std::string& current) {
    return "it was stored under another configuration: its sizes fit " + fits + ", not " + current +
           " (a model file is read under the idx_t and val_t it was stored under)";
}

inline std::string cannot_create_beside(const char* reason) {
    return std::string("cannot create a file beside it: ") + reason;
}

inline std::string cannot_replace(const char* reason) {
    return std::string("cannot replace it: ") + reason;
}

inline std::string list_runs_past_end(std::uint64_t length) {
    return "a list of " + detail::num(length) + " bytes runs past its end";
}

inline std::string ends_before(const char* field) {
    return std::string("it ends before ") + field;
}

inline std::string too_short_for_announced_records(std::uint64_t n) {
    return "it is too short for the " + detail::num(n) + " vertex records its graph block announces";
}

inline std::string too_short_for_records(std::uint64_t n) {
    return "it is too short for the " + detail::num(n) + " vertex records of its graph";
}

inline std::string state_names_do_not_fit(std::uint64_t v, std::uint64_t states) {
    return "vertex " + detail::num(v) + " announces " + detail::num(states) +
           " state names that do not fit in what remains";
}

// A vertex record of state count 0: no state could be drawn, observed or stored for the vertex.
inline std::string vertex_without_states(std::uint64_t v, const std::string& name) {
    return "vertex " + detail::num(v) + " (" + detail::shown(name) +
           ") has no states, so it cannot be a vertex";
}

inline std::string weights_vs_layout(std::uint64_t dim, std::uint64_t needed) {
    return "it holds " + detail::num(dim) + " weights where its graph and state counts need " +
           detail::num(needed);
}

inline std::string bytes_after_records(std::uint64_t left, std::uint64_t values) {
    return "its " + detail::num(left) + " bytes after the vertex records are neither " + detail::num(values) +
           " (statistics) nor " + detail::num(2 * values) + " (statistics and weights)";
}

inline std::string cannot_store_without_graph(const std::string& fn) {
    return "cannot store a model without a graph in '" + detail::shown_file(fn) + "'";
}

inline std::string cannot_store_nested_slices(const std::string& fn) {
    return "cannot store the model in MPT in '" + detail::shown_file(fn) +
           "': its graph is a spatio-temporal graph over a spatio-temporal graph (STGRAPH applied twice), "
           "and a model file holds the time slices of one plain graph only";
}

inline std::string model_file_no_state_names(const std::string& fn, std::uint64_t v) {
    return in_model_file(fn, "no state count or names for vertex " + detail::num(v));
}

inline std::string model_file_names_vs_states(const std::string& fn, std::uint64_t v, std::uint64_t states,
                                              std::uint64_t names) {
    return in_model_file(fn, "vertex " + detail::num(v) + " has " + detail::num(states) + " states but " +
                                 detail::num(names) + " state names");
}

inline std::string model_file_zero_byte(const std::string& fn, std::uint64_t v) {
    return in_model_file(fn, "a name of vertex " + detail::num(v) + " contains a zero byte");
}

inline std::string cannot_write_model_file(const std::string& fn, const char* reason) {
    return "cannot write model file '" + detail::shown_file(fn) + "': " + reason;
}

// ---- Graph exports ----------------------------------------------------------------------------------
inline std::string cannot_open_for_writing(const std::string& fn) {
    return "cannot open '" + detail::shown_file(fn) + "' for writing";
}

inline std::string cannot_write(const std::string& fn) {
    return "cannot write '" + detail::shown_file(fn) + "'";
}

inline std::string no_graph_to_export(const std::string& fn) {
    return "no graph to export to '" + detail::shown_file(fn) + "'";
}

inline std::string export_no_name(const std::string& fn, std::uint64_t v) {
    return "'" + detail::shown_file(fn) + "': no name for vertex " + detail::num(v);
}

inline std::string export_no_state_count(const std::string& fn, std::uint64_t v) {
    return "'" + detail::shown_file(fn) + "': no state count for vertex " + detail::num(v);
}

inline std::string export_too_few_weights(const std::string& fn) {
    return "'" + detail::shown_file(fn) + "': the model holds fewer weights than its graph needs";
}

// ---- Context, parser and interpreter ----------------------------------------------------------------
inline constexpr char NO_GRAPH[] = "no graph loaded";
inline constexpr char NO_MODEL[] = "no model loaded";
inline constexpr char NO_DATA[] = "no data loaded";
inline constexpr char UNSUPPORTED_STORAGE_TYPE[] = "unsupported storage type";
inline constexpr char POP_ON_AN_EMPTY_VALUE_STACK[] = "POP on an empty value stack";
inline constexpr char CANNOT_LOAD_UNKNOWN_DATA[] = "cannot load unknown data";
inline constexpr char NO_MODEL_FILENAME_PROVIDED[] = "no model filename provided";
inline constexpr char OVERWRITE_DISABLED_BUT_MODELFILE[] = "overwrite disabled but modelfile exists";
inline constexpr char MODEL_OR_GRAPH_MISSING[] = "model or graph missing";
inline constexpr char GRAPH_OF_GRAPHFILE_MISSING[] = "graph of graphfile missing";
inline constexpr char OVERWRITE_DISABLED_BUT_GRAPHFILE[] = "overwrite disabled but graphfile exists";
// Long work that the interrupt flag (or the destruction of its context) stopped.
inline constexpr char STOPPED_BY_AN_INTERRUPT[] =
    "stopped by an interrupt before the operation ended: nothing it would have written was kept";
inline constexpr char NO_DATA_FILENAME_PROVIDED[] = "no data filename provided";
inline constexpr char CANNOT_STORE[] = "cannot store";
inline constexpr char CANNOT_RELEASE_MEMORY_OF_UNKNOWN[] = "cannot release memory of unknown type";
inline constexpr char UNEXPECTED_END_OF_LINE[] = "unexpected end of line";
inline constexpr char PARSER_ERROR[] = "parser error";
inline constexpr char UNKNOWN_SYNTAX_ERROR[] = "unknown syntax error";
inline constexpr char LOGFILE_EXISTS_BUT_OVERWRITE_IS[] = "logfile exists but overwrite is disabled";
inline constexpr char NO_LOGFILE_SPECIFIED[] = "no logfile specified";
// What try_run_ctx reports for an exception that is no std::exception (one a host callback threw).
inline constexpr char UNKNOWN_EXCEPTION[] = "the line failed with an exception of unknown type";

inline std::string no_register(std::size_t v) {
    return "no register with number " + std::to_string(v);
}

// STORE onto an existing file while OVW is false: the fixed text, the file and its register, and OVW.
inline std::string file_exists_without_overwrite(const char* fixed, const char* reg, const std::string& fn) {
    return std::string(fixed) + ": " + reg + " names '" + detail::shown_file(fn) + "'" +
           ", which exists; OVW 1 lets STORE replace it";
}

inline std::string no_such_file(const std::string& name) {
    return "file " + detail::shown_file(name) + " does not exist";
}

inline std::string cannot_open_logfile(const std::string& fn) {
    return "cannot open logfile " + detail::shown_file(fn);
}

inline std::string cannot_set(const std::string& tag) {
    return "cannot set " + tag;
}

// A selector word with nothing after it: what its list accepts.
inline std::string cannot_set(const std::string& tag, const std::string& accepted) {
    return cannot_set(tag) + ": " + accepted;
}

// What a selector accepts: "GRA takes one of FILE CHAIN ..., or its position 0 to 12 before a ';'".
inline std::string selector_accepts(const std::string& selector, const std::string& words, std::size_t first,
                                    std::size_t last) {
    return selector + " takes one of " + words + ", or its position " + detail::num(first) + " to " +
           detail::num(last) + " before a ';'";
}

// What ALG accepts: an engine word or position, or an optimizer word or position.
inline std::string alg_accepts(const std::string& engines, std::size_t last_engine,
                               const std::string& optimizers, std::size_t first_optimizer,
                               std::size_t last_optimizer) {
    return "ALG takes an engine, one of " + engines + " (or its position 0 to " + detail::num(last_engine) +
           " before a ';'), or an optimizer, one of " + optimizers + " (positions " +
           detail::num(first_optimizer) + " to " + detail::num(last_optimizer) + ")";
}

// A selector text that begins with no word of its list.
inline std::string selector_refused(const std::string& accepted, const std::string& text,
                                    const std::string& hint) {
    return std::string(PARSER_ERROR) + ": " + accepted + ", not " + detail::quoted(text) + hint;
}

// A token that begins no operation, selector or register name.
inline std::string unknown_token(const std::string& word, const std::string& hint) {
    return std::string(UNKNOWN_SYNTAX_ERROR) + ": " + detail::quoted(word) +
           " is no operation, selector or register name" + hint;
}

inline std::string note_needs_semicolon() {
    return std::string(UNKNOWN_SYNTAX_ERROR) +
           ": a '#' starts a note only as a line's first character or after a ';', as in MIO 10; # note";
}

inline std::string carriage_return() {
    return std::string(UNKNOWN_SYNTAX_ERROR) +
           ": a carriage return in the line (a file with CR LF line ends: save it with LF line ends)";
}

// A token that follows the one before it without a blank, as S in «GRA STARS» after the word STAR.
inline std::string glued_token(const std::string& word, const std::string& before) {
    return std::string(UNKNOWN_SYNTAX_ERROR) + ": " + detail::quoted(word) + " follows " +
           detail::shown(before) +
           " without a blank; a name is read as the first one the text begins with, so write every name "
           "whole";
}

// A register name with no value after it.
inline std::string register_needs_value(const std::string& reg, const std::string& example) {
    return std::string(UNKNOWN_SYNTAX_ERROR) + ": register " + reg + " takes a value after it, as in " + reg +
           " " + example;
}

// A register name read off the front of a longer word («INFRE» as INF and RE), when the value fails; the
// value is named by the refusal this follows.
inline std::string read_as_register(const std::string& word, const std::string& reg,
                                    const std::string& likely) {
    std::string text = " (" + detail::quoted(word) + " is read as the register " + reg +
                       " and its value: no name is that word";
    if (!likely.empty() && likely != reg) text += "; did you mean " + likely + "?";
    return text + ")";
}

inline std::string cannot_parse_argument(unsigned op) {
    return "cannot parse argument of op " + std::to_string(op);
}

// An operand that is missing or names no register, with the keyword's own form.
inline std::string cannot_parse_argument(unsigned op, const std::string& form, const std::string& fault) {
    return cannot_parse_argument(op) + ": " + form + "; " + fault;
}

// The form of an operation with its register operands: "ADD takes 2 registers, as in ADD X Y".
inline std::string operand_form(const std::string& keyword, std::size_t count) {
    static const char* const FORMS[] = {"", " X", " X Y", " X Y Z"};
    return keyword + " takes " + std::to_string(count) + (count == 1 ? " register" : " registers") +
           ", as in " + keyword + FORMS[count < 4 ? count : 0];
}

// A register named after an operation's operands, read as an assignment without a value.
inline std::string surplus_operand(const std::string& form, const std::string& reg) {
    return form + ": " + reg + " after them is read as an assignment to " + reg + ", which has no value";
}

inline std::string operands_end_after(std::size_t read) {
    return "the operation ends after " + std::to_string(read);
}

inline std::string names_no_register(const std::string& text) {
    return detail::quoted(text) + " names no register";
}

// A number written where an operand's register goes.
inline std::string number_as_operand(const std::string& text) {
    return names_no_register(text) + ": operands are registers, so a number goes into one first (GP9 " +
           detail::shown(text) + ")";
}

// An operand glued to its keyword («MODAL» read as MOD and AL), with the name it likely meant.
inline std::string operand_glued(const std::string& keyword, const std::string& text,
                                 const std::string& likely) {
    return names_no_register(text) + " (" + detail::quoted(keyword + text) + " is read as " + keyword +
           " followed by " + detail::shown(text) +
           (likely.empty() ? std::string(")") : "; did you mean " + likely + "?)");
}

// An operation keyword whose line ends before its ';'.
inline std::string unexpected_end_of_line(const std::string& form) {
    return std::string(UNEXPECTED_END_OF_LINE) + ": the operation waits for the ';' that runs it, as in " +
           form + ";";
}

// Operations that need an object or a file, named by their operation code; the form with `detail`
// goes on to name the operation by its keyword and what it needs.
inline std::string requires_model(const std::string& code) {
    return code + " requires a loaded model";
}

inline std::string requires_infer(const std::string& code) {
    return code + " requires a previous call to infer";
}

inline std::string requires_adjacency_file(const std::string& code) {
    return code + " requires an adjacency matrix file";
}

inline std::string requires_data_filename(const std::string& code) {
    return code + " requires a data filename";
}

inline std::string requires_two_data_sets(const std::string& code) {
    return code + " requires two data sets";
}

inline std::string requires_test_and_truth(const std::string& code) {
    return code + " requires test data and ground truth data";
}

// A fixed message callers match, then what the operation, named by its keyword, needs.
inline std::string explained(const std::string& text, const std::string& detail) {
    return text + ": " + detail;
}

inline constexpr char LDX_MPT_NEEDS_MFN[] =
    "LDX MPT reads the model file named in MFN, which holds no name (MFN 'file.model')";
inline constexpr char LDX_GPT_NEEDS_GFN[] =
    "LDX GPT under GRA FILE reads the adjacency matrix named in GFN, which holds no name (GFN 'graph.csv'); "
    "GRA CHAIN, GRID, STAR, FULL and the others build a graph over the table's columns instead";
inline constexpr char LDX_DPT_NEEDS_DFN[] =
    "LDX DPT reads the CSV file named in DFN, which holds no name (DFN 'data.csv')";
inline constexpr char LDX_OPERANDS[] =
    "MPT (the model file in MFN), GPT (the graph GRA names) or DPT (the table in DFN)";
inline constexpr char STORE_OPERANDS[] = "MPT, GPT or DPT";
inline constexpr char DEL_OPERANDS[] =
    "DPT, MPT, GPT, PPT, the strings MFN GFN DFN OTHERFN GPS LFN NAM or the lists LPT IGN";
inline constexpr char LDP_NEEDS_INFER[] = "LDP reads the marginals INFER writes to PPT, which holds none";

// LDW or LDE without a model.
inline std::string reads_no_model(const std::string& keyword) {
    return keyword + " reads the model in MPT, which holds none (MODEL or LDX MPT makes one)";
}

inline std::string cpy_needs_tables(const std::string& empty) {
    return "CPY X Y Z copies column Z between the host's text tables in X and Y, and " + empty +
           " holds none";
}

// ACC or RMSE with an operand that holds no table.
inline std::string compare_needs_tables(const std::string& keyword, const std::string& empty) {
    return keyword +
           " X Y Z compares column Z of the table in Y with the ground truth in X (MOV HPT DPT keeps " +
           "a table), and " + empty + " holds none";
}

// ACC or RMSE with an operand that holds no data table of the context (a released one included).
inline std::string compare_needs_context_tables(const std::string& keyword) {
    return keyword +
           " X Y Z compares column Z of two data tables of the context, the ground truth in X and " +
           "the table in Y, and one of them holds none (MOV HPT DPT keeps a table)";
}

// An operand outside the registers an operation takes.
inline std::string takes_registers(const std::string& keyword, const std::string& accepted,
                                   const std::string& reg) {
    return keyword + " takes " + accepted + ", not " + reg;
}

// Registers that hold objects of the context or addresses from the host.
inline std::string takes_host_addresses(const std::string& reg) {
    return "register " + reg + " takes addresses from the host only";
}

inline std::string text_needs_quotes(const std::string& reg) {
    return "register " + reg + " takes a text in quotes, as in " + reg + " 'text'";
}

// A register value text that its kind's conversion does not take (what: "a number", "an address",
// "a list of numbers").
inline std::string value_not_converted(const std::string& reg, const std::string& text, const char* what) {
    return "register " + reg + " takes " + what + ", not " + detail::quoted(text);
}

// Why a register's value text was not taken, after value_not_converted.
inline constexpr char NOT_A_WHOLE_DECIMAL_NUMBER[] = "a whole number is written in decimal digits only";
inline constexpr char NOT_ONE_REAL_NUMBER[] = "a real number is written alone, as in 0.5, 1e-8 or inf";
inline constexpr char NAN_IS_NO_VALUE[] = "NaN is no value a register takes";

// A value text that is no word of a bool register.
inline std::string bool_needs_word(const std::string& reg, const std::string& text) {
    return "register " + reg + " takes true, TRUE, 1, false, FALSE or 0, not " + detail::quoted(text);
}

// A one-character value for a register that takes the second character of its text.
inline std::string char_needs_quotes(const std::string& reg, const std::string& text) {
    return "register " + reg + " takes a character in quotes, as in " + reg + " ',', not " +
           detail::quoted(text);
}

// A text in quotes of other than one character for such a register.
inline std::string char_not_one(const std::string& reg, const std::string& inner) {
    return "register " + reg + " takes a character in quotes, as in " + reg + " ',', not " +
           detail::quoted(inner) + " of " + detail::num(inner.size()) + " characters";
}

// A register value text whose number is beyond what the register's kind holds.
inline std::string value_out_of_range(const std::string& reg, const std::string& text) {
    return "register " + reg + ": " + detail::quoted(text) + " is out of range";
}

// A table cell that RMSE reads as a number.
inline std::string cell_not_a_number(std::size_t row, std::size_t col, const std::string& text) {
    return "RMSE: the cell in row " + std::to_string(row) + ", column " + std::to_string(col) +
           " is not a number: " + detail::quoted(text);
}

inline std::string holds_context_object(const std::string& reg) {
    return "register " + reg + " holds an object of the context and cannot take this value";
}

inline std::string holds_nothing(const std::string& reg, const std::string& kind) {
    return "register " + reg + " holds nothing and takes only " + kind + " the context made";
}

inline std::string cannot_hold_string(const std::string& reg) {
    return "register " + reg + " cannot hold a string";
}

inline std::string concat_needs_string(const std::string& reg) {
    return "CONCAT needs a STRING register, not " + reg;
}

inline std::string host_buffers_only(const char* keyword, const std::string& reg) {
    return std::string(keyword) + " works on host buffers and host text tables only: register " + reg +
           " holds no address from the host";
}

// ---- Typed operations -------------------------------------------------------------------------------
inline constexpr char NO_FILE_NAME_PROVIDED[] = "no file name provided";
inline constexpr char MEMCOPY_REQUIRES_A_BUFFER_ADDRESS_IN[] =
    "MEMCOPY requires a buffer address in its target register";
inline constexpr char LATENT_COLUMNS_REQUIRE_THE_LAYER[] = "latent columns require the layer sizes in LPT";
inline constexpr char LAYER_SIZES_IN_LPT_EXCEED_64_BIT[] = "the layer sizes in LPT exceed 64-bit counts";
inline constexpr char INCOMPATIBLE_DATA_TYPES_FOR_EXTERNAL[] =
    "incompatible data types for external inference algorithm";
inline constexpr char EXTERNAL_INFERENCE_ALGORITHM_MADE_NO[] = "external inference algorithm made no engine";
inline constexpr char UNKNOWN_ENGINE[] = "unknown inference algorithm";
inline constexpr char MODEL_S_WEIGHTS_DO_NOT_MATCH_ITS[] = "the model's weights do not match its graph";
inline constexpr char NO_STATISTICS[] = "model has no statistics: run STATS";
inline constexpr char UNKNOWN_OPTIMIZER[] = "unknown optimization algorithm";
// An optimizer code the configuration does not know, with the words that choose the ones it does.
inline std::string unknown_optimizer(std::uint64_t code, const std::string& known, bool floating) {
    const std::string held = code == 0 ? "OPT holds 0, no optimizer" : "OPT holds " + detail::num(code);
    return std::string(UNKNOWN_OPTIMIZER) + ": " + held + "; choose one with ALG: " + known +
           (floating ? " under a floating-point val_t" : " under an integer val_t");
}
inline constexpr char FIT_DIVERGED[] =
    "ESTIMATE diverged: the objective or its gradient became non-finite or negative; the weights hold the "
    "best point before that (its value in RES): lower the step size STP";
inline std::string fit_rose_above_start(double start, double last) {
    return "ESTIMATE ended above its start: the objective rose from " + detail::g(start) + " to " +
           detail::g(last) + "; the weights hold the best point (its value in RES): lower the step size STP";
}
inline constexpr char GPT_NOT_MODEL_GRAPH[] = "the graph in GPT is not the model's graph";
inline constexpr char SDE_MUST_BE_A_POSITIVE_STANDARD[] = "SDE must be a positive standard deviation";
inline constexpr char GROUND_TRUTH_AND_TEST_DATA_COUNT_DO[] = "ground truth and test data count do not match";
inline constexpr char RBM_REQUIRES_LAYER_DEFINITION[] = "RBM requires layer definition";
inline constexpr char COLUMN_BEYOND_THE_DATA[] = "column beyond the data";
inline constexpr char TXX_BELOW_ONE[] = "TXX must be at least 1 to divide the data's columns";
inline constexpr char TEMPORAL_RBM_IS_NOT_SUPPORTED[] = "Temporal RBM is not supported";
inline constexpr char CHAIN_REQUIRES_AT_LEAST_ONE_VERTEX[] = "CHAIN requires at least one vertex";
inline constexpr char RBM_REQUIRES_MORE_THAN_ONE_LAYER[] = "RBM requires more than one layer";
inline constexpr char MODEL_OTHER_CONFIG[] = "the model in MPT was built under another idx_t or val_t";
inline constexpr char GRAPH_OTHER_CONFIG[] = "the graph in GPT was built under another idx_t";
inline constexpr char MARGINALS_ARRAY_DOES_NOT_FIT_IN[] = "the marginals array does not fit in memory";
inline constexpr char MODEL_DIMENSION_EXCEEDS_64_BIT[] = "the model dimension exceeds 64-bit counts";
inline constexpr char PAM_NOT_A_SCALE[] = "PAM must be 0 (Gibbs sampling) or a positive Gumbel scale";
inline constexpr char MODEL_LOST_ITS_GRAPH[] =
    "the model in MPT lost its graph with DEL GPT and cannot take a new one: reload the model (LDX MPT) or "
    "release it (DEL MPT)";
inline constexpr char WEIGHTS_NOT_LAID_OUT_FOR_GRAPH[] =
    "the weights of the model in MPT are not laid out for its graph";
inline constexpr char FLATGRAPH_NEEDS_ST_GRAPH[] = "FLATGRAPH requires a spatio-temporal graph in GPT";
inline constexpr char CLIQUES_THRESHOLD_NOT_A_NUMBER[] = "CLIQUES needs a threshold PEL that is a number";
inline constexpr char CLIQUES_KXX_ZERO[] = "CLIQUES needs a largest set size KXX of at least 1";
inline constexpr char STATISTICS_FAILED[] =
    "can not compute sufficient statistics (most likely out of memory)";
inline constexpr char STATS_CLIQUES_NEEDS_KN[] = "STATS under CLIQUES counts a complete graph numbered as Kn "
                                                 "numbers its pairs; count a learned graph under "
                                                 "another GRA";

// A chain of no vertices: it has one per column of a table with rows in DPT, else GVX's count.
inline std::string chain_without_vertices(bool table) {
    return std::string(CHAIN_REQUIRES_AT_LEAST_ONE_VERTEX) +
           ": GRA CHAIN takes one vertex per column of the table in DPT, which holds " +
           (table ? "no rows" : "none (LDX DPT reads one)") + ", or else GVX vertices (GVX 5)";
}

// A table whose columns do not fit the model's vertices.
inline std::string table_columns_vs_vertices(std::size_t columns, std::size_t vertices) {
    return "the data table has " + std::to_string(columns) + " columns but the model has " +
           std::to_string(vertices) + " vertices";
}

inline std::string index_beyond(const char* what, std::uint64_t i, std::uint64_t size) {
    return std::string(what) + " index " + detail::num(i) + " is beyond the " + detail::num(size) +
           " entries";
}

inline std::string vertex_beyond_model(std::uint64_t v, std::uint64_t n) {
    return "vertex " + detail::num(v) + " is beyond the model's " + detail::num(n) + " vertices";
}

inline std::string new_graph_vs_model(std::uint64_t n, std::uint64_t model_n) {
    return "the new graph has " + detail::num(n) + " vertices but the model in MPT has " +
           detail::num(model_n);
}

inline std::string tree_needs_columns(std::uint64_t columns, std::uint64_t n) {
    return "BOLTZMANNTREE needs a data column per vertex: the table has " + detail::num(columns) +
           " columns for " + detail::num(n) + " vertices";
}

inline std::string text_row_missing(std::uint64_t i) {
    return "row " + detail::num(i) + " of the text table is missing";
}

inline std::string first_layer_entry_beyond(std::uint64_t entry, std::uint64_t n) {
    return "the first layer entry " + detail::num(entry) + " is not a vertex of the model's " +
           detail::num(n) + " vertices";
}

inline std::string no_floating_model(const std::string& rep) {
    return "REP " + rep + " names no model for floating-point values";
}

inline std::string column_beyond_data(std::uint64_t col) {
    return "column " + detail::num(col) + " beyond the data";
}

inline std::string graph_vs_model_states(std::uint64_t n, std::uint64_t states) {
    return "the graph has " + detail::num(n) + " vertices but the model only " + detail::num(states) +
           " state counts";
}

inline std::string no_state_names(std::uint64_t v) {
    return "the model has no state names for vertex " + detail::num(v);
}

inline std::string fewer_categories_than_states(std::uint64_t j) {
    return "column " + detail::num(j) + " of the data table has fewer categories than vertex " +
           detail::num(j) + " has states";
}

inline std::string code_not_a_state(std::uint64_t i, std::uint64_t j, std::uint64_t code) {
    return "row " + detail::num(i) + ", column " + detail::num(j) + " of the data table holds code " +
           detail::num(code) + ", not a state of vertex " + detail::num(j);
}

// The refusal of an operation whose typed part the library does not offer yet.
inline std::string unavailable(const char* keyword) {
    return std::string("operation not available: ") + keyword;
}

// ---- Host functions ---------------------------------------------------------------------------------
inline constexpr char QUANTILE_OUT_OF_DOMAIN[] = "pQ: no quantile of an empty array or at p outside [0, 1]";

} // namespace QZ::msg
