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

bool OwnedObjects::release(void* p) noexcept {
    OwnedObject object{};
    {
        std::unique_lock lock(lock_);
        auto it = by_address_.find(p);
        if (it == by_address_.end()) return false;
        auto entry = ordered_.find(it->second);
        object = entry->second;
        ordered_.erase(entry);
        by_address_.erase(it);
    }
    // No register names the object once it is freed.
    tell_let_go(p);
    release_entry(object);
    return true;
}

bool OwnedObjects::forget(void* p) noexcept {
    {
        std::unique_lock lock(lock_);
        auto it = by_address_.find(p);
        if (it == by_address_.end()) return false;
        detail::uncharge(ordered_.at(it->second).charged);
        ordered_.erase(it->second);
        by_address_.erase(it);
    }
    tell_let_go(p);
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
