// The toolbar: the Open action and seven view actions that act on the active tab through its
// handler, enabled and checked as the handler reports for the active tab's view.
#include <korvat/toolboxes/glimora/glimora.h>

#include <korvat/toolboxes/glimora/internal.h>

#include <QAction>
#include <QKeySequence>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace korvat::toolboxes::glimora {

namespace {

using ViewOperation = void (BasePreviewHandler::*)(QWidget*);

// Maps the names that the _on_ slots pass to _dispatch_view to handler methods. The strings must
// match on both sides, and a new operation also needs the array size raised.
constexpr std::array<std::pair<const char*, ViewOperation>, 7> VIEW_OPERATIONS{{
    {"zoom_in", &BasePreviewHandler::zoom_in},
    {"zoom_out", &BasePreviewHandler::zoom_out},
    {"reset_view", &BasePreviewHandler::reset_view},
    {"flip_vertical", &BasePreviewHandler::flip_vertical},
    {"flip_horizontal", &BasePreviewHandler::flip_horizontal},
    {"transpose", &BasePreviewHandler::transpose},
    {"rotate_90", &BasePreviewHandler::rotate_90},
}};

// Degrees reduced into 0..359; C++'s remainder keeps the sign of a negative angle.
int normalized_degrees(int degrees)
{
    // For -90 the first remainder is -90, adding 360 gives 270, and 270 stays. For 450 the steps
    // are 90, 450 and 90.
    return ((degrees % 360) + 360) % 360;
}

} // namespace

// Creates the actions and leaves the view actions disabled until _update_view_actions finds a live
// view that supports them. The icons are painted here, with the palette of this moment.
void Glimora::_build_toolbar()
{
    _toolbar = new QToolBar(QStringLiteral("File Preview"), this);
    _toolbar->setObjectName(QStringLiteral("glimoraToolbar"));
    _toolbar->setMovable(false);
    _toolbar->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
    addToolBar(_toolbar);

    _open_action = new QAction(_folder_icon(), QStringLiteral("Open…"), this);
    _open_action->setToolTip(QStringLiteral("Open a file to preview (Ctrl+O)"));
    _open_action->setShortcut(QKeySequence::Open);
    // The slot runs inside Qt's event handling, so it goes through guarded, unlike the view
    // actions, which catch their errors in _dispatch_view.
    connect(_open_action, &QAction::triggered, this, [this] { guarded("Open", [this] { _on_open_clicked(); }); });
    _toolbar->addAction(_open_action);
    _toolbar->addSeparator();

    // Zoom In enlarges, so it carries the plus glyph.
    _zoom_in_action = _action(QStringLiteral("Zoom In"), _zoom_icon(QStringLiteral("+")), &Glimora::_on_zoom_in);
    _zoom_out_action = _action(QStringLiteral("Zoom Out"), _zoom_icon(QStringLiteral("-")), &Glimora::_on_zoom_out);
    _reset_action = _action(QStringLiteral("Reset View"), _reset_icon(), &Glimora::_on_reset);
    _toolbar->addAction(_zoom_in_action);
    _toolbar->addAction(_zoom_out_action);
    _toolbar->addAction(_reset_action);
    _toolbar->addSeparator();

    _flip_v_action = _action(QStringLiteral("Flip Vertical"), _transform_icon(QStringLiteral("flip_v")),
                             &Glimora::_on_flip_vertical, true);
    _flip_h_action = _action(QStringLiteral("Flip Horizontal"), _transform_icon(QStringLiteral("flip_h")),
                             &Glimora::_on_flip_horizontal, true);
    _transpose_action = _action(QStringLiteral("Transpose"), _transform_icon(QStringLiteral("transpose")),
                                &Glimora::_on_transpose, true);
    // The text is empty because it later carries the current angle. _action copies the text into
    // the tool tip, so the tool tip has to be set afterwards.
    _rotate_90_action = _action(QString(), _rotate_icon(), &Glimora::_on_rotate_90, true);
    _rotate_90_action->setToolTip(QStringLiteral("Rotate 90° clockwise"));
    for (QAction* action : {_flip_v_action, _flip_h_action, _transpose_action, _rotate_90_action})
        _toolbar->addAction(action);

    for (QAction* action : {_zoom_in_action, _zoom_out_action, _reset_action, _flip_v_action, _flip_h_action,
                            _transpose_action, _rotate_90_action})
        action->setEnabled(false);

    // Must follow addAction: the toolbar has no button for the action before that.
    _configure_rotation_button();
}

// The window owns the action, and the caller still has to add it to the toolbar. A checkable
// action toggles itself on each click; _sync_transform_buttons then sets it to what the handler
// reports.
QAction* Glimora::_action(const QString& text, const QIcon& icon, void (Glimora::*slot)(), bool checkable)
{
    auto* action = new QAction(icon, text, this);
    action->setCheckable(checkable);
    action->setToolTip(text);
    // The checked argument of `triggered` is not passed on; the view-action slots catch their own errors.
    connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    return action;
}

// Zero gives an empty label, so an unrotated view shows just the icon; 90 gives "90°". Expects
// degrees that are already normalized.
QString Glimora::_rotation_label(int degrees)
{
    if (degrees == 0)
        return QString();
    return QString::number(degrees) + QStringLiteral("°");
}

// Lets this one button show its angle beside the icon and gives it a minimum width. It can be
// repeated freely, and is called after building the toolbar, on each show and after each sync.
// Without a tool button for the action it does nothing.
void Glimora::_configure_rotation_button()
{
    try {
        if (auto* button = qobject_cast<QToolButton*>(_toolbar->widgetForAction(_rotate_90_action))) {
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setMinimumWidth(ROTATE_BUTTON_MIN_WIDTH);
        }
    } catch (const std::exception&) {
        // Only the button's looks are at stake; it stays as it was.
    }
}

void Glimora::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    _configure_rotation_button();
}

// Starts from disabled and enables a group only when the current tab is a live preview whose
// handler supports it. Reset View belongs to the zoom group, not to the transforms.
void Glimora::_update_view_actions()
{
    bool zoomable = false;
    bool transformable = false;
    const std::optional<TabRecord> record = _current_tab_meta();
    if (record && record->is_live_preview()) {
        try {
            zoomable = record->handler->supports_zoom(record->widget);
            transformable = record->handler->supports_transform(record->widget);
        } catch (const std::exception&) {
            // supports_zoom may have answered true before supports_transform threw, so both flags
            // are reset and a failing handler enables nothing.
            zoomable = false;
            transformable = false;
        }
    }
    for (QAction* action : {_zoom_in_action, _zoom_out_action, _reset_action})
        action->setEnabled(zoomable);
    for (QAction* action : {_flip_v_action, _flip_h_action, _transpose_action, _rotate_90_action})
        action->setEnabled(transformable);
}

// The handler's state is the single source for the check marks and the angle. Without a live view,
// or when the handler throws, a default state is shown, so nothing remains from the previous tab.
void Glimora::_sync_transform_buttons()
{
    TransformState state;
    const std::optional<TabRecord> record = _current_tab_meta();
    if (record && record->is_live_preview()) {
        try {
            state = record->handler->transform_state(record->widget);
        } catch (const std::exception&) {
            state = TransformState{};
        }
    }
    // A state of 360 counts as unrotated: no check mark and no label. A state of -90 is checked
    // and labelled "270°".
    const int rot = normalized_degrees(state.rot);
    // setChecked emits toggled but not triggered, the signal that _action connects, so syncing
    // cannot start another view action.
    _flip_v_action->setChecked(state.flip_v);
    _flip_h_action->setChecked(state.flip_h);
    _transpose_action->setChecked(state.transpose);
    // Going from 90° to 180°, the click itself unchecks the button; this line checks it again
    // because the angle is not zero.
    _rotate_90_action->setChecked(rot != 0);
    _rotate_90_action->setText(_rotation_label(rot));
    _rotate_90_action->setToolTip(rot == 0 ? QStringLiteral("Rotate 90° clockwise")
                                           : QStringLiteral("Rotate 90° clockwise (currently %1°)").arg(rot));
    _configure_rotation_button();
}

void Glimora::_on_zoom_in()
{
    _dispatch_view(QStringLiteral("zoom_in"));
}
void Glimora::_on_zoom_out()
{
    _dispatch_view(QStringLiteral("zoom_out"));
}
void Glimora::_on_reset()
{
    _dispatch_view(QStringLiteral("reset_view"));
}
void Glimora::_on_flip_vertical()
{
    _dispatch_view(QStringLiteral("flip_vertical"));
}
void Glimora::_on_flip_horizontal()
{
    _dispatch_view(QStringLiteral("flip_horizontal"));
}
void Glimora::_on_transpose()
{
    _dispatch_view(QStringLiteral("transpose"));
}
void Glimora::_on_rotate_90()
{
    _dispatch_view(QStringLiteral("rotate_90"));
}

// Looks up the operation by name and runs it on the current tab's view. Without a live preview it
// returns silently. Standard exceptions, including the one for an unknown name, end in the log and
// do not reach Qt's event loop.
void Glimora::_dispatch_view(const QString& method)
{
    const std::optional<TabRecord> record = _current_tab_meta();
    if (!record || !record->is_live_preview())
        return;
    try {
        const auto op = std::find_if(VIEW_OPERATIONS.begin(), VIEW_OPERATIONS.end(),
                                     [&](const auto& entry) { return method == QLatin1String(entry.first); });
        if (op == VIEW_OPERATIONS.end())
            throw std::invalid_argument("no view operation named " + method.toStdString());
        (record->handler->*(op->second))(record->widget);
        // Runs only after the operation has returned, so the status line and buttons reflect the
        // new state. It is inside the try because it calls the handler again.
        refresh_after_view_action();
    } catch (const std::exception& error) {
        qCWarning(lcGlimora, "View action %s failed: %s", qUtf8Printable(method), error.what());
    }
}

} // namespace korvat::toolboxes::glimora
