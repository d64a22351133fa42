#pragma once
// Module-wide constants and the module's logging category.

#include <QLoggingCategory>

#include <cstdint>

namespace korvat::toolboxes::glimora::handlers::tessaron {

Q_DECLARE_LOGGING_CATEGORY(lcTessaron)

/// One zoom step of the volume view: zoom in draws the picture larger by this factor, zoom out smaller.
inline constexpr double ZOOM_FACTOR = 1.25;
/// How many slices the value-range estimate aims to read.
inline constexpr int SAMPLE_SLICES = 32;
/// The signed 32-bit range that Qt spin boxes hold; the default bounds of `_clamp_int`.
/// (INT32_MIN and INT32_MAX are macros of <cstdint>, hence the names.)
inline constexpr std::int64_t INT32_LOWEST = -2147483648LL;
inline constexpr std::int64_t INT32_HIGHEST = 2147483647LL;

} // namespace korvat::toolboxes::glimora::handlers::tessaron
