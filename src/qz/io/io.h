// The model container: graph, state counts, names, statistics, weights and the settings a model
// was built with, kept by a context between operations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qz/core/allocation_cost.h"
#include "qz/core/codes.h"
#include "qz/core/configurations.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/progress.h"
#include "qz/graph/abstract_graph.h"

namespace QZ {

// The members, their types and their order are a binary interface: optimizer hooks receive the
// container as their payload. Hence raw buffers and flags:
//   owned always:             E, woff, Ynames (with every inner list), Xnames
// Vertices with the same category names may share one inner list (MODEL makes them so); each list is
// released once. A hook must not see that sharing: before the optimizer hands it the container,
// own_name_lists gives every vertex a list of its own, which the hook may edit, replace or free.
//   owned unless external:    w, Y
//   never owned:              G, H (the context's graph register owns them)
// An external container's w may point to weights the library made for it (made_w, given with a new
// graph); those the container owns and frees, never the host's own array.
// Statistics are present exactly when woff is: E then holds sdim raw counts located by the odim
// offsets of woff. A container read from a model file has no woff and E holds the dim values the
// file carried; such a container needs its statistics counted again before they are used.
template <typename idx_t, typename val_t>
class IO {
public:
    std::uint8_t itype;
    std::uint8_t vtype;
    bool from_file;
    bool is_external;
    AbstractGraph<idx_t>* G;
    AbstractGraph<idx_t>* H;
    val_t* w;
    val_t* E;
    idx_t* Y;
    idx_t* woff;
    std::vector<std::vector<std::string>*>* Ynames;
    std::vector<std::string>* Xnames;
    idx_t dim;
    idx_t odim;
    idx_t sdim;
    idx_t gtype;
    idx_t T;
    idx_t decay;
    idx_t K;
    idx_t num_instances;
    std::string llist;
    std::string clist;
    // The container's bytes in the memory budget: those of its arrays and names, adjusted whenever an
    // array is replaced; last, so the fields hooks read keep their places.
    MemoryCharge charge;
    // The weights the library made for an external container, which w then points to; null while w is
    // the host's array (and always in a container that is not external).
    val_t* made_w;

    // An empty container of this configuration: no graph, no arrays, every count 0.
    IO()
        : itype(idx_code<idx_t>()), vtype(val_code<idx_t, val_t>()), from_file(false), is_external(false),
          G(nullptr), H(nullptr), w(nullptr), E(nullptr), Y(nullptr), woff(nullptr), Ynames(nullptr),
          Xnames(nullptr), dim(0), odim(0), sdim(0), gtype(0), T(0), decay(0), K(0), num_instances(0),
          made_w(nullptr) {}

    // Reads the model file fn; makes the graph G (and the base graph H of a spatio-temporal model),
    // which the caller takes over. A file that cannot be read, is truncated or does not add up is
    // refused with std::logic_error naming it, and nothing built is kept.
    // A file that does not read in this configuration but does in another (the file records none)
    // is refused naming the configurations its sizes fit.
    explicit IO(std::string fn);

    // True when fn reads completely as a model file of this configuration; keeps nothing.
    static bool reads(const std::string& fn) noexcept;

    IO(const IO&) = delete;
    IO& operator=(const IO&) = delete;

    ~IO() { release(); }

    bool external() const { return is_external; }

    // True when E and woff hold counted statistics.
    bool has_statistics() const { return woff != nullptr && E != nullptr; }

    // The bytes of the statistics with their offsets: sdim counts and odim offsets, or, read from a
    // model file (no offsets), the dim values the file carried.
    std::uint64_t held_statistics_bytes() const {
        if (E == nullptr) return 0;
        if (woff == nullptr) return std::uint64_t(dim) * sizeof(val_t);
        return std::uint64_t(sdim) * sizeof(val_t) + std::uint64_t(odim) * sizeof(idx_t);
    }
    // The bytes of the weights the container owns (none while they are the host's).
    std::uint64_t held_weight_bytes() const {
        return w == nullptr || (is_external && w != made_w) ? 0 : std::uint64_t(dim) * sizeof(val_t);
    }

    // Makes w the new weights (dim entries); the weights w held go unless they are the host's.
    void replace_weights(std::unique_ptr<val_t[]> weights) {
        if (is_external) {
            delete[] made_w;
            made_w = weights.get();
        } else {
            delete[] w;
        }
        w = weights.release();
    }

    // Releases the statistics and the offset table, and their bytes from the charge; for a container
    // whose graph was replaced, so that nothing reads counts laid out for another graph.
    void drop_statistics() {
        charge.shrink(held_statistics_bytes());
        delete[] E;
        delete[] woff;
        E = nullptr;
        woff = nullptr;
        odim = 0;
        sdim = 0;
    }

    // Gives every vertex a category name list of its own: a list that an earlier vertex holds too is
    // replaced by a copy, so that editing, replacing or freeing one vertex's list leaves every other
    // vertex's as it was. The copies are charged to the container first, refused with std::out_of_range
    // naming `what` past the memory budget, as is the pass's own list of the distinct lists.
    void own_name_lists(const char* what);

    // Writes the model file fn: the graph block, then the container. The file is written beside
    // fn under a temporary name and renamed over fn only when complete.
    void store(const std::string& fn) const;

    // Graph exports: Trivial Graph Format, CSV adjacency matrix, libDAI factor graph.
    void storeTGF(const std::string& fn) const;
    void storeADJ(const std::string& fn) const;
    void storeFG(const std::string& fn) const;

    // Structure learning (defined in qz/learn/, which callers include). Each learner replaces G by
    // the learned graph, which then belongs to the caller (the context in MODEL), and leaves the
    // graph it started from alone: whoever owns that graph releases it. Statistics are re-laid out
    // for the learned graph and the weights become dim zeros.
    //   reconfigure: moves the container onto the graph of the upper triangle of the n x n matrix A;
    //                f(s, t) names the old edge whose block the new edge (s, t) takes over.
    //   entropy:     -sum_x (A[x]/Z) ln(A[x]/Z) over the n cells of A that are above 0.
    template <typename F>
    void reconfigure(idx_t* A, F f);
    double entropy(const val_t* A, const double& Z, const idx_t& n) const;
    void buildChowLiu(prg_func cbp);
    void buildElemGM(val_t thres, prg_func cbp);
    void buildCliques(val_t thres, idx_t k, prg_func cbp,
                      std::function<val_t*(const idx_t&, const idx_t&)> g);

    // Model file primitives: a text as its unsigned 64-bit length and its bytes; a run of values.
    void writeList(FILE* f, const std::string& s) const;
    void readList(FILE* f, std::string& s, size_t& r);
    size_t readArray(val_t*& A, const idx_t& n, FILE*& f);

private:
    static constexpr std::size_t NAME_LISTS_FREED_IN_BACKGROUND = std::size_t(1) << 12;

    // Deletes a vertex's name lists and the vector that holds them. Shared lists meet once sorted: each is
    // deleted at its first place.
    static void delete_name_lists(void* p) noexcept {
        auto* lists = static_cast<std::vector<std::vector<std::string>*>*>(p);
        std::sort(lists->begin(), lists->end());
        for (std::size_t v = 0; v < lists->size(); ++v)
            if (v == 0 || (*lists)[v] != (*lists)[v - 1]) delete (*lists)[v];
        delete lists;
    }

    void release() {
        if (!is_external) {
            delete[] w;
            delete[] Y;
        }
        delete[] made_w;
        made_w = nullptr;
        w = nullptr;
        Y = nullptr;
        drop_statistics();
        if (Ynames != nullptr) {
            // The name lists of a million vertices take tens of milliseconds to free: the library's own
            // thread frees them.
            if (Ynames->size() >= NAME_LISTS_FREED_IN_BACKGROUND)
                release_in_background(delete_name_lists, Ynames);
            else
                delete_name_lists(Ynames);
        }
        delete Xnames;
        Ynames = nullptr;
        Xnames = nullptr;
    }

    // Reads the model file fn into this container, in the file's order: the graph block, the settings,
    // the vertex records (answering the bytes left after them), then the statistics and weights.
    void read_model_file(const std::string& fn);
    void read_graph_block(FILE* f, const std::string& fn);
    void read_settings(FILE* f);
    std::uint64_t read_vertex_records(FILE* f);
    void read_weights(FILE* f, std::uint64_t left);

    // Releases the graphs a failed read made: a container never owns them.
    void drop_graphs() {
        delete G;
        if (H != G) delete H;
        G = nullptr;
        H = nullptr;
    }
};

template <typename idx_t, typename val_t>
void IO<idx_t, val_t>::own_name_lists(const char* what) {
    if (Ynames == nullptr) return;
    std::vector<std::vector<std::string>*>& lists = *Ynames;
    // The distinct lists, sorted; a vertex whose list an earlier vertex holds gets a copy.
    check_memory(what, heap_block_bytes(std::uint64_t(lists.size()) * sizeof(void*)) + lists.size() / 8);
    std::vector<std::vector<std::string>*> distinct(lists);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() == lists.size()) return;
    std::vector<bool> held(distinct.size());
    const auto repeated = [&](const std::vector<std::string>* list) {
        if (list == nullptr) return false;
        const auto k = static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), list) -
                                                distinct.begin());
        const bool earlier = held[k];
        held[k] = true;
        return earlier;
    };
    // The copies as the allocator holds them (see MODEL): the list, its buffer, and every long name.
    std::uint64_t bytes = 0;
    for (const std::vector<std::string>* list : lists) {
        if (!repeated(list)) continue;
        bytes += heap_block_bytes(sizeof(std::vector<std::string>)) +
                 heap_block_bytes(std::uint64_t(list->size()) * sizeof(std::string));
        for (const std::string& name : *list) bytes += string_heap_bytes(name.size());
    }
    charge.grow(what, bytes);
    held.assign(held.size(), false);
    for (std::vector<std::string>*& list : lists)
        if (repeated(list)) list = new std::vector<std::string>(*list);
}

} // namespace QZ

#include "qz/io/graph_export.h"
#include "qz/io/model_file.h"

namespace QZ {

// Compiled once per configuration in the library (learn/instances.cpp, beside the learners that
// are members of the container).
QZ_ALL_CONFIGS(extern template class IO)

} // namespace QZ
