// How ESTIMATE judges the points of a fit: l1 fits by their proximal gradient mapping and their penalised
// objective, a start kept although a step fell below it, and SQM's sampled objectives within the accuracy
// SQM states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ops_fixture.h"
#include "qz/opt/opt_state.h"

namespace {

// A file under the temporary directory holding a text, removed with the object.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& text)
        : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".csv")) {
        std::ofstream(path_) << text;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::filesystem::remove(path_); }
    std::string line() const { return "GFN '" + path_.string() + "'"; }

private:
    std::filesystem::path path_;
};

// The adjacency matrix of a chain over n vertices and the given chords.
std::string chain_with_chords(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& chords) {
    std::vector<std::vector<int>> a(n, std::vector<int>(n, 0));
    const auto join = [&a](std::size_t u, std::size_t v) { a[u][v] = a[v][u] = 1; };
    for (std::size_t v = 0; v + 1 < n; ++v) join(v, v + 1);
    for (const auto& [u, v] : chords) join(u, v);
    std::string text;
    for (const auto& row : a)
        for (std::size_t v = 0; v < n; ++v) text += std::to_string(row[v]) + (v + 1 < n ? "," : "\n");
    return text;
}

// What the progress hook saw of each step: its objective, and that objective with the l1 penalty
// lam1 |w|_1 of the step's weights.
std::vector<double> step_objectives, step_penalised;
void record_step(QZ::OptState<std::uint64_t, double>* o) {
    double l1 = 0;
    for (std::uint64_t i = 0; i < o->dim; ++i) l1 += std::fabs(o->weights[i]);
    step_objectives.push_back(o->fval);
    step_penalised.push_back(o->fval + o->lam1 * l1);
}

const QZ::IO<std::uint64_t, double>& held_model(const OpsContext& c) {
    return *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
}

// l1 fits of the first 12 House votes over a chain with 3 chords, junction tree, from zero weights, the
// penalty applied by soft-thresholding in CPR. The point kept must be the penalised optimum: within 1e-6
// of the smallest penalised objective that a FISTA run of 2000 steps without a convergence test reaches,
// as its progress hook records the steps whatever point the run keeps. By the norm of the smooth
// gradient, which at the l1 optimum is LAM on every weight not 0, early steps were kept, 1.9e-4 to
// 2.4e-3 above the optimum.
TEST(FitJudgement, AnL1FitEndsAtThePenalisedOptimum) {
    const TempFile graph("qz_chain12_chords", chain_with_chords(12, {{0, 5}, {2, 9}, {4, 11}}));
    const std::vector<std::string> setup = {"SEED 1",     HOUSE_VOTES, "LDX DPT;", "GRA FILE",
                                            graph.line(), "LDX GPT;",  "MODEL;",   "ALG JT"};
    const struct {
        const char* optimizer;
        const char* step;
        const char* lam;
    } cases[] = {{"FL1", "0.5", "0.05"}, {"FL1", "0.5", "0.1"}, {"FL1", "2", "0.1"}, {"PL1", "2", "0.05"}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.optimizer) + " STP " + t.step + " LAM " + t.lam);
        OpsContext reference;
        reference.run(setup);
        reference.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&soft_threshold));
        reference.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&record_step));
        step_penalised.clear();
        reference.run({"ALG FL1", "STP 0.5", std::string("LAM ") + t.lam, "EPO 0", "MIO 2000", "ESTIMATE;"});
        ASSERT_EQ(step_penalised.size(), 2000u);
        const double optimum = *std::min_element(step_penalised.begin(), step_penalised.end());

        OpsContext c;
        c.run(setup);
        c.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&soft_threshold));
        c.run({std::string("ALG ") + t.optimizer, std::string("STP ") + t.step, std::string("LAM ") + t.lam,
               "MIO 300", "ESTIMATE;"});
        const auto& io = held_model(c);
        double l1 = 0;
        for (std::size_t i = 0; i < io.dim; ++i) l1 += std::fabs(io.w[i]);
        const double kept = c.real(QZ::RES) + std::stod(t.lam) * l1;
        EXPECT_LT(kept - optimum, 1e-6) << kept << " " << optimum;
        EXPECT_GT(kept - optimum, -1e-9) << kept << " " << optimum;
    }
}

// A pairwise model over the graph and statistics of a container, its objective computed apart from the
// library by enumerating every joint state in long double: f(w) = ln sum_x exp(sum_e w_e(x_s, x_t)) -
// <emp, w>, its gradient p(w) - emp, emp the container's edge counts over its rows. For the elastic net
// F = f + lam1 |w|_1 + lam2/2 |w|^2 it finds the optimum by FISTA with restarts.
class EnumeratedModel {
public:
    explicit EnumeratedModel(const QZ::IO<std::uint64_t, double>& io) : Y(io.Y, io.Y + io.G->vertices()) {
        const std::size_t n = Y.size(), m = io.G->edges();
        for (std::size_t e = 0; e < m; ++e) {
            std::uint64_t s = 0, t = 0;
            io.G->edge(e, s, t);
            edges.push_back({s, t, std::size_t(io.woff[n + e] - io.woff[n])});
        }
        for (std::size_t i = 0; i < io.dim; ++i)
            emp.push_back(static_cast<long double>(io.E[io.woff[n] + i]) / io.num_instances);
        // The weight each edge takes in each joint state, the states in mixed-radix order.
        std::vector<std::size_t> x(n, 0);
        do {
            for (const Edge& e : edges) cells.push_back(e.base + x[e.s] * Y[e.t] + x[e.t]);
        } while (next(x));
    }
    std::size_t dim() const { return emp.size(); }

    // f at w, and its gradient into grad when that is not null.
    long double value(const std::vector<long double>& w, std::vector<long double>* grad) const {
        const std::size_t m = edges.size(), states = cells.size() / m;
        std::vector<long double> scores(states, 0);
        for (std::size_t k = 0; k < states; ++k)
            for (std::size_t e = 0; e < m; ++e) scores[k] += w[cells[k * m + e]];
        const long double top = *std::max_element(scores.begin(), scores.end());
        long double z = 0;
        for (long double v : scores) z += std::exp(v - top);
        long double f = top + std::log(z);
        for (std::size_t i = 0; i < dim(); ++i) f -= emp[i] * w[i];
        if (grad != nullptr) {
            grad->assign(dim(), 0);
            for (std::size_t i = 0; i < dim(); ++i) (*grad)[i] = -emp[i];
            for (std::size_t k = 0; k < states; ++k)
                for (std::size_t e = 0; e < m; ++e)
                    (*grad)[cells[k * m + e]] += std::exp(scores[k] - top) / z;
        }
        return f;
    }
    long double penalised(const std::vector<long double>& w, double lam1, double lam2) const {
        long double p = value(w, nullptr);
        for (long double v : w) p += lam1 * std::fabs(v) + lam2 / 2 * v * v;
        return p;
    }
    long double penalised(const double* w, double lam1, double lam2) const {
        return penalised(std::vector<long double>(w, w + dim()), lam1, lam2);
    }

    // The smallest F, at the point where the proximal gradient mapping falls below 1e-11. The curvature of
    // f is at most the edge count (each state sets one weight per edge), so steps of 1 / (m + lam2) descend.
    long double optimum(double lam1, double lam2) const {
        const long double s = 1.0L / (edges.size() + lam2);
        std::vector<long double> x(dim(), 0), y = x, next_x(dim()), g;
        long double t = 1;
        for (int k = 0; k < 5000; ++k) {
            value(y, &g);
            long double mapping = 0, uphill = 0;
            for (std::size_t i = 0; i < dim(); ++i) {
                const long double z = y[i] - s * (g[i] + lam2 * y[i]), cut = s * lam1;
                next_x[i] = z > cut ? z - cut : z < -cut ? z + cut : 0;
                mapping = std::max(mapping, std::fabs(next_x[i] - y[i]) / s);
                uphill += (y[i] - next_x[i]) * (next_x[i] - x[i]);
            }
            if (mapping < 1e-11L) return penalised(next_x, lam1, lam2);
            // FISTA's momentum, restarted when it points uphill.
            const long double t_next = uphill > 0 ? 1 : (1 + std::sqrt(1 + 4 * t * t)) / 2;
            for (std::size_t i = 0; i < dim(); ++i) y[i] = next_x[i] + (t - 1) / t_next * (next_x[i] - x[i]);
            if (uphill > 0) y = next_x;
            x = next_x;
            t = t_next;
        }
        ADD_FAILURE() << "the reference solver did not converge";
        return penalised(x, lam1, lam2);
    }

private:
    struct Edge {
        std::size_t s, t, base;
    };
    std::vector<std::size_t> Y;
    std::vector<Edge> edges;
    std::vector<long double> emp;
    std::vector<std::size_t> cells; // per joint state, the weight of each edge

    bool next(std::vector<std::size_t>& x) const {
        for (std::size_t v = 0; v < x.size(); ++v) {
            if (++x[v] < Y[v]) return true;
            x[v] = 0;
        }
        return false;
    }
};

// The first k columns of a CSV file, header included.
std::string first_columns(const std::string& path, std::size_t k) {
    std::ifstream file(path);
    std::string text;
    for (std::string line; std::getline(file, line);) {
        std::stringstream fields(line);
        std::string cell, row;
        for (std::size_t j = 0; j < k && std::getline(fields, cell, ','); ++j) row += (j ? "," : "") + cell;
        text += row + "\n";
    }
    return text;
}

std::string breast_cancer_at_the_median();

// The two ten-column tables the l1 fits below run on: the House votes' class and first nine votes, and
// the breast-cancer grades split at their medians.
std::vector<std::pair<const char*, std::string>> ten_column_tables() {
    return {{"House votes", first_columns(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv", 10)},
            {"breast cancer", breast_cancer_at_the_median()}};
}

// The elastic-net step as a host may write it: the ridge lam2 w added into the gradient it is handed,
// then the l1 step.
void ridge_into_gradient(QZ::OptState<std::uint64_t, double>* o) {
    for (std::uint64_t i = 0; i < o->dim; ++i) o->gradient[i] += o->lam2 * o->weights[i];
    soft_threshold(o);
}

// Elastic-net fits of 300 steps from zero weights on a chain, junction tree, with a hook that adds its
// ridge into the gradient it is handed, end at the optimum that enumeration finds. The loop's extra call
// of the hook, which judges each point, wrote that live gradient, so each PL1 step applied the ridge
// twice: those fits ended 0.028 (House votes) and 0.037 (breast cancer) above the optimum, with success.
TEST(FitJudgement, AnElasticNetFitWhoseHookWritesTheGradientEndsAtTheOptimum) {
    for (const auto& [name, table] : ten_column_tables()) {
        std::optional<long double> optimum;
        for (const auto& [optimizer, step] : {std::pair{"PL1", "2"}, std::pair{"FL1", "0.5"}}) {
            SCOPED_TRACE(std::string(name) + " " + optimizer + " STP " + step);
            OpsContext c;
            c.hold_table(table);
            c.run({"SEED 1", "GRA CHAIN", "LDX GPT;", "MODEL;", "ALG JT"});
            c.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&ridge_into_gradient));
            c.run({std::string("ALG ") + optimizer, std::string("STP ") + step, "MIO 300", "EPO 0",
                   "LAM 0.02", "ELAM 0.05", "ESTIMATE;"});
            const auto& io = held_model(c);
            const EnumeratedModel model(io);
            if (!optimum) optimum = model.optimum(0.02, 0.05);
            const long double kept = model.penalised(io.w, 0.02, 0.05);
            EXPECT_LT(kept - *optimum, 1e-6L) << double(kept) << " " << double(*optimum);
            EXPECT_GT(kept - *optimum, -1e-12L) << double(kept) << " " << double(*optimum);
        }
    }
}

// The convergence flag as each step's progress hook saw it.
std::vector<bool> seen_converged;
void record_converged(QZ::OptState<std::uint64_t, double>* o) {
    seen_converged.push_back(o->converged);
}

// A fit that stops by EPO shows the hooks of its last step converged set, and only those. The flag used to
// be set after the hooks had run, so that no hook ever saw it.
TEST(FitJudgement, TheHooksOfTheStepThatConvergesSeeIt) {
    OpsContext c;
    c.hold_table(breast_cancer_at_the_median());
    c.run({"SEED 1", "GRA CHAIN", "LDX GPT;", "MODEL;", "ALG JT"});
    c.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&ridge_into_gradient));
    c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&record_converged));
    seen_converged.clear();
    c.run({"ALG PL1", "STP 2", "MIO 300", "EPO 1e-6", "LAM 0.02", "ELAM 0.05", "ESTIMATE;"});
    c.vm.set(QZ::CBO, std::size_t(0));
    ASSERT_FALSE(seen_converged.empty());
    EXPECT_LT(seen_converged.size(), 300u);
    EXPECT_TRUE(seen_converged.back());
    EXPECT_EQ(std::count(seen_converged.begin(), seen_converged.end(), true), 1);
}

// A hook that writes a value that is not finite at the last step, where no later step judges it: a weight
// or the objective.
enum class Spoiled { NAN_WEIGHT, INF_WEIGHT, NAN_OBJECTIVE };
Spoiled spoiled = Spoiled::NAN_WEIGHT;
void spoil_last_step(QZ::OptState<std::uint64_t, double>* o) {
    if (o->iter != o->maxIter) return;
    if (spoiled == Spoiled::NAN_WEIGHT) o->weights[o->dim / 2] = std::numeric_limits<double>::quiet_NaN();
    if (spoiled == Spoiled::INF_WEIGHT) o->weights[o->dim / 2] = std::numeric_limits<double>::infinity();
    if (spoiled == Spoiled::NAN_OBJECTIVE) o->fval = std::numeric_limits<double>::quiet_NaN();
}

// Under every gradient optimizer, an update or progress hook that leaves a weight or the objective not
// finite at the last step (iter = MIO) is refused as at any other step: the line fails, the weights and
// RES as they were. Each of those fits ended with success, the weight kept, or RES NaN.
TEST(FitJudgement, AHookThatSpoilsTheLastStepIsRefused) {
    const struct {
        Spoiled spoil;
        const char* name;
    } spoils[] = {{Spoiled::NAN_WEIGHT, "NaN weight"},
                  {Spoiled::INF_WEIGHT, "+inf weight"},
                  {Spoiled::NAN_OBJECTIVE, "NaN objective"}};
    OpsContext c;
    c.run({HOUSE_VOTES, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "TREE 1", "STP 0.5", "MIO 3",
           "RES 7.5"});
    const auto& io = held_model(c);
    const std::vector<double> start(io.w, io.w + io.dim);
    for (const char* optimizer : {"GD", "PL1", "FL1"}) {
        for (const QZ::VarType hook : {QZ::CBU, QZ::CBO}) {
            for (const auto& t : spoils) {
                SCOPED_TRACE(std::string(optimizer) + (hook == QZ::CBU ? " CBU " : " CBO ") + t.name);
                spoiled = t.spoil;
                c.vm.set(hook, reinterpret_cast<std::size_t>(&spoil_last_step));
                const std::string what = c.run_error({std::string("ALG ") + optimizer, "ESTIMATE;"});
                c.vm.set(hook, std::size_t(0));
                EXPECT_TRUE(qz_test::begins_with(what, "ESTIMATE diverged")) << what;
                EXPECT_NE(what.find("hooks"), std::string::npos) << what;
                EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), start);
                EXPECT_EQ(c.real(QZ::RES), 7.5);
            }
        }
    }
}

// The number of steps a fit makes, as its progress hook counts them, and a factor the hook scales each
// step's norm by.
std::size_t norm_hook_calls = 0;
double norm_hook_factor = 1;
void scale_norm(QZ::OptState<std::uint64_t, double>* o) {
    ++norm_hook_calls;
    o->norm *= norm_hook_factor;
}

// Convergence is judged on each step's own norm, before its hooks: a progress hook that halves or doubles
// every step's norm leaves the step at which the fit converges where it is without the hook (gradient
// descent on the House votes' chain and Chow-Liu tree, EPO 1e-3). The test compared with a best norm that
// kept the hook's value: halving, the fits never converged (300 of 300 steps); doubling, most did not.
TEST(FitJudgement, AHookThatRewritesTheNormDoesNotMoveConvergence) {
    for (const char* graph : {"CHAIN", "CHOWLIU"}) {
        for (const char* step : {"0.5", "2"}) {
            std::optional<std::size_t> plain;
            for (const double factor : {1.0, 0.5, 2.0}) {
                SCOPED_TRACE(std::string(graph) + " STP " + step + " factor " + std::to_string(factor));
                OpsContext c;
                c.run({"SEED 1", HOUSE_VOTES, "LDX DPT;", std::string("GRA ") + graph, "LDX GPT;", "MODEL;",
                       "ALG JT", "ALG GD", std::string("STP ") + step, "EPO 1e-3", "MIO 300"});
                c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&scale_norm));
                norm_hook_calls = 0;
                norm_hook_factor = factor;
                c.run({"ESTIMATE;"});
                if (!plain) plain = norm_hook_calls;
                EXPECT_LT(*plain, 300u);
                EXPECT_EQ(norm_hook_calls, *plain);
            }
        }
    }
}

// An l1 fit lowers the penalised objective f + LAM |w|_1 while it may raise the smooth f; a fit is judged
// by the objective it minimises. From an l1 fit that converged (FISTA, LAM 0.02, EPO 1e-6), fits of 100
// steps without a convergence test with the same LAM succeed under either optimizer and every step size,
// and so do warm starts towards a larger LAM; none ends above its start's penalised objective, which
// enumeration computes. Judged by f, all of those on the breast-cancer table and the warm starts on the
// House votes were refused as fits that ended above their start.
TEST(FitJudgement, AnL1FitIsJudgedByThePenalisedObjective) {
    const auto mutable_weights = [](OpsContext& c) {
        return static_cast<QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT))->w;
    };
    for (const auto& [name, table] : ten_column_tables()) {
        OpsContext c;
        c.hold_table(table);
        c.run({"SEED 1", "GRA CHAIN", "LDX GPT;", "MODEL;", "ALG JT"});
        c.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&soft_threshold));
        c.run({"ALG FL1", "STP 0.5", "LAM 0.02", "MIO 2000", "ESTIMATE;", "EPO 0"});
        const auto& io = held_model(c);
        const EnumeratedModel model(io);
        const std::vector<double> converged(io.w, io.w + io.dim);
        const struct {
            const char* optimizer;
            const char* step;
            double lam;
        } fits[] = {{"PL1", "2", 0.02},    {"PL1", "0.5", 0.02},  {"PL1", "0.1", 0.02}, {"PL1", "0.02", 0.02},
                    {"FL1", "2", 0.02},    {"FL1", "0.5", 0.02},  {"FL1", "0.1", 0.02}, {"FL1", "0.02", 0.02},
                    {"PL1", "0.5", 0.025}, {"FL1", "0.5", 0.025}, {"PL1", "0.5", 0.05}, {"FL1", "0.5", 0.05},
                    {"PL1", "2", 0.1},     {"FL1", "0.1", 0.1}};
        for (const auto& fit : fits) {
            SCOPED_TRACE(std::string(name) + " " + fit.optimizer + " STP " + fit.step + " LAM " +
                         std::to_string(fit.lam));
            std::copy(converged.begin(), converged.end(), mutable_weights(c));
            const long double start = model.penalised(converged.data(), fit.lam, 0);
            EXPECT_NO_THROW(c.run({std::string("ALG ") + fit.optimizer, std::string("STP ") + fit.step,
                                   "LAM " + std::to_string(fit.lam), "MIO 100", "ESTIMATE;"}));
            const long double kept = model.penalised(io.w, fit.lam, 0);
            EXPECT_LE(kept, start + 1e-12L) << double(kept) << " " << double(start);
        }
    }
}

// The gradient norm at the start as the update hook sees it, and the weights of each step as the progress
// hook sees them.
double start_norm = 0;
void record_start_norm(QZ::OptState<std::uint64_t, double>* o) {
    if (o->iter == 0) start_norm = o->norm;
}
std::vector<std::vector<double>> step_weights;
void record_step_weights(QZ::OptState<std::uint64_t, double>* o) {
    step_weights.emplace_back(o->weights, o->weights + o->dim);
}

// When a start that is already optimal succeeds under PL1 and FL1 with the same LAM and any STP: from the
// optimum to the rounding of its weights, the closed form of a chain (LAM 0, its gradient norm within
// rounding), the first step stays within rounding however large, and the fit keeps the start. A start
// optimal only to the rounding of its objective (an l1 fit of 2000 steps) still has a gradient that a step
// of 1e6 turns into a real rise, which enumeration confirms far beyond rounding: that fit is refused as
// one that never left its start, the weights unchanged.
TEST(FitJudgement, AnOptimalStartSucceedsUnderAnyStepAndANearlyOptimalOneMayNot) {
    const std::string table = ten_column_tables()[0].second;
    OpsContext c;
    c.hold_table(table);
    c.run({"SEED 1", "GRA CHAIN", "LDX GPT;", "MODEL;", "ALG JT", "CLOSEDFORM;"});
    c.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&soft_threshold));
    const auto& io = held_model(c);
    const std::vector<double> optimum(io.w, io.w + io.dim);
    for (const char* optimizer : {"PL1", "FL1"}) {
        for (const char* step : {"1000", "1e6", "1e8"}) {
            SCOPED_TRACE(std::string(optimizer) + " STP " + step);
            std::copy(optimum.begin(), optimum.end(), io.w);
            c.vm.set(QZ::CBU, reinterpret_cast<std::size_t>(&record_start_norm));
            EXPECT_NO_THROW(c.run({std::string("ALG ") + optimizer, "LAM 0", std::string("STP ") + step,
                                   "MIO 3", "ESTIMATE;"}));
            c.vm.set(QZ::CBU, std::size_t(0));
            EXPECT_LT(start_norm, 1e-14);
            EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), optimum);
        }
    }

    c.run({"INITZERO;", "ALG FL1", "STP 0.5", "LAM 0.02", "EPO 0", "MIO 2000", "ESTIMATE;"});
    const std::vector<double> fitted(io.w, io.w + io.dim);
    const EnumeratedModel model(io);
    c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&record_step_weights));
    step_weights.clear();
    const std::string what = c.run_error({"ALG PL1", "STP 1e6", "MIO 1", "ESTIMATE;"});
    c.vm.set(QZ::CBO, std::size_t(0));
    EXPECT_TRUE(qz_test::begins_with(what, "ESTIMATE never left its start")) << what;
    EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), fitted);
    ASSERT_EQ(step_weights.size(), 1u);
    const long double rise =
        model.penalised(step_weights[0].data(), 0.02, 0) - model.penalised(fitted.data(), 0.02, 0);
    EXPECT_GT(rise, 1e-10L) << double(rise);
}

// The breast-cancer fixture with the class first, then the nine grades as "hi" above their column's
// median and "lo" at or below it; a missing grade stays missing.
std::string breast_cancer_at_the_median() {
    std::ifstream file(std::string(QZ_TEST_DATA_DIR) + "/BreastCancer.csv");
    std::string line;
    std::getline(file, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(file, line)) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    const std::size_t grades = 9;
    std::vector<double> median(grades);
    for (std::size_t j = 0; j < grades; ++j) {
        std::vector<double> v;
        for (const auto& r : rows)
            if (r[j] != "?") v.push_back(std::stod(r[j]));
        std::sort(v.begin(), v.end());
        median[j] = (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
    }
    std::string text = "class";
    for (std::size_t j = 0; j < grades; ++j) text += ",g" + std::to_string(j);
    text += "\n";
    for (const auto& r : rows) {
        text += r[grades];
        for (std::size_t j = 0; j < grades; ++j)
            text += "," + (r[j] == "?" ? r[j] : std::stod(r[j]) > median[j] ? "hi" : "lo");
        text += "\n";
    }
    return text;
}

// Gradient descent from zero weights, whose objective is 10 ln 2 (ten binary columns), with steps that
// overshoot: a step falls below the start, the later ones rise, and no step's gradient norm is below the
// start's, so the fit keeps its start. That fall was given up: the line fails naming STP, the weights
// and RES unchanged. The chain with STP 7; the chain with 3 chords with STP 5 and 10.
TEST(FitJudgement, AFitThatKeptItsStartAfterAFallIsRefused) {
    const std::string table = breast_cancer_at_the_median();
    const TempFile chords("qz_chain10_chords", chain_with_chords(10, {{0, 5}, {2, 8}, {3, 9}}));
    const struct {
        bool chords;
        const char* step;
    } cases[] = {{false, "7"}, {true, "5"}, {true, "10"}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.chords ? "chords" : "chain") + " STP " + t.step);
        OpsContext c;
        c.hold_table(table);
        c.run({"SEED 1", t.chords ? "GRA FILE" : "GRA CHAIN", t.chords ? chords.line() : "", "LDX GPT;",
               "MODEL;", "ALG JT", "ALG GD", std::string("STP ") + t.step, "MIO 5", "RES 7.5"});
        c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&record_step));
        step_objectives.clear();
        const std::string what = c.run_error({"ESTIMATE;"});
        c.vm.set(QZ::CBO, std::size_t(0));
        ASSERT_EQ(step_objectives.size(), 5u);
        EXPECT_LT(*std::min_element(step_objectives.begin(), step_objectives.end()),
                  10 * std::log(2.0) - 0.1);
        EXPECT_TRUE(qz_test::begins_with(what, "ESTIMATE kept its start although a step fell below it"))
            << what;
        EXPECT_NE(what.find(std::string("lower the step size STP (now ") + t.step + ")"), std::string::npos)
            << what;
        const auto& io = held_model(c);
        EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), std::vector<double>(io.dim, 0.0));
        EXPECT_EQ(c.real(QZ::RES), 7.5);
    }
}

// Every row of three binary columns once: the chain's closed form is the exact optimum, every state
// equally likely, objective 3 ln 2. Under SQM the objective is an estimate within SQM's stated bound
// (at most 0.05), so a few small steps from there differ from the start only within that bound, by
// amounts that change with the seed: each fit succeeds, with RES within 0.05 of 3 ln 2 (the point kept
// is within 1e-3 of the optimum's objective). Five of these six were refused, depending on the seed, as
// fits that rose above their start or never left it.
TEST(FitJudgement, ASampledObjectiveIsJudgedWithinItsStatedAccuracy) {
    std::string table = "a,b,c\n";
    for (int x = 0; x < 8; ++x)
        for (int v = 2; v >= 0; --v) table += std::to_string((x >> v) & 1) + (v > 0 ? "," : "\n");
    for (const char* degree : {"3", "4"}) {
        for (const char* seed : {"1", "2", "3"}) {
            SCOPED_TRACE(std::string("KXX ") + degree + " SEED " + seed);
            OpsContext c;
            c.hold_table(table);
            c.run({"GRA CHAIN", "LDX GPT;", "MODEL;", "CLOSEDFORM;", "RES 7.5"});
            EXPECT_NO_THROW(c.run({"ALG SQM", std::string("KXX ") + degree, "ALG GD", "STP 0.1", "MIO 5",
                                   std::string("SEED ") + seed, "ESTIMATE;"}));
            EXPECT_NEAR(c.real(QZ::RES), 3 * std::log(2.0), 0.05 + 1e-3);
        }
    }
}

} // namespace
