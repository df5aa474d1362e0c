/*
 * Stores names back to back with a list of bounds, and numbers them through a hash index with
 * linear probing. Interning hashes a name once, searches with that probe, and only on a miss
 * appends the name and records its number in a slot. Growing the index moves slots but not names,
 * so numbers already handed out stay valid.
 */
#include "qz/data/name_pool.h"
#include "qz/core/messages/data.h"
#include "qz/data/charged_growth.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace QZ {

void NameArena::reserve_more(size_t names, size_t bytes, const char* what) {
    // Taken from the last bound because chars_.size() also counts the padding, which the next name
    // replaces.
    const std::uint64_t held = bounds_.empty() ? 0 : bounds_.back();
    const size_t first = bounds_.empty() ? 1 : 0; // the bound before the first name
    reserve_charged(bounds_, static_cast<size_t>(checked_add(bounds_.size() + first, names, what)), charge_,
                    what);
    reserve_charged(chars_, static_cast<size_t>(checked_add(checked_add(held, bytes, what), PAD, what)),
                    charge_, what, 32);
}

void NameArena::push_back(std::string_view name, const char* what) {
    reserve_more(1, name.size(), what);
    if (bounds_.empty()) bounds_.push_back(0);
    // Drops the old padding so that names stay adjacent: after "ab" and "cde" the bounds are 0, 2,
    // 5 and chars_ holds 5 + 8 bytes.
    chars_.resize(static_cast<size_t>(bounds_.back()));
    chars_.insert(chars_.end(), name.begin(), name.end());
    bounds_.push_back(chars_.size());
    chars_.resize(chars_.size() + PAD, '\0');
}

void NameArena::truncate(size_t count) noexcept {
    // An arena without names returns here too, so bounds_.back() below has an element.
    if (count >= size()) return;
    // The padding stays after the names kept; the capacity already holds it.
    bounds_.resize(count + 1);
    chars_.resize(static_cast<size_t>(bounds_.back()) + PAD, '\0');
}

std::uint32_t NamePool::insert(const Probe& pr, const char* p, size_t len) {
    const char* what = "data table names";
    if (names_.size() >= MAX_NAMES) throw std::out_of_range(msg::TOO_MANY_CATEGORY_NAMES);
    // At most half the slots are taken, so that a search ends soon at an empty one.
    if (2 * (names_.size() + 1) > slots_vector_.size()) grow_slots();
    // Comes before the slot is written: if it throws, no slot refers to a missing name.
    names_.push_back(std::string_view(p, len), what);
    const auto id = static_cast<std::uint32_t>(names_.size() - 1);
    size_t i = index_of(pr.hash);
    while (slots_vector_[i] != 0) i = (i + 1) & mask_;
    slots_vector_[i] = (pr.hash << 32) | (static_cast<std::uint64_t>(id) + 1);
    return id;
}

std::uint32_t NamePool::intern(std::string_view name) {
    const Probe pr = probe(name);
    const std::uint32_t id = find(pr, name.data(), name.size());
    return id != NONE ? id : insert(pr, name.data(), name.size());
}

void NamePool::grow_slots() {
    const char* what = "data table names";
    // A power of two, as masking with count - 1 requires; 8 slots take 4 names, and the fifth
    // makes 16.
    const size_t count = slots_vector_.empty() ? 8 : 2 * slots_vector_.size();
    const std::uint64_t bytes = heap_block_bytes(checked_mul(count, sizeof(std::uint64_t), what));
    charge_.grow(what, bytes);
    std::vector<std::uint64_t> old;
    try {
        // The new vector is built before the exchange, so a failed allocation leaves the old index
        // intact.
        old = std::exchange(slots_vector_, std::vector<std::uint64_t>(count, 0));
    } catch (...) {
        charge_.shrink(bytes);
        throw;
    }
    slots_ = slots_vector_.data();
    mask_ = count - 1;
    for (const std::uint64_t s : old) {
        if (s == 0) continue;
        const std::string_view name = names_[static_cast<size_t>((s & LOW) - 1)];
        // Hashed again because a slot keeps only the low half of the hash, while its position
        // comes from the high half.
        size_t i = index_of(probe(name).hash);
        while (slots_vector_[i] != 0) i = (i + 1) & mask_;
        slots_vector_[i] = s;
    }
    charge_.shrink(vector_block_bytes(old));
}

} // namespace QZ
