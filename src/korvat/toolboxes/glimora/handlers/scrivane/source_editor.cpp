#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::scrivane {

namespace {

using FormatRange = QTextLayout::FormatRange;

// Characters painted beyond each side of the visible part of a line, for glyphs that reach into
// their neighbours (italics, combining marks).
constexpr int SPILL = 8;

// The ranges of `ranges` (in order, none overlapping) that meet [from, to), cut to it and made
// relative to `from`, appended to `out`.
void append_cut(const QList<FormatRange>& ranges, int from, int to, QList<FormatRange>& out)
{
    auto range = std::partition_point(ranges.begin(), ranges.end(),
                                      [from](const FormatRange& r) { return r.start + r.length <= from; });
    for (; range != ranges.end() && range->start < to; ++range) {
        const int start = std::max(range->start, from);
        const int end = std::min(range->start + range->length, to);
        if (end > start)
            out.append({start - from, end - start, range->format});
    }
}

// The colours kept aside for [from, to), relative to `from`, appended to `out`.
void append_colours(const tintaro::AsideColours& aside, int from, int to, QList<FormatRange>& out)
{
    auto run = std::upper_bound(aside.runs.begin(), aside.runs.end(), from,
                                [](int position, const tintaro::AsideColours::Run& r) { return position < r.start; });
    if (run != aside.runs.begin())
        --run;
    for (; run != aside.runs.end() && run->start < to; ++run) {
        const int start = std::max(from, run->start);
        const int end = std::min(to, run + 1 != aside.runs.end() ? (run + 1)->start : to);
        if (end <= start || run->brush < 0)
            continue;
        QTextCharFormat colour;
        colour.setForeground(aside.brushes[static_cast<std::size_t>(run->brush)]);
        out.append({start - from, end - start, colour});
    }
}

} // namespace

QFont source_font()
{
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferNoShaping);
    return font;
}

SourceEditor::SourceEditor(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // The document reports a change before it lays the changed blocks out, so the long lines keep
    // their glyphs from their first layout on.
    connect(document(), &QTextDocument::contentsChange, this, &SourceEditor::keep_glyphs_of_long_lines);
}

void SourceEditor::keep_glyphs_of_long_lines(int position, int /*removed*/, int added)
{
    // A block's layout drops its shaped glyphs when it has been laid out, and every later question
    // about it (where the cursor is, each paint) shapes the whole block again: seconds, each time, for
    // a line of a few megabytes. A long line keeps its glyphs (some 40 bytes per character).
    // (A block's position is a walk through the document's tree: the last block is found once.)
    const QTextBlock last = document()->findBlock(position + added);
    for (QTextBlock block = document()->findBlock(position); block.isValid(); block = block.next()) {
        if (block.length() > MIN_LONG_LINE)
            block.layout()->setCacheEnabled(true);
        if (block == last)
            break;
    }
}

std::optional<QString> SourceEditor::text_painted_here(const QTextBlock& block) const
{
    if (_long_from <= 0 || block.length() - 1 < _long_from)
        return std::nullopt;
    // A line with text shown right to left is painted by Qt: its characters are not placed in the
    // order of the text, and a piece of it laid out alone could be placed differently. (A block's
    // layout holds no text of its own: the block's text is a copy from the document.)
    QString text = block.text();
    if (tintaro::has_right_to_left(text))
        return std::nullopt;
    return text;
}

void SourceEditor::paintEvent(QPaintEvent* event)
{
    // Qt's own paint wherever no long line is in view, and always in an editable editor (whose
    // input-method text and overwrite cursor this paint does not draw).
    const QRect viewport_rect = viewport()->rect();
    std::vector<std::pair<QTextBlock, QString>> painted_here; // the long lines in view, with their text
    if (isReadOnly()) {
        qreal top = contentOffset().y();
        for (QTextBlock block = firstVisibleBlock(); block.isValid() && top <= viewport_rect.height();
             block = block.next()) {
            top += blockBoundingRect(block).height();
            if (!block.isVisible())
                continue;
            if (std::optional<QString> text = text_painted_here(block))
                painted_here.emplace_back(block, std::move(*text));
        }
    }
    if (painted_here.empty()) {
        QPlainTextEdit::paintEvent(event);
        return;
    }

    // The editor's own paint, block by block, with the long lines painted by paint_long_block.
    QPainter painter(viewport());
    QPointF offset = contentOffset();
    QRect clip = event->rect();
    const qreal document_width = document()->documentLayout()->documentSize().width();
    painter.setBrushOrigin(offset);
    // The right margin stays clean of full-width selections.
    const int max_x =
        static_cast<int>(offset.x() + std::max(static_cast<qreal>(viewport_rect.width()), document_width) -
                         document()->documentMargin() + cursorWidth());
    clip.setRight(std::min(clip.right(), max_x));
    painter.setClipRect(clip);
    const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    painter.setPen(context.palette.text().color());
    const bool shows_cursor = textInteractionFlags() & Qt::TextSelectableByKeyboard;

    QTextBlock block = firstVisibleBlock();
    for (; block.isValid(); block = block.next()) {
        const QRectF bounds = blockBoundingRect(block).translated(offset);
        if (block.isVisible() && bounds.bottom() >= clip.top() && bounds.top() <= clip.bottom()) {
            if (const QBrush background = block.blockFormat().background(); background != Qt::NoBrush) {
                QRectF contents = bounds;
                contents.setWidth(std::max(bounds.width(), document_width));
                painter.fillRect(contents, background);
            }
            const QList<FormatRange> selections = selections_in(block, context);
            QTextLayout* layout = block.layout();
            const auto here = std::find_if(painted_here.begin(), painted_here.end(),
                                           [&block](const auto& line) { return line.first == block; });
            if (here != painted_here.end())
                paint_long_block(painter, block, here->second, offset, selections, clip);
            else
                layout->draw(&painter, offset, selections, clip);
            const int cursor = context.cursorPosition - block.position();
            if (shows_cursor && cursor >= 0 && cursor < block.length())
                layout->drawCursor(&painter, offset, cursor, cursorWidth());
        }
        offset.ry() += bounds.height();
        if (offset.y() > viewport_rect.height())
            break;
    }
    if (backgroundVisible() && !block.isValid() && offset.y() <= clip.bottom() &&
        (centerOnScroll() || verticalScrollBar()->maximum() == verticalScrollBar()->minimum())) {
        painter.fillRect(QRect(QPoint(clip.left(), static_cast<int>(offset.y())), clip.bottomRight()),
                         palette().window());
    }
}

QList<FormatRange> SourceEditor::selections_in(const QTextBlock& block,
                                               const QAbstractTextDocumentLayout::PaintContext& context) const
{
    QList<FormatRange> out;
    const int block_start = block.position();
    const int block_length = block.length();
    for (const QAbstractTextDocumentLayout::Selection& range : context.selections) {
        const int start = range.cursor.selectionStart() - block_start;
        const int end = range.cursor.selectionEnd() - block_start;
        if (start < block_length && end > 0 && end > start) {
            out.append({start, end - start, range.format});
        } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                   block.contains(range.cursor.position())) {
            // A full-width selection needs only a position to name its line.
            const QTextLine line = block.layout()->lineForTextPosition(range.cursor.position() - block_start);
            FormatRange whole{line.textStart(), line.textLength(), range.format};
            if (whole.start + whole.length == block_length - 1)
                ++whole.length; // the line's end
            out.append(whole);
        }
    }
    return out;
}

void SourceEditor::paint_long_block(QPainter& painter, const QTextBlock& block, const QString& text, QPointF offset,
                                    const QList<FormatRange>& selections, const QRect& clip) const
{
    // Each visible line of the block is painted from a layout of its visible characters alone (and a
    // few more on each side), placed where the line's own layout places the first of them, with its
    // tabs ending where they end in the line. Every question asked of the line's layout goes through
    // the glyphs before the position asked about: these are a few per paint, and one per visible tab.
    const QTextLayout* layout = block.layout();
    const QPointF origin = offset + layout->position();
    const QList<FormatRange> kept = layout->formats();
    const auto* aside = dynamic_cast<const tintaro::AsideColours*>(block.userData());
    const QFont font = document()->defaultFont();

    for (int l = 0; l < layout->lineCount(); ++l) {
        const QTextLine line = layout->lineAt(l);
        const qreal top = origin.y() + line.y();
        if (top > clip.bottom() || top + line.height() < clip.top())
            continue;
        const int line_start = line.textStart();
        const int line_end = line_start + line.textLength();
        int first = line.xToCursor(clip.left() - origin.x());
        int end = line.xToCursor(clip.right() + 1 - origin.x());
        for (int i = 0; i < SPILL; ++i) {
            first = layout->previousCursorPosition(first);
            end = layout->nextCursorPosition(end);
        }
        const bool last_line = l == layout->lineCount() - 1;
        int shown_end = line_end;
        if (!last_line) {
            // A wrapped line's spaces at its end are outside it, as far as its selection goes.
            while (shown_end > line_start && text[shown_end - 1].isSpace())
                --shown_end;
        }
        first = std::max(first, line_start);
        end = std::min(end, shown_end);
        if (end <= first)
            continue;
        const qreal x = line.cursorToX(first);

        QTextOption option = layout->textOption();
        option.setWrapMode(QTextOption::NoWrap);
        QList<QTextOption::Tab> tabs;
        for (int i = first; i < end; ++i) {
            if (text[i] == u'\t')
                tabs.append(QTextOption::Tab(line.cursorToX(i + 1) - x, QTextOption::LeftTab));
        }
        option.setTabs(tabs);
        if (!last_line) // the piece's end is not the block's: no mark of it after a selection
            option.setFlags(option.flags() | QTextOption::ShowLineAndParagraphSeparators);

        QTextLayout piece(text.mid(first, end - first), font);
        piece.setTextOption(option);
        QList<FormatRange> formats;
        append_cut(kept, first, end, formats);
        if (aside)
            append_colours(*aside, first, end, formats);
        piece.setFormats(formats);
        piece.beginLayout();
        QTextLine piece_line = piece.createLine();
        piece_line.setLeadingIncluded(true);
        piece_line.setPosition(QPointF(0, 0));
        piece.endLayout();

        QList<FormatRange> piece_selections;
        const int line_end_taken = line_end + (last_line ? 1 : 0); // with the block's end after the last line
        for (const FormatRange& selection : selections) {
            const int start = selection.start;
            const int stop = selection.start + selection.length;
            if (line_start > stop || line_end_taken <= start)
                continue;
            if (start < line_start && stop >= line_end_taken) {
                // Qt fills a line selected from end to end as one rectangle (and marks the block's end
                // after the last line), not character by character: so does the piece, taken as
                // selected beyond both its ends.
                piece_selections.append({-1, end - first + 2, selection.format});
                continue;
            }
            const int from = std::max(start, first);
            const int to = std::min(stop, last_line && end == line_end ? end + 1 : end);
            if (to > from)
                piece_selections.append({from - first, to - from, selection.format});
        }
        // Baselines on one height, for a piece without the line's tallest glyphs.
        piece.draw(&painter, QPointF(origin.x() + x, top + line.ascent() - piece_line.ascent()), piece_selections,
                   clip);
    }
}

} // namespace korvat::toolboxes::glimora::handlers::scrivane
