// The share of the process-wide memory budget that the enumeration tables hold: a table is built
// only when its bytes plus those of every table already built (or being built) stay within
// QZ::memory_budget().
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "qz/core/memory_budget.h"
#include "qz/core/messages.h"

namespace QZ {

namespace detail {

inline std::atomic<std::uint64_t>& table_bytes_cell() {
    static std::atomic<std::uint64_t> cell{0};
    return cell;
}

} // namespace detail

// Bytes of the tables built so far and of the builds under way.
inline std::uint64_t table_bytes_held() {
    return detail::table_bytes_cell().load(std::memory_order_relaxed);
}

// The bytes of one table, counted against the budget from the moment they are granted until the
// object is destroyed. Granting refuses, with std::out_of_range naming the table and its bytes, a
// table whose bytes would take the tables' total past the budget; nothing is counted then.
class TableBytes {
public:
    TableBytes() = default;

    TableBytes(const std::string& table, std::uint64_t bytes) {
        auto& cell = detail::table_bytes_cell();
        std::uint64_t held = cell.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t total = checked_add(held, bytes, table.c_str());
            const std::uint64_t budget = memory_budget();
            if (total > budget) throw std::out_of_range(msg::above_table_budget(table, bytes, held, budget));
            if (cell.compare_exchange_weak(held, total, std::memory_order_relaxed)) break;
        }
        bytes_ = bytes;
    }

    TableBytes(TableBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
    TableBytes& operator=(TableBytes&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    TableBytes(const TableBytes&) = delete;
    TableBytes& operator=(const TableBytes&) = delete;

    ~TableBytes() { release(); }

    std::uint64_t bytes() const { return bytes_; }

private:
    void release() {
        if (bytes_ != 0) detail::table_bytes_cell().fetch_sub(bytes_, std::memory_order_relaxed);
        bytes_ = 0;
    }

    std::uint64_t bytes_ = 0;
};

} // namespace QZ
