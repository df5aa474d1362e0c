// The enumeration tables' charges in the process-wide memory budget: a table is built only when its
// bytes plus those every object already holds stay within QZ::memory_budget().
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "qz/core/memory_budget.h"
#include "qz/core/messages/budget.h"

namespace QZ {

// Bytes held in the memory budget's running total by every object of the process, the tables
// among them.
inline std::uint64_t table_bytes_held() {
    return memory_charged();
}

// The bytes of one table, counted in the running total from the moment they are granted until the
// object is destroyed. Granting refuses, with std::out_of_range naming the table and its bytes, a
// table whose bytes would take the total past the budget; nothing is counted then.
class TableBytes {
public:
    TableBytes() = default;

    TableBytes(const std::string& table, std::uint64_t bytes) {
        if (!charge_.try_grow(bytes))
            throw std::out_of_range(msg::above_table_budget(table, bytes, memory_charged(), memory_budget()));
    }

    std::uint64_t bytes() const { return charge_.bytes(); }

private:
    MemoryCharge charge_;
};

} // namespace QZ
