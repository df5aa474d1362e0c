// The category lists of a table: for each entry (a column, or the one list that columns with shared
// categories consult) the numbers of its category names in the table's NamePool, in code order, with
// a search from a name's number to its code. A list of up to INLINE names lives in its entry of 32
// bytes; a longer one spills to blocks of its own, searched by a scan up to LINEAR names and through
// an open-addressing index beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/data/name_pool.h"

namespace QZ {

class CategoryLists {
public:
    static constexpr std::uint32_t NOT_FOUND = 0xFFFFFFFFu;
    static constexpr size_t INLINE = 7;
    static constexpr size_t LINEAR = 16;

    struct Entry {
        std::uint32_t count = 0;
        // The names' numbers while count <= INLINE; past that local[0] numbers the entry's spill.
        std::uint32_t local[INLINE] = {};
    };
    static_assert(sizeof(Entry) == 32, "an entry is searched as two 16-byte words");

    size_t size() const noexcept { return entries_.size(); }
    // Sets the number of entries: new ones are empty, dropped ones give their blocks back. Growth is
    // charged under "data table columns" before it is allocated.
    void resize(size_t count);
    size_t count(size_t e) const noexcept { return entries_[e].count; }
    // The names' numbers of entry e in code order; valid until the entry or the lists change.
    const std::uint32_t* ids(size_t e) const noexcept {
        const Entry& en = entries_[e];
        return en.count <= INLINE ? en.local : spills_[en.local[0]].order.data();
    }
    // The last code of entry e whose name is numbered id, NOT_FOUND when there is none.
    std::uint32_t find(size_t e, std::uint32_t id) const noexcept {
        const Entry& en = entries_[e];
        if (en.count > INLINE) return find_spilled(spills_[en.local[0]], id);
            // The whole entry is compared at once, so the search has no branch to predict: bit k + 1 of
            // `hits` stands for local[k] (bit 0 for the count).
#if defined(__SSE2__)
        const __m128i key = _mm_set1_epi32(static_cast<int>(id));
        const auto* at = reinterpret_cast<const __m128i*>(&en);
        const auto low = static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(at), key))));
        const auto high = static_cast<unsigned>(
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(at + 1), key))));
        const unsigned hits = (low | high << 4) & (((2u << en.count) - 1) & ~1u);
#else
        unsigned hits = 0;
        for (std::uint32_t k = 0; k < INLINE; ++k) hits |= unsigned(en.local[k] == id) << (k + 1);
        hits &= ((2u << en.count) - 1) & ~1u;
#endif
        return hits == 0 ? NOT_FOUND : static_cast<std::uint32_t>(30 - __builtin_clz(hits));
    }
    // Appends a code named id to entry e; a spilled list's growth is charged under "data table
    // names" before it is allocated. An entry holds fewer than 2^32 - 1 codes.
    void push_back(size_t e, std::uint32_t id) {
        Entry& en = entries_[e];
        if (en.count < INLINE)
            en.local[en.count++] = id;
        else
            push_back_spilled(en, id);
    }
    // Makes entry e hold the names numbered ids[0 .. count), which must not lie in these lists.
    void assign(size_t e, const std::uint32_t* ids, size_t count);

private:
    struct Spill {
        std::vector<std::uint32_t> order; // code to name number
        std::vector<std::uint32_t> slots; // past LINEAR codes: empty (0) or a code + 1
    };
    std::vector<Entry> entries_;
    std::vector<Spill> spills_;
    std::vector<std::uint32_t> free_spills_; // spills of dropped entries, for reuse
    MemoryCharge charge_;

    static size_t slot_of(std::uint32_t id, size_t mask) noexcept {
        return static_cast<size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    static std::uint32_t find_spilled(const Spill& s, std::uint32_t id) noexcept {
        if (s.slots.empty()) {
            for (size_t k = s.order.size(); k-- > 0;)
                if (s.order[k] == id) return static_cast<std::uint32_t>(k);
            return NOT_FOUND;
        }
        const size_t mask = s.slots.size() - 1;
        for (size_t i = slot_of(id, mask);; i = (i + 1) & mask) {
            const std::uint32_t c = s.slots[i];
            if (c == 0) return NOT_FOUND;
            if (s.order[c - 1] == id) return c - 1;
        }
    }
    void push_back_spilled(Entry& en, std::uint32_t id);
    // Indexes code k of s in place of an earlier code of the same name.
    static void index_code(Spill& s, std::uint32_t k) noexcept;
    // Gives s an index with room for `codes` codes, holding those it has.
    void grow_slots(Spill& s, size_t codes);
    // Gives the spill of a spilled entry back for reuse; the entry is left to be rewritten.
    void release(Entry& en);
};

// The category names of one entry in code order: a view valid until its table changes.
class CategoryNames {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        iterator() = default;
        iterator(const NamePool* pool, const std::uint32_t* at) : pool_(pool), at_(at) {}
        std::string_view operator*() const noexcept { return pool_->name(*at_); }
        iterator& operator++() noexcept {
            ++at_;
            return *this;
        }
        iterator operator++(int) noexcept { return iterator(pool_, at_++); }
        bool operator==(const iterator& o) const noexcept { return at_ == o.at_; }

    private:
        const NamePool* pool_ = nullptr;
        const std::uint32_t* at_ = nullptr;
    };
    using const_iterator = iterator;
    using value_type = std::string_view;

    CategoryNames() = default;
    CategoryNames(const NamePool* pool, const std::uint32_t* ids, size_t count) noexcept
        : pool_(pool), ids_(ids), count_(count) {}

    size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    std::string_view operator[](size_t k) const noexcept { return pool_->name(ids_[k]); }
    iterator begin() const noexcept { return {pool_, ids_}; }
    iterator end() const noexcept { return {pool_, ids_ + count_}; }
    // The names as strings of their own.
    std::vector<std::string> strings() const { return std::vector<std::string>(begin(), end()); }
    // Two views of one list: the same entry of the same table.
    bool operator==(const CategoryNames& o) const noexcept {
        return pool_ == o.pool_ && ids_ == o.ids_ && count_ == o.count_;
    }

private:
    const NamePool* pool_ = nullptr;
    const std::uint32_t* ids_ = nullptr;
    size_t count_ = 0;
};

} // namespace QZ
