// Addresses in registers: which registers hold host addresses, what a program may move into them,
// and the checks on the operands of MEMCOPY and CPY. A program's text is outside input:
// an address in it would decide what the library reads, writes and calls, so a program never
// makes an address from a number; only the host hands addresses in (ctx_write_reg stays raw).
#include <cstddef>
#include <stdexcept>
#include <string>

#include "qz/core/messages/interpreter.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// The kind of object of the context an object register holds.
bool holds_kind(VarType r, OwnedKind kind) {
    switch (r) {
    case DPT:
        return kind == OwnedKind::DATA;
    case MPT:
        return kind == OwnedKind::MODEL;
    case GPT:
        return kind == OwnedKind::GRAPH;
    case PPT:
        return kind == OwnedKind::MARGINALS;
    case LPT:
    case IGN:
        return kind == OwnedKind::LIST;
    default:
        return kind == OwnedKind::STRING;
    }
}

} // namespace

bool vm_t::takes_host_address(VarType r) const {
    switch (r) {
    case EDP:
    case EAP:
    case EXT:
    case CBO:
    case CBU:
    case CPR:
    case CBP:
    case EIP:
    case HPT:
        return true;
    default:
        return false;
    }
}

std::string vm_t::object_kind_name(VarType r) const {
    switch (r) {
    case DPT:
        return "a data table";
    case MPT:
        return "a model";
    case GPT:
        return "a graph";
    case PPT:
        return "a marginals array";
    case LPT:
    case IGN:
        return "a list";
    default:
        return "a string";
    }
}

bool vm_t::move_address(VarType X, VarType Y) {
    if (kind(Y) != POINTER) return false;
    const std::size_t value = cell(Y);
    const OwnedObject* entry = value == 0 ? nullptr : objects.find(reinterpret_cast<void*>(value));
    const bool kept_by_hpt = Y == HPT && value != 0 && value == kept_object;
    if (takes_host_address(X)) {
        // 0, a host address from another host-address register, or (into HPT) a live object of
        // the context, which HPT keeps.
        if (value == 0 || (takes_host_address(Y) && entry == nullptr && !kept_by_hpt)) {
            setAddress(X, reinterpret_cast<void*>(value));
            if (X == HPT) kept_object = 0;
            return true;
        }
        if (X == HPT && entry != nullptr) {
            setAddress(X, reinterpret_cast<void*>(value));
            kept_object = value;
            return true;
        }
        throw std::logic_error(msg::takes_host_addresses(register_name(X)));
    }
    // A live object kept in HPT moves back into the empty register of its own kind.
    if (is_object_register(X) && Y == HPT && getP(X) == nullptr && kept_by_hpt && entry != nullptr &&
        holds_kind(X, entry->kind) && kind(X) == POINTER) {
        setAddress(X, reinterpret_cast<void*>(value));
        return true;
    }
    // An empty HPT (nothing kept, or what it kept was released) gives no object back either.
    if (is_object_register(X) && kind(X) == POINTER && Y == HPT && value == 0) check_object_write(X, 1);
    return false;
}

void* vm_t::host_address_operand(VarType r, const char* keyword) const {
    const std::size_t value = cell(r);
    const bool host = takes_host_address(r) && kind(r) == POINTER &&
                      objects.find(reinterpret_cast<void*>(value)) == nullptr &&
                      !(r == HPT && value != 0 && value == kept_object);
    if (!host) throw std::logic_error(msg::host_buffers_only(keyword, register_name(r)));
    return reinterpret_cast<void*>(value);
}

} // namespace QZ
