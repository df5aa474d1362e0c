// The interpreter's operations on what the registers hold: loading, storing and releasing
// models, graphs, data, strings and lists, element access, and the guard that keeps the
// registers of owned objects to objects the context made.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/file_util.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/interpreter.h"
#include "qz/core/words.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// Loads, stores, releases and reads the objects the registers hold, after checking that the needed
// objects, file names and host buffers are present. exec_load, exec_store and exec_free choose the
// work by the operand register, while exec_access splits the remaining codes into model access and
// data access. Strings and lists pass from a unique_ptr to a register, with their bytes counted
// against the memory budget. check_object_write is the guard shared with the arithmetic and stack
// code: it keeps plain numbers out of registers meant for objects or host addresses.
bool holds_name(const std::string* s) {
    return s != nullptr && !s->empty();
}

} // namespace

// This check and the two after it serve both the operation table in exec and the element
// accessors, so a missing object gives the same message from either path.
void vm_t::requireMPT() const {
    if (getP(MPT) == nullptr) throw std::logic_error(msg::NO_MODEL);
}

void vm_t::requireGPT() const {
    if (getP(GPT) == nullptr) throw std::logic_error(msg::NO_GRAPH);
}

void vm_t::requireDPT() const {
    if (getP(DPT) == nullptr) throw std::logic_error(msg::NO_DATA);
}

// For messages only. A register without an entry in VARS is shown by its number, so a message can
// still be built.
std::string vm_t::register_name(VarType r) const {
    for (const auto& [name, v, k] : VARS)
        if (v == r) return name;
    return std::to_string(static_cast<unsigned>(r));
}

// Besides the six named registers, every register of kind STRING counts, since its cell points to
// a string the context owns.
bool vm_t::is_object_register(VarType r) const {
    switch (r) {
    case MPT:
    case GPT:
    case DPT:
    case PPT:
    case LPT:
    case IGN:
        return true;
    default:
        return kind(r) == STRING;
    }
}

// Called before a plain value goes into a register; it returns quietly or throws and changes
// nothing itself. Callers that only want to know whether a register accepts numbers pass 1, which
// no object or host-address register takes.
void vm_t::check_object_write(VarType r, std::size_t value) const {
    // A host-address register takes from a program only 0 (moves are checked by move_address).
    if (takes_host_address(r)) {
        if (value == 0) return;
        throw std::logic_error(msg::takes_host_addresses(register_name(r)));
    }
    // A register that holds an object of the context takes objects only from the operations
    // that make them; a plain value may only confirm that it holds nothing.
    if (!is_object_register(r)) return;
    // Zero is accepted only by an empty register. Writing 0 over a held object would drop the
    // pointer without releasing the object, so that is refused like any other number; DEL is the
    // way to empty it.
    if (value == 0 && getP(r) == nullptr) return;
    if (getP(r) != nullptr) throw std::logic_error(msg::holds_context_object(register_name(r)));
    throw std::logic_error(msg::holds_nothing(register_name(r), object_kind_name(r)));
}

// Counts the string object and its character block by capacity, not length, because capacity is
// what is really allocated. A null costs 0, which lets store_string clear a register without a
// special case.
std::uint64_t vm_t::string_bytes(const std::string* s) {
    return s == nullptr ? 0 : heap_block_bytes(sizeof(std::string)) + string_heap_bytes(s->capacity());
}

// Hands the string to objects and returns the bare pointer, which the caller must not delete. The
// entry is tagged with the low bytes of IDX and VAL as they stand at this moment.
std::string* vm_t::adopt_string(std::unique_ptr<std::string> s, const char* what) {
    std::string* p = s.release();
    objects.adopt(p, OwnedKind::STRING, static_cast<IdxType>(get(IDX) & 0xFFu),
                  static_cast<ValType>(get(VAL) & 0xFFu), string_bytes(p), what);
    return p;
}

// Takes ownership of s; a null s leaves the register empty. The text in what names the operation
// the memory is charged to.
void vm_t::store_string(VarType v, std::unique_ptr<std::string> s, const char* what) {
    // Checked before the register lets go of what it held, so a refusal changes nothing.
    check_memory(what, string_bytes(s.get()));
    releaseHeld(v);
    set_string(v, s.release(), what);
}

// Unlike store_string this makes no memory check, because the string is already recorded and
// charged: POP passes the copy that PUSH adopted. Only the holder changes, from stack entry to
// register.
void vm_t::replace_string(VarType v, std::string* s) {
    releaseHeld(v);
    set(v, s);
}

// Counts by capacity, so spare room is charged too: with 8-byte cells a capacity of 10 adds 80
// bytes to the size of the vector object.
std::uint64_t vm_t::list_bytes(const std::vector<std::size_t>* list) {
    return list == nullptr ? 0 : sizeof(std::vector<std::size_t>) + list->capacity() * sizeof(std::size_t);
}

void vm_t::store_list(VarType v, std::unique_ptr<std::vector<std::size_t>> list) {
    // Checked before the register lets go of what it held, so a refusal changes nothing.
    check_memory(v == LPT ? "LPT" : "IGN", list_bytes(list.get()));
    releaseHeld(v);
    set(v, static_cast<void*>(list.release()));
}

// Makes the charge apart from the register, so that it can later be moved into hold_list together
// with the list it pays for.
MemoryCharge vm_t::charge_list(VarType v, const std::vector<std::size_t>* list) {
    return MemoryCharge(v == LPT ? "LPT" : "IGN", list_bytes(list));
}

void vm_t::hold_list(VarType v, std::unique_ptr<std::vector<std::size_t>> list, MemoryCharge&& charge) {
    std::vector<std::size_t>* p = list.release();
    // The entry keeps the list as a void pointer, so it needs a deleter that restores the real
    // type; otherwise the vector's destructor would not run. The charge moves into the entry along
    // with it.
    objects.add(
        p, OwnedKind::LIST, static_cast<IdxType>(get(IDX) & 0xFFu), static_cast<ValType>(get(VAL) & 0xFFu),
        [](void* q) { delete static_cast<std::vector<std::size_t>*>(q); }, 0, nullptr, std::move(charge));
    setAddress(v, p);
}

void vm_t::release_object(void* p) {
    objects.release(p);
}

// Maps a column index past the first layer to one past the inner layers as well, for graphs of
// kind RBM. With layers 4, 3, 2 an index of 5 becomes 5 + 3 = 8, while 3 stays 3. The last layer
// is never added, so with two layers nothing shifts.
std::size_t vm_t::layered_shift(std::size_t k) const {
    if ((get(GRA) & 0xFFu) != RBM) return k;
    const std::vector<std::size_t>* layers = getLP(LPT);
    // The empty test must precede front(), which is undefined on an empty vector. Indices inside
    // the first layer need no shift.
    if (layers == nullptr || layers->empty() || k < layers->front()) return k;
    // A shift past the index range names no column: the largest index, which every table refuses.
    for (std::size_t i = 1; i + 1 < layers->size(); ++i)
        if (__builtin_add_overflow(k, (*layers)[i], &k)) return std::numeric_limits<std::size_t>::max();
    return k;
}

void vm_t::exec_load(VarType X) {
    // The numeric operation code, which the messages for a missing file name quote.
    const std::string code_text = std::to_string(static_cast<unsigned>(parser.op));
    if (X == MPT) {
        const std::string* name = getS(MFN);
        if (!holds_name(name))
            throw std::logic_error(msg::explained(msg::requires_model(code_text), msg::LDX_MPT_NEEDS_MFN));
        if (!file_exists(*name)) throw std::logic_error(msg::no_such_file(*name));
        loadModel();
    } else if (X == GPT) {
        const std::string* name = getS(GFN);
        const bool file_kind = (get(GRA) & 0xFFu) == FILE;
        // Edges handed over by the host in EAP replace the adjacency file, so no name is asked for
        // and no file is looked up. A graph kind other than FILE needs neither.
        const bool host_edges = getP(EAP) != nullptr;
        if (!holds_name(name) && file_kind && !host_edges)
            throw std::logic_error(
                msg::explained(msg::requires_adjacency_file(code_text), msg::LDX_GPT_NEEDS_GFN));
        if (!host_edges && holds_name(name) && file_kind && !file_exists(*name))
            throw std::logic_error(msg::no_such_file(*name));
        loadGraph();
    } else if (X == DPT) {
        const std::string* name = getS(DFN);
        const bool host_data = getP(EDP) != nullptr;
        if (!holds_name(name) && !host_data)
            throw std::logic_error(
                msg::explained(msg::requires_data_filename(code_text), msg::LDX_DPT_NEEDS_DFN));
        // name cannot be null at this point: without host data, a missing or empty name has
        // already thrown above.
        if (!host_data && !file_exists(*name)) throw std::logic_error(msg::no_such_file(*name));
        loadData();
    } else {
        throw std::logic_error(msg::explained(
            msg::CANNOT_LOAD_UNKNOWN_DATA, msg::takes_registers("LDX", msg::LDX_OPERANDS, register_name(X))));
    }
}

// Checks run before any writing: first the object, then the file name, then whether an existing
// file may be replaced, which OVW decides.
void vm_t::exec_store(VarType X) {
    const bool overwrite = getB(OVW);
    if (X == MPT) {
        if (getP(MPT) == nullptr) throw std::logic_error(msg::NO_MODEL);
        const std::string* name = getS(MFN);
        if (!holds_name(name))
            throw std::logic_error(msg::explained(msg::NO_MODEL_FILENAME_PROVIDED, msg::STORE_MPT_NEEDS_MFN));
        if (file_exists(*name) && !overwrite)
            throw std::logic_error(
                msg::file_exists_without_overwrite(msg::OVERWRITE_DISABLED_BUT_MODELFILE, "MFN", *name));
        store_model();
    } else if (X == GPT) {
        const bool model = getP(MPT) != nullptr;
        const bool graph = getP(GPT) != nullptr;
        const std::string* name = getS(GFN);
        const bool named = holds_name(name);
        const std::size_t format = get(FMT) & 0xFFu;
        // Builds the error with the full state of model, graph and name, so the message can say
        // everything that is lacking, not just the first gap.
        const auto missing = [&](const char* fixed) {
            return std::logic_error(
                msg::store_graph_needs(fixed, words::word_of(words::EXPORT, format), model, graph, named));
        };
        // Every format needs all three of model, graph and name; the format changes only which
        // message comes first. With just the graph missing, FG reports model or graph, and other
        // formats report graph or graph file.
        if (format == FG && (!model || !graph || !named)) throw missing(msg::MODEL_OR_GRAPH_MISSING);
        if (!graph || !named) throw missing(msg::GRAPH_OF_GRAPHFILE_MISSING);
        if (!model) throw missing(msg::MODEL_OR_GRAPH_MISSING);
        if (file_exists(*name) && !overwrite)
            throw std::logic_error(
                msg::file_exists_without_overwrite(msg::OVERWRITE_DISABLED_BUT_GRAPHFILE, "GFN", *name));
        storeGraph();
    } else if (X == DPT) {
        if (getP(DPT) == nullptr) throw std::logic_error(msg::NO_DATA);
        const std::string* name = getS(DFN);
        if (!holds_name(name))
            throw std::logic_error(msg::explained(msg::NO_DATA_FILENAME_PROVIDED, msg::STORE_DPT_NEEDS_DFN));
        if (file_exists(*name) && !overwrite)
            throw std::logic_error(msg::file_exists_without_overwrite(msg::OVERWRITE_DISABLED_BUT_MODELFILE,
                                                                      "DFN", *name, "a data file"));
        store_data();
    } else {
        throw std::logic_error(msg::explained(
            msg::CANNOT_STORE, msg::takes_registers("STORE", msg::STORE_OPERANDS, register_name(X))));
    }
}

// The four large objects have their own release functions; file names, other strings and the two
// lists go through releaseHeld. Any other register, including those with host addresses, is
// refused.
void vm_t::exec_free(VarType X) {
    switch (X) {
    case DPT:
        freeData();
        break;
    case MPT:
        freeModel();
        break;
    case GPT:
        freeGraph();
        break;
    case PPT:
        freeMarginals();
        break;
    case MFN:
    case GFN:
    case DFN:
    case OTHERFN:
    case GPS:
    case LFN:
    case NAM:
    case LPT:
    case IGN:
        releaseHeld(X);
        break;
    default:
        throw std::logic_error(
            msg::explained(msg::CANNOT_RELEASE_MEMORY_OF_UNKNOWN,
                           msg::takes_registers("DEL", msg::DEL_OPERANDS, register_name(X))));
    }
}

// Codes not listed here go to exec_data_access, which ignores those it does not know.
void vm_t::exec_access(VarType X, VarType Y, VarType Z) {
    switch (parser.op) {
    case LDW:
    case LDE:
    case LDP:
    case STW:
    case GETNSTATES:
    case GETVSTATES:
    case GETNUMNEIGHBORS:
    case TRANS:
    case EDGE:
    case LOGPOT:
        exec_model_access(X, Y, Z);
        break;
    default:
        exec_data_access(X, Y, Z);
        break;
    }
}

void vm_t::exec_model_access(VarType X, VarType Y, VarType Z) {
    const std::string code_text = std::to_string(static_cast<unsigned>(parser.op));
    // The accessors answer 0 under a pair that names no configuration: a program would read that 0
    // as a value.
    switch (parser.op) {
    case LDW:
    case LDE:
    case LDP:
    case GETNSTATES:
    case GETVSTATES:
    case GETNUMNEIGHBORS:
    case TRANS:
        require_supported_pair();
        break;
    default:
        break;
    }
    // A missing model or marginals array throws out_of_range in the three load cases, while the
    // require checks throw logic_error, so code that catches these must expect both.
    switch (parser.op) {
    case LDW:
        if (getP(MPT) == nullptr)
            throw std::out_of_range(
                msg::explained(msg::requires_model(code_text), msg::reads_no_model("LDW")));
        write_real(X, getW(idx(Y, true)));
        break;
    case LDE:
        if (getP(MPT) == nullptr)
            throw std::out_of_range(
                msg::explained(msg::requires_model(code_text), msg::reads_no_model("LDE")));
        write_real(X, getE(idx(Y, true)));
        break;
    case LDP:
        // Marginals are read from PPT, so this asks for that array and not for the model.
        if (getP(PPT) == nullptr)
            throw std::out_of_range(msg::explained(msg::requires_infer(code_text), msg::LDP_NEEDS_INFER));
        write_real(X, getPr(idx(Y, true)));
        break;
    case STW: {
        requireMPT();
        // The operands are reversed against LDW: X gives the index and Y the value, so no register
        // is written.
        const std::size_t i = idx(X, true);
        setW(i, val(Y, true));
        break;
    }
    case GETNSTATES:
        requireGPT();
        requireMPT();
        write_unsigned(X, getCliqueStates(idx(Y, false)));
        break;
    case GETVSTATES:
        requireGPT();
        requireMPT();
        write_unsigned(X, getVertexStates(idx(Y, false)));
        break;
    case GETNUMNEIGHBORS:
        requireGPT();
        requireMPT();
        write_unsigned(X, getDegree(idx(Y, false)));
        break;
    case TRANS: {
        requireGPT();
        requireMPT();
        const std::size_t edge = idx(Y, false);
        std::size_t index = idx(Z, false);
        // Turns a state within one edge into an index over all edges by adding the state counts of
        // the edges before it. With counts 4, 6 and 9, edge 2 and state 3 give 3 + 4 + 6 = 13;
        // edge 0 adds nothing.
        for (std::size_t e = 0; e < edge; ++e) index += getCliqueStates(e);
        write_unsigned(X, index);
        break;
    }
    case EDGE:
        requireMPT();
        requireGPT();
        load_edge(idx(X, false));
        break;
    case LOGPOT:
        requireMPT();
        // The result goes into X inside psifunc, so X is vetted beforehand. The 1 stands for any
        // nonzero result and makes object and host-address registers fail even when they are
        // empty.
        check_object_write(X, 1);
        psifunc(idx(Y, true), X);
        break;
    default:
        break;
    }
}

void vm_t::exec_data_access(VarType X, VarType Y, VarType Z) {
    const std::string code_text = std::to_string(static_cast<unsigned>(parser.op));
    switch (parser.op) {
    case MCPY: {
        // Throws unless X holds a host address, so a program cannot aim the copy at an object of
        // the context.
        void* buffer = host_address_operand(X, "MEMCOPY");
        const std::size_t o = idx(Y, true);
        mcpyfunc(buffer, o, val(Z, true));
        break;
    }
    case LDD: {
        requireDPT();
        const std::size_t row = idx(Y, true);
        load_cell(row, idx(Z, true));
        break;
    }
    case HIDE:
        requireDPT();
        hide_column(idx(X, false));
        break;
    case CPY:
        // Null is tested first so that an absent table gets its own message; host_address_operand
        // then refuses tables that belong to the context. Only the column in Z goes through
        // layered_shift.
        if (getP(X) == nullptr || getP(Y) == nullptr)
            throw std::out_of_range(
                msg::explained(msg::requires_two_data_sets(code_text),
                               msg::cpy_needs_tables(register_name(getP(X) == nullptr ? X : Y))));
        copy_column(host_address_operand(X, "CPY"), host_address_operand(Y, "CPY"),
                    layered_shift(idx(Z, false)));
        break;
    case ACC:
    case RMSE:
        // Both comparisons share this test, and keyword puts the right name into the message. When
        // both registers are empty, X is the one reported.
        if (getP(X) == nullptr || getP(Y) == nullptr)
            throw std::out_of_range(msg::explained(
                msg::requires_test_and_truth(code_text),
                msg::compare_needs_tables(keyword(parser.op), register_name(getP(X) == nullptr ? X : Y))));
        if (parser.op == ACC)
            accuracy(getP(X), getP(Y), idx(Z, false));
        else
            rmse(getP(X), getP(Y), idx(Z, false));
        break;
    default: // SET, DUMP, DROP, GTT, STT and codes without a keyword do nothing
        break;
    }
}

} // namespace QZ
