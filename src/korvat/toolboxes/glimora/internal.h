#pragma once
// Internals of the preview window module, shared by its source files and its tests.

#include <korvat/utils/guarded.h>

#include <QIcon>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QColor;
class QPainter;

namespace korvat::toolboxes::glimora {

Q_DECLARE_LOGGING_CATEGORY(lcGlimora)

inline constexpr int ICON_SIZE = 21; ///< side of the painted toolbar icons, in pixels
inline constexpr int ROTATE_BUTTON_MIN_WIDTH = 60; ///< room for "270°" beside the rotate icon
inline constexpr int INFO_LABEL_MAX_WIDTH = 300; ///< cap of the status label's width hint
inline constexpr char UNSUPPORTED_MESSAGE[] = "Preview is not supported for this file type.";

// Painted icons: thin outlines in one pen, no image files.

/// A line from (x1, y1) to (x2, y2) with an open arrowhead of two `head`-long strokes at its end.
void _arrow_segment(QPainter& painter, qreal x1, qreal y1, qreal x2, qreal y2, qreal head = 3.0);
/// An icon of two ICON_SIZE pixmaps painted by `draw`: Normal/Off in `color`, then Disabled/Off in
/// `disabled_color`.
QIcon _painted_icon(const std::function<void(QPainter&)>& draw, const QColor& color, const QColor& disabled_color);

/// The toolbox icon (16, 24 and 32 pixels), painted on the first call and cached for the process.
QIcon _make_preview_icon();
/// Paints the toolbox icon's shapes for a pixmap of `side` pixels, pen and brush included.
void _draw_preview_icon(QPainter& painter, int side);
/// Whether the toolbox icon has been built and cached.
bool _preview_icon_cached();

// Paths, in the manner of POSIX path names: no file-system access, symbolic links kept.

/// `path` made absolute against the current folder, "." and ".." segments and repeated separators
/// collapsed; an empty path stays empty.
QString absolute_path(const QString& path);
/// The part before the last '/', without trailing separators unless it is the root. (The file name,
/// the part after the last '/', is QFileInfo::fileName(), which does not touch the file system either.)
QString dir_name(const QString& path);

/// `text` for a tool tip: unchanged when the tool tip would show it as plain text anyway, otherwise
/// escaped, so a path or error text that looks like markup never loads resources or renders as HTML.
QString plain_tool_tip(const QString& text);

/// The message text of an error.
inline QString error_text(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

/// Runs `fn` at an entry point of the toolkit's event handling (a slot or an event handler), where
/// no error may escape into the event loop: a handler that breaks its contract is logged instead.
template <typename Fn>
void guarded(const char* what, Fn&& fn) noexcept
{
    utils::guarded(lcGlimora, what, std::forward<Fn>(fn));
}

} // namespace korvat::toolboxes::glimora
