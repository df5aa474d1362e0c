// Dispatch of the operations on data, graphs and models to the typed operation of the numeric
// configuration that IDX and VAL name, and the release of the model container, graph, data table
// and marginals array the context holds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/io.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// Calls f.operator()<idx_t, val_t>() for the value code v over index type idx_t: the index type
// itself for its own integer code, float for FLT32, double for FLT64 and FLTMPREC. Any other code
// calls nothing and answers R's zero.
template <typename R, typename idx_t, typename F>
R by_value(std::size_t v, F& f) {
    if (v == idx_code<idx_t>()) return f.template operator()<idx_t, idx_t>();
    if (v == codes::valFLT32) return f.template operator()<idx_t, float>();
    if (v == codes::valFLT64 || v == codes::valFLTMPREC) return f.template operator()<idx_t, double>();
    return R();
}

// One of the twelve configurations from the codes i and v (low 8 bits of IDX and VAL).
template <typename R, typename F>
R by_config(std::size_t i, std::size_t v, F&& f) {
    switch (i) {
    case codes::idxUINT8:
        return by_value<R, std::uint8_t>(v, f);
    case codes::idxUINT16:
        return by_value<R, std::uint16_t>(v, f);
    case codes::idxUINT32:
        return by_value<R, std::uint32_t>(v, f);
    case codes::idxUINT64:
        return by_value<R, std::uint64_t>(v, f);
    default:
        return R();
    }
}

// Whether the codes i and v name one of the twelve configurations.
bool supported(std::size_t i, std::size_t v) {
    return by_config<bool>(i, v, []<typename, typename>() { return true; });
}

// Runs f for the configuration that IDX and VAL name. An operation (R void) under a pair that names
// none is refused: doing nothing would report success for work never done. The value accessors
// answer R's zero, as hosts read them at any time.
template <typename R, typename F>
R dispatch(const vm_t& vm, F&& f) {
    const std::size_t i = vm.get(IDX) & 0xFFu, v = vm.get(VAL) & 0xFFu;
    if constexpr (std::is_void_v<R>)
        if (!supported(i, v)) throw std::logic_error(msg::unsupported_configuration(i, v));
    return by_config<R>(i, v, f);
}

} // namespace

// The vertex or edge count of the graph in GPT, read in the graph's own index width, which the
// record of owned objects keeps; a graph the context did not make is read in the width IDX
// selects. The cell of v for any other width.
std::size_t vm_t::graph_count(VarType v) const {
    const void* g = getP(GPT);
    const OwnedObject* entry = objects.find(g);
    const std::size_t width = entry != nullptr ? static_cast<std::size_t>(entry->itype) : (cell(IDX) & 0xFFu);
    const auto count = [&]<typename I>() -> std::size_t {
        const auto* G = static_cast<const AbstractGraph<I>*>(g);
        return v == GVX ? static_cast<std::size_t>(G->vertices()) : static_cast<std::size_t>(G->edges());
    };
    switch (width) {
    case idxUINT8:
        return count.template operator()<std::uint8_t>();
    case idxUINT16:
        return count.template operator()<std::uint16_t>();
    case idxUINT32:
        return count.template operator()<std::uint32_t>();
    case idxUINT64:
        return count.template operator()<std::uint64_t>();
    default:
        return cell(v);
    }
}

bool vm_t::supported_pair() const {
    return supported(get(IDX) & 0xFFu, get(VAL) & 0xFFu);
}

void vm_t::require_supported_pair() const {
    if (!supported_pair())
        throw std::logic_error(msg::unsupported_configuration(get(IDX) & 0xFFu, get(VAL) & 0xFFu));
}

void vm_t::estimateFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { estimateFunc0<I, V>(); });
}
void vm_t::sampleFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { sampleFunc0<I, V>(); });
}
void vm_t::predictFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { predictFunc0<I, V>(); });
}
void vm_t::scoreFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { scoreFunc0<I, V>(); });
}
void vm_t::inferFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { inferFunc0<I, V>(); });
}
void vm_t::modelFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { modelFunc0<I, V>(); });
}
void vm_t::statsFunc() {
    dispatch<void>(*this, [&]<typename I, typename V>() { statsFunc0<I, V>(); });
}
void vm_t::loadGraph() {
    dispatch<void>(*this, [&]<typename I, typename V>() { loadGraph0<I, V>(); });
}
void vm_t::loadData() {
    dispatch<void>(*this, [&]<typename I, typename V>() { loadData0<I, V>(); });
}
void vm_t::storeGraph() {
    dispatch<void>(*this, [&]<typename I, typename V>() { storeGraph0<I, V>(); });
}
void vm_t::convertGraphST() {
    dispatch<void>(*this, [&]<typename I, typename V>() { convertGraphST0<I, V>(); });
}
void vm_t::convertGraphDBT() {
    dispatch<void>(*this, [&]<typename I, typename V>() { convertGraphDBT0<I, V>(); });
}
void vm_t::convertGraphJT() {
    dispatch<void>(*this, [&]<typename I, typename V>() { convertGraphJT0<I, V>(); });
}
void vm_t::convertGraphFlat() {
    dispatch<void>(*this, [&]<typename I, typename V>() { convertGraphFlat0<I, V>(); });
}
void vm_t::initLatent() {
    dispatch<void>(*this, [&]<typename I, typename V>() { initLatent0<I, V>(); });
}
void vm_t::initGauss() {
    dispatch<void>(*this, [&]<typename I, typename V>() { initGauss0<I, V>(); });
}
void vm_t::initZero() {
    dispatch<void>(*this, [&]<typename I, typename V>() { initZero0<I, V>(); });
}
void vm_t::closedForm() {
    dispatch<void>(*this, [&]<typename I, typename V>() { closedForm0<I, V>(); });
}
void vm_t::load_edge(const std::size_t& e) {
    dispatch<void>(*this, [&]<typename I, typename V>() { load_edge0<I, V>(e); });
}
void vm_t::mcpyfunc(void* a, std::size_t o, double v) {
    dispatch<void>(*this, [&]<typename I, typename V>() { mcpyfunc0<I, V>(a, o, v); });
}
void vm_t::psifunc(std::size_t x, VarType out) {
    dispatch<void>(*this, [&]<typename I, typename V>() { psifunc0<I, V>(x, out); });
}
void vm_t::setW(std::size_t i, double w) {
    dispatch<void>(*this, [&]<typename I, typename V>() { setW0<I, V>(i, w); });
}
std::size_t vm_t::getDim() const {
    return dispatch<std::size_t>(*this, [&]<typename I, typename V>() { return getDim0<I, V>(); });
}
double vm_t::getW(std::size_t i) const {
    return dispatch<double>(*this, [&]<typename I, typename V>() { return getW0<I, V>(i); });
}
double vm_t::getPr(std::size_t i) const {
    return dispatch<double>(*this, [&]<typename I, typename V>() { return getP0<I, V>(i); });
}
double vm_t::getE(std::size_t i) const {
    return dispatch<double>(*this, [&]<typename I, typename V>() { return getE0<I, V>(i); });
}
std::size_t vm_t::getVertexStates(const std::size_t& i) const {
    return dispatch<std::size_t>(*this, [&]<typename I, typename V>() { return getVertexStates0<I, V>(i); });
}
std::size_t vm_t::getCliqueStates(std::size_t i) const {
    return dispatch<std::size_t>(*this, [&]<typename I, typename V>() { return getCliqueStates0<I, V>(i); });
}
std::size_t vm_t::getDegree(std::size_t i) const {
    return dispatch<std::size_t>(*this, [&]<typename I, typename V>() { return getDegree0<I, V>(i); });
}
void vm_t::store_model() {
    dispatch<void>(*this, [&]<typename I, typename V>() { store_model0<I, V>(); });
}

void vm_t::loadModel() {
    if (getS(MFN) == nullptr)
        throw std::logic_error(msg::explained(
            msg::requires_model(std::to_string(static_cast<unsigned>(LOAD))), msg::LDX_MPT_NEEDS_MFN));
    require_supported_pair();
    dispatch<void>(*this, [&]<typename I, typename V>() { loadModel0<I, V>(); });
}

bool vm_t::freeModel() {
    if (getP(MPT) != nullptr)
        dispatch<bool>(*this, [&]<typename I, typename V>() { return freeModel0<I, V>(); });
    set(MPT, static_cast<void*>(nullptr));
    return true;
}

void vm_t::detach_graph(const void* g) noexcept {
    void* p = getP(MPT);
    if (p == nullptr || g == nullptr) return;
    const auto [i, v] = ops::container_config(*this, p);
    by_config<void>(i, v, [&]<typename I, typename V>() { detachGraph0<I, V>(p, g); });
}

bool vm_t::freeGraph() {
    void* g = getP(GPT);
    if (g != nullptr) {
        if ((get(IDX) & 0xFFu) > idxUINT64) throw std::logic_error(msg::UNSUPPORTED_STORAGE_TYPE);
        // The container in MPT borrows the graph: it must not keep a pointer to released memory.
        // The base graphs under a spatio-temporal graph go with it.
        for (void* p : ops::graph_with_bases(*this, g)) {
            detach_graph(p);
            objects.release(p);
        }
    }
    releaseHeld(GPT);
    return true;
}

void vm_t::freeData() {
    releaseHeld(DPT);
}

void vm_t::freeMarginals() {
    releaseHeld(PPT);
}

} // namespace QZ
