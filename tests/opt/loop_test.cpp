// The optimizer loop: state record layout, hooks, best point, stopping rules and step sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "../support/config.h"
#include "hooks.h"
#include "objectives.h"
#include "qz/core/interrupt.h"
#include "qz/opt/optimizer.h"

namespace {

using qz_test::Recorder;
using qz_test::Scripted;

using qz_test::Config;

using qz_test::AllConfigs;

// A step that moves every weight up by one and records where each step started.
template <typename idx_t, typename val_t>
class CountingStep final : public QZ::Optimizer<idx_t, val_t> {
public:
    explicit CountingStep(bool move_ = false) : move(move_) {}
    std::size_t steps = 0;
    std::vector<val_t> starts; // weight 0 at the start of each step
    bool move;
    std::size_t guard = SIZE_MAX; // beyond this many steps, stop the run (a wrapped counter)

protected:
    void update(QZ::Function<idx_t, val_t>* f, QZ::OptState<idx_t, val_t>* o) override {
        if (++steps > guard) o->maxIter = 0;
        val_t* x = f->current_point();
        if (o->dim > 0) starts.push_back(x[0]);
        if (move)
            for (idx_t i = 0; i < o->dim; ++i) x[i] = x[i] + 1;
    }
};

// Restores the interrupt flag whatever a test does with it.
struct RunFlagGuard {
    ~RunFlagGuard() { __run = true; }
};

// ---- The state record is a binary interface: natural layout, fields in the listed order. ----

template <typename T>
class OptStateLayout : public ::testing::Test {};
TYPED_TEST_SUITE(OptStateLayout, AllConfigs);

constexpr std::size_t align_up(std::size_t off, std::size_t a) {
    return (off + a - 1) / a * a;
}

TYPED_TEST(OptStateLayout, FieldsStandInOrderWithNaturalAlignment) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    using S = QZ::OptState<idx_t, val_t>;
    static_assert(std::is_standard_layout_v<S>);
    static_assert(std::is_trivially_copyable_v<S>);

    // Walk the listed fields as a C compiler lays them out.
    const std::size_t V = sizeof(val_t), I = sizeof(idx_t), P = sizeof(void*), B = sizeof(bool);
    const std::size_t sizes[] = {V, V, V, V, V, V, I, I, I, P, P, P, B, V, V, P, I, P, B};
    const std::size_t actual[] = {
        offsetof(S, fval),      offsetof(S, norm),      offsetof(S, stp),       offsetof(S, stp_min),
        offsetof(S, lam1),      offsetof(S, lam2),      offsetof(S, iter),      offsetof(S, maxIter),
        offsetof(S, dim),       offsetof(S, weights),   offsetof(S, gradient),  offsetof(S, extra),
        offsetof(S, integer),   offsetof(S, best_fval), offsetof(S, best_norm), offsetof(S, best_weights),
        offsetof(S, val_bytes), offsetof(S, payload),   offsetof(S, converged)};
    std::size_t off = 0, max_align = 1;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        off = align_up(off, sizes[i]);
        EXPECT_EQ(actual[i], off) << "field " << i;
        off += sizes[i];
        max_align = std::max(max_align, sizes[i]);
    }
    EXPECT_EQ(sizeof(S), align_up(off, max_align));
}

// ---- Loop behaviour common to every configuration. ----

template <typename T>
class OptLoop : public ::testing::Test {
protected:
    using idx_t = typename T::idx_t;
    using val_t = typename T::val_t;
    using Rec = Recorder<idx_t, val_t>;
    void SetUp() override { Rec::clear(); }
    void TearDown() override { Rec::clear(); }
    RunFlagGuard guard;
};
TYPED_TEST_SUITE(OptLoop, AllConfigs);

TYPED_TEST(OptLoop, NoStepLeavesTheStartAndReturnsItsValue) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    struct Case {
        idx_t maxIter;
        bool run;
    };
    for (const Case& c : {Case{0, true}, Case{5, false}}) {
        Rec::clear();
        __run = c.run;
        Scripted<idx_t, val_t> f({3, 4}, {1, 1}, {7}, {2});
        CountingStep<idx_t, val_t> opt(true);
        int payload = 0;
        const val_t res = opt.opt(&f, &Rec::update, &Rec::progress, &payload, c.maxIter, val_t(1), false,
                                  val_t(2), val_t(3));
        __run = true;

        EXPECT_EQ(res, val_t(7));
        EXPECT_EQ(opt.steps, 0u);
        EXPECT_EQ(f.x, (std::vector<val_t>{3, 4}));
        EXPECT_EQ(f.calls, "DGEPgD"); // start, then the final decode
        ASSERT_EQ(Rec::updates.size(), 1u);
        EXPECT_TRUE(Rec::progresses.empty());

        const auto& s = Rec::updates[0].state;
        EXPECT_EQ(s.iter, 0u);
        EXPECT_EQ(s.maxIter, c.maxIter);
        EXPECT_EQ(s.fval, val_t(7));
        EXPECT_EQ(s.norm, val_t(2));
        EXPECT_EQ(s.stp, val_t(1));
        EXPECT_EQ(s.dim, 2u);
        EXPECT_EQ(s.weights, f.x.data());
        EXPECT_EQ(s.extra, nullptr);
        EXPECT_EQ(s.integer, std::is_integral_v<val_t>);
        EXPECT_EQ(s.val_bytes, sizeof(val_t));
        EXPECT_EQ(s.payload, &payload);
        EXPECT_FALSE(s.converged);
        // The start is the first candidate for the best point.
        EXPECT_EQ(s.best_fval, val_t(7));
        EXPECT_EQ(s.best_norm, val_t(2));
        EXPECT_EQ(Rec::updates[0].weights, (std::vector<val_t>{3, 4}));
        EXPECT_EQ(s.lam1, val_t(2));
        EXPECT_EQ(s.lam2, val_t(3));
    }
}

TYPED_TEST(OptLoop, EachStepDecodesDifferentiatesThenEvaluates) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    Scripted<idx_t, val_t> f({0}, {1}, {9, 8, 7}, {5, 4, 3});
    CountingStep<idx_t, val_t> opt;
    const val_t res = opt.opt(&f, &Rec::update, &Rec::progress, nullptr, 2, val_t(0), false, 0, 0);
    EXPECT_EQ(f.calls, "DGEPg"
                       "PDGgE"
                       "PDGgE"
                       "D"); // P: the step reads the point
    EXPECT_EQ(res, val_t(7));
    ASSERT_EQ(Rec::updates.size(), 3u);
    ASSERT_EQ(Rec::progresses.size(), 2u);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(Rec::updates[k].state.iter, idx_t(k));
        EXPECT_EQ(Rec::progresses[k - 1].state.iter, idx_t(k));
        EXPECT_EQ(Rec::updates[k].state.fval, val_t(9 - k));
        EXPECT_EQ(Rec::updates[k].state.norm, val_t(5 - k));
    }
    // The hooks of step 2 see step 1 as the best so far.
    EXPECT_EQ(Rec::updates[2].state.best_norm, val_t(4));
    EXPECT_EQ(Rec::updates[2].state.best_fval, val_t(8));
}

TYPED_TEST(OptLoop, TheBestPointIsChosenByGradientNormNotByValue) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    // Step 1: value 5, norm 2 at x = 1; step 2: value 1 (smaller), norm 3 (larger) at x = 2.
    Scripted<idx_t, val_t> f({0}, {1}, {0, 5, 1}, {9, 2, 3});
    CountingStep<idx_t, val_t> opt(true);
    EXPECT_EQ(opt.opt(&f, nullptr, nullptr, nullptr, 2, val_t(0), false, 0, 0), val_t(5));
    EXPECT_EQ(f.x[0], val_t(1));
}

TYPED_TEST(OptLoop, AnEqualNormIsNoImprovement) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    // Norms: start 9, step 1 gives 4 (best), step 2 gives 4 again, step 3 gives 4 again.
    for (bool elite : {true, false}) {
        Scripted<idx_t, val_t> f({0}, {1}, {9, 6}, {9, 4});
        CountingStep<idx_t, val_t> opt(true);
        EXPECT_EQ(opt.opt(&f, nullptr, nullptr, nullptr, 3, val_t(0), elite, 0, 0), val_t(6));
        // With elite the point returns to the best (1) after step 2; without, step 3 starts at 2.
        EXPECT_EQ(opt.starts, elite ? (std::vector<val_t>{0, 1, 1}) : (std::vector<val_t>{0, 1, 2}));
        EXPECT_EQ(f.x[0], val_t(1)); // the run ends at the best point either way
    }
}

TYPED_TEST(OptLoop, HooksStopTheRunThroughTheState) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    using State = QZ::OptState<idx_t, val_t>;
    struct Case {
        const char* name;
        void (*action)(State*);
        std::size_t steps;
    };
    const Case cases[] = {
        {"converged at step 2", [](State* o) { o->converged = o->converged || o->iter == 2; }, 2},
        {"maxIter lowered at step 3",
         [](State* o) {
             if (o->iter == 3) o->maxIter = 3;
         },
         3},
        {"interrupted at step 2", [](State* o) { __run = __run && o->iter != 2; }, 2},
    };
    for (const Case& c : cases) {
        Rec::clear();
        Rec::on_update = c.action;
        Scripted<idx_t, val_t> f({0}, {1}, {50, 40, 30, 20, 10}, {50, 40, 30, 20, 10});
        CountingStep<idx_t, val_t> opt(true);
        const val_t res = opt.opt(&f, &Rec::update, nullptr, nullptr, 10, val_t(0), false, 0, 0);
        __run = true;
        EXPECT_EQ(opt.steps, c.steps) << c.name;
        // The step that stopped the run still went through the best test.
        EXPECT_EQ(res, val_t(50 - 10 * c.steps)) << c.name;
    }
}

// The hooks of the step that converges see converged set, those of earlier steps see it clear.
TYPED_TEST(OptLoop, ConvergesWhenTheBestNormImprovesByLessThanEps) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    const auto expect_seen_converged_at_step_2 = [] {
        ASSERT_EQ(Rec::updates.size(), 3u);
        ASSERT_EQ(Rec::progresses.size(), 2u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(Rec::updates[k].state.converged, k == 2) << k;
        for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(Rec::progresses[k].state.converged, k == 1) << k;
    };
    if constexpr (std::is_integral_v<val_t>) {
        // Integer thresholds: eps 2 stops at an improvement of 1, never at the first best.
        Scripted<idx_t, val_t> f({0}, {1}, {9, 8, 7, 6}, {100, 50, 49, 10});
        CountingStep<idx_t, val_t> opt;
        opt.setEps(2);
        EXPECT_EQ(opt.opt(&f, &Rec::update, &Rec::progress, nullptr, 10, val_t(0), false, 0, 0), val_t(7));
        EXPECT_EQ(opt.steps, 2u);
        expect_seen_converged_at_step_2();
    } else {
        Scripted<idx_t, val_t> f({0}, {1}, {9, 8, 7, 6}, {1, val_t(0.5), val_t(0.4999995), val_t(0.1)});
        CountingStep<idx_t, val_t> opt;
        opt.setEps(val_t(1e-6));
        EXPECT_EQ(opt.opt(&f, &Rec::update, &Rec::progress, nullptr, 10, val_t(0), false, 0, 0), val_t(7));
        EXPECT_EQ(opt.steps, 2u);
        expect_seen_converged_at_step_2();

        // eps 0 never converges: all steps run, even when the norm stops changing.
        Scripted<idx_t, val_t> g({0}, {1}, {9}, {1, val_t(0.5)});
        CountingStep<idx_t, val_t> opt0;
        opt0.opt(&g, nullptr, nullptr, nullptr, 10, val_t(0), false, 0, 0);
        EXPECT_EQ(opt0.steps, 10u);
    }
}

// Convergence reads each step's own norm and the smallest of those so far, whatever the hooks write into
// norm or best_norm: with the norms of the test above, hooks that halve or double every norm, or that zero
// the best norm, still converge at step 2.
TYPED_TEST(OptLoop, ConvergenceReadsTheStepsOwnNormsNotTheHooks) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    using Rec = typename TestFixture::Rec;
    using State = QZ::OptState<idx_t, val_t>;
    void (*const rewrites[])(State*) = {[](State* o) { o->norm = o->norm / 2; },
                                        [](State* o) { o->norm = o->norm * 2; },
                                        [](State* o) { o->best_norm = 0; }};
    for (std::size_t k = 0; k < std::size(rewrites); ++k) {
        SCOPED_TRACE(k);
        Rec::clear();
        Rec::on_update = rewrites[k];
        const bool integral = std::is_integral_v<val_t>;
        Scripted<idx_t, val_t> f({0}, {1}, {9, 8, 7, 6},
                                 integral ? std::vector<val_t>{100, 50, 49, 10}
                                          : std::vector<val_t>{1, val_t(0.5), val_t(0.4999995), val_t(0.1)});
        CountingStep<idx_t, val_t> opt;
        opt.setEps(integral ? val_t(2) : val_t(1e-6));
        opt.opt(&f, &Rec::update, nullptr, nullptr, 10, val_t(0), false, 0, 0);
        EXPECT_EQ(opt.steps, 2u);
    }
}

// ---- The start point is the first candidate, and is evaluated whatever a stop request says. ----

// Value 10 + x and gradient norm 1 + x at the point x, so every step up is worse than the start. Its
// gradient stops on request, as an inference does.
template <typename idx_t, typename val_t>
class RisingObjective final : public QZ::Function<idx_t, val_t> {
public:
    RisingObjective() : QZ::Function<idx_t, val_t>(1) {}
    void decode_weights() override {}
    val_t* current_point() override { return x.data(); }
    val_t eval() override { return static_cast<val_t>(10 + x[0]); }
    val_t* comp_gradient() override {
        QZ::throw_if_stopped(QZ::StopCheck());
        ++gradients;
        val_t* g = this->gradient();
        g[0] = 1;
        this->g_nrm = static_cast<val_t>(1 + x[0]);
        return g;
    }
    std::vector<val_t> x{0};
    std::size_t gradients = 0;
};

// Moves the point up by one; clears the flag in the step numbered stop_at, before its gradient.
template <typename idx_t, typename val_t>
class StepUp final : public QZ::Optimizer<idx_t, val_t> {
public:
    std::size_t stop_at = 0, steps = 0;

protected:
    void update(QZ::Function<idx_t, val_t>* f, QZ::OptState<idx_t, val_t>*) override {
        if (++steps == stop_at) __run = false;
        f->current_point()[0] += 1;
    }
};

TYPED_TEST(OptLoop, TheStartIsTheFirstCandidateAndIsEvaluatedDespiteAStop) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    struct Case {
        const char* name;
        bool run;              // the flag when the run starts
        std::size_t stop_at;   // the step that clears the flag inside its gradient (0: none)
        std::size_t steps;     // steps begun
        std::size_t gradients; // gradients completed, the start's included
        bool rose;             // floating point: kept a point above the start (never: the start is kept)
        bool never_left;       // floating point: every step rose and the run ended by its own rule
    };
    const Case cases[] = {
        {"stop requested before the start", false, 0, 0, 1, false, false},
        {"stop inside the gradient of step 2", true, 2, 2, 2, false, false},
        {"iteration limit reached", true, 0, 3, 4, false, true},
    };
    using Rec = typename TestFixture::Rec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        __run = c.run;
        RisingObjective<idx_t, val_t> f;
        StepUp<idx_t, val_t> opt;
        opt.stop_at = c.stop_at;
        Rec::clear();
        const val_t res = opt.opt(&f, nullptr, &Rec::progress, nullptr, 3, val_t(0), false, 0, 0);
        __run = true;
        EXPECT_EQ(opt.steps, c.steps);
        EXPECT_EQ(f.gradients, c.gradients);
        // No step beat the start's norm: the run ends there, with the start's value 10 + 0.
        EXPECT_EQ(f.x[0], val_t(0));
        EXPECT_EQ(res, val_t(10));
        EXPECT_EQ(opt.start_value(), val_t(10));
        // The progress hook saw every completed step, the last at 10 + its count.
        ASSERT_EQ(Rec::progresses.size(), c.gradients - 1);
        if (c.gradients > 1) {
            EXPECT_EQ(Rec::progresses.back().state.fval, val_t(10 + (c.gradients - 1)));
        }
        EXPECT_EQ(opt.rose_above_start(), c.rose && std::is_floating_point_v<val_t>);
        EXPECT_EQ(opt.never_left_start(), c.never_left && std::is_floating_point_v<val_t>);
        EXPECT_FALSE(opt.diverged());
    }
}

// ---- The iteration counter has the width of idx_t and must not wrap. ----

template <typename T>
class OptLoopNarrow : public ::testing::Test {};
using NarrowConfigs = ::testing::Types<Config<std::uint8_t, double>, Config<std::uint8_t, std::uint8_t>,
                                       Config<std::uint16_t, float>, Config<std::uint16_t, std::uint16_t>>;
TYPED_TEST_SUITE(OptLoopNarrow, NarrowConfigs);

TYPED_TEST(OptLoopNarrow, TheLargestIterationLimitRunsExactlyThatManySteps) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    Scripted<idx_t, val_t> f({0}, {0}, {1}, {1});
    CountingStep<idx_t, val_t> opt;
    opt.guard = std::size_t{std::numeric_limits<idx_t>::max()} + 10;
    opt.opt(&f, nullptr, nullptr, nullptr, std::numeric_limits<idx_t>::max(), val_t(0), false, 0, 0);
    EXPECT_EQ(opt.steps, std::size_t{std::numeric_limits<idx_t>::max()});
}

// ---- Step sizes. ----

template <typename T>
class OptStepSize : public ::testing::Test {
protected:
    void SetUp() override { Recorder<std::uint32_t, T>::clear(); }
};
using FloatTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(OptStepSize, FloatTypes);

TYPED_TEST(OptStepSize, FloatingPointStepsFollowTheSchedule) {
    using val_t = TypeParam;
    using Rec = Recorder<std::uint32_t, val_t>;
    const val_t gamma = static_cast<val_t>(1.001);
    struct Case {
        double eta, L;
    };
    for (const Case& c : {Case{1.0, 0.0}, Case{0.1, 2.0}, Case{4.0, 2.0}, Case{0.0, 2.0}, Case{0.0, 0.0}}) {
        Rec::clear();
        Scripted<std::uint32_t, val_t> f({0}, {1}, {1}, {1}, static_cast<val_t>(c.L));
        CountingStep<std::uint32_t, val_t> opt;
        const val_t eta = static_cast<val_t>(c.eta);
        opt.opt(&f, &Rec::update, nullptr, nullptr, 6, eta, false, 0, 0);

        val_t stp_min = 0;
        if (c.L != 0) {
            stp_min = val_t(1) / (gamma * static_cast<val_t>(c.L));
            if (stp_min > eta) stp_min = eta;
        }
        ASSERT_EQ(Rec::updates.size(), 7u);
        EXPECT_EQ(Rec::updates[0].state.stp, eta); // before the first step: eta itself
        for (int k = 1; k <= 6; ++k) {
            const auto& s = Rec::updates[k].state;
            EXPECT_EQ(s.stp_min, stp_min);
            const double q = static_cast<double>(eta) / std::sqrt(double(k));
            const val_t expected = q > double(stp_min) ? static_cast<val_t>(q) : stp_min;
            EXPECT_EQ(s.stp, expected) << "eta " << c.eta << " L " << c.L << " step " << k;
            if (c.eta != 0 && c.L != 0 && c.eta <= 1 / (1.001 * c.L)) {
                EXPECT_EQ(s.stp, eta);
            }
            if (c.eta == 0) {
                EXPECT_EQ(s.stp, val_t(0));
            }
        }
    }
}

template <typename T>
class OptIntegerStep : public ::testing::Test {};
using qz_test::IndexTypes;
TYPED_TEST_SUITE(OptIntegerStep, IndexTypes);

TYPED_TEST(OptIntegerStep, IntegerStepsStayEtaAndTheSmallestStepIsOneOrZero) {
    using idx_t = TypeParam;
    using Rec = Recorder<idx_t, idx_t>;
    struct Case {
        idx_t eta, L, stp_min;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{5, 1, 1}, Case{5, 3, 0}, Case{5, 0, 0}}) {
        Rec::clear();
        Scripted<idx_t, idx_t> f({0}, {0}, {1}, {1}, c.L);
        CountingStep<idx_t, idx_t> opt;
        opt.opt(&f, &Rec::update, nullptr, nullptr, 3, c.eta, false, 0, 0);
        ASSERT_EQ(Rec::updates.size(), 4u);
        for (const auto& seen : Rec::updates) {
            EXPECT_EQ(seen.state.stp, c.eta);
            EXPECT_EQ(seen.state.stp_min, c.stp_min) << "eta " << +c.eta << " L " << +c.L;
        }
    }
    Rec::clear();
}

// f(x) = 1/2 |x|^2 whose first evaluation asks for a stop, as a SIGINT while a run's start is evaluated
// would.
class StopsAtFirstEval final : public QZ::Function<std::uint64_t, double> {
public:
    explicit StopsAtFirstEval(std::size_t n) : QZ::Function<std::uint64_t, double>(n), x(n, 1.0) { lip = 1; }
    void decode_weights() override {}
    double* current_point() override { return x.data(); }
    double eval() override {
        if (evals++ == 0) QZ::exchange_run_flag(false);
        double s = 0;
        for (double v : x) s += v * v / 2;
        return s;
    }
    double* comp_gradient() override {
        double* gr = gradient();
        std::copy(x.begin(), x.end(), gr);
        g_nrm = *std::max_element(x.begin(), x.end());
        return gr;
    }
    std::vector<double> x;
    int evals = 0;
};

std::size_t hook_calls = 0;
void count_hook_call(QZ::OptState<std::uint64_t, double>*) {
    ++hook_calls;
}

// A stop requested while the start is evaluated ends the run at its start before the hooks' first call, also
// for a point of a million weights, whose copy as the best point stops as the steps do.
TEST(OptLoopStop, AStopDuringTheStartEndsTheRunBeforeTheHooks) {
    RunFlagGuard restore;
    StopsAtFirstEval f(std::size_t(1) << 20);
    CountingStep<std::uint64_t, double> opt(true);
    hook_calls = 0;
    const double res = opt.opt(&f, &count_hook_call, &count_hook_call, nullptr, 10, 0.5, false, 0, 0);
    EXPECT_EQ(hook_calls, 0u);
    EXPECT_EQ(opt.steps, 0u);
    EXPECT_EQ(res, double(std::size_t(1) << 19));
    EXPECT_TRUE(std::all_of(f.x.begin(), f.x.end(), [](double v) { return v == 1.0; }));
}

} // namespace

// ---- A step whose objective or gradient is not a valid value ends the run. ----

template <typename T>
class OptInvalidStep : public ::testing::Test {};
TYPED_TEST_SUITE(OptInvalidStep, FloatTypes);

// Steps 1 and 2 become the best (x = 1, then x = 2 with value 1); step 3 reports the case's value and
// norm. An invalid one ends the run there: the point returns to x = 2, the result is its value 1.
TYPED_TEST(OptInvalidStep, EndsAtTheFirstInvalidValueAndKeepsTheBestPoint) {
    using val_t = TypeParam;
    constexpr val_t inf = std::numeric_limits<val_t>::infinity();
    constexpr val_t nan = std::numeric_limits<val_t>::quiet_NaN();
    struct Case {
        val_t value, norm;
        bool valid;
    };
    // A negative value is no negative log-likelihood, but rounding of its two terms may leave one just
    // below 0.
    const Case cases[] = {{nan, 2, false}, {inf, 2, false},         {-inf, 2, false},
                          {0, nan, false}, {0, inf, false},         {val_t(-0.5), 2, false},
                          {0, 2, true},    {val_t(-1e-30), 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(double(c.value));
        Scripted<std::uint32_t, val_t> f({0}, {1}, {3, 2, 1, c.value}, {9, 4, 3, c.norm});
        CountingStep<std::uint32_t, val_t> opt(true);
        const val_t result = opt.opt(&f, nullptr, nullptr, nullptr, 5, val_t(0), false, 0, 0);
        EXPECT_EQ(opt.diverged(), !c.valid);
        if (c.valid) {
            EXPECT_EQ(opt.steps, 5u);
            EXPECT_EQ(f.x[0], val_t(3));
            EXPECT_EQ(result, c.value);
        } else {
            EXPECT_EQ(opt.steps, 3u);
            EXPECT_EQ(f.x[0], val_t(2));
            EXPECT_EQ(result, val_t(1));
        }
    }
}

// A gradient entry that is not finite ends the run even where the norm passes over it: with the first
// step invalid no step became the best, the point is the start and the result its value.
TYPED_TEST(OptInvalidStep, AGradientEntryThatIsNotFiniteEndsTheRun) {
    using val_t = TypeParam;
    Scripted<std::uint32_t, val_t> f({0, 0}, {1, std::numeric_limits<val_t>::quiet_NaN()}, {3}, {9, 1});
    CountingStep<std::uint32_t, val_t> opt(true);
    EXPECT_EQ(opt.opt(&f, nullptr, nullptr, nullptr, 5, val_t(0), false, 0, 0), val_t(3));
    EXPECT_TRUE(opt.diverged());
    EXPECT_EQ(opt.steps, 1u);
    EXPECT_EQ(f.x[0], val_t(0));
}

// A hook that leaves a weight or the objective not valid ends the run as an invalid step does, at the
// last step too, where no later step would judge the point: steps 1 and 2 are valid, the hooks of step 2
// (the last) spoil it, and the run keeps step 1 (x = 1, value 2). A norm that is not a number only keeps
// the point from becoming the best.
TYPED_TEST(OptInvalidStep, AHookThatLeavesAnInvalidPointEndsTheRun) {
    using val_t = TypeParam;
    using State = QZ::OptState<std::uint32_t, val_t>;
    using Rec = Recorder<std::uint32_t, val_t>;
    struct Case {
        const char* name;
        void (*spoil)(State*);
        bool valid;
    };
    const Case cases[] = {
        {"NaN weight", [](State* o) { o->weights[0] = std::numeric_limits<val_t>::quiet_NaN(); }, false},
        {"+inf weight", [](State* o) { o->weights[0] = std::numeric_limits<val_t>::infinity(); }, false},
        {"NaN objective", [](State* o) { o->fval = std::numeric_limits<val_t>::quiet_NaN(); }, false},
        {"-inf objective", [](State* o) { o->fval = -std::numeric_limits<val_t>::infinity(); }, false},
        {"negative objective", [](State* o) { o->fval = val_t(-0.5); }, false},
        {"NaN norm", [](State* o) { o->norm = std::numeric_limits<val_t>::quiet_NaN(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rec::clear();
        Rec::on_update = [spoil = c.spoil](State* o) {
            if (o->iter == o->maxIter) spoil(o);
        };
        Scripted<std::uint32_t, val_t> f({0}, {1}, {3, 2, 1}, {9, 4, 3});
        CountingStep<std::uint32_t, val_t> opt(true);
        const val_t result = opt.opt(&f, &Rec::update, nullptr, nullptr, 2, val_t(0), false, 0, 0);
        Rec::clear();
        EXPECT_EQ(opt.diverged(), !c.valid);
        EXPECT_EQ(opt.hooks_left_invalid(), !c.valid);
        EXPECT_EQ(opt.steps, 2u);
        EXPECT_EQ(f.x[0], val_t(1));
        EXPECT_EQ(result, val_t(2));
    }
}

// ---- How a run that ends by its own rule is judged against its start. ----

template <typename T>
class OptJudgement : public ::testing::Test {};
TYPED_TEST_SUITE(OptJudgement, FloatTypes);

// Start value 10 with norm 1, then two steps of the case's values and norms; each value is stated to be
// within `accuracy` of the exact one (0: exact). A difference counts only beyond both values' accuracies:
// the kept point above the start (rose), the start kept with every step above it (never left), or the
// start kept although a step fell below it (fell).
TYPED_TEST(OptJudgement, ObjectivesAreComparedBeyondTheirAccuracy) {
    using val_t = TypeParam;
    struct Case {
        const char* name;
        val_t s1, s2, n1, n2; // the steps' values and norms
        double accuracy;
        bool rose, never_left, fell;
    };
    const Case cases[] = {
        {"a step fell, the start kept", 9, 11, 2, 3, 0, false, false, true},
        {"that fall within the accuracy", 9, 11, 2, 3, 0.6, false, false, false},
        {"every step rose", val_t(10.5), 11, 2, 3, 0, false, true, false},
        {"the first rise within the accuracy", val_t(10.5), 11, 2, 3, 0.3, false, false, false},
        {"the kept step rose", val_t(10.5), 11, val_t(0.5), 3, 0, true, false, false},
        {"that rise beyond the accuracy", val_t(10.5), 11, val_t(0.5), 3, 0.2, true, false, false},
        {"that rise within the accuracy", val_t(10.5), 11, val_t(0.5), 3, 0.3, false, false, false},
        {"steps equal to the start", 10, 10, 2, 3, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted<std::uint32_t, val_t> f({0}, {1}, {10, c.s1, c.s2}, {1, c.n1, c.n2});
        CountingStep<std::uint32_t, val_t> opt;
        const double accuracy = c.accuracy;
        if (accuracy > 0) opt.setValueAccuracy([accuracy] { return accuracy; });
        opt.opt(&f, nullptr, nullptr, nullptr, 2, val_t(0), false, 0, 0);
        EXPECT_EQ(opt.rose_above_start(), c.rose);
        EXPECT_EQ(opt.never_left_start(), c.never_left);
        EXPECT_EQ(opt.fell_and_kept_start(), c.fell);
        EXPECT_EQ(double(opt.lowest_step_value()), double(std::min(c.s1, c.s2)));
    }
}
