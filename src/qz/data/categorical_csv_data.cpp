#include "qz/data/categorical_csv_data.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/data/category_index.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <streambuf>
#include <string>
#include <utility>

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
        : t(table), missing(table.missingChar), locked(table.states_locked), header_pending(table.hasHeader),
          row_bound(line_bound) {}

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
        if (t.sharedStates)
            t.names_from_map(0);
        else
            for (size_t col = 0; col < t.n; ++col) t.names_from_map(col);
    }

private:
    CategoricalCSVData& t;
    const char missing;
    const bool locked;
    bool header_pending;
    size_t row_bound;
    size_t rows = 0;
    size_t width = 0;
    Codes codes;
    // The arrays below over the columns, while the input is read.
    MemoryCharge working;
    // Positions of the commas of the line being coded: width - 1 of them once the width is known.
    std::vector<const char*> commas;
    // The index of every category entry, and the one each column searches.
    std::vector<CategoryIndex> index;
    std::vector<CategoryIndex*> column_index;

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

    // The column names, charged to the table as the allocator holds them (the list's buffer and every
    // name longer than a string's own buffer) before any is made.
    void header_line(const char* b, const char* e) {
        const char* what = "data table names";
        const size_t fields = static_cast<size_t>(std::count(b, e, ',')) + 1;
        std::uint64_t bytes = heap_block_bytes(checked_mul(fields, sizeof(std::string), what));
        for (const char* f = b;; ++f) {
            const char* c = std::find(f, e, ',');
            bytes += string_heap_bytes(static_cast<size_t>(c - f));
            if (c == e) break;
            f = c;
        }
        t.charge.grow(what, bytes);
        t.header.reserve(fields);
        for (const char* f = b;; ++f) {
            const char* c = std::find(f, e, ',');
            t.header.emplace_back(f, c);
            if (c == e) break;
            f = c;
        }
    }

    // The first row, with `cut` commas, fixes the width, the category entries and the size of the codes.
    // The entries and the reader's arrays over the columns are charged before they are made.
    void first_row(const char* b, const char* e, size_t cut) {
        width = cut + 1;
        if (t.states_locked && width > t.states.size())
            throw std::logic_error(msg::rows_wider_than_category_lists(width, t.states.size()));
        // Every column's category entry at once, within the memory budget.
        if (!t.states_locked) t.ensure_entries(t.sharedStates ? 1 : width);
        const size_t entries = t.states_locked ? width : (t.sharedStates ? 1 : width);
        const char* what = "data table columns";
        working.grow(what, checked_add(checked_mul(entries, sizeof(CategoryIndex), what),
                                       checked_mul(width, 2 * sizeof(void*), what), what));
        commas.clear();
        commas.reserve(cut);
        for (const char* p = b; p != e; ++p)
            if (*p == ',') commas.push_back(p);
        index.resize(entries);
        // A locked list may name "", which no field can be: only the others are searched.
        for (size_t e = 0; e < entries; ++e)
            for (const auto& [name, code] : *t.states[e])
                if (!name.empty())
                    index[e].insert(CategoryIndex::probe_exact(name.data(), name.size()), name.data(),
                                    static_cast<std::uint32_t>(code));
        column_index.resize(width);
        for (size_t col = 0; col < width; ++col)
            column_index[col] = &index[t.states_locked || !t.sharedStates ? col : 0];
        reserve_codes();
        row(b, e, width - 1);
    }

    // Sizes the codes for every line that may follow when that fits the memory budget; the codes
    // grow as rows come otherwise.
    void reserve_codes() {
        if (row_bound == std::numeric_limits<size_t>::max()) return;
        std::uint64_t cells = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(row_bound), width, &cells)) return;
        if (cells > memory_left() / sizeof(std::uint16_t)) return;
        t.reserve_codes(codes, cells, "data table");
    }

    // Codes one data row; commas[0 .. cut) were filled up to the width.
    void row(const char* b, const char* e, size_t cut) {
        if (cut + 1 != width) throw std::logic_error(msg::ragged_row(rows + 1, cut + 1, width));
        const size_t at = codes.size();
        // Growth beyond the counted lines is charged to the table before it is allocated.
        t.reserve_codes(codes, checked_add(at, width, "data table"), "data table");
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

    std::uint16_t code_of(const char* f, size_t len, size_t col) {
        if (len == 0)
            throw std::out_of_range(msg::empty_field(rows + 1, col, width, t.read_column_label(col)));
        if (*f == missing) return MIS_VAL;
        const auto probe = CategoryIndex::probe_padded(f, len);
        CategoryIndex& idx = *column_index[col];
        const std::uint32_t found = idx.find(probe, f);
        if (found != CategoryIndex::NOT_FOUND) return static_cast<std::uint16_t>(found);
        if (locked) return MIS_VAL;
        CategoryMap& map = *t.states[t.sharedStates ? 0 : col];
        if (map.size() >= MAX_CATEGORIES)
            throw std::logic_error(
                msg::too_many_categories(t.sharedStates, t.sharedStates ? "" : t.read_column_label(col)));
        const size_t code = map.size();
        const auto placed = map.emplace(std::string(f, len), code).first;
        idx.insert(probe, placed->first.data(), static_cast<std::uint32_t>(code));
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
