#pragma once
// A viewer whose loads read a fake source, and the ways a test reaches its widgets: the controls of
// the navigation bar (in their order of creation), the items of the image view and the shortcuts.

#include "fake_source.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/layout_view.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/text_overlay.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/view_area.h>

#include <QGraphicsScene>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <support/qt_printers.h>

#include <gtest/gtest.h>

namespace korvat::test {

using toolboxes::glimora::handlers::tessaron::VolumeViewer;
namespace graphics = toolboxes::glimora::handlers::tessaron::graphics;

/// The first item of type T in the viewer's image view; nullptr when there is none.
template <class T>
T* find_item(const VolumeViewer& viewer)
{
    const auto* view = viewer.findChild<graphics::LayoutView*>();
    if (!view) {
        return nullptr;
    }
    for (QGraphicsItem* item : view->scene()->items()) {
        if (auto* found = dynamic_cast<T*>(item)) {
            return found;
        }
    }
    return nullptr;
}

/// The child of type T whose text is `text`.
template <class T>
T* find_labelled(const VolumeViewer& viewer, const QString& text)
{
    for (T* child : viewer.findChildren<T*>()) {
        if (child->text() == text) {
            return child;
        }
    }
    return nullptr;
}

/// The busy dialog on screen, nullptr when none is.
inline QProgressDialog* shown_progress(const VolumeViewer& viewer)
{
    for (QProgressDialog* dialog : viewer.findChildren<QProgressDialog*>()) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

/// Fires the viewer's shortcut for `key` as a key press with the focus inside the viewer would.
inline void press(VolumeViewer& viewer, Qt::Key key)
{
    for (QShortcut* shortcut : viewer.findChildren<QShortcut*>()) {
        if (shortcut->key() == QKeySequence(key)) {
            Q_EMIT shortcut->activated();
            return;
        }
    }
    ADD_FAILURE() << "no shortcut for key " << key;
}

struct ViewerTest : ::testing::Test {
    std::unique_ptr<VolumeViewer> viewer = std::make_unique<VolumeViewer>();
    std::shared_ptr<FakeSourceLog> log = std::make_shared<FakeSourceLog>();
    FakeSource* source = nullptr; ///< the source of the latest load, while the viewer holds it
    int factory_calls = 0;
    std::string slice_error = "broken slice"; ///< what the unreadable slices of the next load say
    std::function<void()> on_create; ///< runs as each source is created, when set
    bool in_pieces = false; ///< whether the sources of the next load give slice ranges without arrays

    /// The next load reads `n` slices made by `make`; `unreadable` slices throw.
    void serve(std::int64_t n, FakeSource::Maker make, std::set<std::int64_t> unreadable = {})
    {
        viewer->set_source_factory([=, this](const QString&) {
            ++factory_calls;
            if (on_create) {
                on_create();
            }
            auto fake = std::make_unique<FakeSource>(n, make, log);
            fake->unreadable = unreadable;
            fake->error = slice_error;
            fake->in_pieces = in_pieces;
            source = fake.get();
            return std::unique_ptr<toolboxes::glimora::handlers::tessaron::VolumeSource>(std::move(fake));
        });
    }

    void load(std::int64_t n, FakeSource::Maker make, std::set<std::int64_t> unreadable = {})
    {
        serve(n, std::move(make), std::move(unreadable));
        viewer->load_volume(QStringLiteral("/data/fake.vol"));
    }

    /// n slices of 4 × 6, slice i holding i * 100 + 0 .. 23.
    void load_ramps(std::int64_t n, std::set<std::int64_t> unreadable = {})
    {
        load(
            n, [](std::int64_t i) { return ramp_slice(4, 6, static_cast<int>(i) * 100); }, std::move(unreadable));
    }

    // The navigation bar's controls, made in this order.
    QToolButton* prev_button() const { return viewer->findChildren<QToolButton*>().at(0); }
    QToolButton* next_button() const { return viewer->findChildren<QToolButton*>().at(1); }
    QLabel* slice_label() const { return viewer->findChildren<QLabel*>().at(0); }
    QSlider* slider() const { return viewer->findChild<QSlider*>(); }
    QSpinBox* w_spin() const { return viewer->findChildren<QSpinBox*>().at(0); }
    QSpinBox* l_spin() const { return viewer->findChildren<QSpinBox*>().at(1); }
    QPushButton* auto_button() const { return viewer->findChildren<QPushButton*>().at(0); }
    QPushButton* properties_button() const { return viewer->findChildren<QPushButton*>().at(1); }

    // The image view.
    graphics::LayoutView* graphics_view() const { return viewer->findChild<graphics::LayoutView*>(); }
    graphics::ViewArea* area() const { return find_item<graphics::ViewArea>(*viewer); }
    graphics::ImageLayer* layer() const { return find_item<graphics::ImageLayer>(*viewer); }
    graphics::LevelHistogram* histogram() const { return find_item<graphics::LevelHistogram>(*viewer); }
    graphics::TextOverlay* overlay() const { return find_item<graphics::TextOverlay>(*viewer); }

    /// The 0-based index of the shown slice (the slider's value, which follows it).
    std::int64_t index() const { return slider()->value(); }
    std::pair<int, int> w_range() const { return {w_spin()->minimum(), w_spin()->maximum()}; }
    std::pair<int, int> l_range() const { return {l_spin()->minimum(), l_spin()->maximum()}; }
    std::pair<int, int> spins() const { return {w_spin()->value(), l_spin()->value()}; }
    QString overlay_text() const { return overlay() ? overlay()->text() : QString(); }
};

} // namespace korvat::test
