// Message texts of optimizers and iterative engines: the settings they refuse before they run.
#pragma once

#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

// A convergence threshold (EPL, EPO) below 0 or NaN, which would end the iterations at once or never.
inline std::string threshold_not_at_least_zero(const char* reg, double x) {
    return std::string(reg) + " must be a convergence threshold of 0 or more, not " + detail::g(x);
}

inline constexpr char EA11_NEEDS_TWO_VALUES[] = "EA11 needs at least 2 values per weight (KXX >= 2)";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_NEED_AT[] =
    "IntGD: the group boundaries need at least one entry";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_MUST[] = "IntGD: the group boundaries must ascend";
inline constexpr char INTGD_A_GROUP_REACHES_PAST_THE[] =
    "IntGD: a group reaches past the objective's weights";

} // namespace QZ::msg
