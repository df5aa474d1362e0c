// The bound on the log error of an SQM answer: where no sum bounds log Z, and that the rounding it allows for
// covers what running sums in double and in long double lose on a sum of known value.
#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

#include "qz/sqm/error_bound.h"

namespace {

TEST(SqmAnswerBound, InfiniteWhereNoSumBoundsLogZ) {
    struct Case {
        const char* what;
        double s, magnitude, roundings, rest, delta;
    };
    const Case cases[] = {
        {"zero sum", 0, 1, 10, 0, 0.01},
        {"negative sum", -1, 1, 10, 0, 0.01},
        {"sum not a number", std::nan(""), 1, 10, 0, 0.01},
        {"N eps at 1/2", 1, 0.1, 0.5 / DBL_EPSILON, 0, 0.01},
        {"fit off by a factor 2", 1, 1, 10, 0, 1},
        {"terms left out as large as the sum", 1, 0, 10, 1, 0.01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QZ::sqm_answer_bound(c.s, c.magnitude, c.roundings, c.rest, c.delta, FLT_EPSILON, 0, 0),
                  std::numeric_limits<double>::infinity())
            << c.what;
}

// t0 + sum_i (x_i - x_i) is exactly t0: every large x_i takes low bits of the running sum with it.
TEST(SqmAnswerBound, CoversTheRoundingOfRunningSums) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> big(1e6, 1e7);
    const double t0 = 0.1;
    std::vector<double> terms{t0};
    for (int i = 0; i < 500; ++i) {
        const double x = big(rng);
        terms.push_back(x);
        terms.push_back(-x);
    }
    double s = 0, m = 0;
    long double sl = 0, ml = 0;
    for (const double t : terms) {
        s += t;
        m += std::abs(t);
        sl += t;
        ml += std::abs(t);
    }
    const double k = 4, T = double(terms.size());
    const double exact = std::log(t0);
    ASSERT_NE(s, t0); // the sum in double does round
    const double in_double = QZ::sqm_answer_bound(s, m, T + k + 2, 0, 0, DBL_EPSILON, 0, 0);
    EXPECT_LT(in_double, 0.05);
    EXPECT_GE(in_double, std::abs(std::log(s) - exact));
    const double in_long = QZ::sqm_answer_bound(double(sl), double(ml), T + k + 4, 0, 0, DBL_EPSILON, 0, 0);
    EXPECT_LT(in_long, 0.05);
    EXPECT_GE(in_long, std::abs(std::log(double(sl)) - exact));
}

} // namespace
