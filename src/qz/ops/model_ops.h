// Building a model container from the graph in GPT and the table in DPT (MODEL) and counting the
// table's sufficient statistics into the container in MPT anew (STATS).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/core/messages/learn.h"
#include "qz/core/messages/model.h"
#include "qz/core/messages/operations.h"
#include "qz/core/messages/ranges.h"
#include "qz/data/categorical_data.h"
#include "qz/data/subset_stats.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/st_graph.h"
#include "qz/learn/chow_liu.h"
#include "qz/learn/cliques.h"
#include "qz/learn/elem_gm.h"
#include "qz/learn/pair_blocks.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/held.h"
#include "qz/ops/model_graph.h"

namespace QZ {

namespace ops::model_detail {

// The fraction PEL for ELEMGM in val_t: floating-point types take it rounded, integer types
// truncated toward zero. A value outside [0, 1] or NaN (a host's write, which the register does not
// clamp) is refused before anything is counted.
template <typename val_t>
val_t elemgm_fraction(double pel) {
    if (!(pel >= 0.0 && pel <= 1.0)) throw std::out_of_range(msg::elemgm_fraction(pel));
    return static_cast<val_t>(pel);
}

// The threshold PEL for CLIQUES in val_t: floating-point types keep it (a negative one lets every
// set pass), integer types truncate it toward zero, a negative one to 0 and one beyond the type to
// its largest value. NaN is refused before anything is counted.
template <typename val_t>
val_t cliques_threshold(double pel) {
    if (std::isnan(pel)) throw std::out_of_range(msg::CLIQUES_THRESHOLD_NOT_A_NUMBER);
    if constexpr (std::is_floating_point_v<val_t>) {
        return static_cast<val_t>(pel);
    } else {
        if (!(pel > 0)) return val_t(0);
        if (pel >= static_cast<double>(std::numeric_limits<val_t>::max()))
            return std::numeric_limits<val_t>::max();
        return static_cast<val_t>(pel);
    }
}

// The largest set size KXX for CLIQUES in idx_t; 0 and a size idx_t cannot hold (which would keep
// only its low bits) are refused before anything is counted.
template <typename idx_t>
idx_t clique_size(std::size_t kxx) {
    if (kxx > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::exceeds_index_range("KXX", kxx, 8 * sizeof(idx_t)));
    const auto k = static_cast<idx_t>(kxx);
    if (k == 0) throw std::out_of_range(msg::CLIQUES_KXX_ZERO);
    return k;
}

// The container's category name lists for the first n columns of a table: columns with the same names in
// the same order share one list (see io.h), as the columns of a wide table mostly do. first[k] is a column
// holding distinct list k, list_of[v] the list of column v.
struct NameLists {
    // An upper bound of what grouping takes per column (see charge_container).
    static constexpr std::uint64_t BYTES_PER_COLUMN = sizeof(std::uint32_t) + 2 * sizeof(std::size_t) + 64;

    std::vector<std::size_t> first;
    std::vector<std::uint32_t> list_of;

    // A stop requested meanwhile ends the grouping with Interrupted.
    NameLists(const CategoricalData& D, std::size_t n, const StopCheck& stop_check) : list_of(n) {
        // Lists found by a hash of their names; a list whose hash an unequal list took stays apart.
        std::unordered_map<std::uint64_t, std::uint32_t> by_hash;
        for (std::size_t v = 0; v < n; ++v) {
            check_stride(stop_check, v);
            const CategoryNames list = D.categoryNames(v);
            const std::uint64_t h = hash(list);
            const auto found = by_hash.find(h);
            if (found != by_hash.end() && same(D.categoryNames(first[found->second]), list)) {
                list_of[v] = found->second;
                continue;
            }
            const auto k = static_cast<std::uint32_t>(first.size());
            if (found == by_hash.end()) by_hash.emplace(h, k);
            first.push_back(v);
            list_of[v] = k;
        }
    }

private:
    static bool same(const CategoryNames& a, const CategoryNames& b) {
        return a == b || std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    // FNV-1a over each name and its length.
    static std::uint64_t hash(const CategoryNames& list) {
        std::uint64_t h = 14695981039346656037ull;
        const auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
        for (const std::string_view name : list) {
            for (const char c : name) mix(static_cast<unsigned char>(c));
            for (std::size_t k = name.size(), i = 0; i < sizeof(k); ++i)
                mix(static_cast<unsigned char>(k >> (8 * i)));
        }
        return h;
    }
};

// The refusal of a failed subset count.
[[noreturn]] inline void statistics_failed() {
    throw std::logic_error(msg::STATISTICS_FAILED);
}

// Refuses a graph that reads more columns than the table has.
inline void check_columns(size_t n, const CategoricalData& D) {
    if (n > D.columns()) throw std::logic_error(msg::graph_wider_than_data(n, D.columns()));
}

// A spatio-temporal model gives the copies of a base vertex one set of weights, so each copy needs the
// state count it has in slice 0. The table's columns count their categories apart unless it was read with
// YYC true, so a category one slice never shows is refused here rather than by every later operation.
template <typename idx_t>
void check_slice_states(const STGraph<idx_t>& st, const idx_t* Y) {
    const size_t n = st.base()->vertices(), T = st.slices();
    for (size_t t = 1; t < T; ++t)
        for (size_t v = 0; v < n; ++v)
            if (Y[t * n + v] != Y[v])
                throw std::logic_error(msg::slice_states_differ_in_table(v, Y[v], Y[t * n + v], t, n));
}

// The container's instance count: the table's rows. A table without rows is refused (its statistics
// would be zeros that no fit or score can use), and so is one whose rows idx_t cannot count.
template <typename idx_t>
idx_t instance_count(const CategoricalData& D, const char* operation) {
    const size_t rows = D.size();
    if (rows == 0) throw std::logic_error(msg::table_without_rows(operation));
    if (rows > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::rows_beyond_index(rows, 8 * sizeof(idx_t)));
    return static_cast<idx_t>(rows);
}

} // namespace ops::model_detail

namespace ops {

// The registers MODEL and STATS read, read once when the operation starts. Their conversions, which may
// refuse a value, stay where the operation makes them.
struct ModelRegisters {
    std::size_t kind = 0;                        // GRA, low byte: the graph kind, which chooses the learner
    double pel = 0;                              // PEL: ELEMGM's fraction or CLIQUES' threshold
    std::size_t kxx = 0;                         // KXX: CLIQUES' largest set size
    std::size_t rep = 0;                         // REP, low 32 bits: the model's representation
    std::size_t slices = 0;                      // TXX: the time slices, kept in idx_t
    std::vector<std::size_t>* layers = nullptr;  // LPT: the layer sizes the container keeps
    std::vector<std::size_t>* ignored = nullptr; // IGN: the list the container keeps as clist
    std::uintptr_t progress = 0;                 // CBP: the host's progress hook of the learners
};

inline ModelRegisters model_registers(const vm_t& vm) {
    ModelRegisters r;
    r.kind = vm.get(GRA) & 0xFFu;
    r.pel = vm.getR(PEL);
    r.kxx = vm.get(KXX);
    r.rep = vm.get(REP) & 0xFFFFFFFFu;
    r.slices = vm.get(TXX);
    r.layers = vm.getLP(LPT);
    r.ignored = vm.getLP(IGN);
    r.progress = vm.get(CBP);
    return r;
}

} // namespace ops

namespace ops::model_detail {

// What MODEL's memory refusals and charges name.
inline constexpr char MODEL_WHAT[] = "model";

// What MODEL's registers choose, checked against the graph and the table before anything is made.
template <typename idx_t, typename val_t>
struct ModelChoice {
    std::size_t kind = 0;                 // GRA: the graph kind, which chooses the learner
    bool cliques = false;                 // GRA CLIQUES: vertex sets are selected by their counts
    val_t fraction = 0;                   // PEL: ELEMGM's fraction or CLIQUES' threshold, else 0
    idx_t k = 0;                          // KXX: CLIQUES' largest set size, else 0
    std::size_t rep = 0;                  // REP: the model's representation
    const STGraph<idx_t>* st = nullptr;   // the spatio-temporal graph a spatio-temporal representation needs
    AbstractGraph<idx_t>* base = nullptr; // its graph of one time slice, which that representation takes
};

template <typename idx_t, typename val_t>
ModelChoice<idx_t, val_t> model_choice(const ModelRegisters& regs, const AbstractGraph<idx_t>& G,
                                       const CategoricalData& D) {
    ModelChoice<idx_t, val_t> c;
    c.kind = regs.kind;
    c.cliques = c.kind == codes::CLIQUES;
    c.fraction = c.kind == codes::ELEMGM ? elemgm_fraction<val_t>(regs.pel)
                 : c.cliques             ? cliques_threshold<val_t>(regs.pel)
                                         : val_t(0);
    c.k = c.cliques ? clique_size<idx_t>(regs.kxx) : idx_t(0);
    if (c.cliques) QZ::detail::check_complete(G);
    check_columns(G.vertices(), D);
    c.rep = regs.rep;
    if (c.rep >= STRF_LI && c.rep <= STRF_IEX) {
        c.st = dynamic_cast<const STGraph<idx_t>*>(&G);
        if (c.st == nullptr) throw std::logic_error(msg::ST_MODEL_NEEDS_ST_GRAPH);
        c.base = c.st->base();
    }
    return c;
}

// The container's state counts, the categories of the first n columns, refused when idx_t cannot hold one,
// when a column has none, or when a copy of a vertex in a later time slice differs from its base's.
template <typename idx_t, typename val_t>
void set_state_counts(IO<idx_t, val_t>& io, const CategoricalData& D, std::size_t n, const STGraph<idx_t>* st,
                      const StopCheck& stop_check) {
    io.Y = new idx_t[n];
    for (size_t v = 0; v < n; ++v) {
        io.Y[v] = fit_index<idx_t>(D.categories(v), "the state count");
        check_stride(stop_check, v);
    }
    check_vertex_states(D, io.Y, n);
    if (st != nullptr) check_slice_states(*st, io.Y);
}

// The bytes the allocator holds for the container itself, the column names it copies and its list of
// pointers to the n columns' category name lists.
template <typename idx_t, typename val_t>
std::uint64_t column_name_bytes(const CategoricalData& D, std::size_t n, const StopCheck& stop_check) {
    const char* what = MODEL_WHAT;
    std::uint64_t names = heap_block_bytes(sizeof(IO<idx_t, val_t>));
    names = checked_add(names, heap_block_bytes(checked_mul(D.columns(), sizeof(std::string), what)), what);
    names = checked_add(names, heap_block_bytes(checked_mul(n, sizeof(void*), what)), what);
    for (size_t c = 0; c < D.columns(); ++c) {
        names += string_heap_bytes(D.columnName(c).size());
        check_stride(stop_check, c);
    }
    return names;
}

// names with the bytes the allocator holds for the distinct category name lists: each list's object and
// buffer, and every name too long for a string's own buffer.
inline std::uint64_t add_list_name_bytes(std::uint64_t names, const CategoricalData& D,
                                         const NameLists& lists, const StopCheck& stop_check) {
    const char* what = MODEL_WHAT;
    for (size_t k = 0; k < lists.first.size(); ++k) {
        check_stride(stop_check, k);
        const CategoryNames list = D.categoryNames(lists.first[k]);
        names = checked_add(names,
                            heap_block_bytes(sizeof(std::vector<std::string>)) +
                                heap_block_bytes(checked_mul(list.size(), sizeof(std::string), what)),
                            what);
        for (const std::string_view name : list) names += string_heap_bytes(name.size());
    }
    return names;
}

// Refuses at once, above the memory budget, everything the container is about to take: the weights, the
// names it copies, the state counts and the statistics with their offsets and the counters they are
// counted in; charges the container for all but the statistics, which hold their own arrays to the budget
// while they are counted and are charged to the container once counted, so that each byte counts once.
// Answers the grouping of the category name lists, made on the way.
template <typename idx_t, typename val_t>
NameLists charge_container(IO<idx_t, val_t>& io, const CategoricalData& D, const AbstractGraph<idx_t>& G,
                           std::size_t n, const std::optional<QZ::detail::SubsetLayout<idx_t>>& layout,
                           const StopCheck& stop_check) {
    const char* what = MODEL_WHAT;
    std::uint64_t bytes = checked_mul(static_cast<std::uint64_t>(io.dim), sizeof(val_t), what);
    std::uint64_t names = column_name_bytes<idx_t, val_t>(D, n, stop_check);
    // The lists' grouping while MODEL runs (per column its list number, at most one first column and hash
    // entry with its bucket per distinct list, and the list pointers made from them) must fit beside the
    // rest.
    const std::uint64_t grouping = checked_mul(std::uint64_t(n), NameLists::BYTES_PER_COLUMN, what);
    check_memory(what, grouping);
    NameLists lists(D, n, stop_check);
    names = add_list_name_bytes(names, D, lists, stop_check);
    bytes = checked_add(bytes, names, what);
    bytes = checked_add(bytes, checked_mul(n, sizeof(idx_t), what), what);
    const std::uint64_t counting = layout ? QZ::detail::subset_statistics_bytes<idx_t, val_t>(*layout, what)
                                          : statistics_bytes<idx_t, val_t>(G, io.Y, D.size(), what);
    check_memory(what, checked_add(checked_add(bytes, counting, what), grouping, what));
    io.charge.grow(what, bytes);
    return lists;
}

// Copies the table's column names and the n columns' category names into the container; columns that
// share a list share one copy.
template <typename idx_t, typename val_t>
void copy_names(IO<idx_t, val_t>& io, const CategoricalData& D, const NameLists& lists, std::size_t n,
                const StopCheck& stop_check) {
    io.Xnames = new std::vector<std::string>();
    io.Xnames->reserve(D.columns());
    for (size_t c = 0; c < D.columns(); ++c) {
        io.Xnames->push_back(D.columnName(c));
        check_stride(stop_check, c);
    }
    io.Ynames = new std::vector<std::vector<std::string>*>();
    io.Ynames->reserve(n);
    std::vector<std::vector<std::string>*> made;
    made.reserve(lists.first.size());
    for (size_t k = 0; k < lists.first.size(); ++k) {
        check_stride(stop_check, k);
        made.push_back(new std::vector<std::string>(D.categoryNames(lists.first[k]).strings()));
        io.Ynames->push_back(made.back()); // owned by the container from here on
    }
    io.Ynames->clear();
    for (size_t v = 0; v < n; ++v) io.Ynames->push_back(made[lists.list_of[v]]);
}

// The container's weights, all 0.
template <typename idx_t, typename val_t>
void zero_weights(IO<idx_t, val_t>& io, const StopCheck& stop_check) {
    io.w = new val_t[io.dim];
    // On huge pages, a large model's arrays fault in and go back to the system many times faster.
    advise_huge_pages(io.w, std::size_t(io.dim) * sizeof(val_t));
    fill_or_stop(io.w, io.dim, val_t(0), stop_check);
}

// Counts the table's sufficient statistics on G into the container and charges it for them. Under
// CLIQUES sets of one and two vertices are stored, larger ones counted on demand, and the cliques are
// selected.
template <typename idx_t, typename val_t>
void count_statistics(IO<idx_t, val_t>& io, CategoricalData& D, AbstractGraph<idx_t>& G,
                      const ModelChoice<idx_t, val_t>& choice, prg_func progress, std::mt19937& rng) {
    if (choice.cliques) {
        if (!sumStats2(&D, &G, io.Y, &rng, choice.k, io.E, io.woff, io.odim, io.sdim)) statistics_failed();
        io.charge.grow(MODEL_WHAT, io.held_statistics_bytes());
        std::function<val_t*(const idx_t&, const idx_t&)> g;
        if (choice.k > 2) g = SubsetCounter<idx_t, val_t>(&D, &G, io.Y, &rng, io.woff);
        io.buildCliques(choice.fraction, choice.k, progress, g);
    } else {
        sumStats(&D, &G, io.Y, &rng, io.E, io.woff, io.odim, io.sdim);
        io.charge.grow(MODEL_WHAT, io.held_statistics_bytes());
    }
}

// Stores the complete container in MPT and its graph in GPT. A container over G keeps borrowing it; one
// that learned its own graph owns it, and G goes when the context owns it (a container that still names
// it finds it released, see model_graph).
template <typename idx_t, typename val_t>
void hold_new_model(vm_t& vm, std::unique_ptr<IO<idx_t, val_t>> io, AbstractGraph<idx_t>& G) {
    if (io->G == &G) {
        hold_model(vm, io.release());
        vm.set(GPT, static_cast<void*>(&G));
        return;
    }
    std::unique_ptr<AbstractGraph<idx_t>> learned(io->G);
    io->H = nullptr;
    // Record both new objects before any register changes.
    IO<idx_t, val_t>* model = io.release();
    vm.owned().adopt(model, OwnedKind::MODEL, idx_code<idx_t>(), val_code<idx_t, val_t>());
    AbstractGraph<idx_t>* graph = learned.release();
    try {
        adopt_graph(vm, graph);
    } catch (...) {
        vm.owned().release(model);
        throw;
    }
    vm.set(MPT, static_cast<void*>(model));
    vm.set(GPT, static_cast<void*>(graph));
    vm.owned().release(&G);
}

} // namespace ops::model_detail

// Builds the whole container first and stores it in MPT only when complete, so that a failure
// leaves MPT as it was; the container MPT held before is not released here. GPT keeps its graph,
// which the container borrows.
template <typename idx_t, typename val_t>
void vm_t::modelFunc0() {
    using namespace ops::model_detail;
    const ops::ModelRegisters regs = ops::model_registers(*this);
    CategoricalData& D = *static_cast<CategoricalData*>(getP(DPT));
    const idx_t instances = instance_count<idx_t>(D, "MODEL");
    AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    const ModelChoice<idx_t, val_t> choice = model_choice<idx_t, val_t>(regs, G, D);
    const size_t n = G.vertices();

    // Every pass over the columns, vertices or edges below checks for a stop once per stride; the arrays
    // are cleared piece by piece. A stop ends the line with MPT as it was.
    const StopCheck stop_check;
    auto io = std::make_unique<IO<idx_t, val_t>>();
    set_state_counts(*io, D, n, choice.st, stop_check);
    // The subset layout is refused here when it does not fit idx_t, before anything is sized.
    std::optional<detail::SubsetLayout<idx_t>> layout;
    if (choice.cliques) layout.emplace(n, choice.k, io->Y);
    io->dim = ops::weight_dim(G, io->Y);
    const NameLists lists = charge_container(*io, D, G, n, layout, stop_check);
    copy_names(*io, D, lists, n, stop_check);
    zero_weights(*io, stop_check);
    io->gtype = static_cast<idx_t>(choice.kind);
    io->T = static_cast<idx_t>(regs.slices);
    io->decay = static_cast<idx_t>(choice.rep);
    io->K = 0;
    io->num_instances = instances;
    io->G = &G;
    io->H = choice.base;
    io->llist = convertList(regs.layers);
    io->clist = convertList(regs.ignored);
    const prg_func progress = ops::hook_at<prg_func>(regs.progress);
    count_statistics(*io, D, G, choice, progress, rng());

    // Structure learning replaces the container's graph by the learned one, which is ours.
    if (choice.kind == codes::CHOWLIU) io->buildChowLiu(progress);
    if (choice.kind == codes::ELEMGM) io->buildElemGM(choice.fraction, progress);
    hold_new_model(*this, std::move(io), G);
}

// Counts the table on the graph in GPT with the container's state counts; the new counts replace
// the container's statistics only once complete. Nothing else of the container changes.
template <typename idx_t, typename val_t>
void vm_t::statsFunc0() {
    using namespace ops::model_detail;
    const ops::ModelRegisters regs = ops::model_registers(*this);
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    CategoricalData& D = *static_cast<CategoricalData*>(getP(DPT));
    const idx_t instances = instance_count<idx_t>(D, "STATS");
    const size_t states = ops::model_graph(*this, io).vertices();
    const bool cliques = regs.kind == codes::CLIQUES;
    const idx_t k = cliques ? clique_size<idx_t>(regs.kxx) : idx_t(0);
    if (cliques) {
        // The pair blocks follow rank order, which only the numbering of Kn matches edge by edge.
        const bool numbered_as_kn =
            G.vertices() < 2 ? G.edges() == 0 : learn_detail::PairLookup<idx_t>(G).complete();
        if (!numbered_as_kn) throw std::logic_error(msg::STATS_CLIQUES_NEEDS_KN);
    }
    const size_t n = G.vertices();
    if (n > states) throw std::logic_error(msg::graph_vs_model_states(n, states));
    check_columns(n, D);

    val_t* E = nullptr;
    idx_t* woff = nullptr;
    idx_t odim = 0, sdim = 0;
    if (cliques) {
        if (!sumStatsK(&D, &G, io.Y, &rng(), k, E, woff, odim, sdim)) statistics_failed();
    } else {
        sumStats(&D, &G, io.Y, &rng(), E, woff, odim, sdim);
    }
    std::unique_ptr<val_t[]> new_E(E);
    std::unique_ptr<idx_t[]> new_woff(woff);
    // The new statistics' bytes replace the old ones' in the container's charge.
    const char* what = "STATS";
    MemoryCharge added(what, checked_add(checked_mul(std::uint64_t(sdim), sizeof(val_t), what),
                                         checked_mul(std::uint64_t(odim), sizeof(idx_t), what), what));
    io.drop_statistics();
    io.E = new_E.release();
    io.woff = new_woff.release();
    io.odim = odim;
    io.sdim = sdim;
    io.num_instances = instances;
    io.charge.absorb(std::move(added));
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_MODEL_OPS(I, V)                                                                                   \
    template void vm_t::modelFunc0<I, V>();                                                                  \
    template void vm_t::statsFunc0<I, V>();
