// Typed operations on the model container beyond building and estimation: finishing the load of a
// model file into the registers (LDX on MPT), writing the model file (STORE on MPT), exporting the
// model's graph (STORE on GPT) and writing one value into a buffer whose address a register holds
// (MEMCOPY).
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/ops/held.h"
#include "qz/vm/conversions.h"

namespace QZ {

namespace ops {

// The file name a STORE writes to; the interpreter has checked that the register holds one.
inline const std::string& file_name(const vm_t& vm, VarType r) {
    const std::string* name = vm.getS(r);
    if (name == nullptr) throw std::logic_error("no file name provided");
    return *name;
}

} // namespace ops

// Sets NXX, GPT, GRA, LPT and REP from the container the dispatcher has just read into MPT. The
// graph and the list become the context's; what GPT and LPT held before stays recorded and is
// released by the context's reset.
template <typename idx_t, typename val_t>
void vm_t::loadModel0() {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    set(NNN, static_cast<size_t>(io.num_instances));
    set(GPT, static_cast<void*>(io.G));
    set(GRA, static_cast<size_t>(io.gtype));
    set(LPT, static_cast<void*>(getL<unsigned long>(io.llist)));
    set(REP, static_cast<size_t>(io.decay));
}

template <typename idx_t, typename val_t>
void vm_t::store_model0() {
    ops::required_model<idx_t, val_t>(*this).store(ops::file_name(*this, MFN));
}

// Exports the container's graph in the format FMT names; any other format writes nothing.
template <typename idx_t, typename val_t>
void vm_t::storeGraph0() {
    const IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    if (io.G == nullptr) throw std::logic_error("no graph loaded");
    switch (get(FMT) & 0xFFu) {
    case codes::ADJ:
        io.storeADJ(ops::file_name(*this, GFN));
        break;
    case codes::TGF:
        io.storeTGF(ops::file_name(*this, GFN));
        break;
    case codes::FG:
        io.storeFG(ops::file_name(*this, GFN));
        break;
    default:
        break;
    }
}

// Writes x as a val_t into element o of the array at a, which belongs to whoever stored the
// address. A register without an address is refused: there is no buffer to write into.
template <typename idx_t, typename val_t>
void vm_t::mcpyfunc0(void* a, size_t o, double x) {
    if (a == nullptr) throw std::logic_error("MEMCOPY requires a buffer address in its target register");
    val_t* element = static_cast<val_t*>(a) + o;
    *element = to_value<val_t>(x);
    if (get(DBG) > 1)
        *channel << "COPIED VAL " << *element << " TO ADDR " << static_cast<const void*>(element)
                 << std::endl;
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_CONTAINER_PREDICT_OPS(I, V)                                                                       \
    template void vm_t::loadModel0<I, V>();                                                                  \
    template void vm_t::store_model0<I, V>();                                                                \
    template void vm_t::storeGraph0<I, V>();                                                                 \
    template void vm_t::mcpyfunc0<I, V>(void*, size_t, double);
