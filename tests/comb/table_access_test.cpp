// The access functions' refusals, the memory budget of the tables, and first requests from many
// threads at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comb_support.h"
#include "qz/comb/table_access.h"
#include "qz/comb/table_budget.h"
#include "qz/core/memory_budget.h"

using namespace comb_test;

namespace {

template <typename T>
class TableAccessTest : public ::testing::Test {};
TYPED_TEST_SUITE(TableAccessTest, Widths);

// Restores the memory budget a test lowers.
class BudgetGuard {
public:
    BudgetGuard() : saved_(QZ::memory_budget()) {}
    ~BudgetGuard() { QZ::set_memory_budget(saved_); }

private:
    std::uint64_t saved_;
};

// The message of the std::out_of_range that f throws, or "" when it throws none.
template <typename F>
std::string refusal(F f) {
    try {
        f();
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "";
}

} // namespace

// Refused before any table is touched: nothing is built and out is left alone.
TYPED_TEST(TableAccessTest, RefusesSizesWithoutTables) {
    using T = TypeParam;
    const std::uint64_t held = QZ::table_bytes_held();
    struct Pair {
        std::size_t n, k;
    };
    const Pair pairs[] = {{0, 0}, {3, 0}, {3, 4}, {16, 1}, {16, 16}, {1, 2}, {SIZE_MAX, 1}};
    for (const auto& p : pairs)
        EXPECT_THROW(QZ::getUnorderedkPartition<T>(p.n, p.k, 0), std::out_of_range) << p.n << ", " << p.k;
    if constexpr (sizeof(T) == 1) {
        for (std::size_t n = 9; n <= 15; ++n)
            EXPECT_THROW(QZ::getUnorderedkPartition<T>(n, 1, 0), std::out_of_range);
    }
    for (std::size_t n : {std::size_t{0}, std::size_t{14}, SIZE_MAX}) {
        EXPECT_THROW(QZ::getPermutation<T>(n, 0), std::out_of_range) << n;
        std::vector<T> out(16, 77);
        EXPECT_THROW(QZ::permutation_row<T>(n, 0, out.data()), std::out_of_range) << n;
        EXPECT_EQ(out, std::vector<T>(16, 77));
    }
    EXPECT_EQ(QZ::table_bytes_held(), held);
}

TYPED_TEST(TableAccessTest, RefusesRowsBeyondTheTable) {
    using T = TypeParam;
    struct Pair {
        std::size_t n, k;
    };
    for (const auto& p : {Pair{1, 1}, Pair{4, 2}, Pair{8, 4}}) {
        EXPECT_NO_THROW(QZ::getUnorderedkPartition<T>(p.n, p.k, stirling(p.n, p.k) - 1));
        EXPECT_THROW(QZ::getUnorderedkPartition<T>(p.n, p.k, stirling(p.n, p.k)), std::out_of_range);
        EXPECT_THROW(QZ::getUnorderedkPartition<T>(p.n, p.k, SIZE_MAX), std::out_of_range);
    }
    for (std::size_t n : {1, 5, 13}) {
        EXPECT_THROW(QZ::getPermutation<T>(n, factorial(n)), std::out_of_range) << n;
        std::vector<T> out(n, 77);
        EXPECT_THROW(QZ::permutation_row<T>(n, factorial(n), out.data()), std::out_of_range) << n;
        EXPECT_EQ(out, std::vector<T>(n, 77));
    }
}

// A build whose bytes, with those of the tables already built, pass the budget is refused before
// anything is allocated, names the table and its bytes, and succeeds once the budget allows it.
TEST(TableBudgetTest, RefusedBuildStaysUnbuiltUntilTheBudgetAllowsIt) {
    BudgetGuard guard;
    QZ::getUnorderedkPartition<unsigned short>(11, 3, 0);
    const std::uint64_t held = QZ::table_bytes_held();
    ASSERT_GE(held, 11u * stirling(11, 3) * 2);
    const std::uint64_t bytes = 11u * stirling(11, 4) * 2;

    QZ::set_memory_budget(held + bytes - 1);
    const std::string message = refusal([] { QZ::getUnorderedkPartition<unsigned short>(11, 4, 0); });
    EXPECT_NE(message.find("(11, 4)"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(bytes) + " bytes"), std::string::npos) << message;
    EXPECT_EQ(QZ::table_bytes_held(), held);

    QZ::set_memory_budget(held + bytes);
    EXPECT_EQ(partition_row<unsigned short>(11, 4, 0), (Row{1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4}));
    EXPECT_EQ(QZ::table_bytes_held(), held + bytes);
    // A built table is only read: no budget stands in its way any more.
    QZ::set_memory_budget(0);
    EXPECT_EQ(partition_row<unsigned short>(11, 4, 1), (Row{1, 1, 1, 1, 1, 1, 1, 2, 1, 3, 4}));
}

// The largest tables are refused by their byte counts, which are computed without overflow.
TEST(TableBudgetTest, LargestTablesAreRefusedByTheirBytes) {
    BudgetGuard guard;
    QZ::set_memory_budget(std::uint64_t{1} << 30);
    const std::uint64_t held = QZ::table_bytes_held();
    struct Case {
        std::string message;
        const char* table;
        const char* bytes;
    };
    const Case cases[] = {
        {refusal([] { QZ::getUnorderedkPartition<unsigned long>(15, 6, 0); }), "(15, 6)",
         "50483192760 bytes"},
        {refusal([] { QZ::getUnorderedkPartition<unsigned short>(15, 6, 0); }), "(15, 6)",
         "12620798190 bytes"},
        {refusal([] { QZ::getPermutation<unsigned long>(13, 0); }), "13 items", "647610163200 bytes"},
        {refusal([] { QZ::getPermutation<unsigned char>(13, 0); }), "13 items", "80951270400 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.message.find(c.table), std::string::npos) << c.message;
        EXPECT_NE(c.message.find(c.bytes), std::string::npos) << c.message;
    }
    EXPECT_EQ(QZ::table_bytes_held(), held);
}

// Eight threads ask first for the same table: one build, one pointer, every partition once.
TEST(TableConcurrencyTest, EightFirstRequestsShareOneBuild) {
    constexpr std::size_t n = 11, k = 5;
    std::latch start(8);
    std::vector<const unsigned*> rows(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            rows[t] = QZ::getUnorderedkPartition<unsigned>(n, k, 0);
        });
    for (auto& t : threads) t.join();
    for (std::size_t t = 1; t < 8; ++t) EXPECT_EQ(rows[t], rows[0]);
    const Table table = partition_table<unsigned>(n, k, stirling(n, k));
    EXPECT_EQ(QZ::getUnorderedkPartition<unsigned>(n, k, 0), rows[0]);
    EXPECT_EQ(table[0], (Row{1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5}));
    EXPECT_EQ(table[1], (Row{1, 1, 1, 1, 1, 1, 2, 1, 3, 4, 5}));
    expect_partition_table(table, k);
}
