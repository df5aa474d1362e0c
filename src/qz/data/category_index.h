// An open-addressing index from category names to codes that the CSV reader searches once per cell: a
// name of up to 8 bytes is compared as one 64-bit word, a longer one by its hash and then its bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace QZ {

class CategoryIndex {
public:
    static constexpr std::uint32_t NOT_FOUND = 0xFFFFFFFFu;

    // Where a name would sit, with the key its search compares; made by probe_* and consumed by find
    // and insert.
    struct Probe {
        std::uint64_t key;
        size_t len;
    };

    // The probe of name [p, p + len), 0 < len, reading 8 bytes from p even when len is smaller: the
    // caller guarantees that they are readable.
    static Probe probe_padded(const char* p, size_t len) noexcept {
        if (len <= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            return {short_key(word, len), len};
        }
        return {long_key(p, len), len};
    }
    // The same probe without reading past the name.
    static Probe probe_exact(const char* p, size_t len) noexcept {
        if (len <= 8) {
            char bytes[8] = {};
            std::memcpy(bytes, p, len);
            return probe_padded(bytes, len);
        }
        return {long_key(p, len), len};
    }

    // The code of the name, NOT_FOUND when it is not in the index.
    std::uint32_t find(const Probe& probe, const char* p) const noexcept {
        if (slots.empty()) return NOT_FOUND;
        for (size_t i = slot_of(probe);; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.len == 0) return NOT_FOUND;
            if (s.key == probe.key && s.len == probe.len &&
                (probe.len <= 8 || std::memcmp(s.name, p, probe.len) == 0))
                return s.code;
        }
    }

    // Adds a name that find did not find; `name` must stay valid while the index is used.
    void insert(const Probe& probe, const char* name, std::uint32_t code) {
        if (2 * (count + 1) > slots.size()) grow();
        size_t i = slot_of(probe);
        while (slots[i].len != 0) i = (i + 1) & mask;
        slots[i] = Slot{probe.key, name, probe.len, code};
        ++count;
    }

private:
    struct Slot {
        std::uint64_t key; // the name's bytes (up to 8), else its hash
        const char* name;
        size_t len; // 0: an empty slot
        std::uint32_t code;
    };
    std::vector<Slot> slots;
    size_t mask = 0;
    size_t count = 0;

    static constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t K2 = 0xBF58476D1CE4E5B9ull;

    // The first len bytes of word in the order they lie in memory, the other bytes zero: with the
    // length, the name itself.
    static std::uint64_t short_key(std::uint64_t word, size_t len) noexcept {
        const unsigned drop = 64 - 8 * static_cast<unsigned>(len);
        if constexpr (std::endian::native == std::endian::little)
            return len == 8 ? word : word & (~std::uint64_t{0} >> drop);
        else
            return len == 8 ? word : word >> drop;
    }
    static std::uint64_t long_key(const char* p, size_t len) noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(len) * K1;
        std::uint64_t word;
        size_t at = 0;
        for (; at + 8 < len; at += 8) {
            std::memcpy(&word, p + at, 8);
            h = (h ^ word) * K2;
            h ^= h >> 31;
        }
        std::memcpy(&word, p + len - 8, 8);
        h = (h ^ word) * K1;
        return h ^ (h >> 29);
    }
    size_t slot_of(const Probe& probe) const noexcept {
        std::uint64_t h = (probe.key ^ static_cast<std::uint64_t>(probe.len)) * K1;
        h ^= h >> 32;
        return static_cast<size_t>(h * K2 >> 32) & mask;
    }
    // Starts at 4 slots: a wide table holds one index per column while it is read.
    void grow() {
        std::vector<Slot> old = std::move(slots);
        slots.assign(old.empty() ? 4 : 2 * old.size(), Slot{0, nullptr, 0, 0});
        mask = slots.size() - 1;
        for (const Slot& s : old) {
            if (s.len == 0) continue;
            size_t i = slot_of(Probe{s.key, s.len});
            while (slots[i].len != 0) i = (i + 1) & mask;
            slots[i] = s;
        }
    }
};

} // namespace QZ
