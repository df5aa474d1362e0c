// Message texts of the functions a host calls directly, outside a program.
#pragma once

namespace QZ::msg {

inline constexpr char QUANTILE_OUT_OF_DOMAIN[] = "pQ: no quantile of an empty array or at p outside [0, 1]";

} // namespace QZ::msg
