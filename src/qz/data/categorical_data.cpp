#include "qz/data/categorical_data.h"
#include "qz/core/allocation_cost.h"
#include "qz/core/checked_size.h"
#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/core/numbered_name.h"
#include "qz/core/temp_file.h"
#include "qz/data/charged_growth.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace QZ {

namespace {

// An unfinished file, closed and removed when released.
struct Abandoned {
    std::ofstream out;
    std::string name;
    ~Abandoned() {
        out.close();
        std::remove(name.c_str());
    }
};

void delete_abandoned(void* p) noexcept {
    delete static_cast<Abandoned*>(p);
}

std::string latent_name(size_t k) {
    return numbered_name('h', k);
}

} // namespace

CategoricalData::CategoricalData(bool _h, char _m, bool _s, std::vector<std::vector<std::string>*>* _YN)
    : hasHeader(_h), sharedStates(_s), missingChar(_m), missingString(1, _m) {
    if (_YN == nullptr) return;
    states_locked = true;
    lists.resize(_YN->size());
    std::vector<std::uint32_t> ids;
    // A table made for a model of a million vertices takes a good part of a second to name its columns.
    const StopCheck stop_check;
    for (size_t e = 0; e < _YN->size(); ++e) {
        check_stride(stop_check, e);
        const std::vector<std::string>* names = (*_YN)[e];
        if (names == nullptr) continue;
        // A name listed twice keeps both places; a search finds its last (CategoryLists::find).
        ids.clear();
        for (const std::string& name : *names) ids.push_back(pool.intern(name));
        lists.assign(e, ids.data(), ids.size());
    }
}

CategoricalData::~CategoricalData() = default;

void CategoricalData::read(const std::string& fname) {
    std::ifstream in(fname, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw std::logic_error(msg::cannot_open_data_file(fname));
    source_name = fname;
    try {
        read(in);
    } catch (...) {
        source_name.clear();
        throw;
    }
    source_name.clear();
}

size_t CategoricalData::categories(const size_t& col) const {
    if (!(col < n + H)) throw std::out_of_range(msg::COL_BELOW_N_H);
    const size_t e = entry_of(col);
    return e < lists.size() ? lists.count(e) : 0;
}

void CategoricalData::set(unsigned short v, const size_t& row, const size_t& col, bool ignore) {
    if (!(ignore || col < n + H)) throw std::out_of_range(msg::IGNORE_OR_COL_BELOW_N_H);
    if (col >= n + H) return;
    if (!(row < N)) throw std::out_of_range(msg::ROW_BELOW_N);
    if (!(ignore || v < categories(col) || v == MIS_VAL))
        throw std::out_of_range(msg::IGNORE_OR_V_A_CATEGORY);
    if (col < n)
        data[row * n + col] = v;
    else
        xdata[row * H + (col - n)] = v;
}

void CategoricalData::setColumn(const size_t& c, unsigned short val) {
    if (!(c < n + H)) throw std::out_of_range(msg::C_BELOW_N_H);
    for (size_t row = 0; row < N; ++row) {
        if (c < n)
            data[row * n + c] = val;
        else
            xdata[row * H + (c - n)] = val;
    }
}

std::uint64_t CategoricalData::custom_string_bytes(std::uint64_t length) noexcept {
    return tree_node_bytes<decltype(customStrings)::value_type>() + string_heap_bytes(length);
}

void CategoricalData::setCustomString(const std::string& s, const size_t& row, const size_t& col) {
    MemoryCharge reserved;
    setCustomString(s, row, col, reserved);
}

void CategoricalData::setCustomString(const std::string& s, const size_t& row, const size_t& col,
                                      MemoryCharge& reserved) {
    const std::uint64_t bytes = custom_string_bytes(s.size());
    if (reserved.bytes() < bytes) reserved.grow("data table texts", bytes - reserved.bytes());
    MemoryCharge taken = reserved.split(bytes);
    const auto it = customStrings.find({row, col});
    if (it == customStrings.end()) {
        customStrings.emplace(std::pair{row, col}, s);
    } else {
        const std::uint64_t old = custom_string_bytes(it->second.size());
        it->second = s;
        charge.shrink(old);
    }
    charge.absorb(std::move(taken));
}

std::string CategoricalData::getString(const size_t& row, const size_t& col) const {
    const size_t code = get(row, col);
    std::string text = categoryName(col, code);
    if (!customStrings.empty()) {
        const auto it = customStrings.find({row, col});
        if (it != customStrings.end()) text += " " + it->second;
    }
    return text;
}

std::string CategoricalData::categoryName(const size_t& c, const size_t& x) const {
    if (!(c < n + H)) throw std::out_of_range(msg::C_BELOW_N_H);
    if (x == MIS_VAL) return missingString;
    if (sharedStates && c < n) {
        if (!(x < categories(0))) throw std::out_of_range(msg::X_BELOW_CATEGORIES_0);
    } else if (!(x < categories(c))) {
        throw std::out_of_range(msg::X_BELOW_CATEGORIES_C);
    }
    return std::string(pool.name(lists.ids(entry_of(c))[x]));
}

CategoryNames CategoricalData::categoryNames(const size_t& c) const {
    if (!(c < n + H)) throw std::out_of_range(msg::C_BELOW_N_H);
    const size_t e = entry_of(c);
    return e < lists.size() ? CategoryNames(&pool, lists.ids(e), lists.count(e)) : CategoryNames();
}

std::string CategoricalData::columnName(const size_t& c) const {
    if (!(c < n + H)) throw std::out_of_range(msg::C_BELOW_N_H);
    if (hasHeader && c < header.size()) return std::string(header[c]);
    // Tables without a header, and a header short of names (the empty table), name by position.
    return numbered_name(added[c] ? 'H' : 'X', c);
}

std::vector<std::string>* CategoricalData::columnNames() const {
    auto names = std::make_unique<std::vector<std::string>>();
    names->reserve(n + H);
    for (size_t c = 0; c < n + H; ++c) names->push_back(columnName(c));
    return names.release();
}

void CategoricalData::adopt_codes(Codes&& codes) {
    charge.shrink(vector_block_bytes(data_store));
    data_store = std::move(codes);
    data = data_store.empty() ? nullptr : data_store.data();
    myData = true;
}

void CategoricalData::addRow(std::vector<unsigned short>& x) {
    if (!(x.size() >= n)) throw std::out_of_range(msg::X_SIZE_AT_LEAST_N);
    // Every grown buffer is charged before it grows, so a table filled row by row (SAMPLE) stops at
    // the budget.
    const char* what = "data table rows";
    const size_t kept = myData ? 0 : checked_mul(N, n, what);
    reserve_charged(data_store, checked_add(myData ? data_store.size() : kept, n, what), charge, what);
    reserve_charged(xdata, checked_add(xdata.size(), H, what), charge, what);
    if (!myData) {
        // A borrowed host buffer is never grown: the table continues on its own copy.
        data_store.assign(data, data + kept);
        myData = true;
    }
    data_store.insert(data_store.end(), x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t j = 0; j < H; ++j) xdata.push_back(n + j < x.size() ? x[n + j] : MIS_VAL);
    data = data_store.empty() ? nullptr : data_store.data();
    ++N;
}

void CategoricalData::ensure_entries(size_t count) {
    // The lists grow geometrically: readers that add one column at a time copy them rarely.
    if (count > lists.size()) lists.resize(count);
}

void CategoricalData::addColumns(const size_t& num, const size_t& _Y) {
    if (num == 0) return;
    if (_Y > MAX_CATEGORIES) throw std::out_of_range(msg::COLUMN_HOLDS_AT_MOST_65535);
    const size_t width = n + H + num;
    if (width < num) throw std::out_of_range(msg::TOO_MANY_COLUMNS);
    const size_t newH = H + num;
    const char* what = "added columns";
    const size_t cells = checked_mul(N, newH, what);
    // The grown cells, held by the table, and beside them the new columns' entries, names and
    // spilled category lists (each a code and its index slots), which charge themselves as they grow:
    // all of it is refused at once before anything is made.
    const std::uint64_t bytes =
        allocation_bytes<Codes::allocator_type>(checked_mul(cells, sizeof(std::uint16_t), what));
    std::uint64_t names = checked_mul(num, ENTRY_BYTES + (hasHeader ? sizeof(std::uint64_t) + 8 : 0), what);
    if (_Y > CategoryLists::INLINE)
        names = checked_add(names, checked_mul(checked_mul(num, _Y, what), 3 * sizeof(std::uint32_t), what),
                            what);
    check_memory(what, checked_add(bytes, names, what));
    MemoryCharge added_bytes(what, bytes);
    Codes grown(cells, MIS_VAL);
    for (size_t row = 0; row < N; ++row)
        std::copy_n(xdata.begin() + static_cast<std::ptrdiff_t>(row * H), H,
                    grown.begin() + static_cast<std::ptrdiff_t>(row * newH));

    // New names and category entries go to the columns' own positions.
    if (hasHeader) {
        header.truncate(n + H);
        while (header.size() < n + H) header.push_back("", "data table names");
    }
    std::vector<std::uint32_t> latent;
    if (!states_locked) {
        for (size_t k = 0; k < _Y; ++k) latent.push_back(pool.intern(latent_name(k)));
        ensure_entries(n + H);
        lists.resize(width);
    }
    for (size_t j = H; j < newH; ++j) {
        if (hasHeader) header.push_back(numbered_name('H', j + 1), "data table names");
        added.push_back(true);
        if (!states_locked) lists.assign(n + j, latent.data(), latent.size());
    }
    ensure_entries(width);
    // The table keeps the added bytes; the old added cells go.
    const std::uint64_t old_cells = vector_block_bytes(xdata);
    xdata = std::move(grown);
    H = newH;
    charge.absorb(std::move(added_bytes));
    charge.shrink(old_cells);
}

void CategoricalData::trimCategories(const size_t& col, const unsigned short& _Y) {
    if (!(col >= n && col < n + H && added[col])) throw std::out_of_range(msg::COL_ADDED_LATENT);
    // The first names stay; growing names the new categories like addColumns does.
    const size_t kept = std::min<size_t>(lists.count(col), _Y);
    std::vector<std::uint32_t> ids(lists.ids(col), lists.ids(col) + kept);
    for (size_t k = kept; k < _Y; ++k) ids.push_back(pool.intern(latent_name(k)));
    lists.assign(col, ids.data(), ids.size());
}

void CategoricalData::store(const std::string& fname) const {
    // Each row takes at least its commas and its line end: a table whose text would pass the largest file
    // is refused before anything is written.
    std::uint64_t least = 0;
    if (__builtin_mul_overflow(std::uint64_t(N), std::max<std::uint64_t>(n, 1), &least) ||
        least > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw std::logic_error(msg::table_too_large_to_store(N, n));
    // A regular file (or a new one) is written beside and renamed over once complete, so that a write that
    // fails or stops leaves it as it was; anything else (a device, a FIFO), or a file whose directory takes
    // no new file, is written in place.
    std::optional<TempFile> tmp;
    struct stat info {};
    if (::stat(fname.c_str(), &info) == 0 ? S_ISREG(info.st_mode) : errno == ENOENT) {
        try {
            tmp.emplace(fname);
        } catch (const std::logic_error&) {
        }
    }
    {
        auto out =
            std::make_unique<std::ofstream>(tmp ? tmp->name() : fname, std::ios::out | std::ios::trunc);
        if (!out->is_open()) throw std::logic_error(msg::cannot_write_data_file(fname));
        try {
            write_csv(*out);
        } catch (...) {
            // A stopped write may leave a gigabyte in the page cache, which closing and removing the
            // unfinished file spend tens of milliseconds on: the library's own thread does both.
            if (tmp) {
                try {
                    auto* left = new Abandoned{std::move(*out), tmp->name()};
                    tmp->release();
                    release_in_background(delete_abandoned, left);
                } catch (...) {
                    // No room to hand it over: removed here.
                }
            }
            throw;
        }
        out->close();
        if (out->fail()) throw std::logic_error(msg::cannot_write_data_file(fname));
    }
    if (!tmp) return;
    try {
        tmp->commit(fname);
    } catch (const std::logic_error&) {
        throw std::logic_error(msg::cannot_write_data_file(fname));
    }
}

void CategoricalData::write_csv(std::ostream& out) const {
    std::string line;
    auto write_line = [&]() {
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        line.clear();
    };
    if (hasHeader) {
        for (size_t c = 0; c < n; ++c) {
            if (c > 0) line += ',';
            line += columnName(c);
        }
        write_line();
    }
    // A stop is checked once per stride of cells, and at least once per row.
    const StopCheck stop_check;
    std::size_t cells = 0;
    for (size_t row = 0; row < N; ++row) {
        for (size_t c = 0; c < n; ++c) {
            if (c > 0) line += ',';
            line += getString(row, c);
        }
        write_line();
        cells += std::max<std::size_t>(n, 1);
        if (cells >= STOP_STRIDE) {
            cells = 0;
            throw_if_stopped(stop_check);
        }
    }
}

void CategoricalData::check_no_empty_columns() const {
    if (sharedStates && n > 0) {
        if (categories(0) == 0) throw std::logic_error(msg::column_no_observed_value(columnName(0)));
        return;
    }
    for (size_t c = 0; c < n; ++c)
        if (categories(c) == 0) throw std::logic_error(msg::column_no_observed_value(columnName(c)));
}

std::string CategoricalData::read_column_label(size_t c) const {
    return hasHeader && c < header.size() ? std::string(header[c]) : numbered_name('X', c);
}

std::string CategoricalData::source() const {
    return source_name.empty() ? std::string("input") : "file " + source_name;
}

} // namespace QZ
