/*
 * Builds the volume page and routes its input. Buttons, slider, keys and wheel end in slice steps
 * or zooms, while the window/level boxes and the histogram each have a slot that carries a change
 * over to the other side. Construction order matters: the navigation bar comes first, then the
 * graphics, and the event filter last because it needs the graphics widget. Slots run inside a
 * guard, whereas the public zoom and fit methods let exceptions out.
 */
#include "volume_viewer.h"

#include "format_detection.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/constants.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/layout_view.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/view_area.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>
#include <korvat/utils/guarded.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <utility>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace {

// Wraps the body of a slot so that an exception is logged under `what` and does not travel into
// Qt's event loop, which does not support that. Being noexcept, it would end the program if one
// still got out.
template <typename Fn>
void guarded(const char* what, Fn&& fn) noexcept
{
    utils::guarded(lcTessaron, what, std::forward<Fn>(fn));
}

} // namespace

VolumeViewer::VolumeViewer(QWidget* parent)
    : QWidget(parent)
    , _source_factory(&_create_source)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Built before the graphics, whose histogram signal leads to a slot working on the spin boxes
    // made here.
    layout->addWidget(_build_nav_bar());
    layout->addWidget(_build_graphics(), 1);
    _install_shortcuts();
    // Needs _glw, which _build_graphics has just set. Filtering the viewport lets the viewer see
    // wheel events before the image view handles them.
    _glw->viewport()->installEventFilter(this);
}

// Defined here, where VolumeSource is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
VolumeViewer::~VolumeViewer()
{
    if (_source) {
        _source->close();
    }
}

QWidget* VolumeViewer::_build_nav_bar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 4);
    row->setSpacing(6);

    _prev_btn = new QToolButton(bar);
    _prev_btn->setText(QStringLiteral("◀"));
    _prev_btn->setToolTip(QStringLiteral("Previous slice"));
    // Passing `this` as the context drops the connection when the viewer is destroyed, so the
    // lambda cannot run on a dead object.
    connect(_prev_btn, &QToolButton::clicked, this, [this] { guarded("Previous slice", [&] { _step(-1); }); });

    _next_btn = new QToolButton(bar);
    _next_btn->setText(QStringLiteral("▶"));
    _next_btn->setToolTip(QStringLiteral("Next slice"));
    connect(_next_btn, &QToolButton::clicked, this, [this] { guarded("Next slice", [&] { _step(1); }); });

    _slice_label = new QLabel(QStringLiteral("Slice 1 / 1"), bar);
    _slice_label->setMinimumWidth(110);
    _slice_label->setAlignment(Qt::AlignCenter);

    _slider = new QSlider(Qt::Horizontal, bar);
    // A single position until a load sets the real range, so the slider cannot ask for a slice
    // that does not exist.
    _slider->setRange(0, 0);
    // Without keyboard focus the slider does not take the arrow and page keys for itself; they
    // stay with the viewer's shortcuts.
    _slider->setFocusPolicy(Qt::NoFocus);
    connect(_slider, &QSlider::valueChanged, this,
            [this](int value) { guarded("Slice change", [&] { _on_slider_changed(value); }); });

    _w_label = new QLabel(QStringLiteral("W:"), bar);
    _l_label = new QLabel(QStringLiteral("L:"), bar);

    _w_spin = new QSpinBox(bar);
    // A window width of 0 would leave no range to spread, hence the minimum of 1. The call raises
    // the box's initial 0 to 1, and as the slot is connected afterwards, that change does not
    // reach it.
    _w_spin->setRange(1, 255);
    // Typing 120 reports one change when the entry is finished, not one each for 1, 12 and 120.
    _w_spin->setKeyboardTracking(false);
    connect(_w_spin, &QSpinBox::valueChanged, this, [this] { guarded("Window change", [&] { _on_wl_changed(); }); });

    _l_spin = new QSpinBox(bar);
    _l_spin->setRange(0, 255);
    _l_spin->setKeyboardTracking(false);
    connect(_l_spin, &QSpinBox::valueChanged, this, [this] { guarded("Level change", [&] { _on_wl_changed(); }); });

    _auto_btn = new QPushButton(QStringLiteral("Auto Levels"), bar);
    _auto_btn->setToolTip(QStringLiteral("Reset window/level to auto range"));
    connect(_auto_btn, &QPushButton::clicked, this, [this] { guarded("Auto Levels", [&] { _auto_levels(); }); });

    _props_btn = new QPushButton(QStringLiteral("Properties"), bar);
    _props_btn->setToolTip(QStringLiteral("Show the file and data properties"));
    connect(_props_btn, &QPushButton::clicked, this, [this] { guarded("Properties", [&] { _show_properties(); }); });

    // Laid out left to right; the gaps come on top of the spacing, and only the slider stretches.
    row->addWidget(_prev_btn);
    row->addWidget(_slice_label);
    row->addWidget(_slider, 1);
    row->addWidget(_next_btn);
    row->addSpacing(12);
    row->addWidget(_w_label);
    row->addWidget(_w_spin);
    row->addSpacing(6);
    row->addWidget(_l_label);
    row->addWidget(_l_spin);
    row->addSpacing(6);
    row->addWidget(_auto_btn);
    row->addSpacing(6);
    row->addWidget(_props_btn);
    return bar;
}

QWidget* VolumeViewer::_build_graphics()
{
    _glw = new graphics::LayoutView(this);
    _vb = _glw->add_view_area(0, 0);
    // Keeps the picture's proportions when the widget is resized.
    _vb->set_aspect_locked(true);
    _img = new graphics::ImageLayer;
    _vb->add_item(_img);
    // The histogram is made for this image layer, so the layer has to exist first.
    _hist = new graphics::LevelHistogram(_img);
    _glw->add_item(_hist, 0, 1);
    // Runs for level changes from the histogram and brings the spin boxes into line with them.
    connect(_hist, &graphics::LevelHistogram::levels_changed, this,
            [this] { guarded("Level sync", [&] { _sync_spins_from_levels(); }); });
    // Following is on from the start, so the first picture is fitted without an explicit call.
    _vb->enable_auto_range(true, true);
    return _glw;
}

void VolumeViewer::_install_shortcuts()
{
    // Each slot takes the viewer as an argument, so the lambdas below need no capture and the
    // guard is applied in one place.
    const auto _sc = [this](Qt::Key key, auto slot) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // The keys act only while the focus is on the viewer or a widget inside it, leaving them
        // free for the rest of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, slot] { guarded("Shortcut", [&] { slot(this); }); });
    };
    _sc(Qt::Key_PageUp, [](VolumeViewer* v) { v->_step(-10); });
    _sc(Qt::Key_PageDown, [](VolumeViewer* v) { v->_step(10); });
    _sc(Qt::Key_Home, [](VolumeViewer* v) { v->set_slice_index(0); });
    // Has its own method because the last index depends on the volume loaded when the key is
    // pressed.
    _sc(Qt::Key_End, [](VolumeViewer* v) { v->_go_to_last_slice(); });
    _sc(Qt::Key_Up, [](VolumeViewer* v) { v->_step(-1); });
    _sc(Qt::Key_Down, [](VolumeViewer* v) { v->_step(1); });
    _sc(Qt::Key_Left, [](VolumeViewer* v) { v->_step(-1); });
    _sc(Qt::Key_Right, [](VolumeViewer* v) { v->_step(1); });
    _sc(Qt::Key_Plus, [](VolumeViewer* v) { v->zoom_in(); });
    _sc(Qt::Key_Minus, [](VolumeViewer* v) { v->zoom_out(); });
    // On many keyboards plus is Shift and the equals key, so the unshifted key zooms in too.
    _sc(Qt::Key_Equal, [](VolumeViewer* v) { v->zoom_in(); });
    _sc(Qt::Key_0, [](VolumeViewer* v) { v->fit_to_window(); });
}

bool VolumeViewer::eventFilter(QObject* obj, QEvent* event)
{
    // Events of other objects or types fall through to the base class.
    if (obj == _glw->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            return false; // on to the image view's own wheel zoom
        }
        // The size of the delta is ignored, only its sign counts: 120 and 15 both go back one
        // slice, -120 goes forward one.
        const int delta = wheel->angleDelta().y();
        // A purely horizontal scroll has a vertical delta of 0 and is left to the base class.
        if (delta != 0) {
            guarded("Wheel step", [&] { _step(delta > 0 ? -1 : 1); });
            // Consumes the event, so the image view does not zoom on a wheel turn that already
            // changed the slice.
            return true;
        }
    }
    return QWidget::eventFilter(obj, event);
}

void VolumeViewer::zoom_in()
{
    // The factor applies to the visible range, so a smaller range means a larger picture. It is
    // the reciprocal of the one in zoom_out, and one step each way restores the range up to
    // rounding.
    _vb->scale_by(1.0 / ZOOM_FACTOR, 1.0 / ZOOM_FACTOR);
}

void VolumeViewer::zoom_out()
{
    _vb->scale_by(ZOOM_FACTOR, ZOOM_FACTOR);
}

void VolumeViewer::fit_to_window()
{
    // Fits and goes on following the picture, so that a rotation or a transpose of a slice that is
    // not square, or a slice of another size, stays in view; a zoom or a pan ends the following.
    _vb->enable_auto_range(true, true);
}

void VolumeViewer::reset_view()
{
    fit_to_window();
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
