// Estimation of the integer model over bit-length belief propagation on real data, with integer
// block descent and the (1+1) evolutionary algorithm.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qz/bp/bit_length_bp.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/model/integer_mrf.h"
#include "qz/opt/ea11.h"
#include "qz/opt/int_gd.h"

namespace {

template <typename T>
class IntegerEstimation : public ::testing::Test {};
// 8-bit indices hold at most 255 rows: the wider types run the data set.
using WideIndexTypes = ::testing::Types<std::uint16_t, std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(IntegerEstimation, WideIndexTypes);

TYPED_TEST(IntegerEstimation, BothOptimizersNarrowTheLargestGapOnHouseVotes) {
    using idx_t = TypeParam;
    QZ::CategoricalCSVData D(true, '?', false, nullptr);
    D.read(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv");

    // A chain over six votes; raw counts of the complete rows in the weight layout.
    const std::size_t n = 6, first = 1;
    QZ::Chain<idx_t> G(static_cast<idx_t>(n));
    const std::vector<idx_t> Y(n, 2);
    std::vector<idx_t> emp(4 * (n - 1), 0);
    idx_t rows = 0;
    for (std::size_t r = 0; r < D.rows(); ++r) {
        bool complete = true;
        for (std::size_t v = 0; v < n; ++v)
            complete = complete && D.get(r, first + v) != QZ::CategoricalData::MIS_VAL;
        if (!complete) continue;
        ++rows;
        for (std::size_t e = 0; e + 1 < n; ++e)
            ++emp[4 * e + 2 * D.get(r, first + e) + D.get(r, first + e + 1)];
    }
    ASSERT_GT(rows, 200u);

    const idx_t k = 4;
    for (bool evolutionary : {false, true}) {
        std::vector<idx_t> w(emp.size(), 0);
        QZ::BitLengthBP<idx_t> E(&G, Y.data(), nullptr, w.data(), false);
        QZ::IntegerMRF<idx_t> model(k, &E);
        model.set_empirical(emp.data(), rows);
        model.comp_gradient();
        const idx_t start_gap = model.eval();
        ASSERT_GT(start_gap, 9u);

        std::mt19937 rng(3);
        idx_t res;
        if (evolutionary) {
            QZ::EA11<idx_t, idx_t> opt(k, &rng);
            res = opt.opt(&model, nullptr, nullptr, nullptr, 200, 0, true, 0, 0);
        } else {
            std::vector<idx_t> groups;
            for (std::size_t e = 0; e < n; ++e) groups.push_back(static_cast<idx_t>(4 * e));
            QZ::IntGD<idx_t, idx_t> opt(groups, k);
            res = opt.opt(&model, nullptr, nullptr, nullptr, 50, 0, false, 0, 0);
        }
        EXPECT_LT(res, start_gap) << (evolutionary ? "EA11" : "IntGD");
        for (idx_t x : w) EXPECT_LT(x, k);
        // The model ends at the best point: its gap is the result.
        model.comp_gradient();
        EXPECT_EQ(model.eval(), res) << (evolutionary ? "EA11" : "IntGD");
    }
}

} // namespace
