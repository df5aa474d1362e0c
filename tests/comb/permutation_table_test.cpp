// The permutation tables at every element width and the row function that builds no table: whole
// small tables, a plain Steinhaus-Johnson-Trotter generator as the reference, and the row shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "comb_support.h"
#include "qz/comb/table_access.h"

using namespace comb_test;

namespace {

template <typename T>
class PermutationTableTest : public ::testing::Test {};
TYPED_TEST_SUITE(PermutationTableTest, Widths);

// The arrangements in Steinhaus-Johnson-Trotter order, by the textbook rule: every item starts
// headed left; move the largest mobile item (its neighbour in its direction is smaller) one place
// and turn round every larger item. row() is the position vector of the arrangement.
class Sjt {
public:
    explicit Sjt(std::size_t n) : items_(n), dir_(n + 1, -1) {
        for (std::size_t p = 0; p < n; ++p) items_[p] = static_cast<unsigned>(p + 1);
    }

    Row row() const {
        Row r(items_.size());
        for (std::size_t p = 0; p < items_.size(); ++p) r[items_[p] - 1] = static_cast<unsigned>(p + 1);
        return r;
    }

    // Goes to the next arrangement; false after the last.
    bool next() {
        std::size_t best = items_.size();
        for (std::size_t p = 0; p < items_.size(); ++p) {
            const unsigned x = items_[p];
            const std::ptrdiff_t q = static_cast<std::ptrdiff_t>(p) + dir_[x];
            if (q < 0 || q >= static_cast<std::ptrdiff_t>(items_.size()) || items_[q] > x) continue;
            if (best == items_.size() || x > items_[best]) best = p;
        }
        if (best == items_.size()) return false;
        const unsigned x = items_[best];
        std::swap(items_[best],
                  items_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(best) + dir_[x])]);
        for (unsigned y = x + 1; y < dir_.size(); ++y) dir_[y] = -dir_[y];
        return true;
    }

private:
    std::vector<unsigned> items_;
    std::vector<int> dir_;
};

// The rank of a permutation of 1..n among all n! (Lehmer code), to find repeats without a set.
std::uint64_t lehmer_rank(const Row& r) {
    std::uint64_t rank = 0;
    for (std::size_t a = 0; a < r.size(); ++a) {
        std::uint64_t smaller = 0;
        for (std::size_t b = a + 1; b < r.size(); ++b) smaller += r[b] < r[a];
        rank = rank * (r.size() - a) + smaller;
    }
    return rank;
}

template <typename T>
Row row_function(std::size_t n, std::size_t i) {
    std::vector<T> out(n);
    QZ::permutation_row<T>(n, i, out.data());
    return Row(out.begin(), out.end());
}

} // namespace

TYPED_TEST(PermutationTableTest, SmallTablesAndPickedRows) {
    struct Case {
        std::size_t n, first;
        const char* rows;
    };
    const Case cases[] = {
        {1, 0, "1"},
        {2, 0, "1 2; 2 1"},
        {3, 0, "1 2 3; 1 3 2; 2 3 1; 3 2 1; 3 1 2; 2 1 3"},
        {4, 0,
         "1 2 3 4; 1 2 4 3; 1 3 4 2; 2 3 4 1; 2 4 3 1; 1 4 3 2; 1 4 2 3; 1 3 2 4; 2 3 1 4; 2 4 1 3; "
         "3 4 1 2; 3 4 2 1; 4 3 2 1; 4 3 1 2; 4 2 1 3; 3 2 1 4; 3 1 2 4; 4 1 2 3; 4 1 3 2; 4 2 3 1; "
         "3 2 4 1; 3 1 4 2; 2 1 4 3; 2 1 3 4"},
        {5, 0, "1 2 3 4 5; 1 2 3 5 4; 1 2 4 5 3; 1 3 4 5 2; 2 3 4 5 1; 2 3 5 4 1"},
        {5, 118, "2 1 3 5 4; 2 1 3 4 5"},
    };
    for (const auto& c : cases) {
        const Table expected = parse_rows(c.rows);
        for (std::size_t r = 0; r < expected.size(); ++r) {
            EXPECT_EQ(permutation_row<TypeParam>(c.n, c.first + r), expected[r])
                << "n = " << c.n << " row " << c.first + r;
            EXPECT_EQ(row_function<TypeParam>(c.n, c.first + r), expected[r])
                << "n = " << c.n << " row " << c.first + r;
        }
    }
    EXPECT_THROW(QZ::getPermutation<TypeParam>(4, 24), std::out_of_range);
}

// Tables up to n = 9: the reference order, every permutation once, neighbours exchanging the
// values p and p+1, and the row function equal to the table.
TYPED_TEST(PermutationTableTest, TablesFollowTheReferenceOrderUpToNineItems) {
    for (std::size_t n = 1; n <= 9; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        Sjt reference(n);
        std::vector<bool> seen(factorial(n), false);
        Row previous;
        for (std::size_t i = 0; i < factorial(n); ++i) {
            const Row r = permutation_row<TypeParam>(n, i);
            ASSERT_EQ(r, reference.row()) << "row " << i;
            ASSERT_EQ(row_function<TypeParam>(n, i), r) << "row " << i;
            const std::uint64_t rank = lehmer_rank(r);
            ASSERT_FALSE(seen[rank]) << "row " << i << " repeats";
            seen[rank] = true;
            if (i > 0) {
                std::vector<std::size_t> changed;
                for (std::size_t e = 0; e < n; ++e)
                    if (r[e] != previous[e]) changed.push_back(e);
                ASSERT_EQ(changed.size(), 2u) << "row " << i;
                EXPECT_EQ(r[changed[0]], previous[changed[1]]);
                EXPECT_EQ(r[changed[1]], previous[changed[0]]);
                EXPECT_EQ(std::max(r[changed[0]], r[changed[1]]) - std::min(r[changed[0]], r[changed[1]]),
                          1u);
            }
            previous = r;
            reference.next();
        }
        EXPECT_FALSE(reference.next());
        if (n >= 2) {
            Row last{2, 1};
            for (unsigned v = 3; v <= n; ++v) last.push_back(v);
            EXPECT_EQ(previous, last);
        }
    }
}

// Beyond the tables the tests build: the first rows of n = 12 and 13 against the reference, and the
// last row 2 1 3 .. n.
TYPED_TEST(PermutationTableTest, RowFunctionForTwelveAndThirteenItems) {
    for (std::size_t n : {12, 13}) {
        Sjt reference(n);
        for (std::size_t i = 0; i < 5000; ++i, reference.next())
            ASSERT_EQ(row_function<TypeParam>(n, i), reference.row()) << "n = " << n << " row " << i;
        Row last{2, 1};
        for (unsigned v = 3; v <= n; ++v) last.push_back(v);
        EXPECT_EQ(row_function<TypeParam>(n, factorial(n) - 1), last);
    }
}

TYPED_TEST(PermutationTableTest, RequestsShareOneTable) {
    const TypeParam* a = QZ::getPermutation<TypeParam>(6, 0);
    EXPECT_EQ(QZ::getPermutation<TypeParam>(6, 0), a);
    EXPECT_EQ(QZ::getPermutation<TypeParam>(6, 719), a + 719 * 6);
}
