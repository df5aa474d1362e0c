// The spatio-temporal random field: its decay kernels, the decoding of its parameters over the slices,
// the chain rule of its gradient, its refusals, and its gradient against central finite differences of
// its objective under exact inference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../support/budget_guard.h"
#include "../support/config.h"
#include "fakes.h"
#include "qz/graph/generated.h"
#include "qz/graph/st_graph.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/model/strf.h"

namespace {

using qz_test::EdgeListGraph;
using qz_test::FakeEngine;

using qz_test::Config;
using qz_test::FloatConfigs;

template <typename T>
class SpatioTemporalField : public ::testing::Test {
protected:
    using idx_t = typename T::idx_t;
    using val_t = typename T::val_t;
    static double tol() { return std::is_same_v<val_t, float> ? 1e-6 : 1e-15; }
};
TYPED_TEST_SUITE(SpatioTemporalField, FloatConfigs);

struct KernelCase {
    QZ::ReparamType kernel;
    unsigned x, z;
    double expected;
};

// Hand-computed: r = (1 + x)/(z + 1); the inverse kernels at x = 0 give their floor; for STINVRATIONAL
// at (1, 2): l = 1/3, q = 2/3, x' = 3 - 3/2, result 1/3 + (2/3)(3/4) = 5/6.
const std::vector<KernelCase>& kernel_cases() {
    static const std::vector<KernelCase> cases = {
        {QZ::STRF_LI, 0, 3, 0.25},
        {QZ::STRF_QU, 0, 3, 0.0625},
        {QZ::STRF_CU, 0, 3, 0.015625},
        {QZ::STRF_RA, 0, 3, 0.25},
        {QZ::STRF_EX, 0, 3, std::exp(-3.0)},
        {QZ::STRF_IQU, 0, 3, 0.0625},
        {QZ::STRF_ICU, 0, 3, 0.015625},
        {QZ::STRF_LI, 1, 3, 0.5},
        {QZ::STRF_QU, 1, 3, 0.25},
        {QZ::STRF_RA, 1, 3, 1.0 / 3},
        {QZ::STRF_EX, 2, 3, std::exp(-1.0)},
        {QZ::STRF_IRA, 1, 2, 5.0 / 6},
        {QZ::STRF_IRA, 0, 2, 1.0 / 3},
        {QZ::STRF_IEX, 0, 2, std::exp(-2.0)},
        {QZ::NONE, 0, 5, 1},
        {QZ::INTEGERREP, 0, 3, 0},
        {QZ::DBTREP, 2, 3, 0},
        {QZ::ISING, 3, 3, 0},
    };
    return cases;
}

TYPED_TEST(SpatioTemporalField, DecayCoefficients) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Model = QZ::STRF<idx_t, val_t>;
    for (const KernelCase& c : kernel_cases())
        EXPECT_NEAR(Model::decay_coeff(static_cast<idx_t>(c.x), static_cast<idx_t>(c.z),
                                       static_cast<idx_t>(c.kernel)),
                    c.expected, TestFixture::tol())
            << c.kernel << " " << c.x << " " << c.z;
    if constexpr (std::is_same_v<val_t, double>) {
        EXPECT_EQ(Model::decay_coeff(1, 2, QZ::STRF_IRA), 0.8333333333333335);
    }
    // Exactly 1 in a weight's own slice for the kernels 0 to 9; 0 for every other code.
    for (idx_t kernel = 0; kernel < 16; ++kernel)
        for (idx_t z = 0; z < 12; ++z)
            EXPECT_EQ(Model::decay_coeff(z, z, kernel), kernel <= 9 ? val_t(1) : val_t(0))
                << kernel << " " << z;
    // Every kernel grows from its floor towards 1 and stays within (0, 1].
    for (idx_t kernel = 1; kernel <= 9; ++kernel)
        for (idx_t x = 1; x < 7; ++x) {
            const val_t lower = Model::decay_coeff(static_cast<idx_t>(x - 1), 7, kernel);
            const val_t c = Model::decay_coeff(x, 7, kernel);
            EXPECT_GT(lower, val_t(0));
            EXPECT_LT(lower, c) << kernel << " " << x;
            EXPECT_LE(c, val_t(1));
        }
    EXPECT_EQ(Model::project(val_t(1), val_t(0), val_t(4), val_t(2), val_t(6)), val_t(3));
    EXPECT_EQ(Model::project(val_t(0), val_t(0), val_t(0), val_t(1), val_t(1)), val_t(1));
}

// The kernels evaluated directly from their formulas in long double.
long double direct_coeff(QZ::ReparamType kernel, unsigned long x_, unsigned long z_) {
    const long double x = x_, z = z_, r = (1 + x) / (z + 1);
    if (z_ == 0 && kernel >= QZ::STRF_IQU) return 1;
    // The inverse kernels: q = P(x), x' = inverse(q), result P(x'), P the map of [0, z] onto [l, 1].
    const auto inverse = [&](long double l, auto base_inverse) {
        const long double q = l + (1 - l) * (x / z);
        return l + (1 - l) * (base_inverse(q) / z);
    };
    switch (kernel) {
    case QZ::STRF_LI:
        return r;
    case QZ::STRF_QU:
        return r * r;
    case QZ::STRF_CU:
        return r * r * r;
    case QZ::STRF_RA:
        return 1 / (z - x + 1);
    case QZ::STRF_EX:
        return std::exp(x - z);
    case QZ::STRF_IQU:
        return inverse(1 / ((z + 1) * (z + 1)), [&](long double q) { return (z + 1) * std::sqrt(q) - 1; });
    case QZ::STRF_ICU:
        return inverse(1 / ((z + 1) * (z + 1) * (z + 1)),
                       [&](long double q) { return (z + 1) * std::cbrt(q) - 1; });
    case QZ::STRF_IRA:
        return inverse(1 / (z + 1), [&](long double q) { return (z + 1) - 1 / q; });
    case QZ::STRF_IEX:
        return inverse(std::exp(-z), [&](long double q) { return z + std::log(q); });
    default:
        return 0;
    }
}

// Over long series the floors of the exponential kernels leave the value type's normal range (from
// z = 88 in float, 709 in double) or vanish; every coefficient of the last slice stays finite and
// within a few units of the last place of the direct evaluation, and the inverse exponential kernel's
// never falls below its floor.
TYPED_TEST(SpatioTemporalField, DecayCoefficientsOverLongSeriesMatchDirectEvaluation) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Model = QZ::STRF<idx_t, val_t>;
    const double tol = 8 * std::numeric_limits<val_t>::epsilon();
    for (const unsigned long T : {2ul, 50ul, 110ul, 750ul}) {
        if (T - 1 > std::numeric_limits<idx_t>::max()) continue;
        const unsigned long z = T - 1;
        for (unsigned k = QZ::STRF_LI; k <= QZ::STRF_IEX; ++k) {
            const auto kernel = static_cast<QZ::ReparamType>(k);
            const val_t floor = static_cast<val_t>(direct_coeff(kernel, 0, z));
            for (unsigned long x = 0; x <= z; ++x) {
                const val_t c =
                    Model::decay_coeff(static_cast<idx_t>(x), static_cast<idx_t>(z), static_cast<idx_t>(k));
                const long double expected = direct_coeff(kernel, x, z);
                ASSERT_TRUE(std::isfinite(c)) << k << " " << x << " " << z;
                if (kernel == QZ::STRF_IEX) {
                    EXPECT_GE(c, floor) << x << " " << z;
                }
                EXPECT_NEAR(double(c), double(expected), tol) << k << " " << x << " " << z;
            }
        }
    }
}

// The Lipschitz value 2 |E| RR DD against DD summed coefficient by coefficient in long double, for every
// kernel over a base edge of a binary and a ternary vertex (RR = 4 + 9 + 3·6 = 31).
TYPED_TEST(SpatioTemporalField, LipschitzValueMatchesTheSumOverEverySlicePair) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    const double rel = std::is_same_v<val_t, float> ? 1e-5 : 1e-12;
    for (const unsigned long T : {2ul, 3ul, 17ul, 120ul}) {
        if (31 * T > std::numeric_limits<idx_t>::max()) continue; // the unrolled weights
        EdgeListGraph<idx_t> base(2, {{0, 1}});
        QZ::STGraph<idx_t> G(&base, static_cast<idx_t>(T));
        std::vector<idx_t> Y;
        for (unsigned long t = 0; t < T; ++t) Y.insert(Y.end(), {idx_t(2), idx_t(3)});
        FakeEngine<idx_t, val_t> E(&G, Y.data());
        const long double edges = 2 * (T - 1) + 3 * (T - 1) + 1;
        ASSERT_EQ(static_cast<unsigned long>(G.edges()), static_cast<unsigned long>(edges));
        for (unsigned k = QZ::NONE; k <= QZ::INTEGERREP; ++k) {
            const auto kernel = static_cast<QZ::ReparamType>(k);
            long double DD = 0;
            for (unsigned long z = 0; z < T; ++z)
                for (unsigned long x = 0; x <= z; ++x) {
                    const long double c = kernel == QZ::NONE         ? 1
                                          : kernel == QZ::INTEGERREP ? 0
                                                                     : direct_coeff(kernel, x, z);
                    DD += c * c;
                }
            const long double expected = 2 * edges * 31 * DD;
            const QZ::STRF<idx_t, val_t> model(static_cast<idx_t>(k), &E);
            EXPECT_NEAR(double(model.L()), double(expected), rel * double(expected)) << k << " T " << T;
        }
    }
}

// Two binary base vertices, one base edge, two slices: edges 0, 1 temporal, 2 the slice-0 copy of the
// base edge, 3 and 4 the cross edges, 5 the slice-1 copy; 24 weights.
template <typename idx_t, typename val_t>
struct TwoSlices {
    EdgeListGraph<idx_t> base{2, {{0, 1}}};
    QZ::STGraph<idx_t> G{&base, 2};
    std::vector<idx_t> Y = std::vector<idx_t>(4, 2);
    std::vector<val_t> w = std::vector<val_t>(24, val_t(0));
    FakeEngine<idx_t, val_t> E{&G, Y.data(), w.data()};
};

TYPED_TEST(SpatioTemporalField, TwoSlicesLinearKernelDecodesAndDifferentiates) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    TwoSlices<idx_t, val_t> f;
    for (int i = 0; i < 24; ++i) f.w[i] = static_cast<val_t>(i + 1);
    QZ::STRF<idx_t, val_t> model(QZ::STRF_LI, &f.E);
    EXPECT_EQ(model.dim(), 24u);
    // 2 |E| RR DD with RR = 4 + 4 + 3 * 4 and DD = 1 + 0.25 + 1.
    EXPECT_EQ(model.L(), val_t(12 * 20 * 2.25));

    // The parameters start as the engine's weights; the weights stay until the first decoding.
    val_t* delta = model.current_point();
    for (int i = 0; i < 24; ++i) EXPECT_EQ(delta[i], static_cast<val_t>(i + 1));
    for (int i = 0; i < 24; ++i) delta[i] = static_cast<val_t>(4 * i + 8);
    EXPECT_EQ(f.w[0], val_t(1));
    for (int twice = 0; twice < 2; ++twice) {
        model.decode_weights();
        for (int i = 0; i < 20; ++i) EXPECT_EQ(f.w[i], delta[i]) << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.w[20 + k], val_t(0.5) * delta[8 + k] + delta[20 + k]) << k;
    }
    for (idx_t i = 0; i < 24; ++i) EXPECT_EQ(model.edge_weight_time(i), i < 20 ? 0u : 1u) << i;

    // Weight gradients p - emp: (i + 1)/32 - emp with emp = 0, so gw_i = (i + 1)/32.
    for (int i = 0; i < 24; ++i) {
        f.E.psi[i] = static_cast<val_t>(i + 1);
        f.E.Z[i] = 32;
    }
    const std::vector<val_t> emp(24, val_t(0));
    model.set_empirical(emp.data(), 1);
    const val_t* g = model.comp_gradient();
    for (int i = 0; i < 24; ++i) {
        double expected = (i + 1) / 32.0;
        if (i >= 8 && i < 12) expected += 0.5 * (i + 13) / 32.0; // its copy in slice 1, weight i + 12
        EXPECT_NEAR(g[i], expected, TestFixture::tol()) << i;
    }
    EXPECT_NEAR(model.get_gradient_norm(), 12 / 32.0 + 0.5 * 24 / 32.0, TestFixture::tol());
}

// Decoding and gradient against the sums over a full table of T x T coefficients, edge by edge in
// edge order, for every kernel code on slices of a base graph with a vertex in two base edges and state
// counts 2, 3, 2. The kernels summed coefficient by coefficient match the sums in val_t bit for bit;
// those summed along each track (NONE, the power kernels, STRF_EX) match the sums in long double within
// a few units of the last place of the sum of the terms' magnitudes; every other code gives 0.
TYPED_TEST(SpatioTemporalField, DecodingAndGradientMatchTheSumsOverEverySlicePair) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Model = QZ::STRF<idx_t, val_t>;
    const double eps = std::numeric_limits<val_t>::epsilon();
    for (const std::size_t T : {std::size_t(5), std::size_t(16)}) {
        if (T > 5 && sizeof(idx_t) == 1) continue; // 807 weights
        EdgeListGraph<idx_t> base(3, {{0, 1}, {2, 1}});
        QZ::STGraph<idx_t> G(&base, static_cast<idx_t>(T));
        std::vector<idx_t> Y;
        for (std::size_t t = 0; t < T; ++t) Y.insert(Y.end(), {2, 3, 2});
        FakeEngine<idx_t, val_t> E(&G, Y.data());
        const std::size_t d = E.wdim();
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> unit(-1, 1);
        std::vector<val_t> emp(d);
        for (std::size_t i = 0; i < d; ++i) {
            emp[i] = static_cast<val_t>(unit(rng));
            E.psi[i] = static_cast<val_t>(unit(rng));
            E.Z[i] = static_cast<val_t>(2 + unit(rng));
        }
        for (const idx_t kernel : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15}) {
            SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << " T " << T);
            const bool by_pairs = kernel == QZ::STRF_RA || (kernel >= QZ::STRF_IQU && kernel <= QZ::STRF_IEX);
            Model model(kernel, &E);
            val_t* delta = model.current_point();
            for (std::size_t i = 0; i < d; ++i) delta[i] = static_cast<val_t>(unit(rng));
            const std::vector<val_t> params(delta, delta + d);
            model.set_empirical(emp.data(), 1);

            std::vector<val_t> table(T * T, val_t(0));
            for (std::size_t z = 0; z < T; ++z)
                for (std::size_t x = 0; x <= z; ++x)
                    table[z * T + x] =
                        Model::decay_coeff(static_cast<idx_t>(x), static_cast<idx_t>(z), kernel);
            // In val_t as the pairs are summed, and in long double with the terms' magnitudes.
            std::vector<val_t> w_ref(d), g_ref(d, val_t(0));
            std::vector<long double> w_long(d), w_mag(d), g_long(d, 0), g_mag(d, 0);
            for (idx_t e = 0; e < G.edges(); ++e) {
                idx_t s = 0, t = 0;
                G.edge(e, s, t);
                const std::size_t z = G.edge_time(e), own = E.edgeWeightOffset(e),
                                  cells = std::size_t(Y[s]) * Y[t];
                for (std::size_t k = 0; k < cells; ++k) {
                    val_t acc = 0;
                    long double sum = 0, mag = 0;
                    const val_t gw = -(emp[own + k] - E.psi[own + k] / E.Z[own + k]);
                    for (std::size_t tau = 0; tau <= z; ++tau) {
                        const std::size_t j =
                            E.edgeWeightOffset(G.edge_time_swap(e, static_cast<idx_t>(tau))) + k;
                        const val_t c = table[z * T + tau];
                        acc = params[j] * c + acc;
                        sum += static_cast<long double>(params[j]) * c;
                        mag += std::fabs(static_cast<long double>(params[j]) * c);
                        g_ref[j] += c * gw;
                        g_long[j] += static_cast<long double>(c) * gw;
                        g_mag[j] += std::fabs(static_cast<long double>(c) * gw);
                    }
                    w_ref[own + k] = acc;
                    w_long[own + k] = sum;
                    w_mag[own + k] = mag;
                }
            }
            // Pair by pair: the reference bit for bit; running sums: the long-double sum within 8 eps of the
            // terms' magnitudes.
            auto expect_sums = [&](const char* what, const val_t* got, const std::vector<val_t>& ref,
                                   const std::vector<long double>& exact,
                                   const std::vector<long double>& mag) {
                for (std::size_t i = 0; i < d; ++i) {
                    if (by_pairs || kernel > QZ::STRF_IEX)
                        ASSERT_EQ(got[i], ref[i]) << what << " " << i;
                    else
                        ASSERT_NEAR(double(got[i]), double(exact[i]), 8 * eps * double(mag[i]))
                            << what << " " << i;
                }
            };
            model.decode_weights();
            expect_sums("weight", E.getParameters(), w_ref, w_long, w_mag);
            if (testing::Test::HasFatalFailure()) return;
            expect_sums("gradient", model.comp_gradient(), g_ref, g_long, g_mag);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// One base vertex over 4000 slices: a full table of coefficients would take 4000^2 values, 64 MB in
// float, above a budget of 16 MB; the model fits. Each parameter's gradient under the linear kernel
// is sum_{z >= tau} (1 + tau)/(z + 1) p with the model probability p = 1/4 of every cell (emp = 0).
TYPED_TEST(SpatioTemporalField, LongSeriesFitsALowBudget) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    if constexpr (sizeof(idx_t) >= 4) {
        const qz_test::BudgetGuard budget(16u << 20);
        const std::size_t T = 4000;
        EdgeListGraph<idx_t> base(1, {});
        QZ::STGraph<idx_t> G(&base, static_cast<idx_t>(T));
        const std::vector<idx_t> Y(T, 2);
        FakeEngine<idx_t, val_t> E(&G, Y.data());
        const std::size_t d = E.wdim();
        ASSERT_EQ(d, 4 * (T - 1));
        for (std::size_t i = 0; i < d; ++i) E.psi[i] = val_t(0.25);
        QZ::STRF<idx_t, val_t> model(QZ::STRF_LI, &E);
        const std::vector<val_t> emp(d, val_t(0));
        model.set_empirical(emp.data(), 1);
        const val_t* g = model.comp_gradient();
        for (const std::size_t tau : {std::size_t(0), std::size_t(1), T / 2, T - 2}) {
            long double expected = 0;
            for (std::size_t z = tau; z + 1 < T; ++z) expected += (1.0L + tau) / (z + 1) * 0.25L;
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(double(g[4 * tau + k]), double(expected), 1e3 * TestFixture::tol()) << tau;
        }
    }
}

TYPED_TEST(SpatioTemporalField, RefusesGraphsItCannotDecode) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    {
        // Not a spatio-temporal graph.
        EdgeListGraph<idx_t> G(2, {{0, 1}});
        const idx_t Y[] = {2, 2};
        FakeEngine<idx_t, val_t> E(&G, Y);
        try {
            QZ::STRF<idx_t, val_t> model(QZ::STRF_LI, &E);
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)");
        }
    }
    // Base vertex 1 with 3 states in slice 0 and 2 in slice 1, and the reverse in slice 2.
    const std::vector<std::vector<idx_t>> counts = {{2, 3, 2, 2}, {2, 2, 2, 3, 2, 2}};
    for (const auto& Y : counts) {
        EdgeListGraph<idx_t> base(2, {{0, 1}});
        QZ::STGraph<idx_t> G(&base, static_cast<idx_t>(Y.size() / 2));
        FakeEngine<idx_t, val_t> E(&G, Y.data());
        EXPECT_THROW((QZ::STRF<idx_t, val_t>(QZ::STRF_EX, &E)), std::logic_error);
    }
}

// Three slices of a chain of a binary and a ternary vertex (216 joint states, 11 edges): for every
// kernel each gradient entry matches the central difference of eval after decode_weights.
class SpatioTemporalGradient : public ::testing::TestWithParam<QZ::ReparamType> {};

TEST_P(SpatioTemporalGradient, MatchesCentralDifferencesUnderExactInference) {
    using idx_t = std::uint32_t;
    QZ::Chain<idx_t> base(2);
    QZ::STGraph<idx_t> G(&base, 3);
    const idx_t Y[] = {2, 3, 2, 3, 2, 3};
    QZ::ExhaustiveEngine<idx_t, double> E(&G, Y, nullptr, nullptr);
    const std::size_t d = E.wdim();
    QZ::STRF<idx_t, double> model(GetParam(), &E);

    // Empirical marginals of 30 random rows.
    std::mt19937 rng(11);
    std::vector<double> emp(d, 0.0);
    const int rows = 30;
    for (int r = 0; r < rows; ++r) {
        idx_t x[6];
        for (int v = 0; v < 6; ++v) x[v] = static_cast<idx_t>(rng() % Y[v]);
        qz_test::add_row(emp, E, G, Y, x, 1.0 / rows);
    }
    model.set_empirical(emp.data(), rows);
    std::uniform_real_distribution<double> unit(-1, 1);
    double* delta = model.current_point();
    for (std::size_t i = 0; i < d; ++i) delta[i] = unit(rng);

    const double* grad = model.comp_gradient();
    qz_test::expect_central_differences(model, std::vector<double>(grad, grad + d));
}

INSTANTIATE_TEST_SUITE_P(Kernels, SpatioTemporalGradient,
                         ::testing::Values(QZ::NONE, QZ::STRF_LI, QZ::STRF_QU, QZ::STRF_CU, QZ::STRF_RA,
                                           QZ::STRF_EX, QZ::STRF_IQU, QZ::STRF_ICU, QZ::STRF_IRA,
                                           QZ::STRF_IEX));

} // namespace
