// INFER with the junction-tree engine (INF = JT): exact in every mode, the observed first row included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ops_fixture.h"
#include "qz/infer/exhaustive_engine.h"

namespace {

template <typename C>
class JunctionTreeInfer : public ::testing::Test, public OpsContext {};
TYPED_TEST_SUITE(JunctionTreeInfer, FloatConfigs);

// LNZ and the whole marginals array equal exhaustive inference conditioned on the first row (vertices 0
// and 3 observed, 1 and 2 missing), with SLW off and on: the junction-tree engine ignores the mode and
// answers for itself, never through exhaustive masses.
TYPED_TEST(JunctionTreeInfer, MatchesExhaustiveInferenceInEveryMode) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table("a,b,c,d\ny,?,?,p\nx,v,u,q\ny,w,t,p\n");
    auto* io = this->template hold_chain<I, V>({});
    for (size_t i = 0; i < io->dim; ++i) io->w[i] = static_cast<V>(2 * std::sin(1.3 * double(i) + 0.2));
    QZ::ExhaustiveEngine<I, V> reference(io->G, io->Y, &this->vm.rng(), io->w);
    reference.observe(0, 0);
    reference.observe(3, 0);
    reference.infer(0);

    const std::vector<double> expected = marginals_one_by_one<I, V>(reference, *io);

    const double tol = std::is_same_v<V, float> ? 1e-5 : 1e-12;
    this->vm.set(QZ::INF, size_t(QZ::codes::JT));
    for (const bool slow : {false, true}) {
        this->vm.set(QZ::SLW, slow);
        this->vm.inferFunc();
        EXPECT_NEAR(this->real(QZ::LNZ), double(reference.A()), tol) << "slow " << slow;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(this->vm.getPr(i), expected[i], tol) << i << " slow " << slow;
    }
}

} // namespace
