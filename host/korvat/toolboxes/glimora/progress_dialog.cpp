#include <korvat/toolboxes/glimora/progress_dialog.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace korvat::toolboxes::glimora {

namespace {

PreviewProgress::Observer& observer()
{
    static PreviewProgress::Observer instance;
    return instance;
}

// QProgressBar counts in int; files beyond 2 GiB are scaled down so the bar still moves.
int scaled(std::int64_t value, std::int64_t maximum)
{
    constexpr std::int64_t int_max = std::numeric_limits<int>::max();
    if (maximum <= int_max)
        return static_cast<int>(std::clamp<std::int64_t>(value, 0, int_max));
    const double ratio = static_cast<double>(std::max<std::int64_t>(value, 0)) / static_cast<double>(maximum);
    return static_cast<int>(std::min(ratio, 1.0) * static_cast<double>(int_max));
}

} // namespace

PreviewProgress::PreviewProgress(QWidget* parent, const QString& title, const QString& label)
    : _title(title)
    , _label_text(label)
{
    _dialog = new QDialog(parent);
    _dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    _dialog->setWindowTitle(title);
    _dialog->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(_dialog);
    _label = new QLabel(label, _dialog);
    _label->setTextFormat(Qt::PlainText);
    _bar = new QProgressBar(_dialog);
    _bar->setRange(0, 0); // busy until the caller knows the amount of work
    _bar->setMinimumWidth(320);
    layout->addWidget(_label);
    layout->addWidget(_bar);
    _dialog->show();
    // Let the window system map and expose the dialog; user input stays queued.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint_now();
    notify(Event::Opened);
}

PreviewProgress::~PreviewProgress()
{
    if (!_closed)
        close();
}

void PreviewProgress::set_range(std::int64_t maximum, const QString& label)
{
    _maximum = std::max<std::int64_t>(maximum, 0);
    _value = 0;
    _label_text = label;
    if (_dialog) {
        _label->setText(label);
        // A bar over 0..0 would be Qt's busy indicator; no work at all is shown as an empty bar
        // over one step instead, filled once the value reaches the maximum.
        _bar->setRange(0, _maximum == 0 ? 1 : scaled(_maximum, _maximum));
        _bar->setValue(0);
        repaint_now();
    }
    notify(Event::RangeSet);
}

void PreviewProgress::set_value(std::int64_t value)
{
    _value = value;
    if (_dialog) {
        const bool busy = _bar->maximum() == 0;
        if (!busy) {
            const int shown = _maximum == 0 ? (value >= 0 ? 1 : 0) : scaled(value, _maximum);
            _bar->setValue(std::min(shown, _bar->maximum()));
        }
        repaint_now();
    }
    notify(Event::ValueSet);
}

void PreviewProgress::close()
{
    if (_closed)
        return;
    _closed = true;
    if (_dialog) {
        _dialog->hide();
        delete _dialog.data();
    }
    notify(Event::Closed);
}

PreviewProgress::Observer PreviewProgress::set_observer(Observer next)
{
    return std::exchange(observer(), std::move(next));
}

void PreviewProgress::notify(Event event)
{
    if (observer())
        observer()(*this, event);
}

void PreviewProgress::repaint_now()
{
    if (_dialog && _dialog->isVisible())
        _dialog->repaint();
}

} // namespace korvat::toolboxes::glimora
