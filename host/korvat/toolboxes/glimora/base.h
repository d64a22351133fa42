#pragma once
// The host's preview framework: the contract between the preview window and the per-kind handlers.

#include <korvat/toolboxes/glimora/transform_state.h>

#include <QString>
#include <QStringList>

class QWidget;

namespace korvat::toolboxes::glimora {

/// One handler per file kind. Handlers keep no per-file state: every operation after
/// `create_widget` receives the tab's view widget, so one object serves every tab of its kind.
/// (The product's ViewHandler<View> implements this contract over a typed view.)
///
/// What a handler may rely on:
/// - Every call comes from the user-interface thread; the widget passed is one this handler created,
///   unless a caller breaks the contract (a handler then fails the load, and otherwise does nothing).
/// - The window may query `status_text`, the capabilities and `transform_state` before
///   `load_file` (the tab becomes current first): they must answer as for a view without a file.
/// - `cleanup` is called at most once per view, when its tab or the window closes or after a failed
///   load; the view is deleted later (deleteLater). A window destroyed without being closed deletes its
///   views without `cleanup`, so a view releases what it holds in its own destructor as well.
/// - The window owns the registry, and with it the handlers, and destroys them before its child
///   widgets, the views: a view's destructor must never reach its handler.
///
/// A view that changes what its handler reports (`status_text`, `transform_state`) by itself, not
/// through a handler operation (a wheel zoom, a fit after a resize), declares the Qt signal
/// `void view_state_changed()` and emits it after each such change; while its tab is current the
/// window then refreshes as after a view action. A view that never changes by itself need not
/// declare it.
///
/// Which calls may throw (std::exception and its subclasses):
/// - `create_widget`: the exception leaves `open_file` to the window's caller;
/// - `load_file`: any exception is a failed load; its message is shown in place of the view;
/// - `cleanup` and the view operations (`zoom_in` ... `rotate_90`): the window logs the failure
///   (a `cleanup` after a failed load is best effort: its failure is dropped).
/// Which must not: `supports` (the registry calls it unguarded), `status_text` (the window calls it
/// unguarded), and `supports_zoom`, `supports_transform` and `transform_state`, whose failure the
/// window takes silently for "no" and the default record.
class BasePreviewHandler {
public:
    BasePreviewHandler(QString name, QString display_name, QStringList extensions);
    virtual ~BasePreviewHandler();
    BasePreviewHandler(const BasePreviewHandler&) = delete;
    BasePreviewHandler& operator=(const BasePreviewHandler&) = delete;

    const QString name; ///< short text, used in the failed-load log
    const QString display_name; ///< shown in the status bar
    const QStringList extensions; ///< lower-case, with the dot

    /// True when the lower-cased last extension of `file_path` is in `extensions`.
    virtual bool supports(const QString& file_path) const;

    /// A new view page; `parent` is optional.
    virtual QWidget* create_widget(QWidget* parent = nullptr) = 0;
    /// Loads the file (an absolute path of an existing file) into the view. Any exception is a failed load.
    virtual void load_file(QWidget* widget, const QString& file_path) = 0;
    /// Releases what the view holds before it is deleted. Base: nothing.
    virtual void cleanup(QWidget* widget);

    virtual bool supports_zoom(QWidget* widget);
    virtual bool supports_transform(QWidget* widget);

    virtual void zoom_in(QWidget* widget);
    virtual void zoom_out(QWidget* widget);
    virtual void fit_to_window(QWidget* widget);
    virtual void reset_view(QWidget* widget);
    virtual void flip_vertical(QWidget* widget);
    virtual void flip_horizontal(QWidget* widget);
    virtual void transpose(QWidget* widget);
    virtual void rotate_90(QWidget* widget);

    /// A copy of the view's orientation. Base: the default record.
    virtual TransformState transform_state(QWidget* widget);
    /// One status line; "" for a view without a file. Must not fail: the window calls it unguarded.
    virtual QString status_text(QWidget* widget);
};

/// The normalized signature of the view signal above, for looking it up in a view's meta-object.
inline constexpr char VIEW_STATE_CHANGED_SIGNAL[] = "view_state_changed()";

/// The lower-cased last extension of a path's file name, with its dot ("" when there is none);
/// a file name's leading dots do not start an extension (".bashrc" has none).
QString last_extension(const QString& file_path);

} // namespace korvat::toolboxes::glimora
