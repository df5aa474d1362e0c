// Gradient descent, proximal gradient and FISTA on small objectives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "../support/config.h"
#include "hooks.h"
#include "objectives.h"
#include "qz/opt/fista.h"
#include "qz/opt/gradient_descent.h"
#include "qz/opt/proximal_gradient.h"

namespace {

using qz_test::Quadratic;
using qz_test::Recorder;
using qz_test::Scripted;

using qz_test::Config;
using FloatConfigs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint16_t, double>,
                                      Config<std::uint32_t, double>, Config<std::uint64_t, float>>;

enum class Kind { GD, PG, FISTA };
const Kind ALL_KINDS[] = {Kind::GD, Kind::PG, Kind::FISTA};
const char* name(Kind k) {
    return k == Kind::GD ? "GD" : k == Kind::PG ? "PG" : "FISTA";
}

template <typename T>
class GradientOptimizers : public ::testing::Test {
protected:
    using idx_t = typename T::idx_t;
    using val_t = typename T::val_t;
    using Rec = Recorder<idx_t, val_t>;
    using Opt = QZ::Optimizer<idx_t, val_t>;
    using Hook = typename Opt::Hook;

    void SetUp() override { Rec::clear(); }
    void TearDown() override { Rec::clear(); }

    static std::unique_ptr<Opt> make(Kind k, Hook prox = nullptr) {
        switch (k) {
        case Kind::GD:
            return std::make_unique<QZ::GradientDescent<idx_t, val_t>>(&Rec::gradient);
        case Kind::PG:
            return std::make_unique<QZ::ProximalGradient<idx_t, val_t>>(&Rec::gradient, prox);
        default:
            return std::make_unique<QZ::FISTA<idx_t, val_t>>(&Rec::gradient, prox);
        }
    }
    static Quadratic<idx_t, val_t> quadratic() { return {{1, 2, 4}, {3, -1, 0.5}, {0, 0, 0}}; }

    // The points after each step of a run of n steps with base step eta.
    static std::vector<std::vector<val_t>> trajectory(Opt& opt, Quadratic<idx_t, val_t>& f, idx_t n,
                                                      val_t eta) {
        Rec::clear();
        opt.opt(&f, &Rec::update, nullptr, nullptr, n, eta, false, 0, 0);
        std::vector<std::vector<val_t>> points;
        for (std::size_t k = 1; k < Rec::updates.size(); ++k) points.push_back(Rec::updates[k].weights);
        return points;
    }
};
TYPED_TEST_SUITE(GradientOptimizers, FloatConfigs);

TYPED_TEST(GradientOptimizers, ReachTheMinimumOfAQuadratic) {
    using val_t = typename TestFixture::val_t;
    const double tol = std::is_same_v<val_t, float> ? 1e-4 : 1e-9;
    for (Kind k : ALL_KINDS) {
        auto f = TestFixture::quadratic();
        auto opt = TestFixture::make(k);
        const val_t res = opt->opt(&f, nullptr, nullptr, nullptr, 200, val_t(0.2), false, 0, 0);
        for (std::size_t i = 0; i < f.x.size(); ++i) EXPECT_NEAR(f.x[i], f.c[i], tol) << name(k);
        EXPECT_NEAR(res, 0, tol) << name(k);
        EXPECT_FALSE(opt->rose_above_start()) << name(k);
    }
}

// Steps of 10 / sqrt(k) overshoot the minimum of the curvature-4 coordinate by a factor of at least 7 per
// step: every point is worse than the start, which the run keeps, its value computed directly. The kept
// point is the start itself, not above it, but the run never left it: the caller is told so.
TYPED_TEST(GradientOptimizers, StepsTooLargeKeepTheStartAndNeverLeaveIt) {
    using Rec = typename TestFixture::Rec;
    using val_t = typename TestFixture::val_t;
    for (Kind k : ALL_KINDS) {
        auto f = TestFixture::quadratic();
        f.x = {2, 0, 1};
        const std::vector<val_t> start = f.x;
        double start_value = 0;
        for (std::size_t i = 0; i < start.size(); ++i)
            start_value += 0.5 * double(f.a[i]) * (double(start[i]) - f.c[i]) * (double(start[i]) - f.c[i]);
        auto opt = TestFixture::make(k);
        Rec::clear();
        const val_t res = opt->opt(&f, nullptr, &Rec::progress, nullptr, 5, val_t(10), false, 0, 0);
        EXPECT_EQ(f.x, start) << name(k);
        EXPECT_EQ(double(res), start_value) << name(k);
        EXPECT_FALSE(opt->diverged()) << name(k);
        EXPECT_FALSE(opt->rose_above_start()) << name(k);
        EXPECT_EQ(double(opt->start_value()), start_value) << name(k);
        EXPECT_EQ(opt->kept_value(), res) << name(k);
        EXPECT_TRUE(opt->never_left_start()) << name(k);
        ASSERT_EQ(Rec::progresses.size(), 5u) << name(k);
        val_t lowest = Rec::progresses[0].state.fval;
        for (const auto& seen : Rec::progresses) lowest = std::min(lowest, seen.state.fval);
        EXPECT_EQ(opt->lowest_step_value(), lowest) << name(k);
        EXPECT_GT(lowest, res) << name(k);
    }
}

// Two steps of gradient descent on 2 + sin w from w = -3, steps eta and eta / sqrt 2 (both above the
// smallest step 1 / 1.001). Step 1 lands where |cos w| is smallest of the three points, so the run keeps
// it: at eta = 4 its objective is above the start's although step 2 ends below it, and at eta = 7.2 it
// is below the start's although step 2 ends above it. The run is judged by the point it keeps.
TYPED_TEST(GradientOptimizers, RunIsJudgedByTheKeptPointNotTheLastStep) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    const struct {
        double eta;
        bool rose;
    } cases[] = {{4.0, true}, {7.2, false}};
    const double tol = std::is_same_v<val_t, float> ? 1e-5 : 1e-12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eta);
        const long double w0 = -3, eta = static_cast<val_t>(c.eta);
        const long double w1 = w0 - eta * std::cos(w0);
        const long double w2 = w1 - eta / std::sqrt(2.0L) * std::cos(w1);
        ASSERT_LT(std::fabs(std::cos(w1)), std::min(std::fabs(std::cos(w0)), std::fabs(std::cos(w2))));
        ASSERT_NE(2 + std::sin(w1) > 2 + std::sin(w0), 2 + std::sin(w2) > 2 + std::sin(w0));

        qz_test::Sine<idx_t, val_t> f(val_t(-3));
        QZ::GradientDescent<idx_t, val_t> opt(nullptr);
        using Rec = typename TestFixture::Rec;
        Rec::clear();
        const val_t res = opt.opt(&f, nullptr, &Rec::progress, nullptr, 2, val_t(c.eta), false, 0, 0);
        EXPECT_NEAR(double(f.x[0]), double(w1), tol);
        EXPECT_NEAR(double(res), double(2 + std::sin(w1)), tol);
        ASSERT_EQ(Rec::progresses.size(), 2u);
        EXPECT_NEAR(double(Rec::progresses.back().state.fval), double(2 + std::sin(w2)), tol);
        EXPECT_EQ(opt.rose_above_start(), c.rose);
        EXPECT_FALSE(opt.never_left_start());
        EXPECT_FALSE(opt.diverged());
    }
}

TYPED_TEST(GradientOptimizers, AZeroStepNeverMovesThePoint) {
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    for (Kind k : ALL_KINDS) {
        auto f = TestFixture::quadratic();
        f.x = {1, 2, 3};
        auto opt = TestFixture::make(k);
        TestFixture::trajectory(*opt, f, 5, val_t(0));
        ASSERT_EQ(Rec::updates.size(), 6u) << name(k);
        for (const auto& seen : Rec::updates) {
            EXPECT_EQ(seen.weights, (std::vector<val_t>{1, 2, 3})) << name(k);
            if (k == Kind::FISTA && seen.state.iter > 0) {
                EXPECT_EQ(seen.extra, seen.weights);
            }
        }
    }
}

TYPED_TEST(GradientOptimizers, ProximalGradientWithoutHookStepsLikeGradientDescent) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    auto f1 = TestFixture::quadratic();
    auto f2 = TestFixture::quadratic();
    QZ::GradientDescent<idx_t, val_t> gd(nullptr);
    QZ::ProximalGradient<idx_t, val_t> pg(nullptr, nullptr);
    const auto a = TestFixture::trajectory(gd, f1, 8, val_t(0.3));
    const auto b = TestFixture::trajectory(pg, f2, 8, val_t(0.3));
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a, b);
}

TYPED_TEST(GradientOptimizers, AProximalHookThatDoesNothingKeepsThePoint) {
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    for (Kind k : {Kind::PG, Kind::FISTA}) {
        auto f = TestFixture::quadratic();
        f.x = {1, 2, 3};
        auto opt = TestFixture::make(k, &Rec::prox_nothing);
        const auto points = TestFixture::trajectory(*opt, f, 4, val_t(0.5));
        // Once per step, and once more per point (the start and each step) to judge it.
        EXPECT_EQ(Rec::proxes.size(), 4u + 5u) << name(k);
        for (const auto& p : points) EXPECT_EQ(p, (std::vector<val_t>{1, 2, 3})) << name(k);
        // The hook sees the step size and the gradient it would need.
        EXPECT_GT(Rec::proxes[0].state.stp, val_t(0));
        EXPECT_NE(Rec::proxes[0].state.gradient, nullptr);
    }
}

// The l1 proximal step: the plain gradient step soft-thresholded by stp * lam1.
template <typename idx_t, typename val_t>
void soft_threshold(QZ::OptState<idx_t, val_t>* o) {
    const val_t t = o->stp * o->lam1;
    for (idx_t i = 0; i < o->dim; ++i) {
        const val_t x = o->weights[i] - o->stp * o->gradient[i];
        o->weights[i] = x > t ? x - t : x < -t ? x + t : val_t(0);
    }
}

// 1/2 sum_i a_i (x_i - c_i)^2 + |x|_1 from the smooth part's minimum c = (3, -1, 0.5), where its gradient
// is 0: the penalised optimum is c_i shrunk by 1/a_i towards 0, (2, -0.5, 0.25), with smooth value
// (1 + 2/4 + 4/16) / 2 = 0.875. Points are judged by their proximal gradient mapping, 0 only there; by
// the smooth gradient the start would never be beaten.
TYPED_TEST(GradientOptimizers, AnL1FitEndsAtThePenalisedOptimum) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    const double tol = std::is_same_v<val_t, float> ? 1e-5 : 1e-10;
    for (Kind k : {Kind::PG, Kind::FISTA}) {
        auto f = TestFixture::quadratic();
        f.x = f.c;
        auto opt = TestFixture::make(k, &soft_threshold<idx_t, val_t>);
        const val_t res = opt->opt(&f, nullptr, nullptr, nullptr, 200, val_t(0.2), false, 1, 0);
        const double optimum[] = {2, -0.5, 0.25};
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(f.x[i], optimum[i], tol) << name(k) << " " << i;
        EXPECT_NEAR(res, 0.875, tol) << name(k);
        // The run is judged by the objective it minimises, f + |x|_1: from 0 + 4.5 down to 0.875 + 2.75,
        // although f rose.
        EXPECT_EQ(double(opt->start_value()), 4.5) << name(k);
        EXPECT_NEAR(double(opt->kept_value()), 3.625, tol) << name(k);
        EXPECT_FALSE(opt->rose_above_start()) << name(k);
    }
}

// From the smooth part's minimum c, steps of 10 / sqrt(k) overshoot the penalised optimum: every step's
// f + |x|_1 is above the start's, 0 + 4.5, which the run keeps and never left.
TYPED_TEST(GradientOptimizers, AnL1FitWhoseStepsRiseNeverLeavesItsStart) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    for (Kind k : {Kind::PG, Kind::FISTA}) {
        auto f = TestFixture::quadratic();
        f.x = f.c;
        auto opt = TestFixture::make(k, &soft_threshold<idx_t, val_t>);
        opt->opt(&f, nullptr, nullptr, nullptr, 5, val_t(10), false, 1, 0);
        EXPECT_EQ(f.x, f.c) << name(k);
        EXPECT_EQ(double(opt->start_value()), 4.5) << name(k);
        EXPECT_TRUE(opt->never_left_start()) << name(k);
        EXPECT_GT(double(opt->lowest_step_value()), 4.5) << name(k);
    }
}

// Elastic-net proximal steps, lam1 |x|_1 + lam2/2 |x|^2, the ways hosts write them: one adds its ridge
// into the gradient it is handed and soft-thresholds the plain step; the other steps by the gradient plus
// the ridge without writing it, then fills the gradient and the extrapolated point it was handed with
// NaN (the loop makes both afresh before the next step needs them).
template <typename idx_t, typename val_t>
void ridge_into_gradient(QZ::OptState<idx_t, val_t>* o) {
    for (idx_t i = 0; i < o->dim; ++i) o->gradient[i] += o->lam2 * o->weights[i];
    soft_threshold(o);
}
template <typename idx_t, typename val_t>
void elastic_net_then_scribble(QZ::OptState<idx_t, val_t>* o) {
    const val_t t = o->stp * o->lam1;
    for (idx_t i = 0; i < o->dim; ++i) {
        const val_t x = o->weights[i] - o->stp * (o->gradient[i] + o->lam2 * o->weights[i]);
        o->weights[i] = x > t ? x - t : x < -t ? x + t : val_t(0);
    }
    const val_t nan = std::numeric_limits<val_t>::quiet_NaN();
    std::fill_n(o->gradient, o->dim, nan);
    if (o->extra != nullptr) std::fill_n(o->extra, o->dim, nan);
}

// 1/2 sum_i a_i (x_i - c_i)^2 + lam1 |x|_1 + lam2/2 |x|^2 has its optimum at soft(a_i c_i, lam1) /
// (a_i + lam2). The loop judges each point by one more call of the hook on scratch copies: when that
// call wrote the live gradient, the next step applied the ridge twice (or stepped by NaN) and the fit
// ended away from the optimum.
TYPED_TEST(GradientOptimizers, AnElasticNetFitEndsAtItsOptimumWhateverTheHookWrites) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Hook = typename TestFixture::Hook;
    const double tol = std::is_same_v<val_t, float> ? 1e-5 : 1e-10;
    const struct {
        const char* name;
        Hook hook;
        double lam1, lam2;
    } cases[] = {{"ridge into gradient", &ridge_into_gradient<idx_t, val_t>, 1, 0.5},
                 {"ridge into gradient", &ridge_into_gradient<idx_t, val_t>, 0.5, 2},
                 {"ridge into gradient", &ridge_into_gradient<idx_t, val_t>, 2.5, 0.25},
                 {"scribbler", &elastic_net_then_scribble<idx_t, val_t>, 1, 0.5},
                 {"scribbler", &elastic_net_then_scribble<idx_t, val_t>, 0, 1}};
    for (Kind k : {Kind::PG, Kind::FISTA}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name(k)) + " " + c.name + " " + std::to_string(c.lam1) + " " +
                         std::to_string(c.lam2));
            auto f = TestFixture::quadratic();
            auto opt = TestFixture::make(k, c.hook);
            opt->opt(&f, nullptr, nullptr, nullptr, 200, val_t(0.2), false, val_t(c.lam1), val_t(c.lam2));
            EXPECT_FALSE(opt->diverged());
            for (std::size_t i = 0; i < 3; ++i) {
                const double ac = double(f.a[i]) * double(f.c[i]);
                const double shrunk = ac > c.lam1 ? ac - c.lam1 : ac < -c.lam1 ? ac + c.lam1 : 0;
                EXPECT_NEAR(f.x[i], shrunk / (double(f.a[i]) + c.lam2), tol) << i;
            }
        }
    }
}

TYPED_TEST(GradientOptimizers, OnlyFistaLendsItsExtrapolatedPoint) {
    using Rec = typename TestFixture::Rec;
    for (Kind k : ALL_KINDS) {
        auto f = TestFixture::quadratic();
        auto opt = TestFixture::make(k);
        TestFixture::trajectory(*opt, f, 3, 0.25);
        ASSERT_EQ(Rec::updates.size(), 4u);
        EXPECT_EQ(Rec::updates[0].state.extra, nullptr) << name(k);
        for (std::size_t s = 1; s < 4; ++s) {
            if (k == Kind::FISTA)
                EXPECT_NE(Rec::updates[s].state.extra, nullptr);
            else
                EXPECT_EQ(Rec::updates[s].state.extra, nullptr) << name(k);
        }
        // Only FISTA calls its gradient hook: once per step.
        EXPECT_EQ(Rec::gradients.size(), k == Kind::FISTA ? 3u : 0u) << name(k);
    }
}

TYPED_TEST(GradientOptimizers, FistaStartsWithAGradientStepAndAfterReset) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    auto fg = TestFixture::quadratic();
    QZ::GradientDescent<idx_t, val_t> gd(nullptr);
    const auto gd_step = TestFixture::trajectory(gd, fg, 1, val_t(0.3));

    QZ::FISTA<idx_t, val_t> fista(nullptr, nullptr);
    for (int run = 0; run < 2; ++run) {
        auto f = TestFixture::quadratic();
        const auto step = TestFixture::trajectory(fista, f, 1, val_t(0.3));
        EXPECT_EQ(step, gd_step) << "run " << run;
        // The first coefficient is 0: y equals the new point.
        EXPECT_EQ(Rec::updates[1].extra, Rec::updates[1].weights) << "run " << run;
        // Move the momentum on, then start afresh.
        auto other = TestFixture::quadratic();
        TestFixture::trajectory(fista, other, 3, val_t(0.3));
        fista.reset();
    }
}

TYPED_TEST(GradientOptimizers, FistaMomentumCoefficients) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    // A constant gradient of -1 moves x by the step size; y - x = c (x - x_old) reveals c.
    Scripted<idx_t, val_t> f({0}, {-1}, {7, 6, 5, 4}, {4, 3, 2, 1});
    QZ::FISTA<idx_t, val_t> fista(&Rec::gradient, nullptr);
    fista.opt(&f, &Rec::update, nullptr, nullptr, 3, val_t(1), false, 0, 0);
    ASSERT_EQ(Rec::updates.size(), 4u);
    const double expected[] = {0, 0.28175352512532087, 0.434042782780302};
    const double tol = std::is_same_v<val_t, float> ? 1e-6 : 1e-13;
    for (int k = 1; k <= 3; ++k) {
        const double x = Rec::updates[k].weights[0], x_old = Rec::updates[k - 1].weights[0];
        const double y = Rec::updates[k].extra[0];
        EXPECT_NEAR((y - x) / (x - x_old), expected[k - 1], tol) << "step " << k;
    }
    // The gradient hook runs after the gradient at y, before the new point is evaluated.
    ASSERT_EQ(Rec::gradients.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(Rec::gradients[k - 1].state.fval, Rec::updates[k - 1].state.fval);
        EXPECT_EQ(Rec::gradients[k - 1].state.iter, idx_t(k));
    }
}

} // namespace
