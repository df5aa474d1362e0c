// Weights of no finite potential under every engine of the engine table and every operation that runs
// one. The chain a-b-c with every weight 0 but w_ab(0, 1) = +inf and w_bc(1, 0) = -0.4 has the limit
// ln Z = +inf, P(a = 0) = P(b = 1) = 1, P(c = 1) = 0.598688, which engines summing exp(weight) cannot reach
// (inf/inf is NaN); the same +inf comes from an Ising model whose finite parameters decode past the range
// and from 1e39 stored in a float model. Each operation refuses naming the edge and the states, with LNZ
// and the stored weights as they were, never NaN with success.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/context.h"
#include "qz/core/words.h"
#include "qz/ops/engine_traits.h"

namespace {

using I = std::uint32_t;

struct WeightCase {
    const char* name;
    bool single;     // float weights
    const char* rep; // the model's representation: ISING decodes its parameters into the weights
    std::vector<std::string> lines;
    const char* refusal;
    std::size_t weight; // a stored weight (or parameter) the lines write
    double stored;      // its value, as the container holds it
};

const WeightCase CASES[] = {
    {"w_ab(0, 1) = +inf",
     false,
     "NONE",
     {"GP1 inf", "GP2 1", "STW GP2 GP1;", "GP1 -0.4", "GP2 6", "STW GP2 GP1;"},
     "the weight of edge 0 (vertices 0 and 1) at states 0 and 1 is +inf",
     1,
     HUGE_VAL},
    {"w_bc(1, 1) = NaN",
     false,
     "NONE",
     {"GP1 0", "GP2 0", "DIV GP1 GP2;", "GP2 7", "STW GP2 GP1;"},
     "the weight of edge 1 (vertices 1 and 2) at states 1 and 1 is NaN",
     7,
     NAN},
    {"Ising parameters of vertex a and edge ab at 1e308, summed into w_ab(1, 1)",
     false,
     "ISING",
     {"GP1 1e308", "GP2 0", "STW GP2 GP1;", "GP2 3", "STW GP2 GP1;"},
     "the weight of edge 0 (vertices 0 and 1) at states 1 and 1 is +inf",
     3,
     1e308},
    {"1e39 in a float model",
     true,
     "NONE",
     {"GP1 1e39", "GP2 2", "STW GP2 GP1;"},
     "the weight of edge 0 (vertices 0 and 1) at states 1 and 0 is +inf",
     2,
     HUGE_VAL},
};

// The value of the stored weight k, read by the context's LDW.
double stored_weight(qz_test::Context& c, std::size_t k) {
    c.run({"GP8 " + std::to_string(k), "LDW GP9 GP8;"});
    return c.real(QZ::GP9);
}

TEST(WeightWithoutPotential, EveryEngineAndOperationRefusesNamingTheWeight) {
    for (const WeightCase& wc : CASES) {
        for (const auto& row : QZ::ops::engine_table<I, double>()) {
            if (row.inf == QZ::codes::EXTERN) continue; // no host factory
            const std::string word = QZ::words::word_of(QZ::words::ENGINE, row.inf);
            std::vector<std::vector<std::string>> ops = {{"SLW false", "TREE false", "INFER;"},
                                                         {"SLW false", "TREE true", "INFER;"},
                                                         {"SLW true", "INFER;"},
                                                         {"SCORE;"},
                                                         {"DEL DPT;", "PAM 0", "GNU 2", "GRE 3", "SAMPLE;"},
                                                         {"ALG GD", "STP 0.1", "MIO 2", "ESTIMATE;"}};
            // PSI decodes nothing: it sums the stored values, here finite parameters.
            if (std::string(wc.rep) == "NONE") ops.push_back({"GP3 5", "PSI GP4 GP3;"});
            if (row.traits.honours_observations) {
                ops.push_back({"PREDICT;"});
                ops.push_back({"PAM 1", "SAMPLE;"});
            }
            for (const auto& op : ops) {
                SCOPED_TRACE(word + ": " + op.back() + " " + wc.name);
                qz_test::Context c;
                if (wc.single)
                    c.select<I, float>();
                else
                    c.select<I, double>();
                c.hold_table("a,b,c\n0,0,0\n1,1,1\n0,?,1\n");
                std::vector<std::string> setup = {"GRA CHAIN", "LDX GPT;", std::string("REP ") + wc.rep,
                                                  "MODEL;"};
                setup.insert(setup.end(), wc.lines.begin(), wc.lines.end());
                c.run(setup);
                c.vm.set(QZ::INF, row.inf);
                c.run({"LNZ 7.5"});
                const std::string error = c.run_error(op);
                EXPECT_TRUE(qz_test::begins_with(error, wc.refusal));
                EXPECT_EQ(c.real(QZ::LNZ), 7.5);
                const double w = stored_weight(c, wc.weight);
                if (std::isnan(wc.stored))
                    EXPECT_TRUE(std::isnan(w)) << w;
                else
                    EXPECT_EQ(w, wc.stored);
            }
        }
    }
}

} // namespace
