// Message texts of optimizers: the settings an optimizer refuses before it runs.
#pragma once

namespace QZ::msg {

inline constexpr char EA11_NEEDS_TWO_VALUES[] = "EA11 needs at least 2 values per weight (KXX >= 2)";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_NEED_AT[] =
    "IntGD: the group boundaries need at least one entry";
inline constexpr char INTGD_THE_GROUP_BOUNDARIES_MUST[] = "IntGD: the group boundaries must ascend";
inline constexpr char INTGD_A_GROUP_REACHES_PAST_THE[] =
    "IntGD: a group reaches past the objective's weights";

} // namespace QZ::msg
