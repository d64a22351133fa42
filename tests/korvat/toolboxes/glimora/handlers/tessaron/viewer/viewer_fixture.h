#pragma once
// A viewer whose loads read a fake source.

#include "fake_source.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/image_layer.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/level_histogram.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/text_overlay.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/view_area.h>

#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include <support/qt_printers.h>

#include <gtest/gtest.h>

namespace korvat::test {

using toolboxes::glimora::handlers::tessaron::VolumeViewer;

struct ViewerTest : ::testing::Test {
    std::unique_ptr<VolumeViewer> viewer = std::make_unique<VolumeViewer>();
    std::shared_ptr<FakeSourceLog> log = std::make_shared<FakeSourceLog>();
    FakeSource* source = nullptr; ///< the source of the latest load, while the viewer holds it
    int factory_calls = 0;

    /// The next load reads `n` slices made by `make`; `unreadable` slices throw.
    void serve(std::int64_t n, FakeSource::Maker make, std::set<std::int64_t> unreadable = {})
    {
        viewer->source_factory = [=, this](const QString&) {
            ++factory_calls;
            auto fake = std::make_unique<FakeSource>(n, make, log);
            fake->unreadable = unreadable;
            source = fake.get();
            return std::unique_ptr<toolboxes::glimora::handlers::tessaron::VolumeSource>(std::move(fake));
        };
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

    std::pair<int, int> w_range() const { return {viewer->_w_spin->minimum(), viewer->_w_spin->maximum()}; }
    std::pair<int, int> l_range() const { return {viewer->_l_spin->minimum(), viewer->_l_spin->maximum()}; }
    std::pair<int, int> spins() const { return {viewer->_w_spin->value(), viewer->_l_spin->value()}; }
    QString overlay_text() const { return viewer->_msg_item ? viewer->_msg_item->text() : QString(); }
};

} // namespace korvat::test
