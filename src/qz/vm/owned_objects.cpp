// Record of the objects a context owns.
#include "qz/vm/owned_objects.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "qz/core/memory_budget.h"

namespace QZ {

namespace {

void release_entry(const OwnedObject& object) noexcept {
    object.release(object.address);
    detail::uncharge(object.charged);
}

} // namespace

void OwnedObjects::add(void* p, OwnedKind kind, IdxType itype, ValType vtype, void (*release)(void*),
                       std::uint64_t bytes, const char* what, MemoryCharge&& held) {
    if (p == nullptr) return;
    try {
        std::unique_lock lock(lock_);
        if (by_address_.count(p) != 0) return;
        MemoryCharge charge(what, bytes);
        charge.absorb(std::move(held));
        const Key key{kind, next_sequence_++};
        try {
            ordered_.emplace(key, OwnedObject{p, kind, itype, vtype, release, charge.bytes()});
            by_address_.emplace(p, key);
        } catch (...) {
            ordered_.erase(key);
            throw;
        }
        charge.hand_over();
    } catch (...) {
        // Ownership was handed over: an object that cannot be recorded is released at once.
        release(p);
        throw;
    }
}

void OwnedObjects::grow_charge(const void* p, const char* what, std::uint64_t bytes) {
    std::unique_lock lock(lock_);
    auto it = by_address_.find(p);
    if (it == by_address_.end()) return;
    MemoryCharge charge(what, bytes);
    ordered_.at(it->second).charged += charge.hand_over();
}

const OwnedObject* OwnedObjects::find(const void* p) const {
    std::shared_lock lock(lock_);
    auto it = by_address_.find(p);
    return it == by_address_.end() ? nullptr : &ordered_.at(it->second);
}

bool OwnedObjects::unrecord(void* p, OwnedObject& object) noexcept {
    {
        std::shared_lock lock(lock_);
        if (by_address_.count(p) == 0) return false;
    }
    // No register names the object from here on, and a host read that met it in one is done with it
    // and with its entry; one thread at a time changes the record (the run, or a reset or destruction
    // while none is in progress), so the entry is still there.
    tell_let_go(p);
    std::unique_lock lock(lock_);
    auto it = by_address_.find(p);
    auto entry = ordered_.find(it->second);
    object = entry->second;
    ordered_.erase(entry);
    by_address_.erase(it);
    return true;
}

bool OwnedObjects::release(void* p) noexcept {
    OwnedObject object{};
    if (!unrecord(p, object)) return false;
    release_entry(object);
    return true;
}

bool OwnedObjects::forget(void* p) noexcept {
    OwnedObject object{};
    if (!unrecord(p, object)) return false;
    detail::uncharge(object.charged);
    return true;
}

void OwnedObjects::release_all() noexcept {
    for (;;) {
        OwnedObject object{};
        {
            std::unique_lock lock(lock_);
            if (ordered_.empty()) {
                by_address_.clear();
                return;
            }
            auto first = ordered_.begin();
            object = first->second;
            by_address_.erase(object.address);
            ordered_.erase(first);
        }
        release_entry(object);
    }
}

} // namespace QZ
