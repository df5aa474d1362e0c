// Estimation on real data: the pairwise model over exact inference, fitted by the gradient
// optimizers, reproduces the empirical edge marginals of a tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/model/mrf.h"
#include "qz/opt/fista.h"
#include "qz/opt/gradient_descent.h"
#include "qz/opt/proximal_gradient.h"

namespace {

// Edge frequencies of a chain over columns first ... first + n - 1, from the rows without a
// missing cell there; weight layout of the chain.
struct ChainStats {
    std::vector<std::uint32_t> Y;
    std::vector<double> emp;
    std::size_t rows = 0;
};

ChainStats chain_stats(const QZ::CategoricalData& D, std::size_t first, std::size_t n) {
    ChainStats st;
    for (std::size_t v = 0; v < n; ++v) st.Y.push_back(static_cast<std::uint32_t>(D.categories(first + v)));
    std::vector<std::size_t> off(n, 0);
    for (std::size_t e = 0; e + 1 < n; ++e) off[e + 1] = off[e] + st.Y[e] * st.Y[e + 1];
    st.emp.assign(off[n - 1], 0.0);
    for (std::size_t r = 0; r < D.rows(); ++r) {
        bool complete = true;
        for (std::size_t v = 0; v < n; ++v)
            complete = complete && D.get(r, first + v) != QZ::CategoricalData::MIS_VAL;
        if (!complete) continue;
        ++st.rows;
        for (std::size_t e = 0; e + 1 < n; ++e)
            st.emp[off[e] + D.get(r, first + e) * st.Y[e + 1] + D.get(r, first + e + 1)] += 1;
    }
    for (double& p : st.emp) p /= static_cast<double>(st.rows);
    return st;
}

enum class Kind { GD, PG, FISTA };

class HouseVotesChain : public ::testing::TestWithParam<Kind> {};

TEST_P(HouseVotesChain, FitReproducesTheEmpiricalEdgeMarginals) {
    QZ::CategoricalCSVData D(true, '?', false, nullptr);
    D.read(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv");
    ASSERT_EQ(D.rows(), 435u);
    const ChainStats st = chain_stats(D, 1, 6); // six votes, two states each
    ASSERT_GT(st.rows, 200u);

    QZ::Chain<std::uint32_t> G(6);
    std::vector<double> w(st.emp.size(), 0.0);
    QZ::ExhaustiveEngine<std::uint32_t, double> E(&G, st.Y.data(), nullptr, w.data());
    QZ::MRF<std::uint32_t, double> model(&E);
    model.set_empirical(st.emp.data(), static_cast<std::uint32_t>(st.rows));

    model.comp_gradient();
    const double start = model.eval();
    EXPECT_NEAR(start, 6 * std::log(2.0), 1e-12); // zero weights: the uniform model

    std::unique_ptr<QZ::Optimizer<std::uint32_t, double>> opt;
    switch (GetParam()) {
    case Kind::GD:
        opt = std::make_unique<QZ::GradientDescent<std::uint32_t, double>>(nullptr);
        break;
    case Kind::PG:
        opt = std::make_unique<QZ::ProximalGradient<std::uint32_t, double>>(nullptr, nullptr);
        break;
    case Kind::FISTA:
        opt = std::make_unique<QZ::FISTA<std::uint32_t, double>>(nullptr, nullptr);
        break;
    }
    opt->setEps(1e-12);
    const double res = opt->opt(&model, nullptr, nullptr, nullptr, 3000, 1.0, false, 0, 0);

    // The final point is the best one, decoded; its marginals match the data.
    model.comp_gradient();
    EXPECT_LT(model.get_gradient_norm(), 1e-3);
    EXPECT_NEAR(model.eval(), res, 1e-12);
    EXPECT_LT(res, start - 0.5);
}

INSTANTIATE_TEST_SUITE_P(Optimizers, HouseVotesChain, ::testing::Values(Kind::GD, Kind::PG, Kind::FISTA));

} // namespace
