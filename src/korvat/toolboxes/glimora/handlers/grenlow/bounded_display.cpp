/*
 * Cuts long cell texts before Qt lays them out: the delegate sends a string through shown_text
 * only when it may be too long, and leaves the formatting of every value to the base class.
 */
#include <korvat/toolboxes/glimora/handlers/grenlow/bounded_display.h>

#include <korvat/utils/code_points.h>

namespace korvat::toolboxes::glimora::handlers::grenlow {

QString shown_text(QStringView text)
{
    const qsizetype kept = utils::code_point_prefix_length(text, MAX_SHOWN_CHARACTERS);
    if (kept == text.size())
        return text.toString();
    QString out;
    out.reserve(kept + CUT_MARK.size());
    out.append(text.first(kept));
    out.append(CUT_MARK);
    return out;
}

QString BoundedTextDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    if (value.typeId() == QMetaType::QString) {
        // The variant shares the item's string: nothing is copied unless it is cut.
        const QString text = value.toString();
        // size() counts UTF-16 units, never fewer than the code points, so this cheap test misses
        // no text that needs cutting.
        if (text.size() > MAX_SHOWN_CHARACTERS)
            return QStyledItemDelegate::displayText(QVariant(shown_text(text)), locale);
    }
    return QStyledItemDelegate::displayText(value, locale);
}

} // namespace korvat::toolboxes::glimora::handlers::grenlow
