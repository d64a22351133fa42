#pragma once
// Long cell texts shown as a bounded prefix. Qt lays out the whole text of a cell (or header label) to
// paint the few words that fit, which froze the window for seconds on one cell of ten million
// characters; only the display is cut, the items keep the whole value for the filter, the sort and
// copying.

#include <QStringView>
#include <QStyledItemDelegate>

namespace korvat::toolboxes::glimora::handlers::grenlow {

/// Most characters (code points) of one text that a cell or header label shows; far more than the
/// widest column on any screen can hold.
inline constexpr qsizetype MAX_SHOWN_CHARACTERS = 1000;
/// What ends a text cut for display.
inline constexpr QStringView CUT_MARK = u"…";

/// `text` itself when it has at most MAX_SHOWN_CHARACTERS characters; otherwise its first
/// MAX_SHOWN_CHARACTERS characters followed by CUT_MARK. Reads at most that prefix of `text`.
QString shown_text(QStringView text);

/// The table's item delegate: paints (and sizes) cells like QStyledItemDelegate, from `shown_text`
/// of their display text.
class BoundedTextDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override;
};

} // namespace korvat::toolboxes::glimora::handlers::grenlow
