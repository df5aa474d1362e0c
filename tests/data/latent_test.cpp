// Latent-unit helpers: random centre rows and the nearest-centre fill of a hidden layer.
#include "../support/config.h"
#include "qz/data/random_centers.h"
#include "test_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using qz_test::csv;

namespace {

template <typename T>
class RandomCenters : public ::testing::Test {};
TYPED_TEST_SUITE(RandomCenters, qz_test::IndexTypes);

template <typename T>
std::vector<T> centers(T L, T H, T N, std::mt19937& rng) {
    std::unique_ptr<T[]> c(QZ::randomCenters<T>(L, H, N, &rng));
    return std::vector<T>(c.get(), c.get() + static_cast<size_t>(L) * H);
}

} // namespace

TYPED_TEST(RandomCenters, ConsecutiveOrderingsOfTheRows) {
    using T = TypeParam;
    std::mt19937 rng(123), replay(123);
    const auto c = centers<T>(2, 3, 3, rng);
    for (size_t part = 0; part < 2; ++part) {
        std::vector<T> ordering(c.begin() + 3 * part, c.begin() + 3 * part + 3);
        std::sort(ordering.begin(), ordering.end());
        EXPECT_EQ(ordering, (std::vector<T>{0, 1, 2}));
    }
    // Two draws per ordering: over 3 positions, then over 2; the last row is taken without one.
    for (int part = 0; part < 2; ++part) {
        std::uniform_int_distribution<unsigned>(0, 2)(replay);
        std::uniform_int_distribution<unsigned>(0, 1)(replay);
    }
    EXPECT_TRUE(rng == replay);
}

TYPED_TEST(RandomCenters, SameDrawsInEveryWidth) {
    using T = TypeParam;
    std::mt19937 a(99), b(99);
    const auto narrow = centers<T>(4, 5, 30, a);
    const auto wide = centers<std::uint64_t>(4, 5, 30, b);
    ASSERT_EQ(narrow.size(), wide.size());
    for (size_t k = 0; k < wide.size(); ++k) EXPECT_EQ(static_cast<std::uint64_t>(narrow[k]), wide[k]);
    // A unit's centres are distinct while the pool lasts.
    std::vector<std::uint64_t> first(wide.begin(), wide.begin() + 20);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(std::unique(first.begin(), first.end()), first.end());
}

TYPED_TEST(RandomCenters, OneOrNoRowDrawsNothing) {
    using T = TypeParam;
    std::mt19937 rng(5), untouched(5);
    EXPECT_EQ(centers<T>(2, 3, 1, rng), std::vector<T>(6, 0));
    EXPECT_EQ(centers<T>(2, 3, 0, rng), std::vector<T>(6, 0));
    EXPECT_EQ(centers<T>(0, 3, 10, rng), std::vector<T>{});
    EXPECT_TRUE(rng == untouched);
}

namespace {

// Rows over 3 visible columns and one hidden column of 3 latent states.
std::unique_ptr<QZ::CategoricalCSVData> layered(const std::string& rows) {
    auto t = csv(rows);
    t->addColumns(1, 3);
    return t;
}

std::vector<size_t> hidden(const QZ::CategoricalData& t) {
    std::vector<size_t> h;
    for (size_t r = 0; r < t.rows(); ++r) h.push_back(t.get(r, 3));
    return h;
}

// The hidden codes of the rows after filling the hidden column from the n0 columns from offset on,
// with the given centre rows.
template <typename T>
std::vector<size_t> filled(const std::string& rows, std::vector<T> centres, size_t offset = 0,
                           size_t n0 = 3) {
    auto t = layered(rows);
    T* selected = centres.data();
    t->fillRBMLayer<T>(offset, n0, 1, centres.size(), selected);
    return hidden(*t);
}

} // namespace

TEST(FillRBMLayer, NearestCentreByHammingDistanceFirstOfEquals) {
    // Row 0: a,a,a  row 1: b,b,b  row 2: a,b,b  row 3: b,a,c
    // Row 0 equals centre 0; row 1 equals centre 1; row 2 equals centre 2; row 3 is at distance 2
    // from centres 0, 1 and 2 alike (ties go to the first), so 0.
    EXPECT_EQ(filled<std::uint32_t>("a,a,a\nb,b,b\na,b,b\nb,a,c\n", {0, 1, 2}),
              (std::vector<size_t>{0, 1, 2, 0}));
}

TEST(FillRBMLayer, TiesAndAllDifferentRowsGoToTheFirstCentre) {
    // Row 2 is at distance 1 from row 1 (centre 1) and 2 from row 0 (centre 0); with centres 1
    // twice the first of the equals wins. Row 3 differs from every centre in all columns.
    EXPECT_EQ(filled<std::uint8_t>("a,a,a\nb,b,b\nb,b,a\nc,c,c\n", {0, 1, 1}),
              (std::vector<size_t>{0, 1, 1, 0}));
}

TEST(FillRBMLayer, MissingCellsEqualEachOther) {
    EXPECT_EQ(filled<std::uint16_t>("?,a,a\n?,b,b\na,a,a\n", {2, 0}), (std::vector<size_t>{1, 1, 0}));
}

TEST(FillRBMLayer, EmptyLayerBelowGivesCodeZero) {
    EXPECT_EQ(filled<std::uint64_t>("a,a,a\nb,b,b\n", {1, 0}, 3, 0), (std::vector<size_t>{0, 0}));
}

TEST(FillRBMLayer, RefusesCentresOutsideTheTableOrItsCategories) {
    auto t = layered("a,a,a\nb,b,b\n");
    std::uint32_t far[] = {0, 7};
    std::uint32_t* selected = far;
    EXPECT_THROW_MSG(t->fillRBMLayer<std::uint32_t>(0, 3, 1, 2, selected), std::out_of_range,
                     "col<n+H && row<N");
    // Four centres but only three latent states: the fourth index is not a category.
    auto u = layered("a,a,a\nb,b,b\nc,c,c\nd,d,d\n");
    std::uint32_t four[] = {0, 1, 2, 3};
    selected = four;
    EXPECT_THROW_MSG(u->fillRBMLayer<std::uint32_t>(0, 3, 1, 4, selected), std::out_of_range,
                     "ignore || v<categories(col) || v==MIS_VAL");
}
