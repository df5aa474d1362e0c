#include "qz/data/category_lists.h"
#include "qz/core/interrupt.h"
#include "qz/core/messages/data.h"
#include "qz/data/charged_growth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace QZ {

namespace {

constexpr const char* NAMES = "data table names";
// An entry's codes and their index entries (a code + 1) fit 32 bits with NOT_FOUND left over.
constexpr size_t MAX_CODES = CategoryLists::NOT_FOUND - 1;

} // namespace

void CategoryLists::resize(size_t count) {
    while (entries_.size() > count) {
        release(entries_.back());
        entries_.pop_back();
    }
    if (count <= entries_.size()) return;
    reserve_charged(entries_, count, charge_, "data table columns");
    // A million columns' entries take tens of milliseconds to fault in: they grow piece by piece, and a stop
    // between pieces leaves the lists as they were.
    const size_t before = entries_.size();
    const StopCheck stop_check;
    while (entries_.size() < count) {
        if (entries_.size() > before && stop_check.stop()) {
            entries_.resize(before);
            throw Interrupted();
        }
        entries_.resize(std::min(count, entries_.size() + STOP_FILL));
    }
}

void CategoryLists::assign(size_t e, const std::uint32_t* ids, size_t count) {
    if (count > MAX_CODES) throw std::out_of_range(msg::TOO_MANY_CATEGORY_NAMES);
    release(entries_[e]);
    entries_[e] = Entry{};
    for (size_t k = 0; k < count; ++k) push_back(e, ids[k]);
}

void CategoryLists::push_back_spilled(Entry& en, std::uint32_t id) {
    if (en.count >= MAX_CODES) throw std::out_of_range(msg::TOO_MANY_CATEGORY_NAMES);
    if (en.count == INLINE) {
        // The inline names move to a spill with room for LINEAR codes: nothing below can throw, so
        // the entry never holds a spill number while it counts inline names.
        if (free_spills_.empty()) reserve_charged(spills_, spills_.size() + 1, charge_, NAMES);
        std::vector<std::uint32_t> order;
        reserve_charged(order, LINEAR, charge_, NAMES);
        order.assign(en.local, en.local + INLINE);
        std::uint32_t at = 0;
        if (free_spills_.empty()) {
            at = static_cast<std::uint32_t>(spills_.size());
            spills_.emplace_back();
        } else {
            at = free_spills_.back();
            free_spills_.pop_back();
        }
        spills_[at].order = std::move(order);
        en.local[0] = at;
    }
    Spill& s = spills_[en.local[0]];
    const size_t k = s.order.size();
    reserve_charged(s.order, k + 1, charge_, NAMES);
    if (k + 1 > LINEAR && 2 * (k + 1) > s.slots.size()) grow_slots(s, k + 1);
    s.order.push_back(id);
    if (!s.slots.empty()) index_code(s, static_cast<std::uint32_t>(k));
    ++en.count;
}

void CategoryLists::index_code(Spill& s, std::uint32_t k) noexcept {
    const std::uint32_t id = s.order[k];
    const size_t mask = s.slots.size() - 1;
    for (size_t i = slot_of(id, mask);; i = (i + 1) & mask) {
        const std::uint32_t c = s.slots[i];
        if (c == 0 || s.order[c - 1] == id) {
            s.slots[i] = k + 1;
            return;
        }
    }
}

void CategoryLists::grow_slots(Spill& s, size_t codes) {
    size_t count = 64;
    while (count < 2 * codes) count *= 2;
    const std::uint64_t bytes = heap_block_bytes(checked_mul(count, sizeof(std::uint32_t), NAMES));
    charge_.grow(NAMES, bytes);
    std::vector<std::uint32_t> slots;
    try {
        slots.assign(count, 0);
    } catch (...) {
        charge_.shrink(bytes);
        throw;
    }
    charge_.shrink(vector_block_bytes(s.slots));
    s.slots = std::move(slots);
    for (size_t k = 0; k < s.order.size(); ++k) index_code(s, static_cast<std::uint32_t>(k));
}

void CategoryLists::release(Entry& en) {
    if (en.count <= INLINE) return;
    reserve_charged(free_spills_, free_spills_.size() + 1, charge_, NAMES);
    Spill& s = spills_[en.local[0]];
    charge_.shrink(vector_block_bytes(s.order) + vector_block_bytes(s.slots));
    s = Spill{};
    free_spills_.push_back(en.local[0]);
    en.count = 0;
}

} // namespace QZ
