// Names held compactly: a NameArena keeps names back to back in one block, numbered in the order they
// were added; a NamePool keeps each distinct name once (interned), so that the columns of a table that
// share category names share their bytes, and finds a name's number through an open-addressing index
// of 8 bytes a slot.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "qz/core/memory_budget.h"

namespace QZ {

class NameArena {
public:
    // Zero bytes after the last name: 8 bytes can be read from the start of any name.
    static constexpr size_t PAD = 8;

    size_t size() const noexcept { return bounds_.empty() ? 0 : bounds_.size() - 1; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view operator[](size_t k) const noexcept {
        return {chars_.data() + bounds_[k], static_cast<size_t>(bounds_[k + 1] - bounds_[k])};
    }
    // Makes room for `names` more names of `bytes` characters in all, charged first under `what`.
    void reserve_more(size_t names, size_t bytes, const char* what);
    // Appends a name, its room charged under `what` when it has to grow.
    void push_back(std::string_view name, const char* what);
    // Keeps the first `count` names (at most those held); their memory stays for later names.
    void truncate(size_t count) noexcept;

private:
    std::vector<char> chars_; // the names, then PAD zero bytes once there is one
    // Name k is chars_[bounds_[k], bounds_[k + 1]); empty until the first name.
    std::vector<std::uint64_t> bounds_;
    MemoryCharge charge_;
};

class NamePool {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
    // The most names a pool holds: their numbers are 32 bits and NONE is taken.
    static constexpr size_t MAX_NAMES = NONE - 1;

    // What a search compares: the hash of a name and, for a name of up to 8 bytes, those bytes (the
    // others zero) with the mask that keeps them.
    struct Probe {
        std::uint64_t hash;
        std::uint64_t word;
        std::uint64_t mask;
    };

    // The probe of name [p, p + len), 0 < len, reading 8 bytes from p even when len is smaller: the
    // caller guarantees that they are readable.
    static Probe probe_padded(const char* p, size_t len) noexcept {
        if (len <= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t mask = first_bytes(len);
            word &= mask;
            return {mix(word ^ len), word, mask};
        }
        return {long_hash(p, len), 0, 0};
    }
    // The probe of any name, without reading past it.
    static Probe probe(std::string_view name) noexcept {
        if (name.empty()) return {mix(0), 0, 0};
        if (name.size() > 8) return probe_padded(name.data(), name.size());
        char bytes[8] = {};
        std::memcpy(bytes, name.data(), name.size());
        return probe_padded(bytes, name.size());
    }

    size_t size() const noexcept { return names_.size(); }
    std::string_view name(std::uint32_t id) const noexcept { return names_[id]; }

    // The number of name [p, p + len), whose probe is pr, NONE when the pool does not hold it.
    std::uint32_t find(const Probe& pr, const char* p, size_t len) const noexcept {
        const std::uint64_t tag = pr.hash << 32;
        for (size_t i = index_of(pr.hash);; i = (i + 1) & mask_) {
            const std::uint64_t s = slots_[i];
            if (s == 0) return NONE;
            if ((s & ~LOW) != tag) continue;
            const auto id = static_cast<std::uint32_t>(s - 1);
            const std::string_view held = names_[id];
            if (held.size() != len) continue;
            // A short name is compared as one word: the arena's padding makes 8 bytes readable.
            if (len <= 8) {
                std::uint64_t word;
                std::memcpy(&word, held.data(), 8);
                if ((word & pr.mask) == pr.word) return id;
            } else if (std::memcmp(held.data(), p, len) == 0) {
                return id;
            }
        }
    }
    std::uint32_t find(std::string_view name) const noexcept {
        return find(probe(name), name.data(), name.size());
    }
    // Adds a name that find did not find, whose probe is pr, and answers its number. Its room is
    // charged first under "data table names"; past MAX_NAMES it is refused with std::out_of_range.
    std::uint32_t insert(const Probe& pr, const char* p, size_t len);
    // The number of the name, added when the pool does not hold it yet.
    std::uint32_t intern(std::string_view name);

private:
    static constexpr std::uint64_t LOW = 0xFFFFFFFFull;
    static constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t K2 = 0xBF58476D1CE4E5B9ull;
    // The one slot of a pool without names: empty, so a search ends at once.
    static constexpr std::uint64_t NO_SLOTS[1] = {0};

    NameArena names_;
    // Empty (0), or the low 32 bits of a name's hash over its number + 1.
    std::vector<std::uint64_t> slots_vector_;
    const std::uint64_t* slots_ = NO_SLOTS;
    size_t mask_ = 0;
    MemoryCharge charge_;

    // The mask of the first len (1 to 8) bytes of a word in the order they lie in memory.
    static std::uint64_t first_bytes(size_t len) noexcept {
        const unsigned drop = 64 - 8 * static_cast<unsigned>(len);
        if constexpr (std::endian::native == std::endian::little)
            return ~std::uint64_t{0} >> drop;
        else
            return ~std::uint64_t{0} << drop;
    }
    static std::uint64_t mix(std::uint64_t key) noexcept {
        std::uint64_t h = key * K1;
        h ^= h >> 32;
        return h * K2;
    }
    static std::uint64_t long_hash(const char* p, size_t len) noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(len) * K1;
        std::uint64_t word;
        size_t at = 0;
        for (; at + 8 < len; at += 8) {
            std::memcpy(&word, p + at, 8);
            h = (h ^ word) * K2;
            h ^= h >> 31;
        }
        std::memcpy(&word, p + len - 8, 8);
        return mix(h ^ word);
    }
    // The first slot to probe: the high bits of the hash (its low 32 bits are the slot's tag).
    size_t index_of(std::uint64_t h) const noexcept { return static_cast<size_t>(std::rotl(h, 32)) & mask_; }
    void grow_slots();
};

} // namespace QZ
