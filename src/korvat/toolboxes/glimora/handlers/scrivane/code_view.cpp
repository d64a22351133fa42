#include "code_view_parts.h"

#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>
#include <korvat/toolboxes/glimora/progress_dialog.h>

#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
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

qreal widest_line_cells(QStringView text)
{
    auto cells = [](char32_t c) -> qreal {
        if (c < 0x530)
            return 1;
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
            (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
            (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
            (c >= 0x20000 && c <= 0x3FFFD);
        return wide ? 2 : 1.5;
    };
    qreal widest = 0;
    qreal line = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        if (c == u'\n') {
            widest = std::max(widest, line);
            line = 0;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        line += cells(c);
    }
    return std::max(widest, line);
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

LineNumberArea::LineNumberArea(CodeView* editor)
    : QWidget(editor)
    , _editor(editor)
{
}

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

// ---- CodeView ---------------------------------------------------------------------------------

CodeView::CodeView(QWidget* parent)
    : QWidget(parent)
{
    _editor = new CodeEditor(this);
    _editor->setReadOnly(true);
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _editor->setFont(source_font());
    _editor->setFrameShape(QFrame::NoFrame);

    _highlighter = new tintaro::CodeHighlighter(_editor->document());
    _highlighter->set_colours_aside_from(MIN_LONG_LINE);
    _line_area = new LineNumberArea(this);

    connect(_editor, &QPlainTextEdit::blockCountChanged, this, &CodeView::_update_line_number_area_width);
    connect(_editor, &QPlainTextEdit::updateRequest, this, &CodeView::_update_line_number_area);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_editor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    _update_line_number_area_width(0);
}

CodeView::~CodeView()
{
    // The editor goes after the view's own part: what it sends on its way out (a view that is a
    // window and closes takes the focus from it, which repaints it) must not reach the view's slots.
    _editor->disconnect(this);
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

void CodeView::load_text(const QString& file_path)
{
    _file_path = file_path;
    std::optional<PreviewProgress> progress; // closed on every way out, an exception included
    if (file_size_or_zero(file_path) > LARGE_FILE_BYTES)
        progress.emplace(this, QStringLiteral("Loading file"),
                         QStringLiteral("Reading ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));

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
    // A line wider than Qt can place is wrapped all the same.
    const bool too_wide = !WRAP_EXTS().contains(ext) &&
        widest_line_cells(preview.text) * _editor->fontMetrics().horizontalAdvance(u'M') > MAX_UNWRAPPED_WIDTH;
    const bool wrapped = WRAP_EXTS().contains(ext) || too_wide;
    _editor->setLineWrapMode(wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // Wrapping a word that is longer than the line costs the layout the square of the word's length
    // (a 400 KB word takes seconds); a text with such words wraps anywhere, as it must for them anyway.
    _editor->setWordWrapMode(too_wide || (wrapped && longest_word(preview.text) > MAX_WORD_WRAPPED_AT_BOUNDARIES)
                                 ? QTextOption::WrapAnywhere
                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // A line of the text is laid out once (see SourceEditor::long_line_layouts) if the editor's width
    // stays: a wrapped text that needs the vertical scroll bar gets it before it is laid out, since a
    // scroll bar that appears afterwards narrows the lines, and the editor lays them all out again.
    const bool scroll_bar_first =
        wrapped && preview.text.size() >= MIN_LONG_LINE && _editor->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
    if (scroll_bar_first)
        _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _editor->setPlainText(preview.text);
    if (scroll_bar_first)
        _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The gutter and the scroll bars follow the new text at once, whatever its block count.
    _update_line_number_area_width();
    preview = {};
    _editor->verticalScrollBar()->setValue(0);
    _editor->moveCursor(QTextCursor::Start);
}

CodeViewInfo CodeView::info() const
{
    return {_file_path, _truncated, _editor->blockCount(), file_size_or_zero(_file_path)};
}

} // namespace korvat::toolboxes::glimora::handlers::scrivane
