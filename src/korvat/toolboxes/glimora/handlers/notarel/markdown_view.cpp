#include "markdown_parts.h"

#include <korvat/toolboxes/glimora/progress_dialog.h>
#include <korvat/toolboxes/glimora/handlers/scrivane/scrivane.h>
#include <korvat/utils/code_points.h>

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace korvat::toolboxes::glimora::handlers::notarel {

namespace {

bool is_fence(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    return trimmed.startsWith(u"```") || trimmed.startsWith(u"~~~");
}

// A list item line: optional indentation and quote markers, then "-", "*" or "+", or a number with
// "." or ")", followed by white space or the end of the line.
bool is_list_item(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t' || line[i] == u'>'))
        ++i;
    if (i >= line.size())
        return false;
    const QChar c = line[i];
    if (c == u'-' || c == u'*' || c == u'+') {
        ++i;
    } else {
        const qsizetype digits_start = i;
        while (i < line.size() && line[i].isDigit() && i - digits_start < 9)
            ++i;
        if (i == digits_start || i >= line.size() || (line[i] != u'.' && line[i] != u')'))
            return false;
        ++i;
    }
    return i == line.size() || line[i] == u' ' || line[i] == u'\t';
}

// What a line costs the renderer in list items, table rows and cells (the quadratic part).
qsizetype structural_items(QStringView line)
{
    qsizetype items = is_list_item(line) ? 1 : 0;
    const qsizetype pipes = line.count(u'|');
    if (pipes > 0)
        items += 1 + pipes + 1;  // the row and at most pipes + 1 cells
    // Raw HTML lists and tables end in the same document structures.
    for (const auto tag : {u"<li", u"<tr", u"<td", u"<th"})
        items += line.count(QStringView(tag), Qt::CaseInsensitive);
    return items;
}

// The longest head of a first line that alone is over the render budget (one long paragraph, a file
// whose lines end in a carriage return only, a table written as raw HTML on one line): without it such
// a document would render nothing at all.
qsizetype head_within_budget(QStringView line, bool counts_items)
{
    qsizetype high = utils::code_point_prefix_length(line, RENDER_MAX_CHARS);
    if (!counts_items || structural_items(line.first(high)) <= RENDER_MAX_ITEMS)
        return high;
    // The items of a head only grow with its length: search for the longest head within the budget,
    // first in doubling steps, since a line that is dense in items spends the budget early.
    qsizetype low = 0;
    for (qsizetype step = 1024; low + step < high; step *= 2) {
        if (structural_items(line.first(low + step)) > RENDER_MAX_ITEMS) {
            high = low + step - 1;
            break;
        }
        low += step;
    }
    while (low < high) {
        const qsizetype mid = high - (high - low) / 2;
        if (structural_items(line.first(mid)) <= RENDER_MAX_ITEMS)
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && line[low - 1].isHighSurrogate())
        --low;  // never half a surrogate pair
    return low;
}

std::optional<QString> local_path(const QUrl& url)
{
    if (url.scheme().isEmpty())
        return url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return std::nullopt;
}

// Stands in for every image that is not read: Qt's image handler would otherwise load a missing
// image from the path itself, outside loadResource, with no check at all.
QImage empty_image()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

qsizetype render_length(QStringView text)
{
    qsizetype items = 0;
    qsizetype chars = 0;
    bool in_fence = false;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        end = end < 0 ? text.size() : end + 1;
        const QStringView line = text.sliced(start, end - start);
        chars += utils::code_point_count(line);
        const bool fence = is_fence(line);
        if (fence)
            in_fence = !in_fence;
        else if (!in_fence)
            items += structural_items(line);
        if (items > RENDER_MAX_ITEMS || chars > RENDER_MAX_CHARS)
            return start > 0 ? start : head_within_budget(line, !fence);
        start = end;
    }
    return text.size();
}

std::optional<QByteArray> read_regular_file(const QString& path, std::int64_t max_bytes)
{
    try {
        RegularFile file(path);
        if (file.size() > max_bytes)
            return std::nullopt;
        return file.read_head(max_bytes);
    } catch (const OsError&) {
        return std::nullopt;
    }
}

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name)
{
    std::optional<QByteArray> data;
    if (const auto path = local_path(name); path && !path->isEmpty())
        data = read_regular_file(*path, MAX_RESOURCE_BYTES);
    if (type == QTextDocument::ImageResource) {
        QImage image;
        if (data)
            image.loadFromData(*data);
        return image.isNull() ? empty_image() : image;
    }
    if (type == QTextDocument::MarkdownResource && data) {
        // A linked Markdown file is rendered here too: the same budget applies.
        const QString text = scrivane::_decode(*data);
        return text.left(render_length(text));
    }
    // An empty but valid result: an invalid one would let the document read the path itself.
    return data ? *data : QByteArray();
}

// ---- MarkdownView -----------------------------------------------------------------------------

MarkdownView::MarkdownView(QWidget* parent) : QWidget(parent)
{
    auto* bar = new QWidget(this);
    auto* bar_layout = new QHBoxLayout(bar);
    bar_layout->setContentsMargins(8, 6, 8, 2);
    bar_layout->setSpacing(4);

    _mode_group = new QButtonGroup(this);
    _mode_group->setExclusive(true);
    _src_btn = new QPushButton(QStringLiteral("Source"), bar);
    _src_btn->setCheckable(true);
    _src_btn->setChecked(true);
    _preview_btn = new QPushButton(QStringLiteral("Rendered"), bar);
    _preview_btn->setCheckable(true);
    _mode_group->addButton(_src_btn, MODE_SOURCE);
    _mode_group->addButton(_preview_btn, MODE_PREVIEW);
    connect(_mode_group, &QButtonGroup::idClicked, this, &MarkdownView::_on_mode_selected);

    bar_layout->addWidget(_src_btn);
    bar_layout->addWidget(_preview_btn);
    bar_layout->addWidget(new QLabel(QStringLiteral("Markdown"), bar), 1);

    _stack = new QStackedWidget(this);
    _source = new QPlainTextEdit(this);
    _source->setReadOnly(true);
    _source->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Consolas"), 10);
    font.setStyleHint(QFont::Monospace);
    _source->setFont(font);
    _source->setFrameShape(QFrame::NoFrame);
    _rendered = new SafeTextBrowser(this);
    _rendered->setOpenExternalLinks(true);
    _rendered->setFrameShape(QFrame::NoFrame);
    _stack->addWidget(_source);
    _stack->addWidget(_rendered);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(_stack, 1);
}

void MarkdownView::load_markdown(const QString& file_path)
{
    _file_path = file_path;
    std::optional<PreviewProgress> progress;  // closed on every way out, an exception included
    if (scrivane::file_size_or_zero(file_path) > LARGE_FILE_BYTES) {
        progress.emplace(this, QStringLiteral("Loading Markdown"),
                         QStringLiteral("Rendering ") + QFileInfo(file_path).fileName() + QStringLiteral("…"));
    }
    const scrivane::TextPreview preview = scrivane::_read_text_preview(file_path);
    _truncated = preview.truncated;
    _source->setPlainText(preview.text);
    const qsizetype rendered = render_length(preview.text);
    _render_cut = rendered < preview.text.size();
    _rendered->setMarkdown(_render_cut ? preview.text.left(rendered) : preview.text);
    _source->verticalScrollBar()->setValue(0);
    _rendered->verticalScrollBar()->setValue(0);
    set_mode(MODE_PREVIEW);
}

void MarkdownView::set_mode(int mode)
{
    QAbstractButton* button = _mode_group->button(mode);
    if (!button)
        throw std::out_of_range("no Markdown view mode " + std::to_string(mode));
    button->setChecked(true);
    _stack->setCurrentIndex(mode);
}

int MarkdownView::mode() const
{
    return _stack->currentIndex();
}

MarkdownViewInfo MarkdownView::info() const
{
    return {_file_path, _truncated, utils::code_point_count(_source->toPlainText()), _render_cut};
}

void MarkdownView::_on_mode_selected(int mode_id)
{
    _stack->setCurrentIndex(mode_id);
}

} // namespace korvat::toolboxes::glimora::handlers::notarel
