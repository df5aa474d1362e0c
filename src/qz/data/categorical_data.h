// The categorical data table: N rows of 16-bit category codes over n read columns and H added
// (latent) columns, with a name for every column and for every category of a column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/data/category_lists.h"
#include "qz/data/name_pool.h"

namespace QZ {

// A table's codes: a large block is mapped from the system and handed back to it when released.
using Codes = OwnedArray<std::uint16_t>;

class CategoricalData {
public:
    // The code of a missing cell.
    static constexpr std::uint16_t MIS_VAL = 0xFFFF;
    // The largest number of categories a column can hold: codes are 16 bits and MIS_VAL is taken.
    static constexpr size_t MAX_CATEGORIES = 0xFFFF;
    // What one column's category entry costs before its names spill out of it (past
    // CategoryLists::INLINE names), counted against the memory budget.
    static constexpr size_t ENTRY_BYTES = sizeof(CategoryLists::Entry);

    // _h: columns carry names from a header; _m: the character that marks a missing CSV field;
    // _s: one category set serves every read column; _YN: null, or the category names of every
    // column, which locks the categories (copied, _YN stays the caller's).
    CategoricalData(bool _h, char _m, bool _s, std::vector<std::vector<std::string>*>* _YN);
    virtual ~CategoricalData();
    CategoricalData(const CategoricalData&) = delete;
    CategoricalData& operator=(const CategoricalData&) = delete;

    // Fills the table from a stream; each reader implements its own format.
    virtual void read(std::istream& inF) = 0;
    // Opens the named file and hands it to the stream reader; a file that does not open is refused.
    void read(const std::string& fname);

    size_t columns() const noexcept { return n + H; }
    size_t rows() const noexcept { return N; }
    size_t size() const noexcept { return N; }
    size_t categories(const size_t& col) const;

    // The code of a cell, MIS_VAL when it is missing.
    size_t get(const size_t& row, const size_t& col) const {
        if (!(col < n + H && row < N)) throw std::out_of_range(msg::COL_AND_ROW_IN_TABLE);
        return col < n ? data[row * n + col] : xdata[row * H + (col - n)];
    }
    // Writes code v into a cell; unless ignore is set the column and the code are tested first.
    // With ignore set a column outside the table writes nothing.
    void set(unsigned short v, const size_t& row, const size_t& col, bool ignore);
    // Writes val into column c of every row, without a category test.
    void setColumn(const size_t& c, unsigned short val);
    // Extra text shown after the category name of a cell, replacing an earlier one. Its bytes
    // (custom_string_bytes) count in the table's charge; past the memory budget it is refused with
    // std::out_of_range and the table does not change.
    void setCustomString(const std::string& s, const size_t& row, const size_t& col);
    // As above, its bytes taken from `reserved`, which the caller charged beforehand (one charge for
    // many texts, refused before any is made); only what reserved lacks is charged anew.
    void setCustomString(const std::string& s, const size_t& row, const size_t& col, MemoryCharge& reserved);
    // What a cell's extra text of `length` characters costs the table: its entry and its characters.
    static std::uint64_t custom_string_bytes(std::uint64_t length) noexcept;

    std::string getString(const size_t& row, const size_t& col) const;
    std::string categoryName(const size_t& c, const size_t& x) const;
    // The category names of column c in code order; the view is valid until the table changes.
    CategoryNames categoryNames(const size_t& c) const;
    std::string columnName(const size_t& c) const;
    // A new vector with the names of every column; the caller deletes it.
    std::vector<std::string>* columnNames() const;

    // Appends one row: x[0..n-1] for the read columns, x[n+j] (or MIS_VAL) for added column j.
    void addRow(std::vector<unsigned short>& x);
    // Appends num added columns of _Y categories "h0".."h<_Y-1>", every cell missing.
    void addColumns(const size_t& num, const size_t& _Y);
    // Cuts the categories of an added column to _Y names "h0".."h<_Y-1>".
    void trimCategories(const size_t& col, const unsigned short& _Y);
    // Writes the read columns as CSV (header line first when the table has one). Refuses a table whose text
    // no file can hold before writing; a stop requested meanwhile ends it with Interrupted, a regular file
    // left as it was (it is written beside and renamed over once complete).
    void store(const std::string& fname) const;
    // Writes the table as CSV text (the header line with hasHeader, then a line per row) to out; a stop
    // requested meanwhile ends it with Interrupted.
    void write_csv(std::ostream& out) const;

    // Gives every cell of the columns offset+n0 .. offset+n0+n1-1 the index of the nearest of its
    // column's centre rows (first of equals), by Hamming distance over the columns offset ..
    // offset+n0-1; centre h of column v is selected[(v-offset-n0)*centres + h].
    template <typename T>
    void fillRBMLayer(const size_t& offset, const size_t& n0, const size_t& n1, const size_t& centres,
                      T*& selected);

    // Raw codes for hot loops: read columns row-major N x n, added columns row-major N x H.
    const std::uint16_t* read_codes() const noexcept { return data; }
    const std::uint16_t* added_codes() const noexcept { return H == 0 ? nullptr : xdata.data(); }
    size_t read_columns() const noexcept { return n; }
    size_t added_columns() const noexcept { return H; }
    // True when the categories are locked to names given at construction (a model's names).
    bool categories_locked() const noexcept { return states_locked; }

protected:
    std::uint16_t* data = nullptr; // read columns; points into data_store unless borrowed
    Codes xdata;                   // added columns
    size_t N = 0;
    size_t n = 0;
    size_t H = 0;
    const bool hasHeader;
    const bool sharedStates;
    // The column names of a table with a header, back to back.
    NameArena header;
    std::vector<bool> added;
    // Every category name of the table once, and each entry's names as numbers into it: columns
    // that share names (the usual wide table) share their bytes.
    NamePool pool;
    CategoryLists lists;
    bool states_locked = false;
    char missingChar;
    std::string missingString;
    bool myData = true;
    std::map<std::pair<size_t, size_t>, std::string> customStrings;

    // Owned storage behind `data` while myData is set.
    Codes data_store;
    // The file being read, for messages; empty when a stream is read directly.
    std::string source_name;
    // The table's bytes in the memory budget: its owned codes (the blocks their capacity takes, see
    // charged_growth.h), its category entries and what its checks count beside them, held until the
    // table is destroyed.
    MemoryCharge charge;

    // Takes over the codes of the read columns (row-major N x n) as owned storage.
    void adopt_codes(Codes&& codes);
    // Entry of `lists` that holds the categories of column col: entry 0 for a read column of a table
    // with shared categories, the column's own position otherwise.
    size_t entry_of(size_t col) const noexcept { return (sharedStates && col < n) ? 0 : col; }
    // Makes sure `lists` holds at least count entries (empty ones appended); the new entries are
    // refused first when they exceed the memory budget.
    void ensure_entries(size_t count);
    // Appends the category named `name` to entry e.
    void append_category(size_t e, std::string_view name) { lists.push_back(e, pool.intern(name)); }
    // Refuses a read column without any category, naming it.
    void check_no_empty_columns() const;
    // The name of read column c for messages while the table is being read.
    std::string read_column_label(size_t c) const;
    // "file <name>" or "input", for messages.
    std::string source() const;
};

// The number h of the first of a hidden unit's H centre rows, selected[unit * H + h], at the least
// distance(i, row) from row i, when that distance is below n0 (the width of the layer compared); else 0.
template <typename T, typename Distance>
size_t nearest_centre(const Distance& distance, size_t i, size_t unit, size_t H, size_t n0,
                      const T* selected) {
    size_t val = 0;
    size_t best = n0;
    for (size_t h = 0; h < H; ++h) {
        const size_t dist = distance(i, static_cast<size_t>(selected[unit * H + h]));
        if (dist < best) {
            best = dist;
            val = h;
        }
    }
    return val;
}

template <typename T>
void CategoricalData::fillRBMLayer(const size_t& offset, const size_t& n0, const size_t& n1,
                                   const size_t& centres, T*& selected) {
    if (n1 == 0 || N == 0) return;
    if (offset + n0 + n1 > n + H || offset + n0 + n1 < offset)
        throw std::out_of_range(msg::COL_AND_ROW_IN_TABLE);
    for (size_t k = 0; k < n1 * centres; ++k)
        if (static_cast<size_t>(selected[k]) >= N) throw std::out_of_range(msg::COL_AND_ROW_IN_TABLE);
    // The previous layer as one run of raw codes per row when it lies wholly in the read or in the
    // added columns (the layouts the latent initialisation makes), else cell by cell.
    const bool in_read = offset + n0 <= n;
    const bool in_added = offset >= n;
    const std::uint16_t* base = in_read ? data : (in_added ? xdata.data() : nullptr);
    const size_t stride = in_read ? n : H;
    const size_t start = in_read ? offset : offset - n;
    auto distance = [&](size_t a, size_t b) {
        size_t dist = 0;
        if (base != nullptr) {
            const std::uint16_t* x = base + a * stride + start;
            const std::uint16_t* y = base + b * stride + start;
            for (size_t u = 0; u < n0; ++u) dist += x[u] != y[u];
        } else {
            for (size_t u = offset; u < offset + n0; ++u) dist += get(a, u) != get(b, u);
        }
        return dist;
    };
    for (size_t i = 0; i < N; ++i) {
        for (size_t v = offset + n0; v < offset + n0 + n1; ++v) {
            const size_t val = nearest_centre(distance, i, v - offset - n0, centres, n0, selected);
            // Tested before narrowing, so an index past 16 bits cannot wrap to a valid code.
            if (val >= categories(v)) throw std::out_of_range(msg::IGNORE_OR_V_A_CATEGORY);
            set(static_cast<unsigned short>(val), i, v, false);
        }
    }
}

} // namespace QZ
