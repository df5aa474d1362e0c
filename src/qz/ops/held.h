// What every typed operation uses to reach the objects a context holds: the checked views of the
// model container in MPT and the graph in GPT, the recording of new objects with the context's
// record of owned objects, and the refusal of operations the library does not offer yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/codes.h"
#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/data/categorical_data.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/st_graph.h"
#include "qz/io/io.h"
#include "qz/vm/vm.h"

namespace QZ::ops {

// The value code as a container records it: FLTMPREC runs as FLT64.
constexpr std::uint8_t value_code(std::size_t v) {
    return v == codes::valFLTMPREC ? static_cast<std::uint8_t>(codes::valFLT64)
                                   : static_cast<std::uint8_t>(v);
}

// The configuration (itype, vtype) a container at p was built under: the context's record when
// the context made it, else the codes the container carries in its first two bytes (a container
// a host wrote into MPT). Every instance of IO begins with these two one-byte codes.
inline std::pair<std::uint8_t, std::uint8_t> container_config(const vm_t& vm, const void* p) {
    using Probe = IO<std::uint8_t, float>;
    static_assert(std::is_standard_layout_v<Probe>);
    static_assert(offsetof(Probe, itype) == 0 && offsetof(Probe, vtype) == 1);
    if (const OwnedObject* entry = vm.owned().find(p); entry != nullptr) return {entry->itype, entry->vtype};
    const auto* bytes = static_cast<const unsigned char*>(p);
    return {bytes[0], bytes[1]};
}

// Refuses a container built under another configuration than (idx_t, val_t).
template <typename idx_t, typename val_t>
void check_model_config(const vm_t& vm, const IO<idx_t, val_t>* io) {
    const auto [itype, vtype] = container_config(vm, io);
    if (itype != idx_code<idx_t>() || value_code(vtype) != val_code<idx_t, val_t>())
        throw std::logic_error(msg::MODEL_OTHER_CONFIG);
}

// The container in MPT as a container of this configuration; null when MPT holds none.
// std::logic_error when it was built under another configuration.
template <typename idx_t, typename val_t>
IO<idx_t, val_t>* held_model(const vm_t& vm) {
    auto* io = static_cast<IO<idx_t, val_t>*>(vm.getP(MPT));
    if (io != nullptr) check_model_config(vm, io);
    return io;
}

// As held_model, but a missing container is refused with "no model loaded".
template <typename idx_t, typename val_t>
IO<idx_t, val_t>& required_model(const vm_t& vm) {
    IO<idx_t, val_t>* io = held_model<idx_t, val_t>(vm);
    if (io == nullptr) throw std::logic_error(msg::NO_MODEL);
    return *io;
}

// The graph of the container io, refused with "no graph loaded" when the container has none (DEL GPT
// detaches the graph it releases) or no state counts: checked before anything reads the graph.
template <typename idx_t, typename val_t>
const AbstractGraph<idx_t>& container_graph(const IO<idx_t, val_t>& io) {
    if (io.G == nullptr || io.Y == nullptr) throw std::logic_error(msg::NO_GRAPH);
    return *io.G;
}

// The graph in GPT as a graph of this index width; null when GPT holds none. std::logic_error
// when the context made it under another idx_t (a graph a host wrote into GPT is taken as it is).
template <typename idx_t>
AbstractGraph<idx_t>* held_graph(const vm_t& vm) {
    auto* g = static_cast<AbstractGraph<idx_t>*>(vm.getP(GPT));
    if (g == nullptr) return nullptr;
    const OwnedObject* entry = vm.owned().find(g);
    if (entry != nullptr && entry->itype != idx_code<idx_t>())
        throw std::logic_error(msg::GRAPH_OTHER_CONFIG);
    return g;
}

// As held_graph, but a missing graph is refused with "no graph loaded".
template <typename idx_t>
AbstractGraph<idx_t>& required_graph(const vm_t& vm) {
    AbstractGraph<idx_t>* g = held_graph<idx_t>(vm);
    if (g == nullptr) throw std::logic_error(msg::NO_GRAPH);
    return *g;
}

// Stores a new container in MPT, owned by the context from now on; what MPT held stays recorded
// and is released at the latest by the context's reset. If recording fails the container is
// released and the error passes on.
template <typename idx_t, typename val_t>
void hold_model(vm_t& vm, IO<idx_t, val_t>* io) {
    vm.hold(MPT, io, OwnedKind::MODEL, idx_code<idx_t>(), val_code<idx_t, val_t>());
}

// Records a graph as the context's without storing it in a register (the base graph of a
// spatio-temporal graph, which that graph only borrows).
template <typename idx_t>
void adopt_graph(vm_t& vm, AbstractGraph<idx_t>* g) {
    vm.owned().adopt(g, OwnedKind::GRAPH, idx_code<idx_t>(), static_cast<ValType>(idx_code<idx_t>()));
}

// Stores a new graph in GPT, owned by the context; the register always holds the address of the
// AbstractGraph<idx_t> part, which get(GVX) and get(GEX) read.
template <typename idx_t>
void hold_graph(vm_t& vm, AbstractGraph<idx_t>* g) {
    vm.hold(GPT, g, OwnedKind::GRAPH, idx_code<idx_t>(), static_cast<ValType>(idx_code<idx_t>()));
}

// g and the base graphs under it (a spatio-temporal graph borrows its base graph, which belongs to
// the register with it), as far as the context records each as a graph of this index width.
template <typename idx_t>
std::vector<void*> graph_with_bases(const vm_t& vm, AbstractGraph<idx_t>* g) {
    std::vector<void*> chain;
    while (g != nullptr) {
        const OwnedObject* entry = vm.owned().find(g);
        if (entry == nullptr || entry->kind != OwnedKind::GRAPH || entry->itype != idx_code<idx_t>()) break;
        chain.push_back(g);
        const auto* st = dynamic_cast<const STGraph<idx_t>*>(g);
        g = st == nullptr ? nullptr : st->base();
    }
    return chain;
}

// As above for a graph of the index width the context recorded for it; nothing for an address the
// context does not record as a graph.
inline std::vector<void*> graph_with_bases(const vm_t& vm, void* g) {
    const OwnedObject* entry = g == nullptr ? nullptr : vm.owned().find(g);
    if (entry == nullptr || entry->kind != OwnedKind::GRAPH) return {};
    switch (entry->itype) {
    case codes::idxUINT8:
        return graph_with_bases(vm, static_cast<AbstractGraph<std::uint8_t>*>(g));
    case codes::idxUINT16:
        return graph_with_bases(vm, static_cast<AbstractGraph<std::uint16_t>*>(g));
    case codes::idxUINT32:
        return graph_with_bases(vm, static_cast<AbstractGraph<std::uint32_t>*>(g));
    case codes::idxUINT64:
        return graph_with_bases(vm, static_cast<AbstractGraph<std::uint64_t>*>(g));
    default:
        return {};
    }
}

// Stores a new data table in DPT, owned by the context, recorded under the configuration words idx and
// val (the low bytes of IDX and VAL).
inline void hold_data(vm_t& vm, CategoricalData* d, std::size_t idx, std::size_t val) {
    vm.hold(DPT, d, OwnedKind::DATA, static_cast<IdxType>(idx), static_cast<ValType>(val));
}

// The refusal of an operation whose typed part the library does not offer yet.
[[noreturn]] inline void unavailable(const char* keyword) {
    throw std::logic_error(msg::unavailable(keyword));
}

} // namespace QZ::ops
