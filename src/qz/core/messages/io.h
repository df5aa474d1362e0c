// Message texts of model files, the model container and graph exports: files that cannot be read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/words.h"

namespace QZ::msg {

// Builds the texts that say why a model file or a graph export could not be read or written. Fixed
// texts and fragments that speak of "it" or "its" name no file: in_model_file puts the name in
// front, as in "model file 'a.model': it ends inside a list". Functions that take fn place the
// name themselves, so wrapping their result in in_model_file would name the file twice. Nothing
// here touches a file or keeps state; the caller finds the fault and passes in the numbers.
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
inline constexpr char NOT_A_REGULAR_FILE[] =
    "it names a device, a FIFO or a directory, not a regular file the new one could replace";
inline constexpr char MODEL_FILE_IS_TEXT[] =
    "not a model file: it begins with text, as a CSV table does (LDX DPT reads a table, LDX MPT a model "
    "file that STORE MPT wrote)";

// "model file '<fn>': <detail>", a model file's refusal with what is wrong in it.
inline std::string in_model_file(const std::string& fn, const std::string& detail) {
    // The parameter detail does not hide the namespace of that name, since a name before :: is
    // looked up among namespaces and types only. The detail text goes in as it is, so content read
    // from a file has to be prepared before, as layer_list_not_numbers does with shown.
    return "model file '" + detail::shown_file(fn) + "': " + detail;
}

// A model file's layer list that does not read as comma-separated numbers.
inline std::string layer_list_not_numbers(const std::string& list) {
    return "its layer list '" + detail::shown(list) + "' is not a list of numbers";
}

// A configuration as a program selects it: "idx_t UINT32 with val_t FLT64".
inline std::string configuration_name(unsigned idx_code, unsigned val_code) {
    // A code past the end of its word list becomes "?", so the text can be built for a code that
    // names nothing.
    const char* i = idx_code < words::INDEX.size() ? words::INDEX[idx_code].first : "?";
    const char* v = val_code < words::VALUE.size() ? words::VALUE[val_code].first : "?";
    return std::string("idx_t ") + i + " with val_t " + v;
}

// IDX and VAL name no configuration the operations are compiled for.
inline std::string unsupported_configuration(std::size_t idx_code, std::size_t val_code) {
    // The bounds are tested on the full std::size_t values before the casts to unsigned. Cast
    // first, a code of 4294967296 would turn into 0 where unsigned has 32 bits and be reported as
    // a known type. Codes outside the bounds appear as plain numbers: 4 and 0 give "IDX 4 with VAL
    // 0".
    const std::string pair =
        idx_code < 4 && val_code < 7
            ? configuration_name(static_cast<unsigned>(idx_code), static_cast<unsigned>(val_code))
            : "IDX " + std::to_string(idx_code) + " with VAL " + std::to_string(val_code);
    return pair +
           " is not a supported configuration: val_t is FLT32, FLT64, FLTMPREC or the unsigned type of "
           "idx_t's width";
}

// Both arguments are finished phrases. Names in the form of configuration_name read "its sizes fit
// idx_t UINT32 with val_t FLT64, not ...".
inline std::string stored_under_other_configuration(const std::string& fits, const std::string& current) {
    return "it was stored under another configuration: its sizes fit " + fits + ", not " + current +
           " (a model file is read under the idx_t and val_t it was stored under)";
}

// The reason must not be null, because appending a null pointer to a std::string is undefined. It
// is copied into the result, so it need only live until the call returns.
inline std::string cannot_create_beside(const char* reason) {
    return std::string("cannot create a file beside it: ") + reason;
}

inline std::string cannot_replace(const char* reason) {
    return std::string("cannot replace it: ") + reason;
}

// The length counts bytes, not entries: a list of ten 4-byte values is reported as 40.
inline std::string list_runs_past_end(std::uint64_t length) {
    return "a list of " + detail::num(length) + " bytes runs past its end";
}

// The field ends the sentence and brings its own article: "the weights" gives "it ends before the
// weights".
inline std::string ends_before(const char* field) {
    return std::string("it ends before ") + field;
}

// Here n is the count the graph block claims; too_short_for_records words the same shortage for
// the count of the graph itself.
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

// The count found comes first and the count needed second. Both have the same type, so the
// compiler accepts them swapped and the text would then say the reverse.
inline std::string weights_vs_layout(std::uint64_t dim, std::uint64_t needed) {
    return "it holds " + detail::num(dim) + " weights where its graph and state counts need " +
           detail::num(needed);
}

// Despite its name, values is a number of bytes, the size of the statistics alone; weights take as
// many again. With left 100 and values 80 the text offers 80 or 160 as the sizes that would have
// fitted. The doubling is 64-bit unsigned arithmetic, so it is exact only for values below 2^63.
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

// Goes through in_model_file, so it opens like the other refusals of a model file and is complete
// as returned.
inline std::string model_file_no_state_names(const std::string& fn, std::uint64_t v) {
    return in_model_file(fn, "no state count or names for vertex " + detail::num(v));
}

// States come before names: 3 and 2 give "has 3 states but 2 state names".
inline std::string model_file_names_vs_states(const std::string& fn, std::uint64_t v, std::uint64_t states,
                                              std::uint64_t names) {
    return in_model_file(fn, "vertex " + detail::num(v) + " has " + detail::num(states) + " states but " +
                                 detail::num(names) + " state names");
}

// Gives the vertex number rather than the name, whose zero byte would cut the message short
// wherever it is read as a C string.
inline std::string model_file_zero_byte(const std::string& fn, std::uint64_t v) {
    return in_model_file(fn, "a name of vertex " + detail::num(v) + " contains a zero byte");
}

// The reason may be a fixed text such as NOT_A_REGULAR_FILE, whose "it" then refers to the file
// named here. A text from cannot_replace or cannot_create_beside has to be passed through c_str(),
// and its string must live until this call returns.
inline std::string cannot_write_model_file(const std::string& fn, const char* reason) {
    return "cannot write model file '" + detail::shown_file(fn) + "': " + reason;
}

inline std::string cannot_open_for_writing(const std::string& fn) {
    return "cannot open '" + detail::shown_file(fn) + "' for writing";
}

inline std::string cannot_write(const std::string& fn) {
    return "cannot write '" + detail::shown_file(fn) + "'";
}

inline std::string no_graph_to_export(const std::string& fn) {
    return "no graph to export to '" + detail::shown_file(fn) + "'";
}

// The file named here is the export's target, while the fault lies in the model, hence no "model
// file" in front.
inline std::string export_no_name(const std::string& fn, std::uint64_t v) {
    return "'" + detail::shown_file(fn) + "': no name for vertex " + detail::num(v);
}

inline std::string export_no_state_count(const std::string& fn, std::uint64_t v) {
    return "'" + detail::shown_file(fn) + "': no state count for vertex " + detail::num(v);
}

// Unlike weights_vs_layout, this gives no counts, only the file that was to be written.
inline std::string export_too_few_weights(const std::string& fn) {
    return "'" + detail::shown_file(fn) + "': the model holds fewer weights than its graph needs";
}

} // namespace QZ::msg
