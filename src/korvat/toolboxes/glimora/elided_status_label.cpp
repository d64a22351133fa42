/*
 * Keeps the full status text apart from the shown one, and cuts it anew whenever the text or the
 * width changes.
 */
#include <korvat/toolboxes/glimora/elided_status_label.h>

#include <korvat/toolboxes/glimora/internal.h>

#include <algorithm>

namespace korvat::toolboxes::glimora {

ElidedStatusLabel::ElidedStatusLabel(QWidget* parent)
    : QLabel(parent)
{
}

void ElidedStatusLabel::set_status_text(const QString& text)
{
    _full_text = text;
    setToolTip(plain_tool_tip(text));
    _update_elision();
    // The width hint depends on the full text, so the layout must ask again.
    updateGeometry();
}

void ElidedStatusLabel::_update_elision()
{
    if (_full_text.isEmpty()) {
        setText(QString());
        return;
    }
    // Without a width there is nothing to cut to; a later resize elides the text.
    if (width() <= 0) {
        setText(_full_text);
        return;
    }
    setText(fontMetrics().elidedText(_full_text, Qt::ElideMiddle, width()));
}

QSize ElidedStatusLabel::sizeHint() const
{
    // Measured on the full text, since an already elided one would keep the label narrow.
    const int advance = _full_text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(_full_text);
    return QSize(std::min(advance, INFO_LABEL_MAX_WIDTH) + 8, fontMetrics().height() + 6);
}

QSize ElidedStatusLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height() + 6);
}

void ElidedStatusLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _update_elision();
}

} // namespace korvat::toolboxes::glimora
