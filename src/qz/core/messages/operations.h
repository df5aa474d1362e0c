// Message texts of the typed operations: objects, registers and fits an operation refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/words.h"

namespace QZ::msg {

inline constexpr char NO_FILE_NAME_PROVIDED[] = "no file name provided";
inline constexpr char MEMCOPY_REQUIRES_A_BUFFER_ADDRESS_IN[] =
    "MEMCOPY requires a buffer address in its target register";
inline constexpr char LATENT_COLUMNS_REQUIRE_THE_LAYER[] = "latent columns require the layer sizes in LPT";
inline constexpr char LAYER_SIZES_IN_LPT_EXCEED_64_BIT[] = "the layer sizes in LPT exceed 64-bit counts";
inline constexpr char INCOMPATIBLE_DATA_TYPES_FOR_EXTERNAL[] =
    "incompatible data types for external inference algorithm";
inline constexpr char EXTERNAL_INFERENCE_ALGORITHM_MADE_NO[] = "external inference algorithm made no engine";
inline constexpr char UNKNOWN_ENGINE[] = "unknown inference algorithm";
// An INF that names no engine, with the words and codes that choose the ones there are.
inline std::string unknown_engine(std::uint64_t code, const std::string& known, const std::string& codes) {
    return std::string(UNKNOWN_ENGINE) + ": INF holds " + detail::num(code) +
           ", which names no engine; choose one with ALG: " + known + " (codes " + codes + ")";
}
// ALG EXT while EXT holds no factory: only a host can install one, as an address; the words that choose
// the library's own engines instead.
inline std::string ext_without_factory(const std::string& library_engines) {
    return std::string(UNKNOWN_ENGINE) +
           ": ALG EXT builds the host's engine with the factory in EXT, which holds none; a host installs "
           "its "
           "factory before the run with ctx_write_reg(ctx, \"EXT\", (size_t)&factory) (a program cannot), "
           "or the program chooses a library engine with ALG " +
           library_engines;
}
inline constexpr char MODEL_S_WEIGHTS_DO_NOT_MATCH_ITS[] = "the model's weights do not match its graph";
inline constexpr char NO_STATISTICS[] = "model has no statistics: run STATS";
inline constexpr char UNKNOWN_OPTIMIZER[] = "unknown optimization algorithm";
// An optimizer code the configuration does not know, with the words that choose the ones it does.
inline std::string unknown_optimizer(std::uint64_t code, const std::string& known, bool floating) {
    const std::string held = code == 0 ? "OPT holds 0, no optimizer" : "OPT holds " + detail::num(code);
    return std::string(UNKNOWN_OPTIMIZER) + ": " + held + "; choose one with ALG: " + known +
           (floating ? " under a floating-point val_t" : " under an integer val_t");
}
// PL1 or FL1 given a penalty without the host's proximal hook that alone applies it.
inline std::string penalty_without_prox_hook(std::uint64_t code, double lam, double elam) {
    return words::word_of(words::OPTIMIZER, code) + " applies the penalty (LAM " + detail::g(lam) +
           ", ELAM " + detail::g(elam) +
           ") only through the host's proximal hook, and CPR holds none: set CPR to the hook, or fit "
           "without a penalty (GD does, as do LAM 0 and ELAM 0)";
}
// The end of every refused fit: a line that fails changes nothing.
inline constexpr char FIT_REFUSED_KEEPS[] = "; the weights and RES are unchanged: ";
inline constexpr char FIT_DIVERGED[] =
    "ESTIMATE diverged: the objective or its gradient became non-finite or negative; the weights and RES are "
    "unchanged: lower the step size STP";
inline constexpr char FIT_HOOKS_LEFT_INVALID[] =
    "ESTIMATE diverged: the hooks in CBU or CBO left a weight or the objective non-finite or negative; the "
    "weights and RES are unchanged";
inline std::string fit_rose_above_start(double start, double kept) {
    return "ESTIMATE ended above its start: the objective rose from " + detail::g(start) + " to " +
           detail::g(kept) + FIT_REFUSED_KEEPS + "lower the step size STP";
}
namespace detail {
// What a refused fit's steps call for: a smaller step, or a positive one when STP steps uphill.
inline std::string step_advice(double stp) {
    return stp < 0 ? "STP is " + g(stp) + ", a step uphill: set a positive step size STP"
                   : "lower the step size STP (now " + g(stp) + ")";
}
} // namespace detail
// A fit that kept its start because every step rose above it: the steps were too large, or point uphill.
inline std::string fit_never_left_start(double start, double lowest, double stp) {
    return "ESTIMATE never left its start: every step rose above the start's objective " + detail::g(start) +
           " (the lowest step reached " + detail::g(lowest) + ", " + detail::g(lowest - start) +
           " above it)" + FIT_REFUSED_KEEPS + detail::step_advice(stp);
}
// A fit that kept its start although a step fell below it: no step had a smaller gradient norm, so the
// fall was given up; the steps overshoot.
inline std::string fit_fell_and_kept_start(double start, double lowest, double stp) {
    return "ESTIMATE kept its start although a step fell below it: the lowest step reached " +
           detail::g(lowest) + ", " + detail::g(start - lowest) + " below the start's objective " +
           detail::g(start) + ", but no step had a smaller gradient norm than the start" + FIT_REFUSED_KEEPS +
           detail::step_advice(stp);
}
inline constexpr char GPT_NOT_MODEL_GRAPH[] = "the graph in GPT is not the model's graph";
inline constexpr char SDE_MUST_BE_A_POSITIVE_STANDARD[] = "SDE must be a positive standard deviation";
inline constexpr char GROUND_TRUTH_AND_TEST_DATA_COUNT_DO[] = "ground truth and test data count do not match";
inline constexpr char RBM_REQUIRES_LAYER_DEFINITION[] = "RBM requires layer definition";
inline constexpr char RBM_NEEDS_LPT[] =
    "RBM requires layer definition: GRA RBM takes its layer sizes from LPT, which holds none (LPT 17,2,0: "
    "the visible layer first, the output layer last)";
inline constexpr char COLUMN_BEYOND_THE_DATA[] = "column beyond the data";
inline constexpr char TXX_BELOW_ONE[] = "TXX must be at least 1 to divide the data's columns";
inline constexpr char STGRAPH_NEEDS_SLICES[] =
    "the slice count TXX is 0: STGRAPH unrolls the graph over TXX time slices, so set TXX to 2 or more (TXX "
    "1 keeps the graph as it is)";
inline constexpr char TEMPORAL_RBM_IS_NOT_SUPPORTED[] = "Temporal RBM is not supported";
// A GRA (low byte) that names no graph kind, as a host may write it: the kinds and their codes.
inline std::string unknown_graph_kind(std::uint64_t code, const std::string& known,
                                      const std::string& codes) {
    return "GRA holds " + detail::num(code) +
           ", which names no graph kind: LDX GPT builds the kind GRA names, one of " + known + " (codes " +
           codes + ")";
}
// A host buffer of codes whose byte count GPX is no whole number of columns of NXX rows.
inline std::string buffer_bytes_not_columns(std::uint64_t bytes, std::uint64_t rows) {
    return "GPX holds " + detail::num(bytes) + ", which is no whole number of columns of " +
           detail::num(rows) + (rows == 1 ? " row" : " rows") +
           " of 16-bit codes: LDX DPT reads the buffer in EDP as NXX rows, 2 bytes a cell, and GPX takes its "
           "size in bytes, 2 * NXX * columns";
}
// A host buffer's size in GPX while NXX is 0, which reads EDP as CSV text.
inline std::string buffer_without_rows(std::uint64_t bytes) {
    return "NXX holds 0, which reads EDP as the address of a std::string of CSV text, but GPX gives a buffer "
           "of " +
           detail::num(bytes) +
           " bytes: for a buffer of 16-bit codes set NXX to its row count; for CSV text set GPX 0";
}
inline constexpr char CHAIN_REQUIRES_AT_LEAST_ONE_VERTEX[] = "CHAIN requires at least one vertex";
inline constexpr char RBM_REQUIRES_MORE_THAN_ONE_LAYER[] = "RBM requires more than one layer";
inline constexpr char MODEL_OTHER_CONFIG[] = "the model in MPT was built under another idx_t or val_t";
inline constexpr char GRAPH_OTHER_CONFIG[] = "the graph in GPT was built under another idx_t";
inline constexpr char MARGINALS_ARRAY_DOES_NOT_FIT_IN[] = "the marginals array does not fit in memory";
inline constexpr char MODEL_DIMENSION_EXCEEDS_64_BIT[] = "the model dimension exceeds 64-bit counts";
// LDX DPT of a file that reads completely as a model file under the configurations `fits`.
inline std::string data_file_is_model_file(const std::string& fn, const std::string& fits) {
    return "data file '" + detail::shown_file(fn) +
           "': not a CSV table but a model file (it reads as one under " + fits +
           "): LDX MPT reads a model from the file named in MFN, LDX DPT a table from DFN";
}

// The new table SAMPLE makes without one in DPT, named by GNU's rows and its columns; a GNU past 2^63
// is a negative number a program wrote, which wraps.
inline std::string sample_new_table(std::uint64_t rows, std::uint64_t columns) {
    std::string text = "SAMPLE of GNU " + detail::num(rows) + " rows of " + detail::num(columns) +
                       (columns == 1 ? " column" : " columns");
    if (rows > (~std::uint64_t{0} >> 1))
        text += " (GNU -" + detail::num(0 - rows) + " wraps to 2^64 - " + detail::num(0 - rows) +
                ": GNU takes the number of rows to draw)";
    return text;
}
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

// A table whose columns do not fit the model's vertices; `added` of the columns are the hidden columns
// LDX DPT appended for a layered model's hidden units.
inline std::string table_columns_vs_vertices(std::size_t columns, std::size_t vertices,
                                             std::size_t added = 0) {
    std::string text = "the data table has " + std::to_string(columns) + " columns but the model has " +
                       std::to_string(vertices) + " vertices";
    if (added > 0 && added <= columns && added <= vertices)
        text += ": LDX DPT read " + std::to_string(columns - added) +
                (columns - added == 1 ? " column and appended " : " columns and appended ") +
                std::to_string(added) + " for the model's hidden units, so the file should hold " +
                std::to_string(vertices - added);
    return text;
}

// HIDE's column `given`, read as column `column` of a table of `columns` columns, `hidden` of them past the
// visible layer under GRA RBM; `upto` is the first column HIDE refuses here.
inline std::string hide_column_beyond(std::uint64_t given, std::uint64_t column, std::uint64_t columns,
                                      std::uint64_t hidden, std::uint64_t upto) {
    std::string text =
        "column " + detail::num(column) + " is not below the column count " + detail::num(columns) + ": ";
    if (column != given)
        text += "under GRA RBM, HIDE " + detail::num(given) + " is read past the " + detail::num(hidden) +
                " hidden units of LPT as column " + detail::num(column) + "; ";
    if (upto == 0) return text + "the table in DPT has no columns (a CSV file of a header alone has none)";
    return text + "HIDE takes 0" + (upto > 1 ? " to " + detail::num(upto - 1) : std::string()) + " here";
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

// CLOSEDFORM under a REP whose model reads the stored array as parameters of its own.
inline std::string closed_form_needs_plain_weights(const std::string& rep) {
    return "CLOSEDFORM writes the weights of the plain pairwise model, which REP NONE reads, but REP holds " +
           rep +
           ", whose model reads the stored array as parameters of its own: set REP NONE before CLOSEDFORM, "
           "or fit the " +
           rep + " model with ESTIMATE";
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

inline std::string fewer_state_names_than_states(std::uint64_t v, std::uint64_t states, std::uint64_t names) {
    return "the model's vertex " + detail::num(v) + " has " + detail::num(states) + " states but " +
           detail::num(names) + " state names";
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

} // namespace QZ::msg
