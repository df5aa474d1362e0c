// The engine table tells the truth about the engines it builds: an engine said to honour observations
// answers the conditional marginals, and one read from its masses after SLW answers the exact ones, both
// against a brute-force sum over every state of a small chain in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ops_fixture.h"
#include "qz/core/words.h"
#include "qz/ops/engine_traits.h"

namespace {

template <typename C>
class EngineTraitsTable : public ::testing::Test, public OpsContext {};
TYPED_TEST_SUITE(EngineTraitsTable, FloatConfigs);

// The marginal of state x at vertex v of the chain with states Y and weights w (edge e = (e, e + 1) at
// offset off[e], entry a Y[e + 1] + b), over the states with vertex 0 at `fixed` (none when negative).
template <typename val_t>
long double brute_marginal(const std::vector<std::size_t>& Y, const val_t* w, std::size_t v, std::size_t x,
                           long fixed) {
    const std::size_t n = Y.size();
    std::vector<std::size_t> off(n, 0), s(n, 0);
    for (std::size_t e = 1; e + 1 < n; ++e) off[e] = off[e - 1] + Y[e - 1] * Y[e];
    long double total = 0, hit = 0;
    for (;;) {
        if (fixed < 0 || s[0] == std::size_t(fixed)) {
            long double energy = 0;
            for (std::size_t e = 0; e + 1 < n; ++e)
                energy += (long double)w[off[e] + s[e] * Y[e + 1] + s[e + 1]];
            const long double p = std::exp(energy);
            total += p;
            if (s[v] == x) hit += p;
        }
        std::size_t i = 0;
        while (i < n && ++s[i] == Y[i]) s[i++] = 0;
        if (i == n) break;
    }
    return hit / total;
}

TYPED_TEST(EngineTraitsTable, RowsHonourWhatTheySay) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    using Engine = QZ::InferenceAlgorithm<I, V>;
    const std::vector<std::size_t> Y{2, 3, 2, 2};
    auto* io = this->template hold_chain<I, V>(Y);
    for (std::size_t i = 0; i < io->dim; ++i) io->w[i] = static_cast<V>(std::sin(0.7 * double(i) + 0.3));
    const double tol = std::is_same_v<V, float> ? 2e-4 : 1e-9;

    // Every row of the table, so that a new engine is held to what its row says.
    for (const auto& table_row : QZ::ops::engine_table<I, V>()) {
        const auto* row = &table_row;
        const std::string word = QZ::words::word_of(QZ::words::ENGINE, row->inf);
        EXPECT_EQ((QZ::ops::engine_row<I, V>(row->inf)), row) << word;
        QZ::ops::EngineRegisters r;
        r.inf = row->inf;
        r.max_iter = 100;
        r.epsilon = 0;
        r.k = 4;
        std::mt19937 rng(1);
        std::unique_ptr<Engine> engine(row->build(r, *io, rng));
        if (!engine) continue; // the host's engine, with no factory in EXT
        engine->setMaxIter(static_cast<I>(100));

        if (row->traits.honours_observations) {
            engine->observe(0, V(1));
            for (std::size_t v = 1; v < Y.size(); ++v)
                engine->observe(static_cast<I>(v), QZ::unobserved_value<V>());
            engine->infer(Engine::STD);
            for (std::size_t v = 1; v < Y.size(); ++v)
                for (std::size_t x = 0; x < Y[v]; ++x) {
                    V psi = 0, Z = 0;
                    engine->vertex_marginal(static_cast<I>(v), static_cast<I>(x), psi, Z);
                    EXPECT_NEAR(double(psi) / double(Z), double(brute_marginal(Y, io->w, v, x, 1)), tol)
                        << word << " vertex " << v << " state " << x;
                }
            for (std::size_t v = 0; v < Y.size(); ++v)
                engine->observe(static_cast<I>(v), QZ::unobserved_value<V>());
        }
        if (row->traits.masses_after_slw) {
            engine->infer(Engine::SLOW);
            for (std::size_t v = 0; v < Y.size(); ++v)
                for (std::size_t x = 0; x < Y[v]; ++x) {
                    V psi = 0, Z = 0;
                    engine->exhaustive_vertex_marginal(static_cast<I>(v), static_cast<I>(x), psi, Z);
                    EXPECT_NEAR(double(psi) / double(Z), double(brute_marginal(Y, io->w, v, x, -1)), tol)
                        << word << " vertex " << v << " state " << x;
                }
        }
    }
}

} // namespace
