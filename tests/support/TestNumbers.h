#pragma once
// Numbers the cases share: pi, and the values that are no number and infinity, which they
// feed to readers and poses.
#include <limits>
#include <numbers>

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
