// MODEL under the structure-learning graph kinds: the learned graph takes the complete graph's
// place in the container and in GPT, the context releases the complete graph, progress reaches
// the host's callback, and refusals leave registers and owned objects as they were.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qz/ops/held.h"

using namespace ops_test;
using namespace QZ;

namespace {

struct Report {
    size_t step, total;
    std::string phase;
    bool operator==(const Report&) const = default;
};
std::vector<Report> reports;
void record(size_t step, size_t total, const char* phase) {
    reports.push_back({step, total, phase});
}

template <typename C>
class Learning : public TypedOpsTest<C> {
protected:
    // The example table (b and c equal in state order, a independent of both) and its complete graph.
    const void* complete_graph(const std::string& kind) {
        this->run({TypeParam::words(), "DFN '" + this->file("abc.csv", ABC) + "'", "LDX DPT;", "GRA " + kind,
                   "LDX GPT;"});
        return this->vm.getP(GPT);
    }
    using TypeParam = C;
};
TYPED_TEST_SUITE(Learning, AllConfigs);

} // namespace

TYPED_TEST(Learning, ChowLiuReplacesTheCompleteGraphEverywhere) {
    using idx_t = typename TypeParam::idx_t;
    const void* kn = this->complete_graph("CHOWLIU");
    const size_t owned = this->vm.objects.size();
    reports.clear();
    this->vm.setRegValByName("CBP", reinterpret_cast<size_t>(&record));
    this->run({"MODEL;"});
    const auto* io = this->io();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(static_cast<const void*>(io->G), this->vm.getP(GPT));
    EXPECT_NE(this->vm.getP(GPT), kn);
    // Informations: (1, 2) ln 2, (0, 2) and (0, 1) 0; the tie goes to the lower edge number, (0, 2).
    EXPECT_EQ(this->edges(*this->template graph<idx_t>()),
              (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
    EXPECT_EQ(this->vm.get(GRA), codes::CHOWLIU);
    EXPECT_EQ(io->gtype, codes::CHOWLIU);
    EXPECT_EQ(this->vm.get(DIM), 8u);
    // The complete graph is gone; the learned graph and the model are the context's.
    EXPECT_EQ(this->vm.objects.find(kn), nullptr);
    EXPECT_EQ(this->vm.objects.size(), owned + 1);
    ASSERT_NE(this->vm.objects.find(this->vm.getP(GPT)), nullptr);
    EXPECT_EQ(this->vm.objects.find(this->vm.getP(GPT))->kind, OwnedKind::GRAPH);
    EXPECT_EQ(reports, (std::vector<Report>{{1, 3, "CHOWLIU"}, {2, 3, "CHOWLIU"}, {3, 3, "CHOWLIU"}}));
    // The learned model is used as any model.
    this->run({"CLOSEDFORM;", "INFER;"});
}

TYPED_TEST(Learning, ElemGMTakesTheFractionInTheValueType) {
    using val_t = typename TypeParam::val_t;
    this->complete_graph("ELEMGM");
    // 0.1 is 0 for integer models: no edge. Floating-point models keep (1, 2), whose equal-state
    // cells score (2/3)·ln 2 against 0 everywhere else: the threshold is the second largest of
    // the 12 magnitudes and the cap 0.3 admits one edge.
    this->run({"PEL 0.1", "MODEL;"});
    EXPECT_EQ(this->vm.get(GEX), std::is_floating_point_v<val_t> ? 1u : 0u);
    EXPECT_EQ(this->vm.get(GRA), codes::ELEMGM);
}

TYPED_TEST(Learning, RefusedFractionsLeaveEverythingAsItWas) {
    const void* kn = this->complete_graph("ELEMGM");
    const size_t owned = this->vm.objects.size();
    for (double pel : {std::nan(""), -0.5, 2.0}) {
        this->vm.setRegValByName("PEL", std::bit_cast<size_t>(pel));
        this->template run_error<std::out_of_range>({"MODEL;"});
        EXPECT_EQ(this->vm.getP(MPT), nullptr);
        EXPECT_EQ(this->vm.getP(GPT), kn);
        EXPECT_EQ(this->vm.objects.size(), owned);
        ASSERT_NE(this->vm.objects.find(kn), nullptr);
    }
}
