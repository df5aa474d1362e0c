// First values of hidden units: the layered (RBM) and the deep Boltzmann tree (DBT) methods.
#include "../support/budget_guard.h"
#include "qz/data/categorical_numpy_data.h"
#include "qz/data/latent_init.h"
#include "test_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using qz_test::csv;

namespace {

std::vector<size_t> column(const QZ::CategoricalData& t, size_t c) {
    std::vector<size_t> v;
    for (size_t r = 0; r < t.rows(); ++r) v.push_back(t.get(r, c));
    return v;
}

std::vector<std::string> names(const QZ::CategoricalData& t, size_t c) {
    return t.categoryNames(c).strings();
}

// The centres a fresh pool hands out, drawn as the layered method draws them: a pool of 0..N-1,
// each centre taken at a uniform position, the last of a pool without a draw.
std::vector<size_t> replay_centres(size_t count, size_t N, std::mt19937& rng) {
    std::vector<size_t> pool, out;
    for (size_t k = 0; k < count; ++k) {
        if (pool.empty())
            for (size_t r = 0; r < N; ++r) pool.push_back(r);
        size_t at = 0;
        if (pool.size() > 1) at = std::uniform_int_distribution<unsigned>(0, unsigned(pool.size() - 1))(rng);
        out.push_back(pool[at]);
        pool.erase(pool.begin() + std::ptrdiff_t(at));
    }
    return out;
}

// Nearest centre by Hamming distance over columns [from, from + width), first of equals, 0 when
// every centre differs in all columns.
size_t nearest(const QZ::CategoricalData& t, size_t row, size_t from, size_t width,
               const std::vector<size_t>& centres) {
    size_t best = width, val = 0;
    for (size_t h = 0; h < centres.size(); ++h) {
        size_t d = 0;
        for (size_t c = from; c < from + width; ++c) d += t.get(row, c) != t.get(centres[h], c);
        if (d < best) best = d, val = h;
    }
    return val;
}

const std::string TEN_ROWS = "a,a,a,a\nb,a,a,a\nb,b,a,a\nb,b,b,a\nb,b,b,b\n"
                             "a,b,b,b\na,a,b,b\na,a,a,b\na,b,a,b\nb,a,b,a\n";

} // namespace

TEST(InitRBMLatent, OneHiddenLayerTakesTheNearestOfDistinctCentres) {
    auto t = csv(TEN_ROWS);
    const std::vector<size_t> layers{4, 3, 0};
    std::mt19937 rng(7), replay(7);
    QZ::initRBMLatent<std::uint16_t>(*t, &layers, 7, 2, rng);
    ASSERT_EQ(t->columns(), 7u);
    const auto centres = replay_centres(6, 10, replay);
    EXPECT_EQ(std::set<size_t>(centres.begin(), centres.end()).size(), 6u);
    EXPECT_TRUE(rng == replay);
    for (size_t u = 0; u < 3; ++u) {
        EXPECT_EQ(names(*t, 4 + u), (std::vector<std::string>{"h0", "h1"}));
        const std::vector<size_t> mine{centres[2 * u], centres[2 * u + 1]};
        for (size_t r = 0; r < 10; ++r) EXPECT_EQ(t->get(r, 4 + u), nearest(*t, r, 0, 4, mine)) << r;
    }
}

TEST(InitRBMLatent, SecondHiddenLayerIsComputedFromTheFirstAsFilled) {
    auto t = csv(TEN_ROWS);
    const std::vector<size_t> layers{4, 3, 2, 0};
    std::mt19937 rng(11), replay(11);
    QZ::initRBMLatent<std::uint64_t>(*t, &layers, 9, 2, rng);
    ASSERT_EQ(t->columns(), 9u);
    const auto centres = replay_centres(10, 10, replay); // 5 hidden units, 2 centres each
    for (size_t u = 0; u < 2; ++u) {
        const std::vector<size_t> mine{centres[2 * u], centres[2 * u + 1]};
        for (size_t r = 0; r < 10; ++r) EXPECT_EQ(t->get(r, 7 + u), nearest(*t, r, 4, 3, mine)) << r;
    }
}

TEST(InitRBMLatent, OneRowAndLayersWithoutHiddenUnits) {
    auto one = csv("a,b,a,b\n");
    const std::vector<size_t> layers{4, 3, 0};
    std::mt19937 rng(1);
    QZ::initRBMLatent<std::uint8_t>(*one, &layers, 7, 2, rng);
    for (size_t c = 4; c < 7; ++c) {
        EXPECT_EQ(column(*one, c), std::vector<size_t>{0});
        EXPECT_EQ(names(*one, c).size(), 2u);
    }
    auto t = csv(TEN_ROWS);
    const std::vector<size_t> two{2, 2};
    QZ::initRBMLatent<std::uint8_t>(*t, &two, 4, 2, rng);
    EXPECT_EQ(t->columns(), 4u);
}

TEST(InitRBMLatent, RefusalsLeaveTheTableAsItWas) {
    const std::vector<size_t> l430{4, 3, 0}, l331{3, 3, 1}, l1{4};
    std::string big;
    for (int r = 0; r < 300; ++r) big += r % 2 ? "a,b,a,b\n" : "b,a,b,a\n";
    struct Case {
        std::string rows;
        const std::vector<size_t>* layers;
        std::uint64_t vertices, states;
        std::string part;
        bool range;
    };
    const Case cases[] = {
        {TEN_ROWS + "", &l430, 7, 2, "RBM requires that first and last layer cover all columns", true},
        {TEN_ROWS, &l430, 8, 2, "vertices, but the layers in LPT add up to 7", false},
        {TEN_ROWS, nullptr, 7, 2, "two layer sizes", false},
        {TEN_ROWS, &l1, 4, 2, "two layer sizes", false},
        {TEN_ROWS, &l331, 7, 2, "empty last layer", false},
        {TEN_ROWS, &l430, 7, 0, "LSN 0", true},
        {TEN_ROWS, &l430, 7, 256, "LSN 256", true},
        {big, &l430, 7, 2, "300 rows, more than 8-bit", true},
    };
    for (const Case& c : cases) {
        auto t = csv(c.rows);
        if (c.part.rfind("RBM", 0) == 0) t->addColumns(1, 2); // five columns
        const size_t before = t->columns();
        std::mt19937 rng(3);
        if (c.range)
            EXPECT_THROW_HAS(QZ::initRBMLatent<std::uint8_t>(*t, c.layers, c.vertices, c.states, rng),
                             std::out_of_range, c.part);
        else
            EXPECT_THROW_HAS(QZ::initRBMLatent<std::uint8_t>(*t, c.layers, c.vertices, c.states, rng),
                             std::logic_error, c.part);
        EXPECT_EQ(t->columns(), before);
    }
}

TEST(InitRBMLatent, LockedCategoriesAreRefused) {
    std::vector<std::string> ab{"a", "b"};
    std::vector<std::vector<std::string>*> lists{&ab, &ab, &ab, &ab};
    auto t = csv(TEN_ROWS, false, '?', false, &lists);
    const std::vector<size_t> layers{4, 3, 0};
    std::mt19937 rng(3);
    EXPECT_THROW_HAS(QZ::initRBMLatent<std::uint32_t>(*t, &layers, 7, 2, rng), std::logic_error, "locked");
    EXPECT_EQ(t->columns(), 4u);
}

namespace {

// A deep Boltzmann tree's hidden units as sets of visible units.
struct Units {
    std::vector<std::set<std::uint16_t>> sets;
    const std::set<std::uint16_t>& operator()(std::uint64_t unit) const { return sets.at(size_t(unit)); }
};

} // namespace

TEST(InitDBTLatent, PatternsAreNumberedByFirstAppearance) {
    // Visible 0..2, no output unit; hidden unit 3 over {0, 2}, unit 4 over nothing.
    auto t = csv("0,x,1\n1,y,1\n0,x,1\n");
    Units u{{{}, {}, {}, {0, 2}, {}}};
    const std::vector<size_t> layers{3, 1, 1, 0};
    QZ::initDBTLatent<std::uint16_t>(*t, 3, 0, 5, &layers, 4, u);
    EXPECT_EQ(column(*t, 3), (std::vector<size_t>{0, 1, 0}));
    EXPECT_EQ(names(*t, 3), (std::vector<std::string>{"h0", "h1"}));
    EXPECT_EQ(column(*t, 4), (std::vector<size_t>{0, 0, 0}));
    EXPECT_EQ(names(*t, 4), (std::vector<std::string>{"h0"}));
}

TEST(InitDBTLatent, WholeTuplesTellPatternsApartMissingIncluded) {
    // (1, missing) and (0, 1) share a code when codes are folded into 16 bits; here they differ.
    auto t = csv("b,?\na,b\nb,?\na,a\n");
    Units u{{{}, {}, {0, 1}}};
    const std::vector<size_t> layers{2, 1, 0};
    QZ::initDBTLatent<std::uint16_t>(*t, 2, 0, 3, &layers, 4, u);
    EXPECT_EQ(column(*t, 2), (std::vector<size_t>{0, 1, 0, 2}));
}

TEST(InitDBTLatent, RefusalsLeaveTheTableAsItWas) {
    const std::vector<size_t> ok{2, 1, 0}, wrong{2, 2, 0};
    Units u{{{}, {}, {0, 1}}};
    struct Case {
        std::string rows;
        const std::vector<size_t>* layers;
        std::uint64_t outputs, states;
        std::string part;
        bool range;
    };
    const Case cases[] = {
        {"a,a\na,b\nb,a\n", &ok, 0, 2, "hidden unit 2 shows 3 patterns, more than LSN 2", false},
        {"a,a\na,b\n", &wrong, 0, 2, "add up to 2 units, but the deep Boltzmann tree has 1", false},
        {"a,a\na,b\n", &ok, 1, 2, "the table has 2 columns", false},
        {"a,a\na,b\n", nullptr, 0, 2, "unit counts in LPT", false},
        {"a,a\na,b\n", &ok, 0, 0, "LSN 0", true},
        {"a,a\na,b\n", &ok, 0, 65536, "LSN 65536", true},
    };
    for (const Case& c : cases) {
        auto t = csv(c.rows);
        Units units = u;
        if (c.outputs) units.sets.insert(units.sets.begin() + 2, std::set<std::uint16_t>{});
        if (c.range)
            EXPECT_THROW_HAS(
                QZ::initDBTLatent<std::uint16_t>(*t, 2, c.outputs, 3 + c.outputs, c.layers, c.states, units),
                std::out_of_range, c.part);
        else
            EXPECT_THROW_HAS(
                QZ::initDBTLatent<std::uint16_t>(*t, 2, c.outputs, 3 + c.outputs, c.layers, c.states, units),
                std::logic_error, c.part);
        EXPECT_EQ(t->columns(), 2u);
    }
}

namespace {

// The deep Boltzmann tree's latent columns as first-appearance numbering defines them: per unit a
// map from the tuple of raw codes (missing included) to its number, the column's names "h0" ... one
// per pattern (one for a unit without rows). Empty when some unit shows more patterns than LSN.
struct Reference {
    std::vector<std::vector<size_t>> cells;
    std::vector<std::vector<std::string>> names;
    Reference(const QZ::CategoricalData& t, const Units& u, size_t visible, size_t states) {
        for (size_t c = visible; c < u.sets.size(); ++c) {
            std::map<std::vector<size_t>, size_t> number;
            std::vector<size_t> column;
            for (size_t r = 0; r < t.rows(); ++r) {
                std::vector<size_t> key;
                for (auto v : u.sets[c]) key.push_back(t.get(r, v));
                column.push_back(number.try_emplace(key, number.size()).first->second);
            }
            if (number.size() > states) {
                cells.clear();
                return;
            }
            cells.push_back(column);
            names.emplace_back();
            for (size_t k = 0; k < std::max<size_t>(number.size(), 1); ++k)
                names.back().push_back("h" + std::to_string(k));
        }
    }
};

// rows x cols codes below states, every hole-th cell missing, each column showing its last state.
QZ::CategoricalNumPyData& numpy(std::vector<unsigned short>& codes, size_t rows, size_t cols, unsigned states,
                                size_t hole, QZ::CategoricalNumPyData& t) {
    std::mt19937 gen(5);
    codes.assign(rows * cols, 0);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = i < cols                     ? static_cast<unsigned short>(states - 1)
                   : hole != 0 && i % hole == 0 ? QZ::CategoricalData::MIS_VAL
                                                : static_cast<unsigned short>(gen() % states);
    t.read(codes.data(), rows, cols);
    return t;
}

void expect_reference(const QZ::CategoricalData& t, const Reference& ref, size_t visible) {
    ASSERT_EQ(t.columns(), visible + ref.cells.size());
    for (size_t h = 0; h < ref.cells.size(); ++h) {
        EXPECT_EQ(column(t, visible + h), ref.cells[h]) << h;
        EXPECT_EQ(names(t, visible + h), ref.names[h]) << h;
    }
}

} // namespace

// Tables of 4 to 6 columns with missing cells; units over one to all columns, and none; LSN from
// just enough (or too few, refused before the table changes) to 65535.
TEST(InitDBTLatent, PatternNumbersEqualAReferenceNumbering) {
    struct Case {
        size_t rows, cols;
        unsigned states;
        size_t hole;
        std::vector<std::set<std::uint16_t>> units;
    };
    const Case cases[] = {
        {30, 4, 2, 7, {{0, 1}, {1}, {1, 2}, {2}, {2, 3}}},
        {40, 5, 3, 0, {{0, 1, 2, 3, 4}, {}, {0, 4}}},
        {25, 6, 300, 5, {{0, 1, 2, 3, 4, 5}, {2, 3}, {5}}}, // keys beyond 64 bits, hashed keys
        {0, 3, 2, 0, {{0, 1}, {}}},
    };
    for (const Case& c : cases)
        for (size_t states : {size_t(1), size_t(3), size_t(20), size_t(65535)}) {
            std::vector<unsigned short> codes;
            QZ::CategoricalNumPyData t(false, nullptr);
            numpy(codes, c.rows, c.cols, c.states, c.hole, t);
            Units u;
            u.sets.resize(c.cols);
            u.sets.insert(u.sets.end(), c.units.begin(), c.units.end());
            const Reference ref(t, u, c.cols, states);
            const std::vector<size_t> layers{c.cols, c.units.size(), 0};
            if (ref.cells.empty()) {
                EXPECT_THROW_HAS(
                    QZ::initDBTLatent<std::uint32_t>(t, c.cols, 0, u.sets.size(), &layers, states, u),
                    std::logic_error, "patterns, more than LSN");
                EXPECT_EQ(t.columns(), c.cols);
                continue;
            }
            QZ::initDBTLatent<std::uint32_t>(t, c.cols, 0, u.sets.size(), &layers, states, u);
            expect_reference(t, ref, c.cols);
        }
}

// A chain of 100 columns of 255 states over 256 rows: 99 pair units and 98 single ones. With LSN
// 65535 the columns would first get 197 * 65535 names; they get only the patterns present, so a
// budget of 8 MB holds the whole initialisation.
TEST(InitDBTLatent, LargeLatentStateCountsCostOnlyThePatternsPresent) {
    std::vector<unsigned short> codes;
    QZ::CategoricalNumPyData t(false, nullptr);
    numpy(codes, 256, 100, 255, 0, t);
    Units u;
    u.sets.resize(100);
    for (std::uint16_t v = 0; v + 1 < 100; ++v) u.sets.push_back({v, std::uint16_t(v + 1)});
    for (std::uint16_t v = 1; v + 1 < 100; ++v) u.sets.push_back({v});
    const std::vector<size_t> layers{100, 99, 98, 0};
    const Reference ref(t, u, 100, 65535);
    qz_test::BudgetGuard low(8u << 20);
    QZ::initDBTLatent<std::uint32_t>(t, 100, 0, u.sets.size(), &layers, 65535, u);
    expect_reference(t, ref, 100);
}
