#pragma once
// The preview toolbox window: one tab per file, a handler per file chosen through the host's
// handler registry, a toolbar of zoom and transform actions and a status bar that follow the
// active tab, welcome and message pages, and file intake from the Open dialog and drag and drop.
//
// Names follow the toolbox's own vocabulary; members that start with an underscore are the
// window's internals, protected so that tests can reach them through a subclass.

#include <korvat/toolboxes/glimora/tab_record.h>

#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QIcon;
class QLabel;
class QMimeData;
class QPainter;
class QTabWidget;
class QToolBar;

namespace korvat::toolboxes::glimora {

class ElidedStatusLabel;
class PreviewHandlerRegistry;
class ViewStateWatch;

class Glimora : public QMainWindow {
    Q_OBJECT

public:
    /// Made by the host's toolbox manager. `app_context` is the host's application context: the
    /// window keeps it for the host and never reads it. The host may hand every toolbox further named
    /// `options`; this window takes none of them and ignores them all. The window deletes itself once
    /// closed.
    explicit Glimora(QWidget* parent = nullptr, QObject* app_context = nullptr, const QVariantMap& options = {});
    ~Glimora() override;

    /// Shows the file in a tab: re-activates the tab that already shows it, opens a preview tab
    /// through the handler registry, or adds a message tab for a path that is no regular file, that
    /// no handler supports or whose load failed. Throws only what the registry's `get_handler` or the
    /// handler's `create_widget` throws.
    void open_file(const QString& file_path);

    /// The toolbox icon for "windowIcon" and "toolbox"; an empty icon for any other name.
    static QIcon getIcon(const QString& icon_name);

    QObject* const app_context;

    /// Test seam: how a window gets its handler registry (build_default_registry when unset).
    /// Returns the previous factory.
    using RegistryFactory = std::function<std::unique_ptr<PreviewHandlerRegistry>()>;
    static RegistryFactory set_registry_factory(RegistryFactory factory);

    /// Test seam: the multi-file Open dialog (QFileDialog::getOpenFileUrls when unset), given the
    /// parent, the caption and the start folder; it answers with the chosen files' URLs. Returns the
    /// previous dialog function.
    using OpenDialog = std::function<QList<QUrl>(QWidget* parent, const QString& caption, const QString& folder)>;
    static OpenDialog set_open_dialog(OpenDialog dialog);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Tab lifecycle.
    void _build_central();
    QWidget* _find_tab_by_path(const QString& file_path) const;
    void _close_tab(int index);
    void _on_tab_changed(int index);
    std::optional<TabRecord> _current_tab_meta() const;

    // Welcome and message pages, tab titles.
    QWidget* _make_message_page(const QString& title, const QString& detail = {});
    void _add_message_tab(const QString& title, const QString& detail, const QString& file_path);
    void _add_welcome_tab();
    void _remove_welcome_tab();
    QString _tab_title(const QString& file_path) const;
    static QString _shorten_title(const QString& text);

    // Status bar.
    void _build_statusbar();
    void _update_status();

    // Painted toolbar icons: builders use the palette of the moment; drawers only paint.
    QIcon _zoom_icon(const QString& glyph) const;
    QIcon _transform_icon(const QString& kind) const;
    QIcon _folder_icon() const;
    QIcon _reset_icon() const;
    QIcon _rotate_icon() const;
    static void _draw_zoom(QPainter& p, const QString& glyph);
    static void _draw_transform(QPainter& p, const QString& kind);
    static void _draw_folder(QPainter& p);
    static void _draw_reset(QPainter& p);
    static void _draw_rotate(QPainter& p);

    // Toolbar and view actions.
    void _build_toolbar();
    QAction* _action(const QString& text, const QIcon& icon, void (Glimora::*slot)(), bool checkable = false);
    static QString _rotation_label(int degrees);
    void _configure_rotation_button();
    void _update_view_actions();
    void _sync_transform_buttons();
    void _on_zoom_in();
    void _on_zoom_out();
    void _on_reset();
    void _on_flip_vertical();
    void _on_flip_horizontal();
    void _on_transpose();
    void _on_rotate_90();
    void _dispatch_view(const QString& method);

    // File intake.
    void _on_open_clicked();
    static QStringList _paths_from_text(const QString& text);

    std::unique_ptr<PreviewHandlerRegistry> _registry;
    TabMeta _tab_meta;
    QWidget* _welcome_page = nullptr;
    QTabWidget* _tabs = nullptr;

    QLabel* _path_label = nullptr;
    ElidedStatusLabel* _info_label = nullptr;

    QToolBar* _toolbar = nullptr;
    QAction* _open_action = nullptr;
    QAction* _zoom_in_action = nullptr;
    QAction* _zoom_out_action = nullptr;
    QAction* _reset_action = nullptr;
    QAction* _flip_v_action = nullptr;
    QAction* _flip_h_action = nullptr;
    QAction* _transpose_action = nullptr;
    QAction* _rotate_90_action = nullptr;

private:
    void refresh_for_current_tab();
    /// What follows a view action: the status line and the transform buttons.
    void refresh_after_view_action();
    /// A view said that its state changed by itself: refreshes as after a view action, when it is the
    /// current tab's live view.
    void on_view_state_changed(QWidget* view);
    void open_paths_guarded(const QStringList& paths);
    static bool offers_files(const QMimeData* mime);

    /// Relays the views' view_state_changed(); destroyed first, so no view reaches a half-destroyed window.
    std::unique_ptr<ViewStateWatch> _view_watch;
};

} // namespace korvat::toolboxes::glimora
