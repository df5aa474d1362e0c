// Typed operations that move the model container in and out: reading a model file into MPT and
// the registers (LDX on MPT), writing it (STORE on MPT), exporting the model's graph (STORE on
// GPT), releasing the container (DEL) and detaching a graph about to be released from it, and
// writing one value into a buffer whose address a register holds (MEMCOPY).
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <memory>

#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/io.h"
#include "qz/core/messages/operations.h"
#include "qz/ops/engine_setup.h"
#include "qz/ops/held.h"
#include "qz/vm/conversions.h"

namespace QZ {

namespace ops {

// The registers the container's file operations (LDX and STORE on MPT, STORE on GPT) read, read once
// when the operation starts.
struct ContainerFileRegisters {
    const std::string* model_file = nullptr; // MFN: the model file read or written
    const std::string* graph_file = nullptr; // GFN: the file a graph export writes
    std::size_t format = 0;                  // FMT, low byte: the export's format
};

inline ContainerFileRegisters container_file_registers(const vm_t& vm) {
    ContainerFileRegisters r;
    r.model_file = vm.getS(MFN);
    r.graph_file = vm.getS(GFN);
    r.format = vm.get(FMT) & 0xFFu;
    return r;
}

// The file name a STORE writes to, from the register that names it; the interpreter has checked that the
// register holds one.
inline const std::string& file_name(const std::string* name) {
    if (name == nullptr) throw std::logic_error(msg::NO_FILE_NAME_PROVIDED);
    return *name;
}

// Writes the factor graph of the model the engines work with. A model that keeps parameters of its
// own (REP) has them decoded into the stored weights for the time of the export, over belief
// propagation's engine, which works on the stored weights in place (the decoding is the same over
// every engine); the set-up restores the parameters, which the model file keeps.
template <typename idx_t, typename val_t>
void store_factor_graph(vm_t& vm, IO<idx_t, val_t>& io, const std::string& fn) {
    const EngineRegisters engine_regs = engine_registers(vm);
    if (!decodes_parameters<val_t>(engine_regs)) {
        io.storeFG(fn);
        return;
    }
    EngineRegisters decoding = engine_regs;
    decoding.inf = codes::LBP;
    EngineSetup<idx_t, val_t> setup(vm, io, decoding);
    setup.load_point();
    io.storeFG(fn);
}

} // namespace ops

// Reads the model file named in MFN into a new container in MPT, then sets NXX, GPT, GRA, LPT and
// REP from it. The container, its graph and (for a spatio-temporal model) the base graph become
// the context's; a failure while reading releases what was built and leaves MPT as it was. What
// GPT and LPT held before stays recorded and is released by the context's reset.
template <typename idx_t, typename val_t>
void vm_t::loadModel0() {
    const ops::ContainerFileRegisters regs = ops::container_file_registers(*this);
    const std::string fn = *regs.model_file;
    std::unique_ptr<std::vector<size_t>> layers;
    MemoryCharge layers_charge;
    {
        auto made = std::make_unique<IO<idx_t, val_t>>(fn);
        // The layer list is made and charged before anything changes: a refusal releases the graphs the
        // file made (a container never owns them) and leaves the context as it was.
        try {
            try {
                layers.reset(getL<unsigned long>(made->llist));
            } catch (const std::logic_error&) {
                throw std::invalid_argument(msg::in_model_file(fn, msg::layer_list_not_numbers(made->llist)));
            }
            layers_charge = charge_list(LPT, layers.get());
        } catch (...) {
            delete made->G;
            if (made->H != made->G) delete made->H;
            throw;
        }
        if (made->H != nullptr) ops::adopt_graph<idx_t>(*this, made->H);
        ops::adopt_graph<idx_t>(*this, made->G);
        ops::hold_model<idx_t, val_t>(*this, made.release());
    }
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    set(NNN, static_cast<size_t>(io.num_instances));
    set(GPT, static_cast<void*>(io.G));
    set(GRA, static_cast<size_t>(io.gtype));
    hold_list(LPT, std::move(layers), std::move(layers_charge));
    set(REP, static_cast<size_t>(io.decay));
}

template <typename idx_t, typename val_t>
void vm_t::store_model0() {
    const ops::ContainerFileRegisters regs = ops::container_file_registers(*this);
    ops::required_model<idx_t, val_t>(*this).store(ops::file_name(regs.model_file));
}

// Exports the container's graph in the format FMT names; any other format writes nothing.
template <typename idx_t, typename val_t>
void vm_t::storeGraph0() {
    const ops::ContainerFileRegisters regs = ops::container_file_registers(*this);
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    ops::container_graph(io);
    switch (regs.format) {
    case codes::ADJ:
        io.storeADJ(ops::file_name(regs.graph_file));
        break;
    case codes::TGF:
        io.storeTGF(ops::file_name(regs.graph_file));
        break;
    case codes::FG:
        ops::store_factor_graph(*this, io, ops::file_name(regs.graph_file));
        break;
    default:
        break;
    }
}

// Releases the container in MPT unless it is external; the register itself is left to the
// dispatcher. Only a container the context made is released (through its record, as the type it
// was made with); its graphs belong to GPT and stay.
template <typename idx_t, typename val_t>
bool vm_t::freeModel0() {
    IO<idx_t, val_t>* io = ops::held_model<idx_t, val_t>(*this);
    if (io == nullptr) return true;
    if (io->external())
        owned().forget(io);
    else
        owned().release(io);
    return true;
}

// Detaches the graph at g from the container at p, built under (idx_t, val_t), when the container
// uses it as its graph or base graph: the container must not keep a pointer to released memory.
template <typename idx_t, typename val_t>
void vm_t::detachGraph0(void* p, const void* g) noexcept {
    auto* io = static_cast<IO<idx_t, val_t>*>(p);
    if (static_cast<const void*>(io->G) == g || static_cast<const void*>(io->H) == g) {
        io->G = nullptr;
        io->H = nullptr;
    }
}

// Writes x as a val_t into element o of the array at a, which belongs to whoever stored the
// address. A register without an address is refused: there is no buffer to write into.
template <typename idx_t, typename val_t>
void vm_t::mcpyfunc0(void* a, size_t o, double x) {
    if (a == nullptr) throw std::logic_error(msg::MEMCOPY_REQUIRES_A_BUFFER_ADDRESS_IN);
    val_t* element = static_cast<val_t*>(a) + o;
    *element = to_value<val_t>(x);
    if (get(DBG) > 1)
        out() << "COPIED VAL " << *element << " TO ADDR " << static_cast<const void*>(element) << std::endl;
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_IO_OPS(I, V)                                                                            \
    template void vm_t::loadModel0<I, V>();                                                                  \
    template bool vm_t::freeModel0<I, V>();                                                                  \
    template void vm_t::detachGraph0<I, V>(void*, const void*) noexcept;                                     \
    template void vm_t::store_model0<I, V>();                                                                \
    template void vm_t::storeGraph0<I, V>();                                                                 \
    template void vm_t::mcpyfunc0<I, V>(void*, size_t, double);
