// Loading a volume under its busy dialog, moving between slices, the info record and the properties.
#include "format_detection.h"
#include "volume_viewer.h"

#include <korvat/toolboxes/glimora/handlers/tessaron/constants.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/graphics/view_area.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/slice_pipeline.h>
#include <korvat/toolboxes/glimora/handlers/tessaron/volume_source.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace korvat::toolboxes::glimora::handlers::tessaron {

namespace {

/// The slice count as a slider value (a slider holds an int).
int slider_max(std::int64_t n_slices)
{
    // Slice numbers start at 0, so 10 slices give a maximum of 9. An empty volume gives -1, which
    // the clamp raises to 0, and a count beyond the int range stops at INT_MAX.
    return static_cast<int>(std::clamp<std::int64_t>(n_slices - 1, 0, INT_MAX));
}

// A QPointer turns null once its widget is destroyed. Throwing here unwinds the load before any
// member of the dead viewer is touched.
void ensure_alive(const QPointer<VolumeViewer>& self)
{
    if (!self) {
        throw ViewerClosed();
    }
}

} // namespace

// To be called after anything that may have run events: they can destroy the viewer or replace its
// source. The source is compared by address only and not dereferenced, so a pointer to one already
// freed does no harm here.
void VolumeViewer::ensure_loading(const QPointer<VolumeViewer>& self, const VolumeSource* source)
{
    ensure_alive(self);
    if (self->_source.get() != source) {
        throw ViewerClosed();
    }
}

void VolumeViewer::load_volume(const QString& file_path)
{
    // The load runs events while its dialog is up, so a second request can arrive in the middle of
    // the first; it is dropped.
    if (_loading) {
        return;
    }
    _loading = true;
    _progress = nullptr;
    const QPointer<VolumeViewer> self(this);
    // Ends the load in every outcome, unless the viewer itself is gone.
    const auto end = qScopeGuard([self] {
        // Checked twice because _finish_progress runs events itself, and the viewer may be
        // destroyed during them.
        if (self) {
            self->_finish_progress();
        }
        if (self) {
            self->_loading = false;
        }
    });
    load_steps(file_path, self);
}

void VolumeViewer::load_steps(const QString& file_path, const QPointer<VolumeViewer>& self)
{
    clear_volume();
    _file_path = file_path;
    _begin_progress(QStringLiteral("Opening volume…"));
    ensure_alive(self);

    // An empty result means that no source takes the file. The exception leaves through
    // load_volume, whose scope guard takes the dialog down.
    std::unique_ptr<VolumeSource> source = _source_factory(file_path);
    if (!source) {
        _source.reset();
        throw std::invalid_argument("Unsupported volume format");
    }
    _source = std::move(source);

    const VolumeSource* loading = _source.get();
    // Slice 0 as the sampling read it, shown below instead of being read a second time.
    std::optional<utils::radmoor::NdArray> first;
    const auto [lo, hi] = _sample_with_progress(*_source, first);
    ensure_loading(self, loading);
    _sampled_range = {lo, hi};
    // The range is widened by one whole step on each side: samples from 0 to 255 give low -1 and
    // high 256, and a largest window width of 2 * 257 = 514.
    const std::int64_t low = _clamp_int(std::floor(lo) - 1.0);
    const std::int64_t high = _clamp_int(std::ceil(hi) + 1.0);
    // Both lie in the 32-bit range, so twice their distance fits easily in 64 bits and in a double.
    const std::int64_t width = _clamp_int(static_cast<double>(2 * (high - low)), 1);
    _w_spin->setRange(1, static_cast<int>(std::max<std::int64_t>(1, width)));
    _l_spin->setRange(static_cast<int>(low), static_cast<int>(high));
    // With no stored levels, the first _render_slice works out automatic ones and keeps them for
    // the slices that follow.
    _levels.reset();

    _slice_index = 0;
    {
        // Without the blocker a slider standing at another slice would report the change, and
        // _on_slider_changed would read slice 0 on top of the display below.
        const QSignalBlocker blocker(_slider);
        _slider->setRange(0, slider_max(_source->n_slices));
        _slider->setValue(0);
    }
    _update_slice_label();
    // If the sampling left `first` empty, _show_slice reads slice 0 itself and shows a read
    // failure as the overlay message.
    _show_slice(std::move(first));
    fit_to_window();
}

void VolumeViewer::_begin_progress(const QString& label)
{
    const QPointer<VolumeViewer> self(this);
    // The range 0 to 0 makes the bar a busy indicator until the number of samples is known.
    auto* dialog = new QProgressDialog(label, QString(), 0, 0, this);
    dialog->setWindowTitle(QStringLiteral("Loading volume"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setCancelButton(nullptr);
    dialog->setMinimumDuration(0);
    // Without these two the dialog would hide or reset itself on reaching its maximum, while the
    // first slice is still to be shown; _finish_progress closes it instead.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    dialog->show();
    QApplication::processEvents();
    // The events just run may have destroyed the viewer, and its child dialog with it.
    if (self) {
        _progress = dialog;
    }
}

void VolumeViewer::_finish_progress()
{
    // The member is emptied before events run, so that a nested call finds no dialog to close
    // again.
    QPointer<QProgressDialog> dialog = _progress;
    _progress = nullptr;
    if (!dialog) {
        return;
    }
    dialog->close();
    dialog->deleteLater();
    QApplication::processEvents();
}

std::pair<double, double> VolumeViewer::_sample_with_progress(VolumeSource& source,
                                                              std::optional<utils::radmoor::NdArray>& first)
{
    const std::int64_t n = source.n_slices;
    const std::int64_t step = std::max<std::int64_t>(1, n / std::max(1, SAMPLE_SLICES));
    // Rounds up: 10 slices at a step of 3 give (10 + 2) / 3 = 4, for slices 0, 3, 6 and 9. An
    // empty volume still counts as 1, which keeps the bar from turning into a busy indicator.
    const std::int64_t total = std::max<std::int64_t>(1, (std::max<std::int64_t>(n, 0) + step - 1) / step);
    const QPointer<QProgressDialog> dialog = _progress;
    const QPointer<VolumeViewer> self(this);
    if (dialog) {
        dialog->setLabelText(QStringLiteral("Reading %1 sample slices…").arg(std::min(total, n)));
        dialog->setRange(0, static_cast<int>(std::min<std::int64_t>(total, INT_MAX)));
        dialog->setValue(0); // a shown modal dialog may let events run here
        ensure_loading(self, &source);
    }
    // Remembered apart from the pointer: if the dialog disappears midway, events and the check
    // still run, while a load that began without a dialog runs no events here.
    const bool had_dialog = dialog;
    const SampleProgress on_progress = [&](std::int64_t done, std::int64_t) {
        if (!had_dialog) {
            return;
        }
        if (dialog) {
            dialog->setValue(static_cast<int>(std::min<std::int64_t>(done, INT_MAX)));
        }
        QApplication::processEvents();
        ensure_loading(self, &source);
    };
    try {
        return _sample_range(source, on_progress, &first);
    } catch (const ViewerClosed&) {
        // Passed on ahead of the general handler, so that a closed viewer ends the load instead of
        // continuing with the fallback range.
        throw;
    } catch (const std::exception&) {
        // A failed sampling does not end the load; it goes on with the range of 8-bit data.
        return {0.0, 255.0};
    }
}

void VolumeViewer::clear_volume()
{
    if (_source) {
        _source->close();
    }
    _source.reset();
    _raw_data.reset();
    _last_data.reset();
    _levels.reset();
    _transform_state = TransformState{};
    _clear_unreadable_message();
}

void VolumeViewer::cleanup()
{
    clear_volume();
}

std::optional<VolumeViewerInfo> VolumeViewer::info() const
{
    if (!_source) {
        return std::nullopt;
    }
    VolumeViewerInfo info;
    info.file_path = _file_path;
    info.name = _source->name;
    info.n_slices = _source->n_slices;
    info.slice = _slice_index + 1;
    std::int64_t height = 0;
    std::int64_t width = 0;
    // Type and size come from the slice last rendered, after the transform actions, so they can
    // differ from the stored slice, as when rows and columns are swapped. Before any slice is
    // rendered the size reads 0×0.
    if (_last_data) {
        info.dtype = QString::fromUtf8(utils::radmoor::dtype_name(_last_data->dtype()).data());
        height = _last_data->ndim() > 0 ? _last_data->shape(0) : 0;
        width = _last_data->ndim() > 1 ? _last_data->shape(1) : 0;
    }
    info.shape = QStringLiteral("%1×%2×%3").arg(info.n_slices).arg(height).arg(width);
    return info;
}

void VolumeViewer::set_slice_index(std::int64_t index)
{
    if (!_source) {
        return;
    }
    // The lower bound is applied last, so an empty volume, whose upper bound is -1, still gives 0.
    index = std::max<std::int64_t>(std::min(index, _source->n_slices - 1), 0);
    // The slider reports only a real change, and its report shows the slice.
    _slider->setValue(static_cast<int>(std::min<std::int64_t>(index, INT_MAX)));
}

void VolumeViewer::_step(std::int64_t delta)
{
    if (!_source) {
        return;
    }
    // Steps past either end are clamped there: -1 at slice 0 stays at 0.
    set_slice_index(_slice_index + delta);
}

void VolumeViewer::_go_to_last_slice()
{
    if (!_source) {
        return;
    }
    set_slice_index(_source->n_slices - 1);
}

void VolumeViewer::_on_slider_changed(int value)
{
    // Stored first, because the label and _show_slice both read it.
    _slice_index = value;
    _update_slice_label();
    _show_slice();
    // The window refreshes its status line after its own actions only; a slice of another size or
    // type would leave it naming the last one.
    Q_EMIT view_state_changed();
}

void VolumeViewer::_update_slice_label()
{
    if (!_source) {
        _slice_label->setText(QStringLiteral("Slice 1 / 1"));
        return;
    }
    _slice_label->setText(QStringLiteral("Slice %1 / %2").arg(_slice_index + 1).arg(_source->n_slices));
}

void VolumeViewer::_show_properties()
{
    if (!_source) {
        return;
    }
    const QPointer<VolumeViewer> self(this);
    const QPointer<QDialog> dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("File Properties"));
    dialog->resize(660, 520);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(dialog);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setPlainText(_source->properties());
    layout->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog->exec();
    // exec() runs its own event loop, in which the viewer may be destroyed and take its child
    // dialog along; the dialog is deleted here only if both are still there.
    if (self && dialog) {
        delete dialog.data();
    }
}

} // namespace korvat::toolboxes::glimora::handlers::tessaron
