// INFER's marginals array is the same whatever team reads it out: compared bit for bit with the marginals
// an engine of the same model answers call by call on one thread, for several thread counts.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "ops_fixture.h"
#include "qz/bp/lbp.h"
#include "qz/core/team.h"

namespace {

template <typename C>
class MarginalReadout : public ::testing::Test, public OpsContext {
protected:
    void SetUp() override { QZ::assume_free_cores(1024); } // form the teams asked for on a busy machine
    void TearDown() override {
        QZ::assume_free_cores(0);
        omp_set_num_threads(threads_before_);
    }
    const int threads_before_ = omp_get_max_threads();
};
TYPED_TEST_SUITE(MarginalReadout, FloatConfigs);

TYPED_TEST(MarginalReadout, SameArrayForEveryTeam) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    // Long enough for several chunks of vertices and edges where the index width allows (8-bit indices
    // hold at most 127 message entries).
    const std::size_t n = sizeof(I) == 1 ? 20 : 5000;
    std::vector<std::size_t> Y(n);
    for (std::size_t v = 0; v < n; ++v) Y[v] = v % 7 == 3 ? 3 : 2;
    auto* io = this->template hold_chain<I, V>(Y);
    for (std::size_t i = 0; i < io->dim; ++i) io->w[i] = static_cast<V>(std::sin(0.37 * double(i) + 1.1));
    this->vm.set(QZ::MIL, std::size_t(5));
    this->set_real(QZ::EPL, 0.0);

    // The reference: an engine of the same model, run and read through its virtual calls, one by one.
    omp_set_num_threads(1);
    std::mt19937 rng(1);
    QZ::LBP<I, V> ref(io->G, io->Y, &rng, io->w, false);
    ref.setMaxIter(5);
    ref.setEpsilon(V(0));
    ref.infer(0);
    const std::vector<double> expected = marginals_one_by_one<I, V>(ref, *io);

    for (const int threads : {1, 2, 3, 8}) {
        this->vm.set(QZ::OMP, static_cast<std::size_t>(threads));
        this->vm.inferFunc();
        EXPECT_EQ(this->real(QZ::LNZ), double(ref.A())) << threads << " threads";
        std::size_t differ = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const double got = this->vm.getPr(i);
            if (std::memcmp(&got, &expected[i], sizeof got) != 0) ++differ;
        }
        EXPECT_EQ(differ, 0u) << threads << " threads";
        EXPECT_THROW(this->vm.getPr(expected.size()), std::out_of_range);
    }
}

} // namespace
