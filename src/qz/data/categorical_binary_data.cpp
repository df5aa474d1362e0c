#include "qz/data/categorical_binary_data.h"
#include "qz/core/checked_size.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/data.h"
#include "qz/data/charged_growth.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace QZ {

namespace {

// Reads one little-endian 64-bit number; false when the stream ends first.
bool read_u64(std::istream& in, std::uint64_t& value) {
    unsigned char bytes[8];
    if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
    value = 0;
    for (int k = 7; k >= 0; --k) value = (value << 8) | bytes[k];
    return true;
}

// Bytes left from the current position, or -1 when the stream cannot tell.
std::int64_t bytes_left(std::istream& in) {
    const std::streampos here = in.tellg();
    if (here < 0) return -1;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end < 0 || !in) {
        in.clear();
        in.seekg(here);
        return -1;
    }
    return static_cast<std::int64_t>(end - here);
}

} // namespace

void CategoricalBinaryData::read(std::istream& inF) {
    std::uint64_t magic = 0;
    if (!read_u64(inF, magic) || magic != MAGIC) throw std::logic_error(msg::BINARY_DATA_MAGIC);
    const std::string short_file = msg::binary_data_short(source());
    std::uint64_t rows = 0, cols = 0, S = 0;
    if (!read_u64(inF, rows) || !read_u64(inF, cols) || !read_u64(inF, S)) throw std::logic_error(short_file);
    // Rows without cells hold nothing to count, yet every pass over the table would visit each of them.
    if (rows > 0 && cols == 0) throw std::logic_error(msg::binary_data_no_columns(source(), rows));
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(rows, cols, &cells) || cells > SIZE_MAX / sizeof(std::uint16_t))
        throw std::logic_error(msg::binary_data_too_many_cells(source()));
    if (S > MAX_CATEGORIES) throw std::logic_error(msg::binary_data_too_many_states(source()));
    // Refuse a short file before its cells are allocated, when the stream knows its length.
    const std::int64_t left = bytes_left(inF);
    if (left >= 0 && static_cast<std::uint64_t>(left) < cells) throw std::logic_error(short_file);
    // The codes and the one shared category entry with its S names (each a number in the entry, its
    // characters and its place in the pool); the columns add only a flag.
    const char* what = "binary data";
    const std::uint64_t code_bytes =
        allocation_bytes<Codes::allocator_type>(checked_mul(cells, sizeof(std::uint16_t), what));
    const std::uint64_t bytes = checked_add(code_bytes, cols / 8, what);
    check_memory(what, checked_add(bytes, checked_add(ENTRY_BYTES, checked_mul(S, 48, what), what), what));
    // Held by the table once read: the flags, and the codes as they grow (at once when the stream knows
    // its length); the names charge themselves as they are made.
    MemoryCharge held(what, cols / 8);
    Codes codes;
    reserve_charged(codes, left >= 0 ? static_cast<size_t>(cells) : 0, held, what);
    std::vector<char> chunk(1 << 16);
    std::uint64_t done = 0;
    while (done < cells) {
        const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), cells - done);
        inF.read(chunk.data(), static_cast<std::streamsize>(want));
        if (static_cast<std::uint64_t>(inF.gcount()) != want) throw std::logic_error(short_file);
        reserve_charged(codes, static_cast<size_t>(done + want), held, what);
        for (std::uint64_t k = 0; k < want; ++k) {
            const auto code = static_cast<unsigned char>(chunk[k]);
            if (code >= S) {
                const std::uint64_t cell = done + k;
                throw std::logic_error(msg::binary_data_code_beyond(
                    code, cell / cols + 1, read_column_label(cell % cols), source(), S));
            }
            codes.push_back(code);
        }
        done += want;
    }

    N = rows;
    n = cols;
    adopt_codes(std::move(codes));
    charge.absorb(std::move(held));
    added.assign(n, false);
    // Every read column consults entry 0, the only one made: a file of many columns costs no
    // entry per column.
    ensure_entries(n > 0 ? 1 : 0);
    if (n > 0)
        for (std::uint64_t k = 0; k < S; ++k) append_category(0, std::to_string(k));
    check_no_empty_columns();
}

} // namespace QZ
