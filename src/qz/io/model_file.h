// The model file: a graph block followed by the model container, read and written field by field.
//
// Layout (native byte order, no padding; I = sizeof(idx_t), V = sizeof(val_t)):
//   graph block          n, m, 2m edge ends (I each)            of the base graph when spatio-temporal
//   gtype                I
//   llist, clist         each an unsigned 64-bit length and its bytes
//   T, decay, num_instances, K                                   I each
//   N vertex records     Y[v] (I, at least 1), vertex name, Y[v] state names, each ended by a zero byte;
//                        N = n, or n·T when T >= 2 (the spatio-temporal graph over the block)
//   dim                  I
//   E                    dim·V: the first dim statistics
//   w                    dim·V: the weights, present only when the container had weights
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/messages/io.h"
#include "qz/core/temp_file.h"
#include "qz/graph/graph.h"
#include "qz/graph/st_graph.h"
#include "qz/io/io.h"

namespace QZ {

namespace model_file {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Bytes between the position of f and its end.
inline std::uint64_t bytes_left(std::FILE* f) {
    const off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) throw std::logic_error(msg::CANNOT_SEEK_IN_THE_FILE);
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, here, SEEK_SET) != 0) throw std::logic_error(msg::CANNOT_SEEK_IN_THE_FILE);
    return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

inline std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::logic_error(msg::SIZE_EXCEEDS_64_BITS);
    return r;
}

inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw std::logic_error(msg::SIZE_EXCEEDS_64_BITS);
    return r;
}

template <typename T>
void write_raw(std::FILE* f, const T* p, std::uint64_t count) {
    if (count > 0 && std::fwrite(p, sizeof(T), count, f) != count) throw std::logic_error(msg::WRITE_FAILED);
}

} // namespace model_file

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::writeList(FILE* f, const std::string& s) const {
    const std::uint64_t length = s.size();
    model_file::write_raw(f, &length, 1);
    model_file::write_raw(f, s.data(), length);
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::readList(FILE* f, std::string& s, size_t& r) {
    std::uint64_t length = 0;
    if (std::fread(&length, sizeof(length), 1, f) != 1)
        throw std::logic_error(msg::ENDS_INSIDE_A_LIST_LENGTH);
    r += 1;
    if (length == 0) return;
    if (length > model_file::bytes_left(f)) throw std::logic_error(msg::list_runs_past_end(length));
    charge.grow("model file names", string_heap_bytes(length));
    std::string buffer(length, '\0');
    if (std::fread(buffer.data(), 1, length, f) != length) throw std::logic_error(msg::ENDS_INSIDE_A_LIST);
    s = std::move(buffer);
    r += length;
}

template <typename idx_t, typename val_t>
size_t IO<idx_t, val_t>::readArray(val_t*& A, const idx_t& n, FILE*& f) {
    return std::fread(A, sizeof(val_t), static_cast<size_t>(n), f);
}

template <typename idx_t, typename val_t>
bool IO<idx_t, val_t>::reads(const std::string& fn) noexcept {
    IO probe;
    bool complete = false;
    try {
        probe.read_model_file(fn);
        complete = true;
    } catch (...) {
    }
    probe.drop_graphs();
    return complete;
}

namespace model_file {

// Whether the file begins with text: its first bytes (up to 64) are printable ASCII, blanks and line
// ends. A model file's graph block holds small numbers in binary, with zero bytes among its first bytes,
// so a file that fails to read as one and begins with text is most likely a CSV table or a program.
inline bool begins_with_text(const std::string& fn) {
    File file(std::fopen(fn.c_str(), "rb"));
    if (!file) return false;
    unsigned char head[64];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    for (std::size_t i = 0; i < got; ++i)
        if ((head[i] < 0x20 || head[i] >= 0x7F) && head[i] != '\t' && head[i] != '\n' && head[i] != '\r')
            return false;
    return got > 0;
}

// The configurations other than (idx_t, val_t) (with `with_own`, every one) in which fn reads
// completely, named as a program selects them and joined by " or "; empty when there is none. The file
// records no configuration, so its sizes are all that tells them apart.
template <typename idx_t, typename val_t>
std::string other_configurations(const std::string& fn, bool with_own = false) {
    std::string fits;
    const auto probe = [&]<typename I, typename V>() {
        if (!with_own && std::is_same_v<I, idx_t> && std::is_same_v<V, val_t>) return;
        if (!IO<I, V>::reads(fn)) return;
        if (!fits.empty()) fits += " or ";
        fits += msg::configuration_name(idx_code<I>(), val_code<I, V>());
    };
    const auto over_values = [&]<typename I>() {
        probe.template operator()<I, I>();
        probe.template operator()<I, float>();
        probe.template operator()<I, double>();
    };
    over_values.template operator()<std::uint8_t>();
    over_values.template operator()<std::uint16_t>();
    over_values.template operator()<std::uint32_t>();
    over_values.template operator()<std::uint64_t>();
    return fits;
}

} // namespace model_file

template <typename idx_t, typename val_t>
IO<idx_t, val_t>::IO(std::string fn) : IO() {
    from_file = true;
    // The delegated constructor has run, so the destructor releases the arrays if reading fails;
    // the graphs made here are released here, since a container never owns them. A file that reads
    // in another configuration is refused as such rather than by the field that failed here.
    try {
        read_model_file(fn);
    } catch (const std::logic_error& e) {
        drop_graphs();
        if (model_file::begins_with_text(fn))
            throw std::logic_error(msg::in_model_file(fn, msg::MODEL_FILE_IS_TEXT));
        const std::string others = model_file::other_configurations<idx_t, val_t>(fn);
        if (!others.empty())
            throw std::logic_error(msg::in_model_file(
                fn, msg::stored_under_other_configuration(
                        others, msg::configuration_name(idx_code<idx_t>(), val_code<idx_t, val_t>()))));
        throw std::logic_error(msg::in_model_file(fn, e.what()));
    } catch (...) {
        drop_graphs();
        throw;
    }
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::read_model_file(const std::string& fn) {
    model_file::File file(std::fopen(fn.c_str(), "rb"));
    if (!file) throw std::logic_error(msg::CANNOT_OPEN_IT);
    FILE* f = file.get();
    read_graph_block(f, fn);
    read_settings(f);
    const std::uint64_t left = read_vertex_records(f);
    read_weights(f, left);
}

namespace model_file {

// The next index of the file; `field` names it when the file ends before it.
template <typename idx_t>
idx_t read_index(std::FILE* f, const char* field) {
    idx_t x = 0;
    if (std::fread(&x, sizeof(idx_t), 1, f) != 1) throw std::logic_error(msg::ends_before(field));
    return x;
}

} // namespace model_file

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::read_graph_block(FILE* f, const std::string& fn) {
    using model_file::add;
    using model_file::mul;
    constexpr std::uint64_t I = sizeof(idx_t);
    // The graph's vertex count is checked against the vertex records that must follow its block
    // before the graph is built over it.
    idx_t nm[2];
    if (std::fread(nm, sizeof(idx_t), 2, f) == 2) {
        const std::uint64_t size = add(model_file::bytes_left(f), 2 * I);
        const std::uint64_t edge_block = add(mul(2, nm[1]), 2);
        if (edge_block <= size / I && nm[0] > (size - edge_block * I) / (I + 1))
            throw std::logic_error(msg::too_short_for_announced_records(nm[0]));
    }
    G = new Graph<idx_t>(fn);
    const std::uint64_t block = mul(add(mul(2, G->edges()), 2), I);
    if (block > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(f, static_cast<off_t>(block), SEEK_SET) != 0)
        throw std::logic_error(msg::ENDS_INSIDE_ITS_GRAPH_BLOCK);
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::read_settings(FILE* f) {
    using model_file::read_index;
    gtype = read_index<idx_t>(f, "the graph kind");
    size_t items = 0;
    readList(f, llist, items);
    readList(f, clist, items);
    T = read_index<idx_t>(f, "the number of time slices");
    decay = read_index<idx_t>(f, "the model representation");
    num_instances = read_index<idx_t>(f, "the number of data rows");
    K = read_index<idx_t>(f, "K");
    if (T > 1) {
        H = G;
        G = nullptr;
        G = new STGraph<idx_t>(H, T);
    }
}

template <typename idx_t, typename val_t>
std::uint64_t IO<idx_t, val_t>::read_vertex_records(FILE* f) {
    constexpr std::uint64_t I = sizeof(idx_t);
    // Every vertex record holds at least its state count and the zero byte of its name.
    const std::uint64_t N = G->vertices();
    std::uint64_t left = model_file::bytes_left(f);
    if (N > left / (I + 1)) throw std::logic_error(msg::too_short_for_records(N));
    Y = new idx_t[N]();
    // The names count in the memory budget as the allocator holds them, each list charged before it is
    // made and each name before it is kept: the lists' buffers, the vertices' lists and every name longer
    // than a string's own buffer.
    const char* names_what = "model file names";
    charge.grow(names_what,
                checked_add(checked_add(heap_block_bytes(checked_mul(N, sizeof(void*), names_what)),
                                        heap_block_bytes(checked_mul(N, sizeof(std::string), names_what)),
                                        names_what),
                            checked_mul(N, heap_block_bytes(sizeof(std::vector<std::string>)), names_what),
                            names_what));
    Ynames = new std::vector<std::vector<std::string>*>();
    Xnames = new std::vector<std::string>();
    Ynames->reserve(N);
    Xnames->reserve(N);
    // A name is read into one growing buffer, charged as it grows, and kept as a copy of its own length.
    std::string text;
    MemoryCharge text_charge;
    const auto read_name = [&](std::vector<std::string>& into) {
        text.clear();
        for (;;) {
            const int c = std::getc(f);
            if (c == EOF) throw std::logic_error(msg::ENDS_INSIDE_A_NAME);
            --left;
            if (c == 0) break;
            if (text.size() == text.capacity()) {
                const std::uint64_t more = string_heap_bytes(2 * text.capacity()) - text_charge.bytes();
                text_charge.grow(names_what, more);
                text.reserve(2 * text.capacity());
            }
            text.push_back(static_cast<char>(c));
        }
        charge.grow(names_what, string_heap_bytes(text.size()));
        into.emplace_back(text);
    };
    for (std::uint64_t v = 0; v < N; ++v) {
        Ynames->push_back(nullptr);
        Ynames->back() = new std::vector<std::string>();
        Y[v] = model_file::read_index<idx_t>(f, "the state count of a vertex");
        left -= I;
        const std::uint64_t states = Y[v];
        if (states >= left) throw std::logic_error(msg::state_names_do_not_fit(v, states));
        read_name(*Xnames);
        if (states == 0) throw std::logic_error(msg::vertex_without_states(v, Xnames->back()));
        auto& names = *Ynames->back();
        charge.grow(names_what, heap_block_bytes(checked_mul(states, sizeof(std::string), names_what)));
        names.reserve(states);
        for (std::uint64_t x = 0; x < states; ++x) read_name(names);
    }
    return left;
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::read_weights(FILE* f, std::uint64_t left) {
    using model_file::add;
    using model_file::mul;
    constexpr std::uint64_t I = sizeof(idx_t), V = sizeof(val_t);
    dim = model_file::read_index<idx_t>(f, "the number of weights");
    left -= I;
    std::uint64_t needed = 0;
    for (std::uint64_t e = 0, m = G->edges(); e < m; ++e) {
        idx_t s, t;
        G->edge(static_cast<idx_t>(e), s, t);
        needed = add(needed, mul(Y[s], Y[t]));
    }
    if (needed != static_cast<std::uint64_t>(dim))
        throw std::logic_error(msg::weights_vs_layout(dim, needed));
    const std::uint64_t values = mul(dim, V);
    if (left != values && (values == 0 || left / values != 2 || left % values != 0))
        throw std::logic_error(msg::bytes_after_records(left, values));
    // The container holds its statistics, weights and state counts within the memory budget.
    const char* what = "model file";
    const std::uint64_t N = G->vertices();
    charge.grow(what, checked_add(checked_mul(values, 2, what), checked_mul(N, sizeof(idx_t), what), what));
    E = new val_t[dim]();
    w = new val_t[dim]();
    if (readArray(E, dim, f) != static_cast<size_t>(dim))
        throw std::logic_error(msg::ENDS_INSIDE_THE_STATISTICS);
    if (left != values && readArray(w, dim, f) != static_cast<size_t>(dim))
        throw std::logic_error(msg::ENDS_INSIDE_THE_WEIGHTS);
}

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::store(const std::string& fn) const {
    if (G == nullptr) throw std::logic_error(msg::cannot_store_without_graph(fn));
    // The file holds one plain graph and a slice count: slices of slices would read back as another
    // graph, so they are refused before anything is written.
    if (const auto* st = dynamic_cast<const STGraph<idx_t>*>(G);
        st != nullptr && dynamic_cast<const STGraph<idx_t>*>(st->base()) != nullptr)
        throw std::logic_error(msg::cannot_store_nested_slices(fn));
    const std::uint64_t N = G->vertices();

    // The records are checked before anything is written: a missing name list is the caller's
    // fault (out of range), a name the file cannot hold is refused.
    for (std::uint64_t v = 0; v < N; ++v) {
        if (Y == nullptr || Xnames == nullptr || Ynames == nullptr || v >= Xnames->size() ||
            v >= Ynames->size() || (*Ynames)[v] == nullptr)
            throw std::out_of_range(msg::model_file_no_state_names(fn, v));
        const auto& states = *(*Ynames)[v];
        if (states.size() != static_cast<std::uint64_t>(Y[v]))
            throw std::logic_error(msg::model_file_names_vs_states(fn, v, Y[v], states.size()));
        const auto has_zero = [](const std::string& s) { return s.find('\0') != std::string::npos; };
        bool zero = has_zero((*Xnames)[v]);
        for (const auto& s : states) zero = zero || has_zero(s);
        if (zero) throw std::logic_error(msg::model_file_zero_byte(fn, v));
    }

    // A plain graph reads back as spatio-temporal when T >= 2, so T is written as the graph has it.
    idx_t slices = T;
    if (const auto* st = dynamic_cast<const STGraph<idx_t>*>(G))
        slices = st->slices();
    else if (T > 1)
        slices = 1;

    // Statistics: the first dim counts; E holds sdim counts with an offset table, the dim values a
    // model file carried without one, and is padded with zeros where it holds fewer.
    const std::uint64_t held = E == nullptr ? 0 : (woff != nullptr ? sdim : dim);
    const std::uint64_t from_e = std::min<std::uint64_t>(held, dim);

    try {
        TempFile tmp(fn);
        G->store(tmp.name());
        model_file::File file(std::fopen(tmp.name().c_str(), "r+b"));
        if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) throw std::logic_error(msg::CANNOT_REOPEN_IT);
        FILE* f = file.get();
        model_file::write_raw(f, &gtype, 1);
        writeList(f, llist);
        writeList(f, clist);
        const idx_t settings[4] = {slices, decay, num_instances, K};
        model_file::write_raw(f, settings, 4);
        for (std::uint64_t v = 0; v < N; ++v) {
            model_file::write_raw(f, &Y[v], 1);
            const auto& name = (*Xnames)[v];
            model_file::write_raw(f, name.c_str(), name.size() + 1);
            for (const auto& s : *(*Ynames)[v]) model_file::write_raw(f, s.c_str(), s.size() + 1);
        }
        model_file::write_raw(f, &dim, 1);
        model_file::write_raw(f, E, from_e);
        const std::vector<val_t> zeros(std::min<std::uint64_t>(dim - from_e, 1 << 16), val_t(0));
        for (std::uint64_t rest = dim - from_e; rest > 0;) {
            const std::uint64_t chunk = std::min<std::uint64_t>(rest, zeros.size());
            model_file::write_raw(f, zeros.data(), chunk);
            rest -= chunk;
        }
        if (w != nullptr) model_file::write_raw(f, w, dim);
        if (std::fflush(f) != 0 || std::fclose(file.release()) != 0)
            throw std::logic_error(msg::WRITE_FAILED);
        tmp.commit(fn);
    } catch (const std::logic_error& e) {
        throw std::logic_error(msg::cannot_write_model_file(fn, e.what()));
    }
}

} // namespace QZ
