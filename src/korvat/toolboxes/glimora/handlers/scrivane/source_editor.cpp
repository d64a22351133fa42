#include <korvat/toolboxes/glimora/handlers/scrivane/source_editor.h>
#include <korvat/toolboxes/glimora/handlers/tintaro/tintaro.h>

#include <korvat/utils/guarded.h>

#include <QBasicTimer>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace korvat::toolboxes::glimora::handlers::scrivane {

namespace {

Q_LOGGING_CATEGORY(lcSourceEditor, "korvat.toolboxes.glimora.handlers.scrivane.editor")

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

// Marks the formats that the editor adds to a long line for its fonts (value: a LineFontFormat).
constexpr int LINE_FONT_PROPERTY = QTextFormat::UserProperty + 0x4c46;
enum LineFontFormat { FallbackFamilies = 1, NoFallback = 2 };

// Runs of characters that no font has from which a line is left to Qt's fallback: each run becomes
// an item of the line's layout, and Qt inserts items into its list of them one at a time.
constexpr std::size_t MAX_UNSHOWN_RUNS = 16;

// Whether `c` is a mark or an invisible joiner, which is drawn with the character before it.
bool goes_with_previous(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

// The ranges of `ranges` (in any order, overlapping or not) that meet [from, to), cut to it and made
// relative to `from`, appended to `out`.
void append_cut_any(const QList<FormatRange>& ranges, int from, int to, QList<FormatRange>& out)
{
    for (const FormatRange& range : ranges) {
        const int start = std::max(range.start, from);
        const int end = std::min(range.start + range.length, to);
        if (end > start)
            out.append({start - from, end - start, range.format});
    }
}

// How Qt draws `c` alone in `font`, whose own family is `editor_family`.
CharacterFont qt_fallback(char32_t c, const QFont& font, const QString& editor_family)
{
    QTextLayout probe(QString::fromUcs4(&c, 1), font);
    probe.beginLayout();
    probe.createLine();
    probe.endLayout();
    const QList<QGlyphRun> runs = probe.glyphRuns();
    for (const QGlyphRun& run : runs) {
        const QList<quint32> glyphs = run.glyphIndexes();
        if (glyphs.isEmpty())
            continue;
        if (glyphs.first() == 0)
            return {CharacterFont::Source::None, {}, {}};
        // Only a font file has a header table; a font of another kind (Qt's drawn boxes among them)
        // has no family to ask for, and is left to Qt's own fallback.
        const QRawFont raw = run.rawFont();
        if (!raw.isValid() || raw.fontTable("head").isEmpty())
            return {CharacterFont::Source::Editor, {}, {}};
        const QString family = raw.familyName();
        if (family == editor_family)
            return {CharacterFont::Source::Editor, {}, {}};
        return {CharacterFont::Source::Fallback, family,
                [raw](char32_t other) { return raw.supportsCharacter(other); }};
    }
    return {CharacterFont::Source::Editor, {}, {}};
}

// The document layout of a source editor: Qt's plain-text layout, which first gives each long line
// the glyphs it keeps and the fonts it needs, lays wrapped long lines out in slices, and counts the
// layouts of long lines.
class SourceLayout : public QPlainTextDocumentLayout {
public:
    explicit SourceLayout(QTextDocument* document)
        : QPlainTextDocumentLayout(document)
    {
        connect(this, &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { _lines_told = this->document()->lineCount(); });
    }

    int long_line_layouts() const { return _long_line_layouts; }
    bool laying_out() const { return !_growing.empty(); }
    /// Whether `block` is being laid out a slice at a time.
    bool growing(const QTextBlock& block) const
    {
        return std::any_of(_growing.begin(), _growing.end(), [&block](const Growing& g) { return g.block == block; });
    }

    /// The editor that shows the document (none: no line grows). Its viewport's width is the width
    /// Qt lays lines out to; the lines of a growing line reach its cursor and anchor before the line
    /// is asked about (Qt's own code asks the line about them and cannot be told of missing lines).
    void set_editor(const QPlainTextEdit* editor)
    {
        _editor = editor;
        if (!_editor) {
            _growing.clear();
            _slices.stop();
        }
    }

    QRectF blockBoundingRect(const QTextBlock& block) const override
    {
        if (block.isValid() && is_long(block)) {
            auto* self = const_cast<SourceLayout*>(this);
            if (block.layout()->lineCount() == 0) {
                // Qt lays a block out here when it has no lines.
                // A change within one block asks for the block's old height before laying it out
                // again; a block without lines (its formats have changed, or its text) has none. And a
                // long block that documentChanged has yet to prepare (it keeps no glyphs yet) is asked
                // about from inside the edit that made it (by the edit's cursor): it is laid out once
                // the edit is done, with its fonts.
                if (block == _changing || !block.layout()->cacheEnabled())
                    return {};
                ++_long_line_layouts;
                if (grows())
                    self->start(block);
            } else if (!_growing.empty()) {
                self->reach_held(block);
            }
        }
        return QPlainTextDocumentLayout::blockBoundingRect(block);
    }

protected:
    void documentChanged(int from, int removed, int added) override
    {
        forget_growing_in(from, removed, added);
        // (A block's position is a walk through the document's tree: the last block is found once.)
        QTextDocument* text = document();
        const QTextBlock last = text->findBlock(from + added);
        for (QTextBlock block = text->findBlock(from); block.isValid(); block = block.next()) {
            if (is_long(block))
                prepare(block);
            if (block == last)
                break;
        }
        // Qt lays a change within one block out here when the block count stays.
        const QTextBlock first = text->findBlock(from);
        if (first == text->findBlock(std::max(0, from + removed + added - 1)) && text->blockCount() == _block_count &&
            first.isValid() && is_long(first)) {
            if (grows()) {
                // Qt's layout of the block would go to its end: the change is taken as reaching the
                // next block (or past the document's end), which Qt only clears, and the block is laid
                // out here a slice at a time.
                const QTextBlock next = first.next();
                const int reach = (next.isValid() ? next.position() + 1 : text->characterCount() + 1) - from;
                QPlainTextDocumentLayout::documentChanged(from, removed, std::max(added, reach - removed));
                _block_count = text->blockCount();
                // Its first slice now, as Qt would lay it out now (at the width the editor has now).
                ++_long_line_layouts;
                start(first);
                _size_changed = false;
                Q_EMIT documentSizeChanged(documentSize());
                return;
            }
            ++_long_line_layouts;
            _changing = first;
        }
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
        _changing = QTextBlock();
        _block_count = text->blockCount();
        // Qt tells of a new line count when it lays a block out, and compares it with the count it
        // last knew from its own layouts, not with the count of the lines laid out in slices.
        if (text->lineCount() != _lines_told)
            Q_EMIT documentSizeChanged(documentSize());
    }

    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != _slices.timerId()) {
            QPlainTextDocumentLayout::timerEvent(event);
            return;
        }
        utils::guarded(lcSourceEditor, "Laying out a long line", [this] {
            if (!_growing.empty()) {
                Growing& growing = _growing.back();
                if (growing.block.layout()->lineCount() != growing.lines) {
                    // Qt has cleared the line (the width changed): it is laid out again when shown.
                    growing.block.layout()->endLayout();
                    _growing.pop_back();
                } else {
                    grow(growing, LINE_SLICE_CHARACTERS, INT_MAX);
                }
            }
            if (_growing.empty())
                _slices.stop();
            if (std::exchange(_size_changed, false))
                Q_EMIT documentSizeChanged(documentSize());
        });
    }

private:
    // A wrapped long line whose layout has begun and not ended.
    struct Growing {
        QTextBlock block;
        int position = 0; ///< of the block, in the document
        int length = 0; ///< of the block
        int lines = 0; ///< lines made
        int laid = 0; ///< characters of the block in those lines
        qreal height = 0; ///< of those lines
    };

    static bool is_long(const QTextBlock& block) { return block.length() > MIN_LONG_LINE; }

    // Whether long lines are laid out in slices: a line that is not wrapped is one line, which Qt lays
    // out in one go.
    bool grows() const
    {
        return _editor && _editor->viewport()->width() > 0 &&
            document()->defaultTextOption().wrapMode() != QTextOption::NoWrap;
    }

    // Begins the layout of `block` (as Qt's plain-text layout lays a block out) and lays out its first
    // slice.
    void start(const QTextBlock& block)
    {
        _growing.erase(std::remove_if(_growing.begin(), _growing.end(),
                                      [&block](const Growing& growing) { return growing.block == block; }),
                       _growing.end());
        QTextLayout* layout = block.layout();
        layout->setTextOption(document()->defaultTextOption());
        layout->beginLayout();
        _growing.push_back({block, block.position(), block.length()});
        grow(_growing.back(), -1, FIRST_LINE_SLICE_HEIGHT);
    }

    // Makes lines of `growing` until they hold `characters` more characters (-1: any number) or are
    // `height` high; ends its layout at the block's end. Then the block tells Qt its new line count.
    void grow(Growing& growing, int characters, qreal height)
    {
        QTextDocument* text = document();
        QTextLayout* layout = growing.block.layout();
        const qreal margin = text->documentMargin();
        qreal width = _editor->viewport()->width() - 2 * margin;
        if (text->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
            width -= QFontMetrics(growing.block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
        const int until = characters < 0 ? INT_MAX : growing.laid + std::min(characters, INT_MAX - growing.laid);
        bool ended = false;
        while (growing.laid < until && growing.height < height) {
            QTextLine line = layout->createLine();
            if (!line.isValid()) {
                ended = true;
                break;
            }
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(margin, growing.height));
            growing.height += line.height();
            if (line.leading() < 0)
                growing.height += std::ceil(line.leading());
            ++growing.lines;
            growing.laid = line.textStart() + line.textLength();
        }
        const int before = text->lineCount();
        growing.block.setLineCount(growing.block.isVisible() ? layout->lineCount() : 0);
        const bool changed = text->lineCount() != before;
        if (ended) {
            layout->endLayout();
            const QTextBlock done = growing.block;
            _growing.erase(
                std::find_if(_growing.begin(), _growing.end(), [&done](const Growing& g) { return g.block == done; }));
        }
        // Qt learns of the new lines from the timer, outside whatever asked about the line (Qt asks
        // while it sets its scroll bars, and takes no news of the document's size then). The editor
        // paints the new lines when it shows where they end: see SourceEditor.
        _size_changed = _size_changed || changed;
        if ((!_growing.empty() || _size_changed) && !_slices.isActive())
            _slices.start(0, this);
    }

    // Lays `block` out as far as the editor's cursor and anchor, when it is growing.
    void reach_held(const QTextBlock& block)
    {
        if (!_editor)
            return;
        const auto growing =
            std::find_if(_growing.begin(), _growing.end(), [&block](const Growing& g) { return g.block == block; });
        if (growing == _growing.end())
            return;
        const QTextCursor cursor = _editor->textCursor();
        const int needed = std::max(cursor.position(), cursor.anchor()) - growing->position;
        if (needed >= growing->laid)
            grow(*growing, needed + 1 - growing->laid, INT_MAX);
    }

    // Forgets the growing lines that the change of [from, from + removed) into `added` characters
    // reaches (their blocks are laid out again as changed blocks are); the others move with it.
    void forget_growing_in(int from, int removed, int added)
    {
        std::erase_if(_growing, [from, removed](const Growing& growing) {
            return from < growing.position + growing.length && growing.position <= from + removed;
        });
        for (Growing& growing : _growing) {
            if (growing.position > from)
                growing.position += added - removed;
            growing.block = document()->findBlock(growing.position);
        }
    }

    void prepare(const QTextBlock& block)
    {
        // A block's layout drops its shaped glyphs when it has been laid out, and every later
        // question about it (where the cursor is, each paint) shapes the whole block again: seconds,
        // each time, for a line of a few megabytes. A long line keeps its glyphs (some 40 bytes per
        // character).
        QTextLayout* layout = block.layout();
        layout->setCacheEnabled(true);

        const QFont font = document()->defaultFont();
        if (!_fonts || _fonts_of != font) {
            _fonts.emplace(font_questions(font));
            _fonts_of = font;
            _editor_family = QFontInfo(font).family();
        }
        const LineFonts fonts = _fonts->fonts_of(block.text());

        QList<FormatRange> formats = layout->formats();
        formats.removeIf([](const FormatRange& range) { return range.format.hasProperty(LINE_FONT_PROPERTY); });
        if (!fonts.fallbacks.isEmpty()) {
            // The editor's family by its own name, not "Consolas": a family that is missing would
            // have the first fallback take its place.
            QTextCharFormat families;
            families.setFontFamilies(QStringList(_editor_family) + fonts.fallbacks);
            families.setProperty(LINE_FONT_PROPERTY, FallbackFamilies);
            formats.append({0, block.length() - 1, families});
        }
        if (!fonts.unshown.empty() && fonts.unshown.size() <= MAX_UNSHOWN_RUNS) {
            // A character that no font has is shown as missing without asking each font again.
            QTextCharFormat alone;
            alone.setFontStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoFontMerging));
            alone.setProperty(LINE_FONT_PROPERTY, NoFallback);
            for (const auto& [start, length] : fonts.unshown)
                formats.append({start, length, alone});
        }
        if (formats != layout->formats())
            layout->setFormats(formats);
    }

    mutable int _long_line_layouts = 0;
    QTextBlock _changing; ///< the long block that documentChanged lays out now
    int _block_count = 1; ///< as Qt's layout counted the blocks at the last change
    std::optional<LongLineFonts> _fonts;
    QFont _fonts_of; ///< the font that _fonts answers for
    QString _editor_family;
    std::vector<Growing> _growing; ///< in the order begun: the last is laid out first
    QBasicTimer _slices;
    bool _size_changed = false; ///< lines were made since Qt was last told the document's size
    int _lines_told = 1; ///< the line count that Qt was last told of
    const QPlainTextEdit* _editor = nullptr;
};

} // namespace

FontQuestions font_questions(const QFont& font)
{
    const QRawFont editor = QRawFont::fromFont(font);
    return {
        [editor](char32_t c) { return editor.supportsCharacter(c); },
        [font, family = QFontInfo(font).family()](char32_t c) { return qt_fallback(c, font, family); },
    };
}

LineFonts LongLineFonts::fonts_of(QStringView line)
{
    LineFonts out;
    int budget = MAX_FALLBACK_QUESTIONS;
    std::vector<bool> used(static_cast<std::size_t>(_families.size()));
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = line[i].unicode();
        int width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && line[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(line[i], line[i + 1]);
            width = 2;
        }
        const int state = known(c, budget);
        if (state >= IN_FALLBACK) {
            used.resize(static_cast<std::size_t>(_families.size()));
            used[static_cast<std::size_t>(state - IN_FALLBACK)] = true;
        }
        // A mark or a joiner goes with the character before it: a run that no font has keeps its
        // marks, and a mark after any other character is left to Qt's fallback (which looks for it
        // in that character's font first).
        const int start = static_cast<int>(i);
        if (!out.unshown.empty() && out.unshown.back().first + out.unshown.back().second == start) {
            if (state == IN_NO_FONT || goes_with_previous(c))
                out.unshown.back().second += width;
        } else if (state == IN_NO_FONT && !goes_with_previous(c)) {
            out.unshown.emplace_back(start, width);
        }
        i += width;
    }
    for (std::size_t f = 0; f < used.size(); ++f) {
        if (used[f])
            out.fallbacks.append(_families.at(static_cast<qsizetype>(f)));
    }
    return out;
}

int LongLineFonts::known(char32_t c, int& budget)
{
    if (_known.empty())
        _known.assign(0x110000, UNKNOWN);
    unsigned char& state = _known[c];
    if (state != UNKNOWN)
        return state;
    if (_questions.editor_has(c))
        return state = IN_EDITOR_FONT;
    for (std::size_t f = 0; f < _has.size(); ++f) {
        if (_has[f](c))
            return state = static_cast<unsigned char>(IN_FALLBACK + f);
    }
    if (budget <= 0)
        return UNKNOWN;
    --budget;
    ++_asked;
    const CharacterFont font = _questions.fallback_for(c);
    switch (font.source) {
    case CharacterFont::Source::Editor:
        return state = IN_EDITOR_FONT;
    case CharacterFont::Source::None:
        return state = IN_NO_FONT;
    case CharacterFont::Source::Fallback:
        break;
    }
    qsizetype f = _families.indexOf(font.family);
    if (f < 0) {
        if (IN_FALLBACK + _families.size() > 255)
            return UNKNOWN; // more fallbacks than a line can name: Qt finds the rest
        f = _families.size();
        _families.append(font.family);
        _has.push_back(font.has ? font.has : [](char32_t) { return false; });
    }
    return state = static_cast<unsigned char>(IN_FALLBACK + f);
}

QFont source_font()
{
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace, QFont::PreferNoShaping);
    return font;
}

SourceEditor::SourceEditor(QWidget* parent)
    : QPlainTextEdit(parent)
{
    auto* text = new QTextDocument(this);
    auto* layout = new SourceLayout(text);
    layout->set_editor(this);
    text->setDocumentLayout(layout);
    text->setDefaultFont(font());
    setDocument(text);
    connect(text, &QTextDocument::contentsChange, this, [this] { _long_texts.clear(); });
    // A line laid out a slice at a time grows below what is in view, mostly: the view is painted
    // again only when it shows where the line's lines end so far.
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (_shows_growing_end)
            viewport()->update();
    });
}

SourceEditor::~SourceEditor()
{
    // The document outlives the editor's own parts (it is deleted with the editor's children).
    if (auto* layout = dynamic_cast<SourceLayout*>(document()->documentLayout()))
        layout->set_editor(nullptr);
}

int SourceEditor::long_line_layouts() const
{
    const auto* layout = dynamic_cast<const SourceLayout*>(document()->documentLayout());
    return layout ? layout->long_line_layouts() : 0;
}

bool SourceEditor::laying_out() const
{
    const auto* layout = dynamic_cast<const SourceLayout*>(document()->documentLayout());
    return layout && layout->laying_out();
}

std::optional<QString> SourceEditor::text_painted_here(const QTextBlock& block) const
{
    if (_long_from <= 0 || block.length() - 1 < _long_from)
        return std::nullopt;
    // A line with text shown right to left is painted by Qt: its characters are not placed in the
    // order of the text, and a piece of it laid out alone could be placed differently. (A block's
    // layout holds no text of its own: the block's text is a copy from the document, kept here until
    // the document changes, since a line being laid out is painted again after each slice.)
    const auto kept = _long_texts.find(block.position());
    if (kept != _long_texts.end())
        return kept->second;
    QString text = block.text();
    std::optional<QString> painted = tintaro::has_right_to_left(text) ? std::nullopt : std::optional(std::move(text));
    _long_texts.emplace(block.position(), painted);
    return painted;
}

void SourceEditor::paintEvent(QPaintEvent* event)
{
    // Qt's own paint wherever no long line is in view, and always in an editable editor (whose
    // input-method text and overwrite cursor this paint does not draw).
    const QRect viewport_rect = viewport()->rect();
    std::vector<std::pair<QTextBlock, QString>> painted_here; // the long lines in view, with their text
    const auto* source_layout = dynamic_cast<const SourceLayout*>(document()->documentLayout());
    _shows_growing_end = false;
    qreal top = contentOffset().y();
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && top <= viewport_rect.height();
         block = block.next()) {
        top += blockBoundingRect(block).height();
        if (!block.isVisible())
            continue;
        if (top <= viewport_rect.height() && source_layout && source_layout->growing(block))
            _shows_growing_end = true;
        if (!isReadOnly())
            continue;
        if (std::optional<QString> text = text_painted_here(block))
            painted_here.emplace_back(block, std::move(*text));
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
            if (!line.isValid())
                continue; // in a part of a long line that is not laid out yet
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
    // The fonts of the line (a range over all of it among them) apart from the highlighter's ranges,
    // which are in order and do not overlap.
    QList<FormatRange> kept;
    QList<FormatRange> fonts;
    for (const FormatRange& range : layout->formats())
        (range.format.hasProperty(LINE_FONT_PROPERTY) ? fonts : kept).append(range);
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
        append_cut_any(fonts, first, end, formats);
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
