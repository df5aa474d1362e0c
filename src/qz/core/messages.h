// The system's message texts: every refusal a program, a register or a file can cause carries one
// of these texts, or a text built from them below, so a text that callers match on is written once.
// The texts are part of the external behaviour and never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QZ::msg {

// ---- Counting and arbitrary-precision numbers -------------------------------------------------------
inline constexpr char BINOM_THE_COEFFICIENT_EXCEEDS_THE[] = "binom: the coefficient exceeds the value type";
inline constexpr char SUM_NOT_NEGATIVE[] = "sum>=0";
inline constexpr char COMB_THE_SUBSET_SIZE_MUST_LIE_IN_1_N[] = "comb: the subset size must lie in 1 .. N";
inline constexpr char COMB_RANKS_START_AT_1[] = "comb: ranks start at 1";
inline constexpr char COMB_THE_RANK_EXCEEDS_C_N_P[] = "comb: the rank exceeds C(N, P)";
inline constexpr char R_NOT_ZERO[] = "R!=0";
inline constexpr char COMBINATORIAL_INDEX_A_1_SUBSET_NEEDS[] =
    "combinatorial_index: a 1-subset needs a one bit";

// ---- Graphs -----------------------------------------------------------------------------------------
inline constexpr char WRONG_ADJACENCY_FORMAT[] = "wrong adjancency format";

// ---- Data tables and statistics ---------------------------------------------------------------------
inline constexpr char BINARY_DATA_MAGIC[] = "magic == 0x2300246e69627a71";
inline constexpr char I_IS_N_TIMES_N[] = "i==n*N";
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

// ---- Inference engines ------------------------------------------------------------------------------
inline constexpr char WEIGHT_COUNT_DOES_NOT_FIT_THE_INDEX[] = "weight count does not fit the index type";

// ---- Belief propagation -----------------------------------------------------------------------------
inline constexpr char BELIEF_PROPAGATION_MESSAGE_LAYOUT[] =
    "belief propagation: message layout does not fit the index type";
inline constexpr char BELIEF_PROPAGATION_STATE_COUNT_DOES[] =
    "belief propagation: state count does not fit the index type";
inline constexpr char TREE_BELIEF_PROPAGATION_THE_GRAPH[] = "tree belief propagation: the graph has a cycle";

// ---- Enumeration and tables -------------------------------------------------------------------------
inline constexpr char PID_BELOW_N[] = "pid<N";
inline constexpr char PID_IS_N[] = "pid==N";
inline constexpr char LARGEST_ACTIVE_POSITIVE[] = "largest_active>0";

// ---- Models -----------------------------------------------------------------------------------------
inline constexpr char INTEGER_MODEL_NO_ROWS[] =
    "integer model: no data rows (the row count is 0 in the index type)";
inline constexpr char INTEGER_MODEL_COUNT_OVERFLOW[] =
    "integer model: an empirical count times 255 exceeds the index type";

// ---- Optimizers -------------------------------------------------------------------------------------
inline constexpr char EA11_NEEDS_TWO_VALUES[] = "EA11 needs at least 2 values per weight (KXX >= 2)";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_NEED_AT[] =
    "IntGD: the group boundaries need at least one entry";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_MUST[] = "IntGD: the group boundaries must ascend";
inline constexpr char INTGD_A_GROUP_REACHES_PAST_THE[] =
    "IntGD: a group reaches past the objective's weights";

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
inline constexpr char NO_DATA_FILENAME_PROVIDED[] = "no data filename provided";
inline constexpr char CANNOT_STORE[] = "cannot store";
inline constexpr char CANNOT_RELEASE_MEMORY_OF_UNKNOWN[] = "cannot release memory of unknown type";
inline constexpr char UNEXPECTED_END_OF_LINE[] = "unexpected end of line";
inline constexpr char PARSER_ERROR[] = "parser error";
inline constexpr char UNKNOWN_SYNTAX_ERROR[] = "unknown syntax error";
inline constexpr char LOGFILE_EXISTS_BUT_OVERWRITE_IS[] = "logfile exists but overwrite is disabled";
inline constexpr char NO_LOGFILE_SPECIFIED[] = "no logfile specified";

// ---- Typed operations -------------------------------------------------------------------------------
inline constexpr char NO_MARGINALS[] = "42 requires a previous call to infer";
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
inline constexpr char ST_MODEL_NEEDS_ST_GRAPH[] =
    "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)";
inline constexpr char PAM_NOT_A_SCALE[] = "PAM must be 0 (Gibbs sampling) or a positive Gumbel scale";

// ---- Host functions ---------------------------------------------------------------------------------
inline constexpr char QUANTILE_OUT_OF_DOMAIN[] = "pQ: no quantile of an empty array or at p outside [0, 1]";

// ---- Texts with numbers or names ------------------------------------------------------------------

// "<what> <x> is not below the <count_name> <count>", as in "edge 7 is not below the edge count 3".
inline std::string not_below(const char* what, std::uint64_t x, const char* count_name, std::uint64_t count) {
    return std::string(what) + " " + std::to_string(x) + " is not below the " + count_name + " " +
           std::to_string(count);
}

// A table whose columns do not fit the model's vertices.
inline std::string table_columns_vs_vertices(std::size_t columns, std::size_t vertices) {
    return "the data table has " + std::to_string(columns) + " columns but the model has " +
           std::to_string(vertices) + " vertices";
}

inline std::string no_register(std::size_t v) {
    return "no register with number " + std::to_string(v);
}

inline std::string no_such_file(const std::string& name) {
    return "file " + name + " does not exist";
}

// "<operation code> requires a loaded model".
inline std::string requires_model(const std::string& code) {
    return code + " requires a loaded model";
}

inline std::string no_graph_to_export(const std::string& fn) {
    return "no graph to export to '" + fn + "'";
}

// The refusal of an operation whose typed part the library does not offer yet.
inline std::string unavailable(const char* keyword) {
    return std::string("operation not available: ") + keyword;
}

} // namespace QZ::msg
