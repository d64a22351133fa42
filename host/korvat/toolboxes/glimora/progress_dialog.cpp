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
    : m_title(title)
    , m_label_text(label)
{
    m_dialog = new QDialog(parent);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    m_dialog->setWindowTitle(title);
    m_dialog->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(m_dialog);
    m_label = new QLabel(label, m_dialog);
    m_label->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(m_dialog);
    m_bar->setRange(0, 0); // busy until the caller knows the amount of work
    m_bar->setMinimumWidth(320);
    layout->addWidget(m_label);
    layout->addWidget(m_bar);
    m_dialog->show();
    // Let the window system map and expose the dialog; user input stays queued.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    repaint_now();
    notify(Event::Opened);
}

PreviewProgress::~PreviewProgress()
{
    if (!m_closed)
        close();
}

void PreviewProgress::set_range(std::int64_t maximum, const QString& label)
{
    m_maximum = std::max<std::int64_t>(maximum, 0);
    m_value = 0;
    m_label_text = label;
    if (m_dialog) {
        m_label->setText(label);
        // A bar over 0..0 would be Qt's busy indicator; no work at all is shown as an empty bar
        // over one step instead, filled once the value reaches the maximum.
        m_bar->setRange(0, m_maximum == 0 ? 1 : scaled(m_maximum, m_maximum));
        m_bar->setValue(0);
        repaint_now();
    }
    notify(Event::RangeSet);
}

void PreviewProgress::set_value(std::int64_t value)
{
    m_value = value;
    if (m_dialog) {
        const bool busy = m_bar->maximum() == 0;
        if (!busy) {
            const int shown = m_maximum == 0 ? (value >= 0 ? 1 : 0) : scaled(value, m_maximum);
            m_bar->setValue(std::min(shown, m_bar->maximum()));
        }
        repaint_now();
    }
    notify(Event::ValueSet);
}

void PreviewProgress::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_dialog) {
        m_dialog->hide();
        delete m_dialog.data();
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
    if (m_dialog && m_dialog->isVisible())
        m_dialog->repaint();
}

} // namespace korvat::toolboxes::glimora
