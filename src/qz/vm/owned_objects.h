// The record of the objects a context owns: what each one is, under which numeric configuration
// it was built and how it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "qz/core/codes.h"
#include "qz/core/memory_budget.h"

namespace QZ {

// What an owned object is; a reset releases the kinds in this order.
enum class OwnedKind : std::uint8_t { STRING, MARGINALS, LIST, DATA, GRAPH, MODEL, OTHER };

struct OwnedObject {
    void* address;
    OwnedKind kind;
    IdxType itype; // configuration the object was built under
    ValType vtype;
    void (*release)(void*); // deletes the object as the type it was made with
    std::uint64_t charged;  // bytes the record holds in the memory budget for the object
};

// Objects are keyed by the address held in a register. Whoever deletes a recorded object must do
// so through release() (never with a plain delete), and an object that another owned object
// releases itself must not be recorded, so that nothing is freed twice.
// A host thread may look entries up during a run (the computed registers GVX, GEX and DIM) while
// the run records and releases others: lookups share a lock that changes take alone. An entry
// found stays valid until its own object is let go of (on_let_go), which happens before the entry
// is removed.
class OwnedObjects {
public:
    OwnedObjects() = default;
    OwnedObjects(const OwnedObjects&) = delete;
    OwnedObjects& operator=(const OwnedObjects&) = delete;
    ~OwnedObjects() { release_all(); }

    // Records obj, to be released with delete as a T (through T's virtual destructor for a base).
    // With `bytes`, the record charges them in the memory budget (refused naming `what`) for as long
    // as it holds obj; an object already recorded is charged nothing more.
    template <typename T>
    void adopt(T* obj, OwnedKind kind, IdxType itype, ValType vtype, std::uint64_t bytes = 0,
               const char* what = nullptr) {
        add(
            static_cast<void*>(obj), kind, itype, vtype, [](void* p) { delete static_cast<T*>(p); }, bytes,
            what);
    }
    // Records an array made with new[], to be released with delete[]; the record takes over `held`, the
    // charge taken for the array before it was made.
    template <typename T>
    void adopt_array(T* arr, OwnedKind kind, IdxType itype, ValType vtype,
                     MemoryCharge&& held = MemoryCharge()) {
        add(
            static_cast<void*>(arr), kind, itype, vtype, [](void* p) { delete[] static_cast<T*>(p); }, 0,
            nullptr, std::move(held));
    }

    // Records p with its release function; a null p is ignored, an address already recorded keeps
    // its first entry. Ownership passes even when recording fails: p is then released and the
    // allocation error rethrown. The record holds `bytes` (charged here) and the charge `held` takes
    // over; an ignored p leaves `held` with the caller.
    void add(void* p, OwnedKind kind, IdxType itype, ValType vtype, void (*release)(void*),
             std::uint64_t bytes = 0, const char* what = nullptr, MemoryCharge&& held = MemoryCharge());
    // Charges `bytes` more for the recorded object p (one that grows), refused naming `what` above the
    // memory budget; nothing for an address not recorded.
    void grow_charge(const void* p, const char* what, std::uint64_t bytes);
    // The entry of p, or null when p is not recorded.
    const OwnedObject* find(const void* p) const;
    // Releases p when it is recorded; answers whether it was.
    bool release(void* p) noexcept;
    // Stops owning p without releasing it (its ownership moved elsewhere); answers whether it was
    // recorded.
    bool forget(void* p) noexcept;
    // Releases every recorded object, kind by kind, each kind in recording order.
    void release_all() noexcept;
    // Called with each address release() or forget() lets go of, before its entry is removed and the
    // object freed, so that no register goes on naming it; `owner` is handed back. release_all() calls
    // nobody.
    using LetGo = void (*)(void* owner, const void* address) noexcept;
    void on_let_go(LetGo f, void* owner) noexcept {
        let_go_ = f;
        let_go_owner_ = owner;
    }
    std::size_t size() const {
        std::shared_lock lock(lock_);
        return ordered_.size();
    }

private:
    // Release order: kind, then recording order.
    using Key = std::pair<OwnedKind, std::uint64_t>;
    std::map<Key, OwnedObject> ordered_;
    std::unordered_map<const void*, Key> by_address_;
    std::uint64_t next_sequence_ = 0;
    mutable std::shared_mutex lock_;
    LetGo let_go_ = nullptr;
    void* let_go_owner_ = nullptr;

    // Lets go of p (tell_let_go), then removes its entry into `object`; false when p is not recorded.
    // Called by the one thread that changes the record.
    bool unrecord(void* p, OwnedObject& object) noexcept;
    void tell_let_go(const void* p) const noexcept {
        if (let_go_ != nullptr) let_go_(let_go_owner_, p);
    }
};

} // namespace QZ
