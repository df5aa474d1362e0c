// Category names of a table at the sizes where their storage changes: lists of a few names, lists
// that outgrow their column's entry, lists searched through an index, the 65535-name limit, locked
// lists that repeat a name, added columns of many latent states, and the names of many columns made
// while a stop is requested.
#include "test_util.h"

#include "qz/core/interrupt.h"
#include "qz/data/categorical_dummy_data.h"
#include "qz/data/category_lists.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using QZ::CategoricalData;
using qz_test::csv;

namespace {

std::string name_of(size_t k) {
    return "n" + std::to_string(k);
}

// `states` names in a column, each twice: first in order 0, 1, ..., then backwards, so that every
// name is looked up again once its list is complete.
std::string column_text(size_t states) {
    std::string text;
    for (size_t k = 0; k < states; ++k) text += name_of(k) + "\n";
    for (size_t k = states; k-- > 0;) text += name_of(k) + "\n";
    return text;
}

} // namespace

// One column of `states` names read twice, alone and beside a column of two names (so a column that is
// not the first grows too), per column and shared: names in order of first appearance, codes by hand.
TEST(CategoryNames, ListsOfEverySizeKeepOrderAndCodes) {
    for (const size_t states : {1u, 7u, 8u, 16u, 17u, 300u, 65535u}) {
        SCOPED_TRACE(states);
        const std::string one = column_text(states);
        auto t = csv(one);
        ASSERT_EQ(t->rows(), 2 * states);
        ASSERT_EQ(t->categories(0), states);
        const auto names = t->categoryNames(0);
        for (size_t k = 0; k < states; ++k) {
            ASSERT_EQ(names[k], name_of(k));
            ASSERT_EQ(t->get(k, 0), k);
            ASSERT_EQ(t->get(2 * states - 1 - k, 0), k);
        }
        // Beside a column of "a" and "n0": shared, "a" takes code 0 and name k code k + 1.
        std::string two;
        for (size_t r = 0; r < 2 * states; ++r) {
            const size_t k = r < states ? r : 2 * states - 1 - r;
            two += std::string(r % 2 ? "n0," : "a,") + name_of(k) + "\n";
        }
        auto own = csv(two);
        EXPECT_EQ(own->categoryNames(0).strings(), (std::vector<std::string>{"a", "n0"}));
        ASSERT_EQ(own->categories(1), states);
        for (size_t r = 0; r < 2 * states; ++r)
            ASSERT_EQ(own->get(r, 1), r < states ? r : 2 * states - 1 - r);
        if (states == 65535) continue; // shared, "a" would be the 65536th name
        auto shared = csv(two, false, '?', true);
        ASSERT_EQ(shared->categories(0), states + 1);
        EXPECT_EQ(shared->categoryName(0, 0), "a");
        for (size_t r = 0; r < 2 * states; ++r) {
            ASSERT_EQ(shared->get(r, 0), r % 2 ? 1u : 0u);
            ASSERT_EQ(shared->get(r, 1), (r < states ? r : 2 * states - 1 - r) + 1);
        }
    }
}

// A 65536th name is refused in any column and, with shared categories, across the columns.
TEST(CategoryNames, The65536thNameIsRefused) {
    std::string second;
    for (size_t k = 0; k <= 65535; ++k) second += "a," + name_of(k) + "\n";
    EXPECT_THROW_MSG(csv(second), std::logic_error, "column X1 has more than 65535 categories");
    EXPECT_THROW_MSG(csv("p,q\n" + second, true), std::logic_error,
                     "column q has more than 65535 categories");
    std::string halves;
    for (size_t k = 0; k < 32768; ++k) halves += name_of(2 * k) + "," + name_of(2 * k + 1) + "\n";
    EXPECT_THROW_MSG(csv(halves, false, '?', true), std::logic_error, "data has more than 65535 categories");
    EXPECT_EQ(csv(halves)->categories(1), 32768u); // per column each holds half
}

// A locked list that names a category twice codes it by its last place, whatever the list's size;
// a listed "" matches no field, and a name the list lacks is missing.
TEST(CategoryNames, LockedListsCodeARepeatedNameByItsLastPlace) {
    struct Case {
        std::vector<std::string> list;
        const char* field;
        size_t code;
    };
    std::vector<std::string> long_list;
    for (size_t k = 0; k < 40; ++k) long_list.push_back(name_of(k % 25)); // n0..n14 appear twice
    std::vector<std::string> spilled{"a", "b", "c", "d", "e", "f", "g", "a", "h"};
    const Case cases[] = {
        {{"a", "b", "a"}, "a", 2}, {{"a", "b", "a"}, "b", 1},
        {{"", "x"}, "x", 1},       {{"", "x"}, "y", CategoricalData::MIS_VAL},
        {spilled, "a", 7},         {spilled, "h", 8},
        {spilled, "g", 6},         {long_list, "n3", 28},
        {long_list, "n20", 20},    {long_list, "n25", CategoricalData::MIS_VAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::string> list = c.list, other{"z"};
        std::vector<std::vector<std::string>*> names{&other, &list};
        for (const bool shared : {false, true}) {
            auto t = csv(std::string("z,") + c.field + "\n", false, '?', shared, &names);
            EXPECT_EQ(t->get(0, 1), c.code);
            EXPECT_EQ(t->get(0, 0), 0u);
        }
        auto t = csv(std::string("z,") + c.field + "\n", false, '?', false, &names);
        EXPECT_EQ(t->categoryNames(1).strings(), c.list);
    }
}

// Added columns of few and of many latent states, grown and trimmed: names h0, h1, ... in order, and
// a trimmed column that grows again names its new states the same way.
TEST(CategoryNames, AddedColumnsOfManyStatesNameThemInOrder) {
    auto latent = [](size_t states) {
        std::vector<std::string> names;
        for (size_t k = 0; k < states; ++k) names.push_back("h" + std::to_string(k));
        return names;
    };
    for (const size_t states : {3u, 8u, 20u, 1000u}) {
        SCOPED_TRACE(states);
        auto t = csv("a,b\nc,d\n", true);
        t->addColumns(2, states);
        ASSERT_EQ(t->columns(), 4u);
        EXPECT_EQ(t->columnName(2), "H1");
        EXPECT_EQ(t->columnName(3), "H2");
        EXPECT_EQ(t->categoryNames(2).strings(), latent(states));
        EXPECT_EQ(t->categoryNames(3).strings(), latent(states));
        t->trimCategories(2, 5);
        EXPECT_EQ(t->categoryNames(2).strings(), latent(5));
        t->trimCategories(2, 30);
        EXPECT_EQ(t->categoryNames(2).strings(), latent(30));
        EXPECT_EQ(t->categoryNames(3).strings(), latent(states));
        EXPECT_EQ(t->categoryNames(0).strings(), (std::vector<std::string>{"c"}));
    }
}

// A table made for a model of many vertices names its columns with a check for a stop between strides of
// them, and the lists of its columns grow piece by piece: a stop requested meanwhile ends both, the lists
// as they were.
TEST(CategoryNames, NamingManyColumnsStopsWhenAsked) {
    struct ClearFlag {
        ClearFlag() { QZ::exchange_run_flag(false); }
        ~ClearFlag() { QZ::exchange_run_flag(true); }
    };
    std::vector<std::string> names{"0", "1", "2"};
    const std::vector<std::vector<std::string>*> one_per_column(std::size_t(1) << 16, &names);
    auto lists = one_per_column;
    QZ::CategoryLists grown;
    grown.resize(3);
    {
        ClearFlag stop;
        EXPECT_THROW_MSG(QZ::CategoricalDummyData(false, '?', false, &lists, lists.size()), QZ::Interrupted,
                         QZ::msg::STOPPED_BY_AN_INTERRUPT);
        EXPECT_THROW_MSG(grown.resize(std::size_t(1) << 20), QZ::Interrupted,
                         QZ::msg::STOPPED_BY_AN_INTERRUPT);
        EXPECT_EQ(grown.size(), 3u);
    }
    const QZ::CategoricalDummyData made(false, '?', false, &lists, lists.size());
    EXPECT_EQ(made.columns(), lists.size());
    EXPECT_EQ(made.categories(lists.size() - 1), 3u);
    grown.resize(std::size_t(1) << 20);
    EXPECT_EQ(grown.size(), std::size_t(1) << 20);
}
