// A container's category name lists made the vertices' own: each list that an earlier vertex holds too
// is copied, and the copies are charged as the allocator holds them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/budget_guard.h"
#include "qz/core/memory_budget.h"
#include "qz/io/io.h"

namespace {

using Names = std::vector<std::string>;

// Vertices 0, 2 and 4 share one list of two short names, 1 and 5 one of a 20-character name and a short
// one; vertex 3 has none. The first holder of each list keeps it; the four others get copies of
// 32 B (the list) + 80 B (two strings) each, and the long name's copy takes 32 B more: 368 B.
TEST(ContainerNameLists, ARepeatedListBecomesACopyChargedToTheContainer) {
    const Names short_names{"x", "y"}, long_names{"a name of twenty chr", "z"};
    QZ::IO<std::uint32_t, double> io;
    auto* shared_short = new Names(short_names);
    auto* shared_long = new Names(long_names);
    io.Ynames =
        new std::vector<Names*>{shared_short, shared_long, shared_short, nullptr, shared_short, shared_long};
    const std::vector<Names*> before = *io.Ynames;
    {
        // One byte short of the copies: refused, nothing changes.
        qz_test::BudgetGuard budget(QZ::memory_charged() + 367);
        EXPECT_THROW(io.own_name_lists("test"), std::out_of_range);
        EXPECT_EQ(*io.Ynames, before);
    }
    const std::uint64_t charged = QZ::memory_charged();
    io.own_name_lists("test");
    EXPECT_EQ(QZ::memory_charged() - charged, 368u);
    const std::vector<Names*> lists = *io.Ynames;
    EXPECT_EQ(lists[0], shared_short);
    EXPECT_EQ(lists[1], shared_long);
    EXPECT_EQ(lists[3], nullptr);
    const std::vector<const Names*> expected{&short_names, &long_names,  &short_names,
                                             nullptr,      &short_names, &long_names};
    std::set<const Names*> distinct;
    for (std::size_t v = 0; v < lists.size(); ++v) {
        if (expected[v] == nullptr) continue;
        EXPECT_EQ(*lists[v], *expected[v]) << v;
        EXPECT_TRUE(distinct.insert(lists[v]).second) << v;
    }
    // Every vertex has its own list now: a second pass copies and charges nothing.
    io.own_name_lists("test");
    EXPECT_EQ(QZ::memory_charged() - charged, 368u);
    EXPECT_EQ(*io.Ynames, lists);
}

} // namespace
