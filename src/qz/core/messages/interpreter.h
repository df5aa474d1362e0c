// Message texts of contexts, the parser and the interpreter: registers, operands, selectors and the syntax of
// a line.
#pragma once

#include <cstddef>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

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
inline constexpr char LOG_NEEDS_LFN[] =
    "LOG true opens the log file named in LFN, which holds no name (LFN 'run.log')";
inline constexpr char STORE_MPT_NEEDS_MFN[] =
    "STORE MPT writes the model file named in MFN, which holds no name (MFN 'file.model')";
inline constexpr char STORE_DPT_NEEDS_DFN[] =
    "STORE DPT writes the table as CSV to the file named in DFN, which holds no name (DFN 'data.csv')";
// What try_run_ctx reports for an exception that is no std::exception (one a host callback threw).
inline constexpr char UNKNOWN_EXCEPTION[] = "the line failed with an exception of unknown type";
// What try_run_ctx reports for a null context handle.
inline constexpr char NO_CONTEXT[] = "no context: the handle is null (make one with create_ctx)";

inline std::string no_register(std::size_t v) {
    return "no register with number " + std::to_string(v);
}

// STORE onto an existing file while OVW is false: the fixed text, the file and its register, and OVW.
// `kind` says what the file is where the fixed text names another kind ("a data file": the fixed text
// says modelfile for STORE DPT too).
inline std::string file_exists_without_overwrite(const char* fixed, const char* reg, const std::string& fn,
                                                 const char* kind = nullptr) {
    return std::string(fixed) + ": " + reg + " names '" + detail::shown_file(fn) + "'" +
           (kind != nullptr ? std::string(", ") + kind : std::string()) +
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
// `codes`: the numbers that stand for the words, as "0 to 3".
inline std::string selector_accepts(const std::string& selector, const std::string& words,
                                    const std::string& codes) {
    return selector + " takes one of " + words + ", or its position " + codes + " before a ';'";
}

// What ALG accepts: an engine word or position, or an optimizer word or position.
inline std::string alg_accepts(const std::string& engines, const std::string& engine_codes,
                               const std::string& optimizers, const std::string& optimizer_codes) {
    return "ALG takes an engine, one of " + engines + " (or its position " + engine_codes +
           " before a ';'), or an optimizer, one of " + optimizers + " (positions " + optimizer_codes + ")";
}

// A selector text that begins with no word of its list.
inline std::string selector_refused(const std::string& accepted, const std::string& text,
                                    const std::string& hint) {
    return std::string(PARSER_ERROR) + ": " + accepted + ", not " + detail::quoted(text) + hint;
}

// A word after the one a selector took on the same line («ALG GD JT»): `listed` when it is a word of that
// selector's list.
inline std::string after_selector_word(const std::string& selector, const std::string& taken,
                                       const std::string& word, bool listed) {
    std::string text = " (a selector takes one word per line: " + selector + " took " + detail::shown(taken);
    if (listed) text += "; write " + selector + " " + detail::shown(word) + " on a line of its own";
    return text + ")";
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
// STORE GPT short of a model, a graph or a file name: the fixed text, what the export under FMT `format`
// reads and each of those that holds nothing.
inline std::string store_graph_needs(const std::string& fixed, const std::string& format, bool model,
                                     bool graph, bool name) {
    const std::string example = format == "FG" ? "graph.fg" : format == "TGF" ? "graph.tgf" : "graph.csv";
    std::string text = fixed + ": STORE GPT under FMT " + format +
                       " exports the graph of the model in MPT to the file named in GFN, and";
    auto add = [&text, first = true](const std::string& part) mutable {
        text += (first ? " " : "; ") + part;
        first = false;
    };
    if (!name) add("GFN holds no name (GFN '" + example + "')");
    if (!graph) add("GPT holds no graph (LDX GPT makes one)");
    if (!model) add("MPT holds no model (MODEL or LDX MPT makes one)");
    return text;
}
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
inline constexpr char HEXADECIMAL_IS_NO_REAL[] = "a real number is written in decimal, not in hexadecimal";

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

} // namespace QZ::msg
