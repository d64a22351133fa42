#pragma once
// The image preview: raster files decoded to a picture (high bit depths stretched to 8-bit grey, very
// large images downsampled), the zoomable, transformable image view and the "image" handler.

#include <QLoggingCategory>

#include <cstdint>

namespace korvat::toolboxes::glimora::handlers::pallimo {

Q_DECLARE_LOGGING_CATEGORY(lcPallimo)

inline constexpr double ZOOM_STEP = 1.25; ///< factor of one zoom step
inline constexpr double MIN_SCALE = 0.02; ///< smallest display scale
inline constexpr double MAX_SCALE = 64.0; ///< largest display scale
/// Longest side the raster path keeps; a longer image is downsampled to it.
inline constexpr int MAX_DIM = 4096;
/// A file over this many bytes counts as large (the view shows its loading dialog).
inline constexpr std::int64_t LARGE_IMAGE_BYTES = 8388608;
/// A picture whose longest side reaches this counts as large (it is not downsampled at exactly this).
inline constexpr int LARGE_IMAGE_DIM = MAX_DIM;

} // namespace korvat::toolboxes::glimora::handlers::pallimo

#include <korvat/toolboxes/glimora/handlers/pallimo/image_preview_handler.h>
#include <korvat/toolboxes/glimora/handlers/pallimo/image_viewer.h>
