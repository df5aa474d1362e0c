// The enumeration walk with small lists of its own: a reflected Gray code, one-row lists, lists whose
// row count disagrees with their hooks, and the defaults of the hooks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "comb_support.h"
#include "qz/comb/general_combinatorial_list.h"
#include "qz/core/memory_budget.h"

using namespace comb_test;

namespace {

// Binary words of n bits, position 1 the most significant, each position flipping once per run:
// the walk yields the reflected Gray code, row r = r xor (r >> 1). `rows` is what size() claims.
template <std::size_t n, typename T>
class GrayList final : public QZ::GeneralCombinatorialList<n, T> {
    using Base = QZ::GeneralCombinatorialList<n, T>;

public:
    explicit GrayList(std::size_t rows) : rows_(rows) { this->construct("Gray code list"); }
    std::size_t size() const override { return rows_; }

private:
    void initPartition() override {}
    void move(const std::size_t& i) override {
        this->A[i - 1] = static_cast<T>(this->A[i - 1] + this->path[i - 1]);
    }
    int determinePath(const std::size_t& j) const override { return this->A[j - 1] == 0 ? +1 : -1; }
    std::size_t numSubstPos(const std::size_t&) const override { return 2; }
    bool isAtEndPoint(const std::size_t&) const override { return true; }

    std::size_t rows_;
};

// A list whose positions take one value each. initPartition may switch positions on and
// terminate may end the walk at once; the focus of each terminate call is recorded.
template <std::size_t n>
class FixedList final : public QZ::GeneralCombinatorialList<n, unsigned char> {
    using Base = QZ::GeneralCombinatorialList<n, unsigned char>;

public:
    FixedList(std::size_t switched_on, bool stop_at_once) : on_(switched_on), stop_(stop_at_once) {
        this->construct("fixed list");
    }
    std::size_t size() const override { return 1; }
    std::vector<std::size_t> foci;

    using Base::convert;
    using Base::transferOther;
    bool default_terminate(std::size_t i) const { return Base::terminate(i); }
    const Base& base() const { return *this; }
    std::vector<unsigned> state() const {
        std::vector<unsigned> s;
        for (std::size_t j = 0; j < n; ++j)
            s.push_back(this->A[j]), s.push_back(this->Ar[j]), s.push_back(this->path[j]);
        for (std::size_t j = 0; j <= n; ++j) s.push_back(this->B[j]);
        return s;
    }

private:
    void initPartition() override {
        for (std::size_t j = 0; j < n; ++j) this->A[j] = static_cast<unsigned char>(j + 1);
        if (on_ != 0) this->B[on_] = 1;
    }
    void move(const std::size_t&) override { throw std::logic_error("no position moves"); }
    int determinePath(const std::size_t&) const override { return 0; }
    std::size_t numSubstPos(const std::size_t&) const override { return 1; }
    bool isAtEndPoint(const std::size_t&) const override { return true; }
    bool terminate(const std::size_t& i) const override {
        const_cast<FixedList*>(this)->foci.push_back(i);
        return stop_ || i == 0;
    }

    std::size_t on_;
    bool stop_;
};

template <typename T>
class WalkTest : public ::testing::Test {};
TYPED_TEST_SUITE(WalkTest, Widths);

} // namespace

TYPED_TEST(WalkTest, GrayCodeRowsAreContiguous) {
    constexpr std::size_t n = 4;
    const GrayList<n, TypeParam> list(16);
    EXPECT_EQ(list.length(), n);
    for (std::size_t r = 0; r < 16; ++r) {
        const std::size_t code = r ^ (r >> 1);
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_EQ(list.at(r)[j], (code >> (n - 1 - j)) & 1) << "row " << r;
        EXPECT_EQ(list.at(r), list.at(0) + r * n);
    }
}

// Hooks that produce more rows than size() claims stop before the first surplus row (so nothing is
// written past the table, which the sanitizer build watches); fewer rows are refused as well.
TEST(WalkCountTest, RowCountDisagreeingWithTheHooksIsRefused) {
    for (std::size_t rows : {0, 1, 15, 17, 100}) {
        const std::string message = [&]() -> std::string {
            try {
                GrayList<4, unsigned char> list(rows);
            } catch (const std::logic_error& e) {
                return e.what();
            }
            return "";
        }();
        EXPECT_EQ(message, rows < 16 ? "pid<N" : "pid==N") << rows << " rows";
    }
}

TEST(WalkCountTest, OneRowListsEndAtOnce) {
    // Nothing active: the focus is the sentinel 0 and the default rule ends the walk.
    const FixedList<1> single(0, false);
    EXPECT_EQ(single.foci, (std::vector<std::size_t>{0}));
    EXPECT_EQ(single.at(0)[0], 1);
    // A position that initPartition switches on stays on through the activation pass.
    const FixedList<3> held(2, true);
    EXPECT_EQ(held.foci, (std::vector<std::size_t>{2}));
    EXPECT_EQ(std::vector<unsigned>(held.at(0), held.at(0) + 3), (std::vector<unsigned>{1, 2, 3}));
}

TEST(WalkCountTest, DefaultHooks) {
    FixedList<3> list(0, false);
    EXPECT_TRUE(list.default_terminate(0));
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_FALSE(list.default_terminate(i));
    const auto before = list.state();
    for (std::size_t i = 1; i <= 3; ++i) list.transferOther(i);
    EXPECT_EQ(list.state(), before);
    const unsigned char in[3] = {3, 1, 2};
    unsigned char out_values[4] = {0, 0, 0, 9};
    unsigned char* out = out_values;
    const unsigned char* in_ptr = in;
    list.convert(out, in_ptr);
    EXPECT_EQ(std::vector<unsigned>(out_values, out_values + 4), (std::vector<unsigned>{3, 1, 2, 9}));
    EXPECT_EQ(out, out_values);
}

TEST(WalkCountTest, TableAboveTheBudgetIsRefused) {
    const std::uint64_t saved = QZ::memory_budget();
    QZ::set_memory_budget(QZ::table_bytes_held() + 16 * 4 - 1);
    EXPECT_THROW((GrayList<4, unsigned char>(16)), std::out_of_range);
    QZ::set_memory_budget(QZ::table_bytes_held() + 16 * 4);
    EXPECT_NO_THROW((GrayList<4, unsigned char>(16)));
    QZ::set_memory_budget(saved);
}
