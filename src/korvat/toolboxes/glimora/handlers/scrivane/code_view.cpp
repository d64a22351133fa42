#include "code_view_parts.h"

#include <korvat/toolboxes/glimora/progress_dialog.h>
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace korvat::toolboxes::glimora::handlers::scrivane {

namespace {

int rounded(qreal value)
{
    // Half to even, so that the numbers line up with the editor's own block positions.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

qsizetype longest_word(QStringView text)
{
    qsizetype longest = 0;
    qsizetype word = 0;
    for (const QChar c : text) {
        word = c.isSpace() ? 0 : word + 1;
        longest = std::max(longest, word);
    }
    return longest;
}

const QSet<QString>& WRAP_EXTS()
{
    static const QSet<QString> exts = {
        QStringLiteral(".txt"), QStringLiteral(".log"), QStringLiteral(".rst"),
        QStringLiteral(".tex"), QStringLiteral(".md"),  QStringLiteral(".markdown"),
    };
    return exts;
}

// ---- LineNumberArea ---------------------------------------------------------------------------

LineNumberArea::LineNumberArea(CodeView* editor) : QWidget(editor), _editor(editor) {}

QSize LineNumberArea::sizeHint() const
{
    return {_editor->_line_number_area_width(), 0};
}

void LineNumberArea::paintEvent(QPaintEvent* event)
{
    CodeEditor* editor = _editor->_editor;
    const QRect area = event->rect();
    QPainter painter(this);
    painter.fillRect(area, QColor(QStringLiteral("#252526")));
    painter.setPen(QColor(QStringLiteral("#6e6e76")));

    QTextBlock block = editor->firstVisibleBlock();
    int number = block.blockNumber();
    int top = rounded(editor->blockBoundingGeometry(block).translated(editor->contentOffset()).top());
    int bottom = top + rounded(editor->blockBoundingRect(block).height());
    const int line_height = editor->fontMetrics().height();
    const int text_width = width() - 8;
    while (block.isValid() && top <= area.bottom()) {
        if (block.isVisible() && bottom >= area.top())
            painter.drawText(0, top, text_width, line_height, Qt::AlignRight, QString::number(number + 1));
        block = block.next();
        top = bottom;
        bottom = top + rounded(editor->blockBoundingRect(block).height());
        ++number;
    }
}

// ---- CodeEditor -------------------------------------------------------------------------------

void CodeEditor::paintEvent(QPaintEvent* event)
{
    // The glyphs go first: the editor then paints a selection's background over them and the
    // selected text in its own colour, as it does over the text it paints itself, and paints the
    // rest of these lines in transparent colours.
    {
        QPainter painter(viewport());
        paint_aside_colours(painter, event->rect());
    }
    QPlainTextEdit::paintEvent(event);
}

void CodeEditor::paint_aside_colours(QPainter& painter, const QRect& area)
{
    QPointF offset = contentOffset();
    // The editor keeps the right margin clean of what it paints; so do these glyphs.
    const qreal document_width = document()->documentLayout()->documentSize().width();
    const int max_x = static_cast<int>(offset.x() + std::max(static_cast<qreal>(viewport()->rect().width()), document_width)
                                       - document()->documentMargin() + cursorWidth());
    QRect clip = area;
    clip.setRight(std::min(clip.right(), max_x));
    painter.setClipRect(clip);
    const QPen text_pen(palette().text().color());
    const qreal bottom = viewport()->rect().height();
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && offset.y() <= bottom; block = block.next()) {
        const QRectF bounds = blockBoundingRect(block).translated(offset);
        const auto* aside = dynamic_cast<const tintaro::AsideColours*>(block.userData());
        if (block.isVisible() && aside && bounds.bottom() >= area.top() && bounds.top() <= area.bottom()) {
            const QTextLayout* layout = block.layout();
            const QPointF origin = offset + layout->position();
            for (int l = 0; l < layout->lineCount(); ++l) {
                const QTextLine line = layout->lineAt(l);
                const qreal top = origin.y() + line.y();
                if (top > area.bottom() || top + line.height() < area.top())
                    continue;
                // A few characters more on each side, for glyphs that reach into their neighbours.
                constexpr int spill = 4;
                const int first = std::max(line.textStart(), line.xToCursor(area.left() - origin.x()) - spill);
                const int end = std::min(line.textStart() + line.textLength(),
                                         line.xToCursor(area.right() + 1 - origin.x()) + spill);
                auto run = std::upper_bound(aside->runs.begin(), aside->runs.end(), first,
                                            [](int position, const tintaro::AsideColours::Run& r) {
                                                return position < r.start;
                                            }) - 1;
                for (; run != aside->runs.end() && run->start < end; ++run) {
                    const int from = std::max(first, run->start);
                    const int to = std::min(end, run + 1 != aside->runs.end() ? (run + 1)->start : end);
                    if (to <= from)
                        continue;
                    painter.setPen(run->brush < 0 ? text_pen : QPen(aside->brushes[run->brush], 0));
                    for (const QGlyphRun& glyphs : layout->glyphRuns(from, to - from))
                        painter.drawGlyphRun(origin, glyphs);
                }
            }
        }
        offset.ry() += bounds.height();
    }
}

// ---- CodeView ---------------------------------------------------------------------------------

CodeView::CodeView(QWidget* parent) : QWidget(parent)
{
    _editor = new CodeEditor(this);
    _editor->setReadOnly(true);
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace);
    _editor->setFont(font);
    _editor->setFrameShape(QFrame::NoFrame);

    _highlighter = new tintaro::CodeHighlighter(_editor->document());
    _highlighter->set_colours_aside_from(MIN_LINE_PAINTING_OWN_COLOURS);
    _line_area = new LineNumberArea(this);

    connect(_editor, &QPlainTextEdit::blockCountChanged, this, &CodeView::_update_line_number_area_width);
    connect(_editor, &QPlainTextEdit::updateRequest, this, &CodeView::_update_line_number_area);
    // The document reports a change before it lays the changed blocks out, so the long lines keep
    // their glyphs from their first layout on.
    connect(_editor->document(), &QTextDocument::contentsChange, this, &CodeView::_keep_glyphs_of_long_lines);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_editor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    _update_line_number_area_width(0);
}

QPlainTextEdit* CodeView::editor() const
{
    return _editor;
}

QWidget* CodeView::line_number_area() const
{
    return _line_area;
}

int CodeView::_line_number_area_width() const
{
    int digits = 1;
    for (int count = std::max(1, _editor->blockCount()); count >= 10; count /= 10)
        ++digits;
    return 12 + digits * _editor->fontMetrics().horizontalAdvance(QLatin1Char('9'));
}

void CodeView::_update_line_number_area_width(int /*block_count*/)
{
    _editor->setViewportMargins(_line_number_area_width(), 0, 0, 0);
    // The gutter takes its new width at once; waiting for the next resize would clip the numbers of
    // a freshly loaded file until the user resizes the window.
    place_line_area();
}

void CodeView::_update_line_number_area(const QRect& rect, int dy)
{
    if (dy != 0)
        _line_area->scroll(0, dy);
    else
        _line_area->update(0, rect.y(), _line_area->width(), rect.height());
    if (rect.contains(_editor->viewport()->rect()))
        _update_line_number_area_width();
}

void CodeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_line_area();
}

void CodeView::place_line_area()
{
    const QRect contents = _editor->contentsRect();
    _line_area->setGeometry(QRect(contents.left(), contents.top(), _line_number_area_width(), contents.height()));
}

void CodeView::_keep_glyphs_of_long_lines(int position, int /*removed*/, int added)
{
    // A block's layout drops its shaped glyphs when it has been laid out, and every later question
    // about it (where the cursor is, each paint) shapes the whole block again. For a line of a few
    // megabytes with hundreds of thousands of coloured ranges that is seconds each time, so such a
    // line keeps its glyphs (some 40 bytes per character) and is shaped once.
    const QTextDocument* document = _editor->document();
    for (QTextBlock block = document->findBlock(position); block.isValid() && block.position() <= position + added;
         block = block.next()) {
        if (block.length() >= MIN_LINE_KEEPING_GLYPHS)
            block.layout()->setCacheEnabled(true);
    }
}

void CodeView::load_text(const QString& file_path)
{
    _file_path = file_path;
    std::optional<PreviewProgress> progress;  // closed on every way out, an exception included
    if (file_size_or_zero(file_path) > LARGE_FILE_BYTES)
        progress.emplace(this, QStringLiteral("Loading file"), QStringLiteral("Reading ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));

    TextPreview preview;
    try {
        preview = _read_text_preview(file_path);
    } catch (const OsError& error) {
        qCWarning(lcScrivane, "Could not read %s for preview: %s", qUtf8Printable(file_path), error.what());
        _truncated = false;
        _editor->setPlainText(QStringLiteral("Could not read file:\n") + error.message());
        return;
    }
    _truncated = preview.truncated;

    const QString ext = last_extension(file_path);
    // The old text goes first, so that the new rules colour nothing but the new text, and they colour
    // it once, while it is set. A file without a language leaves the highlighter off the document: an
    // attached one costs its full pass over every block even with no rules.
    _editor->clear();
    const QString language = tintaro::language_for_extension(ext);
    _highlighter->setDocument(tintaro::find_language(language) ? _editor->document() : nullptr);
    _highlighter->set_language(language);
    const bool wrapped = WRAP_EXTS().contains(ext);
    _editor->setLineWrapMode(wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Wrapping a word that is longer than the line costs the layout the square of the word's length
    // (a 400 KB word takes seconds); a text with such words wraps anywhere, as it must for them anyway.
    _editor->setWordWrapMode(wrapped && longest_word(preview.text) > MAX_WORD_WRAPPED_AT_BOUNDARIES
                                 ? QTextOption::WrapAnywhere
                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The editor lays out a change within one block at once, and again once the highlighter has
    // coloured it; a change of the block count is laid out only where it is shown. Replacing two
    // blocks makes a text of one long line take the second way: one layout instead of two.
    _editor->setPlainText(QStringLiteral("\n"));
    _editor->setPlainText(preview.text);
    preview = {};
    _editor->verticalScrollBar()->setValue(0);
    _editor->moveCursor(QTextCursor::Start);
}

CodeViewInfo CodeView::info() const
{
    return {_file_path, _truncated, _editor->blockCount(), file_size_or_zero(_file_path)};
}

} // namespace korvat::toolboxes::glimora::handlers::scrivane
