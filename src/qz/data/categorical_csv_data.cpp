#include "qz/data/categorical_csv_data.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/data/charged_growth.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QZ {

namespace {

// Input is read in blocks of this size; a line longer than a block grows the block.
constexpr size_t BLOCK_BYTES = size_t(1) << 20;
// Bytes after the data of a block: the line-end sentinel and room for the 8-byte loads of short names.
constexpr size_t PAD_BYTES = 16;

constexpr bool is_line_end(char c) noexcept {
    return c == '\n' || c == '\r';
}

// Counts the line ends of a text cut into pieces: LF, CR and CRLF each end one line.
class LineEndCounter {
public:
    void add(const char* p, size_t len) noexcept {
        if (len == 0) return;
        size_t ends = 0, pairs = 0;
        for (size_t i = 0; i < len; ++i) ends += (p[i] == '\n') + (p[i] == '\r');
        for (size_t i = 0; i + 1 < len; ++i) pairs += (p[i] == '\r') & (p[i + 1] == '\n');
        pairs += last_cr && p[0] == '\n';
        last_cr = p[len - 1] == '\r';
        lines += ends - pairs;
    }
    // At most as many lines as line ends plus an unended last one.
    size_t line_bound() const noexcept { return lines + 1; }

private:
    size_t lines = 0;
    bool last_cr = false;
};

} // namespace

// Turns blocks of CSV text into the table's header and codes. A line is a maximal run of bytes other
// than CR and LF, so LF, CRLF and a lone CR all end one; with a header the first line is the header,
// even when empty, and every other empty line is skipped.
class CategoricalCSVData::Parser {
public:
    // line_bound: at most this many lines follow (SIZE_MAX when unknown); sizes the codes at once.
    Parser(CategoricalCSVData& table, size_t line_bound)
        : t(table), pool(table.pool), lists(table.lists), missing(table.missingChar),
          locked(table.states_locked), per_column(table.states_locked || !table.sharedStates),
          column_mask(per_column ? ~size_t(0) : 0), header_pending(table.hasHeader), row_bound(line_bound) {}

    // Reads blocks from fill(dst, room) (the count of bytes it stored, 0 at the end) until it answers 0.
    // The first block holds `length` bytes (the input's length where known) up to BLOCK_BYTES; it counts
    // in the memory budget, from before it is allocated, while the input is read. A stop requested
    // ends the reading with Interrupted when a block after the first arrives.
    template <typename Fill>
    void run(Fill&& fill, size_t length = BLOCK_BYTES) {
        const size_t first = std::min(std::max<size_t>(length, 1), BLOCK_BYTES) + PAD_BYTES;
        MemoryCharge held("CSV line", first);
        OwnedArray<char> block(first);
        size_t have = 0;
        const StopCheck stop_check;
        for (bool later = false;; later = true) {
            size_t room = block.size() - PAD_BYTES - have;
            if (room == 0) {
                const size_t bigger = checked_mul(block.size() - PAD_BYTES, 2, "CSV line");
                // The old block stays until it is copied into the new one: both count meanwhile.
                MemoryCharge copied("CSV line", block.size());
                held.grow("CSV line", checked_add(bigger, PAD_BYTES, "CSV line") - block.size());
                block.resize(bigger + PAD_BYTES);
                room = block.size() - PAD_BYTES - have;
            }
            const size_t got = fill(block.data() + have, room);
            if (later && got > 0) throw_if_stopped(stop_check); // a block after the first
            have += got;
            const bool last = got == 0;
            std::fill_n(block.data() + have, PAD_BYTES, '\0');
            block[have] = '\n';
            const char* rest = lines(block.data(), block.data() + have, last);
            if (last) break;
            have = static_cast<size_t>(block.data() + have - rest);
            std::memmove(block.data(), rest, have);
        }
    }

    // Sets N, n, the codes, the flags and the name lists once the input has ended.
    void finish() {
        if (t.hasHeader && rows > 0 && t.header.size() < width)
            throw std::logic_error(msg::header_narrower_than_rows(t.header.size(), width));
        t.N = rows;
        t.n = width;
        t.adopt_codes(std::move(codes));
        t.added.assign(t.n, false);
        // A column whose cells are all missing keeps an empty category list; a model refuses it as a
        // vertex without states.
        t.ensure_entries(t.sharedStates ? 1 : t.n);
    }

private:
    CategoricalCSVData& t;
    NamePool& pool;
    CategoryLists& lists;
    const char missing;
    const bool locked;
    // Each column searches its own entry; else every column searches entry 0 (shared categories).
    const bool per_column;
    // Column col searches entry col & column_mask.
    const size_t column_mask;
    bool header_pending;
    size_t row_bound;
    size_t rows = 0;
    size_t width = 0;
    // Whether the first row holds a NUL byte, which no text does: a binary file's refusal says so.
    bool first_row_nul = false;
    Codes codes;
    // The arrays below, while the input is read.
    MemoryCharge working;
    // Positions of the commas of the line being coded: width - 1 of them once the width is known.
    std::vector<const char*> commas;
    // The codes of recent lookups of short names, at a place hashed from the name and the entry: a
    // narrow table meets the same few names in each column again and again, and takes most codes from
    // here in one probe. A code never changes once given, so an entry stays true until overwritten.
    struct Recent {
        std::uint64_t word = 0; // the name's bytes, the others zero
        std::uint64_t meta = 0; // ((entry + 1) << 8 | length) << 16 | code; 0 when empty
    };
    static constexpr std::uint64_t RECENT_K1 = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t RECENT_K2 = 0xBF58476D1CE4E5B9ull;
    std::vector<Recent> recent;
    unsigned recent_shift = 64;

    // Codes every line of [p, end) that ends before end (*end is an LF sentinel) and, when last, the
    // unended one too. Answers where the first line not taken begins.
    const char* lines(const char* p, const char* end, bool last) {
        if (header_pending) {
            const char* e = p;
            while (!is_line_end(*e)) ++e;
            if (e == end && !last) return p;
            if (e != end || p != end) header_line(p, e);
            header_pending = false;
            p = e;
        }
        for (;;) {
            while (p < end && is_line_end(*p)) ++p;
            if (p == end) return end;
            const char* start = p;
            size_t cut = 0;
            const size_t room = commas.size();
            for (;; ++p) {
                const char c = *p;
                if (c == ',') {
                    if (cut < room) commas[cut] = p;
                    ++cut;
                } else if (is_line_end(c)) {
                    break;
                }
            }
            if (p == end && !last) return start;
            if (rows == 0)
                first_row(start, p, cut);
            else
                row(start, p, cut);
        }
    }

    // The column names, their room charged to the table before any is stored.
    void header_line(const char* b, const char* e) {
        const char* what = "data table names";
        const size_t commas_in_line = static_cast<size_t>(std::count(b, e, ','));
        t.header.reserve_more(commas_in_line + 1, static_cast<size_t>(e - b) - commas_in_line, what);
        for (const char* f = b;; ++f) {
            const char* c = std::find(f, e, ',');
            t.header.push_back(std::string_view(f, static_cast<size_t>(c - f)), what);
            if (c == e) break;
            f = c;
        }
    }

    // The first row, with `cut` commas, fixes the width, the category entries and the size of the codes.
    // The entries and the reader's array over the columns are charged before they are made.
    void first_row(const char* b, const char* e, size_t cut) {
        width = cut + 1;
        first_row_nul = std::find(b, e, '\0') != e;
        if (locked && width > lists.size())
            throw std::logic_error(msg::rows_wider_than_category_lists(width, lists.size()));
        // Every column's category entry at once, within the memory budget.
        if (!locked) t.ensure_entries(per_column ? width : 1);
        // 16 recent lookups a column, from 64 up to 4096 (64 KiB).
        size_t slots = 64;
        while (slots < 4096 && slots < 16 * width) slots *= 2;
        working.grow("data table columns",
                     checked_add(checked_mul(width, sizeof(void*), "data table columns"),
                                 slots * sizeof(Recent), "data table columns"));
        recent.assign(slots, Recent{});
        recent_shift = 64 - static_cast<unsigned>(std::countr_zero(slots));
        commas.clear();
        commas.reserve(cut);
        for (const char* p = b; p != e; ++p)
            if (*p == ',') commas.push_back(p);
        reserve_codes();
        row(b, e, width - 1);
    }

    // Sizes the codes for every line that may follow when that fits the memory budget; the codes
    // grow as rows come otherwise.
    void reserve_codes() {
        if (row_bound == std::numeric_limits<size_t>::max()) return;
        std::uint64_t cells = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(row_bound), width, &cells)) return;
        if (cells > memory_left() / sizeof(std::uint16_t) ||
            allocation_bytes<Codes::allocator_type>(cells * sizeof(std::uint16_t)) > memory_left())
            return;
        reserve_charged(codes, cells, t.charge, "data table");
    }

    // Codes one data row; commas[0 .. cut) were filled up to the width.
    void row(const char* b, const char* e, size_t cut) {
        if (cut + 1 != width)
            throw std::logic_error(
                msg::ragged_row(rows + 1, cut + 1, width, first_row_nul || std::find(b, e, '\0') != e));
        const size_t at = codes.size();
        // Growth beyond the counted lines is charged to the table before it is allocated.
        reserve_charged(codes, checked_add(at, width, "data table"), t.charge, "data table");
        codes.resize(at + width);
        std::uint16_t* out = codes.data() + at;
        const char* f = b;
        for (size_t col = 0; col < width; ++col) {
            const char* fe = col + 1 < width ? commas[col] : e;
            out[col] = code_of(f, static_cast<size_t>(fe - f), col);
            f = fe + 1;
        }
        ++rows;
    }

    // A name of up to 8 bytes is first sought among the recent lookups, then (as a longer one) in the
    // table's pool and its number in the column's list.
    std::uint16_t code_of(const char* f, size_t len, size_t col) {
        if (len == 0)
            throw std::out_of_range(msg::empty_field(rows + 1, col, width, t.read_column_label(col)));
        if (*f == missing) return MIS_VAL;
        const size_t e = col & column_mask;
        const NamePool::Probe probe = NamePool::probe_padded(f, len);
        Recent* slot = nullptr;
        const std::uint64_t key = (static_cast<std::uint64_t>(e) + 1) << 8 | len;
        if (len <= 8) {
            slot = &recent[static_cast<size_t>(((probe.word ^ (e * RECENT_K2)) * RECENT_K1) >> recent_shift)];
            if (slot->word == probe.word && slot->meta >> 16 == key)
                return static_cast<std::uint16_t>(slot->meta);
        }
        const std::uint32_t id = pool.find(probe, f, len);
        if (id != NamePool::NONE) {
            const std::uint32_t found = lists.find(e, id);
            if (found != CategoryLists::NOT_FOUND) {
                if (slot != nullptr) *slot = Recent{probe.word, key << 16 | found};
                return static_cast<std::uint16_t>(found);
            }
        }
        return new_code(f, len, col, probe, id);
    }

    // A name new to the column (id NONE: new to the table) takes the next code, unless the
    // categories are locked. Out of line: the search above stays small.
    [[gnu::noinline]] std::uint16_t new_code(const char* f, size_t len, size_t col,
                                             const NamePool::Probe& probe, std::uint32_t id) {
        if (locked) return MIS_VAL;
        const size_t e = col & column_mask;
        const size_t code = lists.count(e);
        if (code >= MAX_CATEGORIES)
            throw std::logic_error(
                msg::too_many_categories(t.sharedStates, t.sharedStates ? "" : t.read_column_label(col)));
        if (id == NamePool::NONE) id = pool.insert(probe, f, len);
        lists.push_back(e, id);
        return static_cast<std::uint16_t>(code);
    }
};

void CategoricalCSVData::read(std::istream& inF) {
    std::streambuf* buf = inF.rdbuf();
    // The length to read where the stream tells it (what a text stream or a file holds), up to a block.
    const std::streamsize buffered = buf->in_avail();
    size_t line_bound = std::numeric_limits<size_t>::max(),
           length = buffered > 0 ? std::min(static_cast<size_t>(buffered), BLOCK_BYTES) : BLOCK_BYTES;
    // A file that can be rewound is read twice: once to count its lines, which sizes the codes at once
    // instead of growing and copying them, then to code them.
    const std::streampos failed(std::streamoff(-1));
    if (auto* file = dynamic_cast<std::filebuf*>(buf)) {
        const auto start = file->pubseekoff(0, std::ios::cur, std::ios::in);
        const auto end = start == failed ? failed : file->pubseekoff(0, std::ios::end, std::ios::in);
        if (start != failed && end != failed && file->pubseekpos(start, std::ios::in) == start) {
            // A small file is read in one block of its own length.
            if (end - start < std::streamoff(BLOCK_BYTES)) length = static_cast<size_t>(end - start);
            LineEndCounter counter;
            const MemoryCharge held("CSV line", std::max<size_t>(length, 1));
            OwnedArray<char> block(std::max<size_t>(length, 1));
            const StopCheck stop_check;
            bool later = false;
            for (std::streamsize got; (got = file->sgetn(block.data(), std::streamsize(block.size()))) > 0;) {
                if (std::exchange(later, true))
                    throw_if_stopped(stop_check); // on every block after the first
                counter.add(block.data(), static_cast<size_t>(got));
            }
            if (file->pubseekpos(start, std::ios::in) != start)
                throw std::logic_error(msg::data_input_not_rewound(source()));
            line_bound = counter.line_bound();
        }
    }
    Parser parser(*this, line_bound);
    parser.run(
        [buf](char* dst, size_t room) {
            const std::streamsize got = buf->sgetn(dst, static_cast<std::streamsize>(room));
            return got > 0 ? static_cast<size_t>(got) : size_t(0);
        },
        length);
    inF.setstate(std::ios::eofbit);
    parser.finish();
}

void CategoricalCSVData::read_text(std::string_view text) {
    LineEndCounter counter;
    const StopCheck stop_check;
    for (size_t at = 0; at < text.size(); at += BLOCK_BYTES) {
        if (at > 0) throw_if_stopped(stop_check);
        counter.add(text.data() + at, std::min(BLOCK_BYTES, text.size() - at));
    }
    Parser parser(*this, counter.line_bound());
    size_t at = 0;
    parser.run(
        [&](char* dst, size_t room) {
            const size_t got = std::min(room, text.size() - at);
            std::memcpy(dst, text.data() + at, got);
            at += got;
            return got;
        },
        text.size());
    parser.finish();
}

} // namespace QZ
